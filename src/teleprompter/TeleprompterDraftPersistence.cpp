/*
 * Loads and saves one draft file as JSON through a serial queue. enqueueWrite() and flush() both
 * end in write(), the first reporting through a callback and the second by waiting. write()
 * compares the revision with highestWrittenRevision_, which a successful load or write sets. That
 * number has no lock, so load() and write() must run on the queue, and load() has to come first
 * for the guard to know the revision on disk.
 */
#include "teleprompter/TeleprompterDraftPersistence.h"

#include "platform/system/Files.h"

#include <future>
#include <system_error>

namespace qf {

namespace {

// A draft holds a script, not a book: a file beyond this is refused instead of read whole.
constexpr std::uintmax_t kMaxDraftBytes = 64ull * 1024 * 1024;

TeleprompterPersistenceError ioError(const std::string& what, const std::string& detail) {
  return TeleprompterPersistenceError::io(what + ": " + detail);
}

}  // namespace

TeleprompterDraftPersistence::TeleprompterDraftPersistence(std::filesystem::path fileURL, std::string queueLabel,
                                                           BeforeWrite beforeWrite, std::chrono::milliseconds flushTimeout)
    : fileURL_(std::move(fileURL)), beforeWrite_(std::move(beforeWrite)), flushTimeout_(flushTimeout),
      queue_(std::make_unique<SerialQueue>(std::move(queueLabel))) {}

TeleprompterDraftPersistence::~TeleprompterDraftPersistence() {
  // Queued writes finish (bounded) before the state they use goes.
  queue_->shutdown();
}

std::expected<std::optional<TeleprompterDraftEnvelope>, TeleprompterPersistenceError> TeleprompterDraftPersistence::load() {
  std::error_code ec;
  if (!std::filesystem::exists(fileURL_, ec)) return std::nullopt;
  auto bytes = readFile(fileURL_, kMaxDraftBytes);
  if (!bytes) return std::unexpected(ioError("The saved script could not be read", bytes.error().message()));
  auto json = parseJson(*bytes);
  if (!json) return std::unexpected(ioError("The saved script is not valid JSON", json.error().message()));
  TeleprompterDraftEnvelope envelope;
  try {
    from_json(*json, envelope);
  } catch (const std::exception& e) {
    return std::unexpected(ioError("The saved script is damaged", e.what()));
  }
  if (envelope.schemaVersion != 1) return std::unexpected(TeleprompterPersistenceError::unsupportedSchema(envelope.schemaVersion));
  // Set only once the draft has been accepted. After loading revision 7, a write of 6 is refused,
  // while 7 may be written again.
  highestWrittenRevision_ = envelope.revision;
  return envelope;
}

TeleprompterDraftPersistence::Result TeleprompterDraftPersistence::write(const TeleprompterDraftEnvelope& envelope) {
  if (beforeWrite_) {
    // The hook runs before the revision check and can stop the write; its error goes back
    // unchanged.
    if (auto hook = beforeWrite_(envelope); !hook) return hook;
  }
  if (envelope.revision < highestWrittenRevision_) return std::unexpected(TeleprompterPersistenceError::staleRevision(envelope.revision));
  std::error_code ec;
  std::filesystem::create_directories(fileURL_.parent_path(), ec);
  if (ec) return std::unexpected(ioError("The notes folder could not be created", ec.message()));
  Json json;
  to_json(json, envelope);
  auto bytes = toCompactJson(json);
  if (!bytes) return std::unexpected(ioError("The script could not be encoded", bytes.error().message()));
  if (auto written = writeFileAtomically(fileURL_, *bytes, std::filesystem::perms(0600)); !written)
    return std::unexpected(ioError("The script could not be saved", written.error().message()));
  // Reached only after a successful write, so a failed one leaves the guard where it was.
  highestWrittenRevision_ = envelope.revision;
  return {};
}

void TeleprompterDraftPersistence::enqueueWrite(TeleprompterDraftEnvelope envelope, std::function<void(Result)> completion) {
  // The callback is copied into the job, not moved: if the queue refuses the job, it is still
  // needed below, where it runs on the calling thread.
  const bool queued = queue_->async([this, envelope = std::move(envelope), completion] {
    Result result = write(envelope);
    if (completion) completion(std::move(result));
  });
  if (!queued && completion) completion(std::unexpected(TeleprompterPersistenceError::io("The draft writer has stopped.")));
}

TeleprompterDraftPersistence::Result TeleprompterDraftPersistence::flush(const TeleprompterDraftEnvelope& envelope) {
  // A job that waited for another job on its own serial queue would block it until the timeout, so
  // the write happens at once.
  if (queue_->isCurrent()) return write(envelope);
  // Shared with the job because the wait may time out first: the late write can then still set its
  // result after this function has returned.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  if (!queue_->async([this, envelope, promise] { promise->set_value(write(envelope)); }))
    return std::unexpected(TeleprompterPersistenceError::io("The draft writer has stopped."));
  if (future.wait_for(flushTimeout_) != std::future_status::ready) return std::unexpected(TeleprompterPersistenceError::timedOut());
  return future.get();
}

std::expected<std::optional<std::filesystem::path>, TeleprompterPersistenceError> TeleprompterDraftPersistence::preserveCorruptCopy() {
  auto copy = [this]() -> std::expected<std::optional<std::filesystem::path>, TeleprompterPersistenceError> {
    std::error_code ec;
    if (!std::filesystem::exists(fileURL_, ec)) return std::nullopt;
    std::filesystem::path backup = fileURL_;
    backup.replace_extension();
    backup += ".corrupt-" + Uuid::random().toString() + ".json";
    // With no copy options an existing target is an error, so an earlier backup is not
    // overwritten. The original stays in place.
    std::filesystem::copy_file(fileURL_, backup, std::filesystem::copy_options::none, ec);
    if (ec) return std::unexpected(ioError("The unreadable script could not be backed up", ec.message()));
    return backup;
  };
  try {
    // Copying on the queue keeps a queued write from replacing the file in the middle of it.
    return queue_->sync(copy);
  } catch (const std::exception& e) {
    return std::unexpected(TeleprompterPersistenceError::io(e.what()));
  }
}

}  // namespace qf
