/*
 * Pins the timeline's texts and small layout rules with tables of inputs and expected results:
 * timecodes and durations, ruler intervals and labels, segment blocks and lane cards. The tables
 * concentrate on the edges, where a branch changes or input is zero, negative, infinite or not a
 * number. Each loop prints its input on failure where the expectation streams it, so the failing
 * row can be found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/SegmentBlockLayout.h"
#include "editor/TimelineLaneCards.h"
#include "editor/TimelineRulerScale.h"
#include "editor/TimelineTimeText.h"

namespace qf {
namespace {

// Timecodes truncate, they never round up: 59.999 s stays at 59 seconds and 59 sixtieths. 75.5 s
// is 4530 sixtieths, which leaves 30 after whole seconds. Both function names must give the same
// text.
TEST(TimelineTimeText, TimecodesCountMinutesPastTheHour) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},       {75.5, "01:15:30"},     {59.999, "00:59:59"}, {3600, "60:00:00"},
               {3725, "62:05:00"},    {3900, "65:00:00"},     {1.0 / 60, "00:00:01"},
               {std::numeric_limits<double>::infinity(), "00:00:00"}, {std::nan(""), "00:00:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(formatTimelineTimecode(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(formatTimecode(c.seconds), c.text) << c.seconds;
  }
}

// 59.6 expects "60s" and not "1m", because the unit is chosen before rounding. In the section
// times 75.34 rounds to the nearest tenth, giving "1:15.3".
TEST(TimelineTimeText, VisibleSpansAndSectionTimes) {
  const struct {
    double seconds;
    const char* text;
  } spans[] = {{0.5, "0.5s"}, {59.6, "60s"}, {60, "1m"},     {90, "1m 30s"}, {1800, "30m"},  {3600, "1h"},
               {3660, "1h 1m"}, {5400, "1h 30m"}, {86400, "24h"}, {0, "0s"},       {-3, "0s"}, {std::nan(""), "0s"}};
  for (const auto& c : spans) EXPECT_EQ(formatVisibleDuration(c.seconds), c.text) << c.seconds;
  const struct {
    double seconds;
    const char* text;
  } sections[] = {{75.34, "1:15.3"}, {5, "0:05.0"}, {-2, "0:00.0"}, {std::nan(""), "0:00.0"}};
  for (const auto& c : sections) EXPECT_EQ(formatSectionTime(c.seconds), c.text) << c.seconds;
}

TEST(TimelineRulerScale, IntervalsLabelsAndStrides) {
  const struct {
    double span;
    double interval;
  } intervals[] = {{1, 0.1}, {10, 0.5}, {30, 1}, {60, 5}, {300, 15}, {300.001, 30}, {1800, 60}, {7200, 600}, {86400, 3600},
                   {std::numeric_limits<double>::infinity(), 3600}};
  for (const auto& c : intervals) EXPECT_EQ(TimelineRulerScale::forVisibleSpan(c.span).interval, c.interval) << c.span;

  using enum TimelineRulerScale::LabelStyle;
  const struct {
    TimelineRulerScale::LabelStyle style;
    double seconds;
    const char* text;
  } labels[] = {{decimalSeconds, 2.5, "2.5s"}, {wholeSeconds, 35, "35s"}, {minutesSeconds, 75, "1m15s"}, {wholeMinutes, 120, "2m"},
                {wholeMinutes, 30, "0m"},      {hoursMinutes, 3000, "50m"}, {hoursMinutes, 4200, "1h10m"}, {hoursMinutes, 7200, "2h"},
                {wholeHours, 5400, "1h"}};
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  for (const auto& c : labels) EXPECT_EQ((TimelineRulerScale{1, c.style}.label(c.seconds)), c.text) << c.seconds;

  // The expected strides fit 72 divided by the argument and rounded up: 72 / 10 = 7.2 gives 8, and
  // 72 / 72 gives 1. Zero must still yield a finite stride.
  EXPECT_EQ((TimelineRulerScale{1, wholeSeconds}.labelStride(10)), 8);
  EXPECT_EQ((TimelineRulerScale{1, wholeSeconds}.labelStride(72)), 1);
  EXPECT_EQ((TimelineRulerScale{1, wholeSeconds}.labelStride(0)), 72000);
}

// At 2x the first 10 s of source take 5 s of output, 100 px at 20 px per second, and the block is
// drawn 3 px narrower. The second block starts at 100 px although source 10-12 is missing, as gaps
// in the source take no room. The third lasts 0.1 / 0.5 = 0.2 s, or 4 px, and falls back to the
// minimum width.
TEST(SegmentBlockLayout, BlocksLieEndToEndInOutputTimeWithTheirBadges) {
  const std::vector<VideoSegment> enabled{{Uuid::random(), 0, 10, true, 2}, {Uuid::random(), 12, 13, true, 1}, {Uuid::random(), 13, 13.1, true, 0.5}};
  const auto blocks = SegmentBlockLayout::build(enabled);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].duration, 5);
  EXPECT_EQ(blocks[0].width(20), 97);
  EXPECT_EQ(blocks[1].left(20), 100);
  EXPECT_FALSE(blocks[1].hasBadge());
  EXPECT_TRUE(blocks[2].hasBadge());
  EXPECT_NEAR(blocks[2].duration, 0.2, 1e-9);
  EXPECT_EQ(blocks[2].width(20), SegmentBlockLayout::kMinimumWidth);

  const struct {
    float speed;
    const char* text;
  } badges[] = {{2, "2x"}, {0.5f, "0.5x"}, {0.25f, "0.25x"}, {1.25f, "1.2x"}, {1.75f, "1.8x"}, {16, "16x"}, {100, "100x"}, {9.5f, "9.5x"}};
  // 1.25 and 1.75 lie exactly between two tenths; the expected texts take the even digit, 1.2 and
  // 1.8, while 0.25 keeps both decimals.
  for (const auto& c : badges) EXPECT_EQ(speedBadgeText(c.speed), c.text) << c.speed;
}

TEST(TimelineLaneCards, LabelsGiveWayAsCardsNarrowAndPresentationsHaveNames) {
  const struct {
    double width;
    bool detail;
    int lines;
  } widths[] = {{43.9, true, 0}, {44, true, 1}, {95.9, true, 1}, {96, true, 2}, {300, false, 1}};
  // The widths 44 and 96 themselves already gain a line, and a card without detail stays at one
  // line however wide it is.
  for (const auto& c : widths) EXPECT_EQ(TimelineLaneCardLabel::visibleLines(c.width, c.detail), c.lines) << c.width;

  const struct {
    LayoutMode mode;
    LayoutSplitAxis axis;
    std::optional<bool> cameraHidden;
    const char* name;
    const char* symbol;
  } presentations[] = {{LayoutMode::screen, LayoutSplitAxis::vertical, std::nullopt, "Screen", "rectangle"},
                       {LayoutMode::camera, LayoutSplitAxis::vertical, false, "Camera", "person.crop.rectangle"},
                       {LayoutMode::floating, LayoutSplitAxis::vertical, std::nullopt, "Screen with camera", "rectangle.inset.bottomleft.filled"},
                       {LayoutMode::split, LayoutSplitAxis::vertical, std::nullopt, "Stacked", "rectangle.split.1x2"},
                       {LayoutMode::split, LayoutSplitAxis::horizontal, false, "Side by side", "rectangle.split.2x1"},
                       {LayoutMode::split, LayoutSplitAxis::horizontal, true, "Screen", "rectangle"}};
  // A split is named by its axis unless the camera is hidden, in which case it reads as a plain
  // screen; an unset cameraHidden counts as visible here.
  for (const auto& c : presentations) {
    PresentationSpec spec;
    spec.mode = c.mode;
    spec.splitAxis = c.axis;
    spec.cameraHidden = c.cameraHidden;
    EXPECT_EQ(presentationDisplayName(spec), c.name);
    EXPECT_EQ(presentationSymbolName(spec), c.symbol);
  }
  EXPECT_EQ(layoutModeDisplayName(LayoutMode::split, false), "Side by side");
}

}  // namespace
}  // namespace qf
