/*
 * Lets one stop transaction at a time own a recording, and holds back its end until its file
 * writes are done. Writes are counted in the lease of the active token. Release closes that lease,
 * and once the count is 0 a final step is queued to the main thread, where it checks the token
 * again before clearing it. The lease has its own lock; the transaction state has none and relies
 * on main-thread use.
 */
#include "recording/RecordingStopOwnership.h"

#include "platform/system/Log.h"
#include "recording/MainThread.h"

namespace qf {
namespace {

const Logger& ownershipLog() {
  static const Logger logger("com.quillframe", "ScreenRecorder");
  return logger;
}

}  // namespace

bool RecordingStopOwnership::Lease::beginOwnedIO() {
  std::lock_guard lock(mutex_);
  // The check and the count share one lock, so a write is either counted before the lease closes
  // or refused.
  if (!active_) return false;
  ++ownedIOCount_;
  return true;
}

void RecordingStopOwnership::Lease::endOwnedIO() {
  std::vector<std::function<void()>> resumed;
  {
    std::lock_guard lock(mutex_);
    if (ownedIOCount_ <= 0) {
      ownedIOCount_ = 0;
      ownershipLog().fault("[REC_STOP_LEASE] endOwnedIO without a matching beginOwnedIO");
      return;
    }
    // The list is taken under the lock but run after it is released, because a waiter may call
    // back into the lease and the mutex is not recursive. With two writes running, the first end
    // lowers the count to 1 and resumes nobody.
    if (--ownedIOCount_ == 0) resumed.swap(quiescenceWaiters_);
  }
  // Taken whole before any runs, so a waiter that acts at once never sees a half-emptied list.
  for (auto& waiter : resumed) waiter();
}

void RecordingStopOwnership::Lease::deactivateAndWait(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    if (ownedIOCount_ > 0) {
      quiescenceWaiters_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

bool RecordingStopOwnership::Lease::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::int64_t RecordingStopOwnership::Lease::ownedIOCount() const {
  std::lock_guard lock(mutex_);
  return ownedIOCount_;
}

std::optional<RecordingStopOwnership::OwnedIO> RecordingStopOwnership::OwnedIO::begin(const Token& token) {
  if (!token.lease || !token.lease->beginOwnedIO()) return std::nullopt;
  return OwnedIO(token.lease);
}

RecordingStopOwnership::OwnedIO::~OwnedIO() {
  // A moved-from object has a null lease, so a write is ended once however often its object was
  // moved.
  if (lease_) lease_->endOwnedIO();
}

RecordingStopOwnership::RecordingStopOwnership() : state_(std::make_shared<State>()) {}

std::optional<RecordingStopOwnership::Token> RecordingStopOwnership::begin(
    const std::optional<std::string>& recordingSessionID, Route route) {
  if (state_->activeToken) return std::nullopt;
  state_->generation += 1;  // unsigned: wraps, never traps
  Token token{recordingSessionID ? *recordingSessionID : Uuid::random().toLowerString(), state_->generation, route,
              Uuid::random(), std::make_shared<Lease>()};
  state_->activeToken = token;
  return token;
}

bool RecordingStopOwnership::isCurrent(const Token& token) const {
  return state_->activeToken && state_->activeToken->id == token.id;
}

bool RecordingStopOwnership::isIdle() const { return !state_->activeToken; }

std::uint64_t RecordingStopOwnership::generation() const { return state_->generation; }

std::optional<RecordingStopOwnership::Token> RecordingStopOwnership::activeToken() const {
  return state_->activeToken;
}

void RecordingStopOwnership::release(const Token& token, std::function<void()> onQuiescent,
                                     std::function<void(bool)> completion) {
  if (!isCurrent(token)) {
    if (completion) completion(false);
    return;
  }
  // Weak, so a release that waits on a write does not keep the state alive; if the owner is gone
  // by then, completion gets false.
  std::weak_ptr<State> weakState = state_;
  auto finish = [weakState, token, onQuiescent = std::move(onQuiescent), completion = std::move(completion)] {
    auto state = weakState.lock();
    // Another release of the same token may have ended the transaction while this one waited.
    if (!state || !state->activeToken || state->activeToken->id != token.id) {
      if (completion) completion(false);
      return;
    }
    // The token is still active during the clean-up, so a begin made from there is refused. When
    // completion runs the token is cleared, and a new stop can begin.
    if (onQuiescent) onQuiescent();
    state->activeToken.reset();
    if (completion) completion(true);
  };
  // The waiter may run on whichever thread ends the last write, so the final step is posted to the
  // main thread.
  token.lease->deactivateAndWait([finish = std::move(finish)]() mutable { postToMainThread(std::move(finish)); });
}

std::string_view toString(RecordingStopOwnership::Route route) {
  return route == RecordingStopOwnership::Route::interruption ? "interruption" : "manual";
}

std::optional<RecordingStopOwnership::Route> recordingStopRouteFromString(std::string_view text) {
  // The match is exact, including case: "Manual" gives nothing.
  if (text == "manual") return RecordingStopOwnership::Route::manual;
  if (text == "interruption") return RecordingStopOwnership::Route::interruption;
  return std::nullopt;
}

}  // namespace qf
