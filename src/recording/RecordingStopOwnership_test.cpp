#include "recording/RecordingStopOwnership.h"

#include "support/MainLoopWait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unordered_set>

namespace qf {
namespace {

using Route = RecordingStopOwnership::Route;
using test::spinFor;
using test::spinUntil;

// Releases and waits for the answer; counts the clean-up runs.
struct ReleaseProbe {
  std::optional<bool> answer;
  int cleanups = 0;
  void start(RecordingStopOwnership& ownership, const RecordingStopOwnership::Token& token) {
    ownership.release(token, [this] { ++cleanups; }, [this](bool ended) { answer = ended; });
  }
};

TEST(RecordingStopOwnership, IssuesOneTokenAtATimeWithRisingGenerations) {
  RecordingStopOwnership ownership;
  EXPECT_TRUE(ownership.isIdle());
  auto first = ownership.begin(std::string("session-1"), Route::manual);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  EXPECT_EQ(first->recordingSessionID, "session-1");
  EXPECT_FALSE(ownership.isIdle());

  EXPECT_FALSE(ownership.begin(std::string("session-1"), Route::interruption));
  EXPECT_EQ(ownership.generation(), 1u);

  ReleaseProbe probe;
  probe.start(ownership, *first);
  ASSERT_TRUE(spinUntil([&] { return probe.answer.has_value(); }));
  EXPECT_TRUE(*probe.answer);
  EXPECT_EQ(probe.cleanups, 1);
  EXPECT_TRUE(ownership.isIdle());

  auto second = ownership.begin(std::nullopt, Route::interruption);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 2u);
  EXPECT_NE(second->id, first->id);
  EXPECT_FALSE(ownership.isCurrent(*first));  // an earlier transaction stays stale under a newer one
  RecordingStopOwnership::Token copy = *second;
  EXPECT_TRUE(ownership.isCurrent(copy));
  // Without a session the token gets a fresh lower-case UUID text.
  ASSERT_EQ(second->recordingSessionID.size(), 36u);
  for (char c : second->recordingSessionID) EXPECT_FALSE(c >= 'A' && c <= 'Z');
}

TEST(RecordingStopOwnership, TokensAreEqualAndHashedByIdentifierAlone) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::string("s"), Route::manual);
  auto altered = token;
  altered.generation = 99;
  altered.route = Route::interruption;
  altered.recordingSessionID = "other";
  altered.lease = nullptr;
  EXPECT_EQ(token, altered);
  std::unordered_set<RecordingStopOwnership::Token> set{token};
  EXPECT_TRUE(set.contains(altered));
  EXPECT_EQ(toString(Route::interruption), "interruption");
  EXPECT_EQ(recordingStopRouteFromString("manual"), Route::manual);
  EXPECT_FALSE(recordingStopRouteFromString("Manual"));
}

TEST(RecordingStopOwnership, ReleaseWaitsForOwnedIOAndRefusesNewIO) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::nullopt, Route::manual);
  auto io = RecordingStopOwnership::OwnedIO::begin(token);
  ASSERT_TRUE(io);

  ReleaseProbe probe;
  probe.start(ownership, token);
  spinFor(0.2);  // nothing may finish while the write runs
  EXPECT_FALSE(probe.answer);
  EXPECT_EQ(probe.cleanups, 0);
  EXPECT_FALSE(RecordingStopOwnership::OwnedIO::begin(token));  // the fence is closed once release began

  // The write ends on another thread, as the writer's completion would.
  std::thread([moved = std::move(*io)]() mutable { auto end = std::move(moved); }).join();
  io.reset();
  ASSERT_TRUE(spinUntil([&] { return probe.answer.has_value(); }));
  EXPECT_TRUE(*probe.answer);
  EXPECT_EQ(probe.cleanups, 1);
  EXPECT_TRUE(ownership.isIdle());
}

TEST(RecordingStopOwnership, TwoReleasesOfOneTokenEndItOnce) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::nullopt, Route::manual);
  auto io = RecordingStopOwnership::OwnedIO::begin(token);
  ReleaseProbe a, b;
  a.start(ownership, token);
  b.start(ownership, token);
  io.reset();
  ASSERT_TRUE(spinUntil([&] { return a.answer && b.answer; }));
  EXPECT_NE(*a.answer, *b.answer);
  EXPECT_EQ(a.cleanups + b.cleanups, 1);
  EXPECT_TRUE(ownership.isIdle());
}

TEST(RecordingStopOwnership, StaleReleaseLeavesTheNewerTransactionAlone) {
  RecordingStopOwnership ownership;
  auto old = *ownership.begin(std::nullopt, Route::manual);
  ReleaseProbe first;
  first.start(ownership, old);
  ASSERT_TRUE(spinUntil([&] { return first.answer.has_value(); }));
  auto newer = *ownership.begin(std::nullopt, Route::interruption);

  ReleaseProbe stale;
  stale.start(ownership, old);
  EXPECT_EQ(stale.answer, false);  // answered at once
  EXPECT_EQ(stale.cleanups, 0);
  EXPECT_TRUE(ownership.isCurrent(newer));
  EXPECT_TRUE(newer.lease->isActive());
  EXPECT_TRUE(RecordingStopOwnership::OwnedIO::begin(newer));
}

// A lease closed before the release (as a file step that found it closing would see it) is no
// reason to keep the transaction: the release still ends it, once.
TEST(RecordingStopOwnership, ReleaseEndsATransactionWhoseLeaseWasAlreadyClosed) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::nullopt, Route::manual);
  bool closed = false;
  token.lease->deactivateAndWait([&] { closed = true; });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(RecordingStopOwnership::OwnedIO::begin(token));
  ReleaseProbe probe;
  probe.start(ownership, token);
  ASSERT_TRUE(spinUntil([&] { return probe.answer.has_value(); }));
  EXPECT_TRUE(*probe.answer);
  EXPECT_EQ(probe.cleanups, 1);
  EXPECT_TRUE(ownership.isIdle());
}

TEST(RecordingStopOwnershipLease, ResumesEveryWaiterInArrivalOrderWhenTheLastIOEnds) {
  RecordingStopOwnership::Lease lease;
  ASSERT_TRUE(lease.beginOwnedIO());
  ASSERT_TRUE(lease.beginOwnedIO());
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) lease.deactivateAndWait([&order, i] { order.push_back(i); });
  EXPECT_FALSE(lease.beginOwnedIO());
  lease.endOwnedIO();
  EXPECT_TRUE(order.empty());
  lease.endOwnedIO();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // An end without a begin is a caller error; the count stays at 0 and a later wait returns at once.
  lease.endOwnedIO();
  EXPECT_EQ(lease.ownedIOCount(), 0);
  bool resumed = false;
  lease.deactivateAndWait([&] { resumed = true; });
  EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace qf
