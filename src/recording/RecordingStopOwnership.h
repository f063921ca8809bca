#pragma once
// Single ownership of a recording's stop. A stop (the user's Stop, a discard, an unexpected end of
// the capture stream) is one long asynchronous transaction; `begin` hands its token to at most one
// of them at a time. Every step of the transaction asks `isCurrent(token)` at its entry and after
// each suspension, so a late step of an old transaction finds its token stale and does nothing.
// Steps that write files bracket the writes with the token's lease (`OwnedIO`); `release` first
// closes the lease and waits for those writes to drain, then runs the engine's clean-up and
// clears the token in one main-thread step.
//
// The capture engine owns one instance for its whole life and is the only caller of `begin` and
// `release`; the recording controller only asks `isCurrent` and `isIdle`.
#include "platform/system/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class RecordingStopOwnership {
public:
  enum class Route { manual, interruption };

  // The fence of one token's file-writing steps. Any thread; its state sits behind one lock, so
  // its three operations never interleave.
  class Lease {
  public:
    // True, and one more owned I/O counted, while the lease is active; false once `release` began.
    bool beginOwnedIO();
    // Ends one owned I/O that `beginOwnedIO` admitted; resumes every waiter, in arrival order, when
    // the count reaches 0. An end without a matching begin is logged and leaves the count at 0.
    void endOwnedIO();
    // Closes the lease; `resume` runs once no owned I/O remains: at once on the calling thread when
    // none runs, else on the thread that ends the last one.
    void deactivateAndWait(std::function<void()> resume);

    bool isActive() const;
    std::int64_t ownedIOCount() const;

  private:
    mutable std::mutex mutex_;
    bool active_ = true;
    std::int64_t ownedIOCount_ = 0;
    std::vector<std::function<void()>> quiescenceWaiters_;
  };

  // The ticket of one stop transaction. Equal and hashed by `id` alone; copies share one lease.
  struct Token {
    std::string recordingSessionID;
    std::uint64_t generation = 0;
    Route route = Route::manual;
    Uuid id;
    std::shared_ptr<Lease> lease;

    bool operator==(const Token& other) const { return id == other.id; }
  };

  // One admitted owned I/O of a token; ends it exactly once when destroyed. Any thread.
  class OwnedIO {
  public:
    // Nothing when the token's lease no longer admits I/O (its release has begun).
    static std::optional<OwnedIO> begin(const Token& token);
    OwnedIO(OwnedIO&& other) noexcept : lease_(std::move(other.lease_)) {}
    OwnedIO& operator=(OwnedIO&&) = delete;
    OwnedIO(const OwnedIO&) = delete;
    ~OwnedIO();

  private:
    explicit OwnedIO(std::shared_ptr<Lease> lease) : lease_(std::move(lease)) {}
    std::shared_ptr<Lease> lease_;
  };

  RecordingStopOwnership();
  RecordingStopOwnership(const RecordingStopOwnership&) = delete;
  RecordingStopOwnership& operator=(const RecordingStopOwnership&) = delete;

  // Main thread. A new token when none is active (session: the given one, else a fresh lower-case
  // UUID); nothing, and no change, while a transaction owns the recording.
  std::optional<Token> begin(const std::optional<std::string>& recordingSessionID, Route route);
  // Main thread.
  bool isCurrent(const Token& token) const;
  bool isIdle() const;
  std::uint64_t generation() const;
  std::optional<Token> activeToken() const;

  // Main thread; `completion` runs later on the main thread (always queued, also when no I/O
  // runs) with true exactly when this call ended the transaction. A stale token answers false at
  // once without touching anything. After the lease drained the token is checked again, then
  // `onQuiescent` runs and the token is cleared with no suspension in between.
  void release(const Token& token, std::function<void()> onQuiescent, std::function<void(bool)> completion);

private:
  struct State {
    std::uint64_t generation = 0;
    std::optional<Token> activeToken;
  };
  std::shared_ptr<State> state_;
};

std::string_view toString(RecordingStopOwnership::Route route);
std::optional<RecordingStopOwnership::Route> recordingStopRouteFromString(std::string_view text);

}  // namespace qf

template <>
struct std::hash<qf::RecordingStopOwnership::Token> {
  std::size_t operator()(const qf::RecordingStopOwnership::Token& token) const noexcept {
    return std::hash<qf::Uuid>{}(token.id);
  }
};
