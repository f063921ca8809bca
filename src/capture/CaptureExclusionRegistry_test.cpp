/*
 * Checks the registry through its public calls, comparing whole snapshots, so a wrong revision
 * fails a test just as a wrong rectangle does. The state table runs as one continuous story on a
 * single registry, while the rectangle cases start afresh. Observers are tested for count, for
 * changing the registry from inside a notification, and under several threads at once.
 */
#include "capture/CaptureExclusionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qf {
namespace {

using Verification = CaptureExclusionSnapshot::Verification;

// The observer holds a pointer to this object, so a recorder must stay where it is for as long as
// the registry may notify it.
struct Recorder {
  std::vector<CaptureExclusionSnapshot> seen;
  CaptureExclusionRegistry::Observer observer() {
    return [this](const CaptureExclusionSnapshot& snapshot) { seen.push_back(snapshot); };
  }
};

TEST(CaptureExclusionRegistry, CaptureStatesAndRevisions) {
  CaptureExclusionRegistry registry;
  EXPECT_EQ(registry.currentSnapshot(), CaptureExclusionSnapshot{});

  struct Step {
    std::function<void(CaptureExclusionRegistry&)> operation;
    bool active;
    Verification verification;
    std::int64_t revision;
  };
  // The steps build on each other. Marking verified while idle leaves the revision at 0, whereas
  // invalidating while idle raises it to 1 without leaving idle. Beginning again at step 7 takes a
  // verified capture back to pending, and the second end still counts, giving 9.
  const Step steps[] = {
      {[](auto& r) { r.markVerified(); }, false, Verification::idle, 0},
      {[](auto& r) { r.invalidateVerification(); }, false, Verification::idle, 1},
      {[](auto& r) { r.beginCapture(); }, true, Verification::pending, 2},
      {[](auto& r) { r.markVerified(); }, true, Verification::verified, 3},
      {[](auto& r) { r.invalidateVerification(); }, true, Verification::invalidated, 4},
      {[](auto& r) { r.markVerified(); }, true, Verification::verified, 5},
      {[](auto& r) { r.updateExcludedWindows({7}, {QRectF(0, 0, 10, 10)}); }, true, Verification::verified, 6},
      {[](auto& r) { r.beginCapture(); }, true, Verification::pending, 7},
      {[](auto& r) { r.endCapture(); }, false, Verification::idle, 8},
      {[](auto& r) { r.endCapture(); }, false, Verification::idle, 9},
  };
  Recorder recorder;
  // Registered after the initial check and before the first step, so step i must leave exactly i +
  // 1 snapshots.
  registry.addObserver(recorder.observer());
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].operation(registry);
    auto snapshot = registry.currentSnapshot();
    EXPECT_EQ(snapshot.isCaptureActive, steps[i].active) << i;
    EXPECT_EQ(snapshot.verification, steps[i].verification) << i;
    EXPECT_EQ(snapshot.revision, steps[i].revision) << i;
    // Every mutation tells the observers, also one that changed nothing.
    ASSERT_EQ(recorder.seen.size(), i + 1);
    EXPECT_EQ(recorder.seen.back(), snapshot) << i;
  }
  // The windows survive capture changes.
  EXPECT_EQ(registry.currentSnapshot().notesWindowIDs, std::set<std::uint32_t>{7});
}

TEST(CaptureExclusionRegistry, PanelRectanglesAreNormalised) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    std::vector<QRectF> given;
    std::vector<QRectF> stored;
  };
  // In the first case the zero width and the NaN are dropped, the negative width becomes (-20, 0,
  // 20, 10) and the repeated rectangle is kept once. The second leaves nothing, as -0.0 counts as
  // empty. The third shows the sort keys in turn: x = 1 comes first despite its y of 9, then y,
  // then width, and height 2 before height 9.
  const Case cases[] = {
      {{QRectF(10, 10, 0, 5), QRectF(0, 0, -20, 10), QRectF(nan, 0, 5, 5), QRectF(5, 5, 10, 10), QRectF(5, 5, 10, 10)},
       {QRectF(-20, 0, 20, 10), QRectF(5, 5, 10, 10)}},
      {{QRectF(0, 0, 5, inf), QRectF(0, 0, 5, -0.0), QRectF(0, inf, 1, 1)}, {}},
      {{QRectF(3, 1, 2, 2), QRectF(3, 1, 1, 9), QRectF(3, 0, 9, 9), QRectF(1, 9, 1, 1), QRectF(3, 1, 1, 2)},
       {QRectF(1, 9, 1, 1), QRectF(3, 0, 9, 9), QRectF(3, 1, 1, 2), QRectF(3, 1, 1, 9), QRectF(3, 1, 2, 2)}},
      // Rectangles that only Qt's fuzzy comparison calls equal are both kept.
      {{QRectF(0, 0, 1, 1), QRectF(1e-13, 0, 1, 1)}, {QRectF(0, 0, 1, 1), QRectF(1e-13, 0, 1, 1)}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CaptureExclusionRegistry registry;
    registry.updateExcludedWindows({1, 2}, cases[i].given);
    CaptureExclusionSnapshot expected;
    expected.notesWindowIDs = {1, 2};
    expected.excludedPanelRects = cases[i].stored;
    // Equality includes the revision, and the single update has raised it from 0 to 1.
    expected.revision = 1;
    EXPECT_EQ(registry.currentSnapshot(), expected) << "case " << i;
  }
}

TEST(CaptureExclusionRegistry, ObserversAddedRemovedAndReentrant) {
  CaptureExclusionRegistry registry;
  registry.beginCapture();
  Recorder late;
  auto token = registry.addObserver(late.observer());
  EXPECT_TRUE(late.seen.empty());  // neither the earlier change nor the adding itself

  // A handler may read and even mutate the registry from inside its call.
  std::vector<std::int64_t> readInside;
  bool mutatedOnce = false;
  registry.addObserver([&](const CaptureExclusionSnapshot& given) {
    readInside.push_back(registry.currentSnapshot().revision);
    EXPECT_EQ(registry.currentSnapshot().revision, given.revision);
    if (!mutatedOnce) {
      // Set before the nested change, which calls this same observer again; otherwise the calls
      // would never end.
      mutatedOnce = true;
      registry.markVerified();
    }
  });
  // Beginning the capture made revision 1, so this makes 2. The observer reads 2 and marks
  // verified, which makes 3 and notifies again before the outer round is finished; the nested call
  // reads 3.
  registry.invalidateVerification();
  EXPECT_EQ(readInside, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(registry.currentSnapshot().verification, Verification::verified);
  EXPECT_EQ(registry.currentSnapshot().revision, 3);
  // Just the number is checked: observers are kept in the order of their random tokens, so this
  // one may receive revision 3 before revision 2.
  EXPECT_EQ(late.seen.size(), 2u);

  registry.removeObserver(token);
  registry.endCapture();
  EXPECT_EQ(late.seen.size(), 2u);
  registry.removeObserver(Uuid::random());  // unknown tokens are ignored
}

TEST(CaptureExclusionRegistry, PointerInsideAnExcludedPanelHidesTheCursorOnlyWhileCapturing) {
  CaptureExclusionRegistry registry;
  // Capture frame: a 1000×800 display at the root's origin.
  const QRectF frame(0, 0, 1000, 800);
  // A panel 100 points from the left and 50 from the top, 200×100.
  registry.updateExcludedWindows({42}, {QRectF(100, 50, 200, 100)});
  const QPointF inside(150, 100);
  const QPointF outside(150, 200);  // below the panel
  EXPECT_FALSE(isPointerInExcludedPanel(registry.currentSnapshot(), inside, frame));
  registry.beginCapture();
  EXPECT_TRUE(isPointerInExcludedPanel(registry.currentSnapshot(), inside, frame));
  EXPECT_FALSE(isPointerInExcludedPanel(registry.currentSnapshot(), outside, frame));
  // A capture frame that does not start at the origin moves the test with it, on both axes.
  EXPECT_TRUE(isPointerInExcludedPanel(registry.currentSnapshot(), QPointF(50, 100), QRectF(100, 0, 800, 800)));
  // The offset is added on both axes: (50 + 100, 50 + 50) is (150, 100), inside the panel.
  EXPECT_TRUE(isPointerInExcludedPanel(registry.currentSnapshot(), QPointF(50, 50), QRectF(100, 50, 800, 700)));
  // Here y is 100 + 50 = 150, exactly the panel's bottom edge (50 + 100), which no longer belongs
  // to it.
  EXPECT_FALSE(isPointerInExcludedPanel(registry.currentSnapshot(), QPointF(50, 100), QRectF(100, 50, 800, 700)));
  registry.endCapture();
  EXPECT_FALSE(isPointerInExcludedPanel(registry.currentSnapshot(), inside, frame));
}

TEST(CaptureExclusionRegistry, ConcurrentMutationsEachRaiseTheRevisionOnce) {
  CaptureExclusionRegistry registry;
  std::atomic<int> notified{0};
  registry.addObserver([&](const CaptureExclusionSnapshot&) { ++notified; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        // Both operations raise the revision whatever the state, so 4 threads with 250 rounds must
        // give 1000. Marking verified would not do here, as it leaves the revision alone while no
        // capture is active.
        if (t % 2) registry.updateExcludedWindows({std::uint32_t(i)}, {QRectF(i, i, 1, 1)});
        else registry.invalidateVerification();
        (void)registry.currentSnapshot();
      }
    });
  for (auto& thread : threads) thread.join();
  // Observers run on the thread that made the change, so after the joins no notification is
  // outstanding and the two totals can be compared exactly.
  EXPECT_EQ(registry.currentSnapshot().revision, 1000);
  EXPECT_EQ(notified.load(), 1000);
}

TEST(CaptureExclusionRegistry, VerificationRawTexts) {
  for (auto text : {"idle", "pending", "verified", "invalidated"})
    EXPECT_EQ(toString(*fromString<Verification>(text)), text);
  // The lookup is case-sensitive, and an unknown text gives no value instead of a default state.
  EXPECT_FALSE(fromString<Verification>("Verified"));
}

}  // namespace
}  // namespace qf
