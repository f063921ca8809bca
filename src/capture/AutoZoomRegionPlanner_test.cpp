/*
 * Checks the planner through its public function: a table compares the start and end of each
 * region, and two further tests cover which target rectangle a merged region carries. The numbers
 * in the cases rest on the planner's constants (4 s length, 0.7 s end margin, 0.4 gap and extent,
 * 2 s window), so changing one of those means reworking them.
 */
#include "capture/AutoZoomRegionPlanner.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using AutoZoomRegionPlanner::Candidate;
using AutoZoomRegionPlanner::RegionDraft;

Candidate at(double t, double x, double y) { return Candidate{t, std::nullopt, Point{x, y}}; }
// Has no focus, so it takes the planner's time-only path.
Candidate bare(double t) { return Candidate{t, std::nullopt, std::nullopt}; }

struct PlanCase {
  const char* name;
  std::vector<Candidate> candidates;
  double duration;
  std::vector<std::pair<double, double>> regions;  // start, end
};

TEST(AutoZoomRegionPlanner, PlansTheWorkedCases) {
  const PlanCase cases[] = {
      {"click too near the end gets nothing", {at(9.3, 0.5, 0.5)}, 10, {}},
      {"click before the end margin is cut at it", {at(8.0, 0.5, 0.5)}, 10, {{8.0, 9.3}}},
      {"clicks 1.5 s apart merge whatever their places", {at(1, 0.1, 0.1), at(2.5, 0.9, 0.9)}, 60, {{1, 6.5}}},
      {"close clicks 3 s apart merge", {at(0, 0.5, 0.5), at(3, 0.6, 0.5)}, 60, {{0, 7}}},
      {"distant clicks 3 s apart split", {at(0, 0.1, 0.5), at(3, 0.7, 0.5)}, 60, {{0, 3}, {3, 7}}},
      {"distant click just after the region keeps its end", {at(0, 0.1, 0.5), at(4.3, 0.9, 0.5)}, 60, {{0, 4}, {4.3, 8.3}}},
      {"0.5 s after the end never merges", {at(0, 0.5, 0.5), at(4.5, 0.5, 0.5)}, 60, {{0, 4}, {4.5, 8.5}}},
      {"bare points merge by time alone",
       {bare(0), bare(1.5), bare(2.4), bare(4.2), bare(4.6), bare(5.1)},
       60,
       {{0, 2.4}, {2.4, 5.1}, {5.1, 9.1}}},
      {"out of order input is sorted", {at(3, 0.7, 0.5), at(0, 0.1, 0.5)}, 60, {{0, 3}, {3, 7}}},
      {"a recording of 0.7 s or less gets nothing", {at(0, 0.5, 0.5)}, 0.7, {}},
      {"no candidates", {}, 60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto drafts = AutoZoomRegionPlanner::plan(c.candidates, c.duration);
    // Must stop the test on a mismatch, since the loop indexes both lists by the draft count.
    ASSERT_EQ(drafts.size(), c.regions.size());
    for (size_t i = 0; i < drafts.size(); ++i) {
      EXPECT_NEAR(drafts[i].startTime, c.regions[i].first, 1e-9);
      EXPECT_NEAR(drafts[i].startTime + drafts[i].duration, c.regions[i].second, 1e-9);
    }
  }
}

TEST(AutoZoomRegionPlanner, TargetsFollowTheLatestMergedRectangleAndFocusUsesItsCentre) {
  const Rect first(0.1, 0.1, 0.2, 0.2);   // centre (0.2, 0.2)
  const Rect second(0.2, 0.2, 0.2, 0.2);  // centre (0.3, 0.3): close enough to merge
  // The last click has no focus and joins because it comes 0.3 s after the one at 3; it moves the
  // end to 3.3 + 4 = 7.3.
  const std::vector<Candidate> candidates{{0, first, std::nullopt}, {3, second, std::nullopt}, {3.3, std::nullopt, std::nullopt}};
  const auto drafts = AutoZoomRegionPlanner::plan(candidates, 60);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].normalizedTargetRect, second);  // a candidate without a rectangle keeps it
  EXPECT_NEAR(drafts[0].duration, 7.3, 1e-9);
}

// The centres lie 0.8 apart, beyond the merge extent, so it is the zero time difference that
// merges them.
TEST(AutoZoomRegionPlanner, EqualTimesKeepTheirInputOrder) {
  const Rect a(0, 0, 0.1, 0.1);
  const Rect b(0.8, 0.8, 0.1, 0.1);
  const std::vector<Candidate> candidates{{1, a, std::nullopt}, {1, b, std::nullopt}};
  const auto drafts = AutoZoomRegionPlanner::plan(candidates, 60);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].normalizedTargetRect, b);  // the later one in input order wins the merge
}

}  // namespace
}  // namespace qf
