/*
 * Exercises the timeline model through its public operations with no players attached, so playback
 * itself stays out of these tests. Tests that need a model build a fresh fixture, set its viewport
 * and zoom where pixels matter, then read back the published values. The model asks for scrolling
 * by posting a request, so scroll results are read from followScrollRequest(), whose serial tells
 * a new request from an old one. Time-dependent following is driven by moving the fixture's clock
 * by hand.
 */
#include "editor/TimelineViewModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qf {
namespace {

struct Event {
  // An owned copy, because the string_view handed to the callback need not outlive the call.
  std::string name;
  TelemetryProperties properties;
};

// A model on a clock the test moves, whose follow events are kept.
struct Fixture {
  // The clock and events must stay declared before the model: members are initialised in order,
  // and the model's callbacks reach both through `this`.
  double clock = 100;
  std::vector<Event> events;
  TimelineViewModel model{TimelineProject::forRecording("screen.mov", 120),
                          {.captureEvent = [this](std::string_view name, const TelemetryProperties& p) { events.push_back({std::string(name), p}); },
                           .clock = [this] { return clock; }}};
};

TEST(TimelineViewModel, StartsAtTheDocumentedValues) {
  Fixture f;
  EXPECT_EQ(f.model.zoomLevel(), 48);
  EXPECT_TRUE(f.model.isPreviewPlaybackReady());
  EXPECT_EQ(f.model.followState(), TimelineFollowState::idle);
  EXPECT_EQ(f.model.followScrollRequest(), (TimelineScrollRequest{0, 0, TimelineScrollUpdateMode::instant()}));
  EXPECT_EQ(f.model.pixelsPerSecond(), 1);
  EXPECT_EQ(f.model.maxZoomLevel(), 100);
  EXPECT_EQ(f.model.timelineDuration(), 120);
  f.model.updateViewportWidth(1200);
  // Zoom 48 shows 86400 / 48 = 1800 s across the viewport.
  EXPECT_NEAR(f.model.pixelsPerSecond(), 1200.0 / 1800, 1e-12);
  // The zoom limit grows as the viewport narrows: 7200 shows 12 s in 1200 px, which is 100 px/s.
  EXPECT_EQ(f.model.maxZoomLevel(), 7200);
  // A change of less than a pixel leaves the width as it was, and a negative width becomes 0.
  f.model.updateViewportWidth(1200.4);
  EXPECT_EQ(f.model.viewportWidth(), 1200);
  f.model.updateViewportWidth(-5);
  EXPECT_EQ(f.model.viewportWidth(), 0);
}

TEST(TimelineViewModel, ZoomFactorsAndFreshRecordingZoom) {
  const struct {
    double factor;
    // The level is divided by the factor: 48 / 0.5 = 96. The other two rows run into the limits 1
    // and 7200, yet still post exactly one scroll request.
    double zoom;
  } factors[] = {{0.5, 96}, {100, 1}, {1e-9, 7200}};
  for (const auto& c : factors) {
    Fixture f;
    f.model.updateViewportWidth(1200);
    const int serial = f.model.followScrollRequest().serial;
    f.model.applyZoomFactor(c.factor);
    EXPECT_EQ(f.model.zoomLevel(), c.zoom) << c.factor;
    EXPECT_EQ(f.model.followScrollRequest().serial, serial + 1);
  }
  const struct {
    double viewport;
    double duration;
    double zoom;
  } resets[] = {{1200, 10, 7200}, {1200, 600, 2880}, {1200, 3600, 480}, {1200, 0, 48}, {600, 2, 14400}};
  for (const auto& c : resets) {
    Fixture f;
    f.model.updateViewportWidth(c.viewport);
    f.model.resetZoomForDuration(c.duration);
    EXPECT_EQ(f.model.zoomLevel(), c.zoom) << c.duration;
  }
}

TEST(TimelineViewModel, ZoomKeepsTheTimeUnderTheViewportCentre) {
  Fixture f;
  f.model.updateViewportWidth(1000);
  f.model.setZoomLevel(86400 / 100.0);  // 10 px/s over the 120 s timeline
  f.model.setCurrentScrollViewContentOffset(100);
  const double centre = (100 + 500) / f.model.pixelsPerSecond();
  f.model.applyZoomFactor(0.5);
  // The centre is at 600 px / 10 = 60 s. At 20 px/s the request must be 60 × 20 − 500 = 700 to
  // keep it there.
  EXPECT_NEAR((f.model.followScrollRequest().x + 500) / f.model.pixelsPerSecond(), centre, 1e-9);
}

TEST(TimelineViewModel, SeeksClampToTheEditAndMapThroughSegments) {
  // Declared before the fixture so that it outlives the model, which keeps a raw pointer to it.
  SegmentManager segments([](std::string_view, const Json&) {});
  segments.setSegments({{Uuid::random(), 0, 5, true, 1}, {Uuid::random(), 5, 8, false, 1}, {Uuid::random(), 8, 12, true, 2}});
  Fixture f;
  f.model.setSegmentManager(&segments);
  // 5 s at normal speed, nothing for the cut, and 4 s at double speed: 5 + 0 + 2 = 7.
  EXPECT_EQ(f.model.timelineDuration(), 7);
  const struct {
    double target;
    double time;
  } cases[] = {{-5, 0}, {3, 3}, {100, 7}};
  for (const auto& c : cases) {
    f.model.seek(c.target);
    EXPECT_EQ(f.model.currentTime(), c.time);
  }
  f.model.seek(2, true);
  EXPECT_EQ(f.model.currentTime(), 7);
}

TEST(TimelineViewModel, FollowingEngagesSuspendsAndComesBack) {
  Fixture f;
  f.model.updateViewportWidth(1200);
  f.model.setZoomLevel(86400 / 30.0);  // 40 px/s
  f.model.setCurrentTime(60);
  f.model.engageFollow(FollowEngagementSource::playFromIdle);
  EXPECT_EQ(f.model.followScrollRequest().mode, TimelineScrollUpdateMode::animated(0.3));
  // Centres the playhead: 2400 − 600 = 1800.
  EXPECT_EQ(f.model.followScrollRequest().x, 60 * 40 - 600);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].name, "follow_engaged");
  EXPECT_EQ(f.events[0].properties.at("via"), TelemetryValue("play_from_idle"));

  // Within the animation no linear request; after it, each playhead step posts one.
  int serial = f.model.followScrollRequest().serial;
  f.clock += 0.1;
  f.model.setCurrentTime(60.05);
  EXPECT_EQ(f.model.followScrollRequest().serial, serial);
  f.clock += 0.3;
  f.model.setCurrentTime(60.1);
  EXPECT_EQ(f.model.followScrollRequest().serial, serial + 1);
  EXPECT_EQ(f.model.followScrollRequest().mode, TimelineScrollUpdateMode::linear());

  EXPECT_FALSE(f.model.handleEscapeForFollow());
  f.model.suspendFollow(TimelineFollowSuspendCause::scrollWheel);
  EXPECT_EQ(f.model.followState(), TimelineFollowState::suspendedByUser);
  EXPECT_EQ(f.events.back().name, "follow_suspended");
  EXPECT_EQ(f.events.back().properties.at("cause"), TelemetryValue("scroll_wheel"));
  const auto count = f.events.size();
  // Suspending again while already suspended sends no second event.
  f.model.suspendFollow(TimelineFollowSuspendCause::scrollBar);
  EXPECT_EQ(f.events.size(), count);

  f.clock += 2;
  EXPECT_TRUE(f.model.handleEscapeForFollow());
  EXPECT_EQ(f.model.followState(), TimelineFollowState::following);
  EXPECT_TRUE(f.model.showFollowConfirmation());
  ASSERT_EQ(f.events.size(), count + 2);
  EXPECT_EQ(f.events[count].properties.at("via"), TelemetryValue("reengage_esc"));
  EXPECT_EQ(f.events[count + 1].name, "follow_suspended_duration");
  // The duration follows the engage event, and its follow_state is already the resumed one.
  EXPECT_EQ(f.events[count + 1].properties.at("duration_ms"), TelemetryValue(2000));
  EXPECT_EQ(f.events[count + 1].properties.at("follow_state"), TelemetryValue("following"));
}

TEST(TimelineViewModel, FollowRequestsStayInsideTheContent) {
  const struct {
    double time;
    // Content is 4800 px wide. Centring would give −560 at 1 s and 4200 at 120 s, so these are
    // held to 0 and 4800 − 1200 = 3600.
    double x;
  } cases[] = {{1, 0}, {60, 60 * 40 - 600}, {120, 120 * 40 - 1200}};
  for (const auto& c : cases) {
    Fixture f;
    f.model.updateViewportWidth(1200);
    f.model.setZoomLevel(86400 / 30.0);
    f.model.setCurrentTime(c.time);
    f.model.engageFollow(FollowEngagementSource::playFromIdle);
    EXPECT_EQ(f.model.followScrollRequest().x, c.x) << c.time;
  }
}

TEST(TimelineViewModel, SelectingAClipSeeksToItsStart) {
  Fixture f;
  f.model.setCurrentTime(30);
  f.model.selectClip(std::nullopt);
  EXPECT_EQ(f.model.currentTime(), 30);
  const Uuid clip = f.model.project().tracks.at(0).clips.at(0).id;
  f.model.selectClip(clip);
  EXPECT_EQ(f.model.selectedClipID(), clip);
  EXPECT_EQ(f.model.currentTime(), 0);
  f.model.setCurrentTime(30);
  // An unknown id must not move the playhead.
  f.model.selectClip(Uuid::random());
  EXPECT_EQ(f.model.currentTime(), 30);
}

TEST(TimelineViewModel, CrossedBoundaries) {
  const std::vector<double> times{0, 5, 8, 12};
  EXPECT_EQ(crossedBoundary(times, 4.9, 5.2), 5);
  // Moving back from 9 to 4 passes both 8 and 5; the one met first wins.
  EXPECT_EQ(crossedBoundary(times, 9, 4), 8);
  EXPECT_EQ(crossedBoundary(times, 5, 5), std::nullopt);
  EXPECT_EQ(crossedBoundary({}, 1, 6), std::nullopt);
}

TEST(TimelineProject, DisplayModelFromTheRecordingFacts) {
  const auto none = TimelineProject::forRecording(std::nullopt, 12);
  EXPECT_TRUE(none.tracks.empty());
  // Without a recording the given 12 s is ignored and the duration falls back to 60, as it does
  // for NaN.
  EXPECT_EQ(none.totalDuration, 60);
  const auto unknown = TimelineProject::forRecording("screen.mov", std::nan(""));
  EXPECT_EQ(unknown.totalDuration, 60);
  auto project = TimelineProject::forRecording("screen.mov", 12.5);
  ASSERT_EQ(project.tracks.size(), 1u);
  EXPECT_EQ(project.tracks[0].name, "Video Track");
  EXPECT_EQ(project.tracks[0].clips.at(0).name, "screen.mov");
  EXPECT_EQ(project.tracks[0].clips.at(0).duration, 12.5);
  project.addTrack(TimelineTrack::Type::sticker);
  project.addTrack(TimelineTrack::Type::effect);
  EXPECT_EQ(project.tracks[1].name, "Track 2");
  // The number is the position among all tracks, not a count per type.
  EXPECT_EQ(project.tracks[2].name, "Effect 3");
}

}  // namespace
}  // namespace qf
