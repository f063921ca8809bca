#pragma once
// Owns the draft file "teleprompter-draft-v1.json": reads it once, writes whole drafts on its own
// serial queue, and never lets an older revision overwrite a newer one. Each write replaces the
// file atomically (temporary file, fsync, rename, fsync of the folder), so a crash leaves either
// the old or the new draft whole. An unreadable draft is never written over here: the store keeps
// it blocked until the user asks for a backup copy (`preserveCorruptCopy`).
#include "platform/system/SerialQueue.h"
#include "teleprompter/TeleprompterScript.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

namespace qf {

class TeleprompterDraftPersistence {
public:
  using Result = std::expected<void, TeleprompterPersistenceError>;
  using BeforeWrite = std::function<Result(const TeleprompterDraftEnvelope&)>;

  static constexpr std::string_view kFileName = "teleprompter-draft-v1.json";
  static constexpr std::string_view kQueueLabel = "com.quillframe.teleprompter-draft-writer";
  // A quit must never hang on a stuck home folder: past this the flush counts as failed.
  static constexpr std::chrono::milliseconds kFlushTimeout{5000};

  // Touches no file. Any thread.
  TeleprompterDraftPersistence(std::filesystem::path fileURL, std::string queueLabel, BeforeWrite beforeWrite = {},
                               std::chrono::milliseconds flushTimeout = kFlushTimeout);
  ~TeleprompterDraftPersistence();

  const std::filesystem::path& fileURL() const { return fileURL_; }
  SerialQueue& queue() { return *queue_; }

  // None when there is no file. On the writer queue (the store calls it through `queue().sync`).
  std::expected<std::optional<TeleprompterDraftEnvelope>, TeleprompterPersistenceError> load();
  // The one write step. On the writer queue.
  Result write(const TeleprompterDraftEnvelope& envelope);
  // Queues a write; `completion` runs on the writer queue. Any thread.
  void enqueueWrite(TeleprompterDraftEnvelope envelope, std::function<void(Result)> completion);
  // Writes after every queued job and waits at most the flush timeout; inline when already on the
  // queue. A write still stuck then is left to finish on its own.
  Result flush(const TeleprompterDraftEnvelope& envelope);
  // Copies the draft to "<name>.corrupt-<UUID>.json" beside it; none when there is no draft.
  std::expected<std::optional<std::filesystem::path>, TeleprompterPersistenceError> preserveCorruptCopy();

  // On the writer queue (tests read it after draining).
  std::uint64_t highestWrittenRevision() const { return highestWrittenRevision_; }

private:
  std::filesystem::path fileURL_;
  BeforeWrite beforeWrite_;
  std::chrono::milliseconds flushTimeout_;
  // Read and written only on the writer queue.
  std::uint64_t highestWrittenRevision_ = 0;
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace qf
