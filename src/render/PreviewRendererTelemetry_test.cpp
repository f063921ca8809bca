/*
 * Checks the telemetry against small hand-worked numbers. The decimals, session summary, path
 * timeline and view-action properties are tested directly, the session and fallback events through
 * a PreviewVideoRenderer. That renderer gets lambdas for its kill switch, GPU facts and event
 * sinks, so what it reports lands in local vectors in the order sent. Both renderer tests also
 * read the process-wide diagnostics snapshot, and do so while their own renderer is the last to
 * have changed it.
 */
#include "render/PreviewRendererTelemetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/PreviewVideoRenderer.h"

namespace qf {
namespace {

using R = PreviewRendererFallbackReason;

// Fixed facts for gpuProbe, so the path depends on the conditions of a test and not on the
// machine's own GPU.
const PreviewGpuFacts kCapableGpu{true, "llvmpipe", true};
// The rate and size come back in the expected texts "640x360" and "640x360 fps=30.00 hdr=0";
// change them together.
const PreviewRendererSourceInfo kSource{false, true, 30, 640, 360};

struct CapturedEvent {
  std::string name;
  TelemetryProperties properties;
};

// Gives "<absent>" both for a missing key and for a value that is not a string, so a comparison
// fails with a readable text where at() would throw.
std::string text(const TelemetryProperties& p, const std::string& key) {
  auto it = p.find(key);
  return it != p.end() && it->second.string() ? *it->second.string() : "<absent>";
}

// Rounding to nearest would give 3.0, 1.00 and -1.3 for the finite values. The negative one also
// tells a cut toward zero from a floor, which gives -1.3 too.
TEST(PreviewRendererTelemetry, RoundedPropertiesAreCutTowardZero) {
  EXPECT_DOUBLE_EQ(truncatedDecimals(2.96, 1), 2.9);
  EXPECT_DOUBLE_EQ(truncatedDecimals(0.999, 2), 0.99);
  EXPECT_DOUBLE_EQ(truncatedDecimals(-1.27, 1), -1.2);
  EXPECT_DOUBLE_EQ(truncatedDecimals(std::numeric_limits<double>::infinity(), 1), 0);
}

TEST(PreviewRendererTelemetry, TheSummaryCountsPlayingWindowsOnly) {
  PreviewRendererSessionSummary summary;
  EXPECT_EQ(summary.properties(std::nullopt).count("render_ms_p50"), 0u) << "no windows, no percentiles";
  EXPECT_EQ(summary.properties(std::nullopt).at("window_count"), TelemetryValue(0));

  // If this window counted, window_count below would be 5 and playing_seconds 9.
  PreviewRendererNetWindow paused{.seconds = 1, .isPlaying = false, .refreshHz = 60, .sourceFps = 30, .displayCallbacks = 60};
  summary.add(paused, {5});
  EXPECT_EQ(summary.windows, 0);
  // 30 fps at 1× under 60 Hz: 30 frames expected per second; 27 distinct of 60 callbacks.
  PreviewRendererNetWindow playing{.seconds = 2, .isPlaying = true, .refreshHz = 60, .sourceFps = 30, .displayCallbacks = 120,
                                   .distinctFrames = 54, .renderCostMsP95 = 3, .playbackRate = 1, .rateIsSteady = true};
  // One window more than recentWindows keeps, so the oldest drops out while the totals run over
  // all four: 4 × 2 s = 8 s.
  for (int i = 0; i < 4; ++i) summary.add(playing, {1, 2, 3, 4});
  const auto p = summary.properties(std::nullopt);
  EXPECT_EQ(summary.recentWindows.size(), 3u);
  EXPECT_EQ(p.at("window_count"), TelemetryValue(4));
  EXPECT_EQ(p.at("playing_seconds"), TelemetryValue(8.0));
  // Sixteen samples, four each of 1 to 4: the two middle ones are 2 and 3, and the upper one is
  // expected, not their mean of 2.5.
  EXPECT_EQ(p.at("render_ms_p50"), TelemetryValue(3.0));
  // 4 × 54 distinct frames over 8 s make 27 per second, which is 0.9 of the 30 expected.
  EXPECT_EQ(p.at("presented_fps"), TelemetryValue(27.0));
  EXPECT_EQ(p.at("expected_fps"), TelemetryValue(30.0));
  EXPECT_EQ(p.at("presented_to_expected"), TelemetryValue(0.9));
  // The share of callbacks without a new frame: 1 - 54 / 120 = 0.55.
  EXPECT_EQ(p.at("repeated_frame_ratio"), TelemetryValue(0.55));
  EXPECT_EQ(p.at("fell_back"), TelemetryValue(false));
  const auto tripped = summary.properties(PreviewRendererTrip{R::runtimePerformance, std::nullopt, std::nullopt, 12.37});
  EXPECT_EQ(tripped.at("fell_back"), TelemetryValue(true));
  EXPECT_EQ(tripped.at("time_to_fallback_seconds"), TelemetryValue(12.3));
  // One ratio for each kept window, 54 / (30 × 2 s) = 0.90, hence three and not four.
  EXPECT_EQ(text(summary.tripWindowProperties(), "trip_ratios"), "0.90,0.90,0.90");
}

TEST(PreviewRendererTelemetry, TheTimelineTimesEachPathAndNamesOnlyTheLongerOnes) {
  PreviewRendererPathTimeline timeline;
  timeline.record(PreviewRendererPath::layer(R::sourceLoading), 10.0);
  timeline.record(PreviewRendererPath::renderer(), 10.04);
  timeline.record(PreviewRendererPath::layer(R::gpuFamily), 12.0);
  timeline.record(PreviewRendererPath::layer(R::killSwitch), 13.5);
  // Ends the last interval, 0.5 s of killSwitch, which the layer sum needs: 0.04 + 1.5 + 0.5 =
  // 2.04, cut to 2.0.
  timeline.close(14.0);
  const auto p = timeline.properties();
  EXPECT_EQ(p.at("renderer_seconds"), TelemetryValue(1.9));
  EXPECT_EQ(p.at("layer_seconds"), TelemetryValue(2.0));
  EXPECT_EQ(p.count("layer_seconds_sourceLoading"), 0u) << "0.04 s counts in the sum only";
  EXPECT_EQ(p.at("layer_seconds_gpuFamily"), TelemetryValue(1.5));
  // Loading came first but does not count as a static limit, and the later kill switch does not
  // replace the limit already found.
  EXPECT_EQ(timeline.firstStaticLimit, R::gpuFamily);
  EXPECT_TRUE(timeline.sawKillSwitch);
}

// The session event names the reason the session as a whole fell back for.
TEST(PreviewRendererTelemetry, TheSessionEventNamesTheSessionsReason) {
  struct Case {
    const char* name;
    std::vector<PreviewRendererConditions> steps;
    // Read with the index of `steps`, so both lists need the same length.
    std::vector<bool> loaded;  // per step: the source information is known
    bool killed;
    std::string reason;
  };
  // Passing through loading leaves the reason at "none", while an unsupported layout in the first
  // step stays the session's reason although the second step's layout is supported.
  const Case cases[] = {
      {"performance mode throughout", {{.mode = PreviewRendererMode::performance, .hasItem = true}}, {true}, false, "performanceMode"},
      {"loading, then the renderer", {{.hasItem = true}, {.hasItem = true}}, {false, true}, false, "none"},
      {"the kill switch", {{.hasItem = true}}, {true}, true, "killSwitch"},
      {"a layout the renderer cannot draw", {{.hasItem = true, .layoutSupported = false}, {.hasItem = true}}, {true, true}, false, "layout"},
  };
  for (const auto& c : cases) {
    std::vector<CapturedEvent> events;
    // Each case has its own renderer and hard-failure memory, so a failure remembered in one
    // cannot change the path of the next.
    PreviewVideoRenderer renderer({.killSwitchProvider = [&] { return c.killed; },
                                   .hardFailures = std::make_shared<PreviewRendererHardFailureMemory>(),
                                   .gpuProbe = [] { return kCapableGpu; },
                                   .captureEvent = [&](std::string_view name, const TelemetryProperties& p) { events.push_back({std::string(name), p}); },
                                   .projectID = "project-1"});
    // A second attach continues the session: the cases with two steps still end with a single
    // session event.
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      renderer.attach(c.steps[i], nullptr, c.loaded[i] ? std::optional(kSource) : std::nullopt);
    EXPECT_EQ(PreviewRendererDiagnosticsState::shared().snapshot().session, "active") << c.name;
    renderer.detach();
    std::vector<CapturedEvent> sessions;
    for (const auto& event : events)
      if (event.name == "preview_renderer_session") sessions.push_back(event);
    ASSERT_EQ(sessions.size(), 1u) << c.name;
    const auto& p = sessions.front().properties;
    EXPECT_EQ(text(p, "fallback_reason"), c.reason) << c.name;
    EXPECT_EQ(text(p, "project_id"), "project-1") << c.name;
    EXPECT_EQ(text(p, "source_pixel_size"), "640x360") << c.name;
    EXPECT_EQ(p.at("renderer_schema_version"), TelemetryValue(1)) << c.name;
    // No statistics window was closed, which gives a count of 0 and leaves the percentiles out
    // instead of sending them as 0.
    EXPECT_EQ(p.at("window_count"), TelemetryValue(0)) << c.name;
    EXPECT_EQ(p.count("render_ms_p50"), 0u) << c.name;
    EXPECT_EQ(PreviewRendererDiagnosticsState::shared().snapshot().session, "ended") << c.name;
    // A second end sends nothing.
    renderer.endSession();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "preview_renderer_session"; }), 1) << c.name;
  }
}

TEST(PreviewRendererTelemetry, FallbacksAreReportedAndTheDiagnosticsSnapshotFollowsThePath) {
  std::vector<CapturedEvent> events, breadcrumbs, crashEvents;
  // The provider captures this by reference, so setting it later changes the answer the next time
  // the provider is asked.
  bool killed = true;
  PreviewVideoRenderer renderer({.killSwitchProvider = [&] { return killed; },
                                 .hardFailures = std::make_shared<PreviewRendererHardFailureMemory>(),
                                 .gpuProbe = [] { return kCapableGpu; },
                                 .captureEvent = [&](std::string_view name, const TelemetryProperties& p) { events.push_back({std::string(name), p}); },
                                 .addBreadcrumb = [&](std::string_view message, const TelemetryProperties& p) {
                                   breadcrumbs.push_back({std::string(message), p});
                                 },
                                 .captureCrashEvent = [&](std::string_view reason, const std::optional<std::string>& kind,
                                                          const TelemetryProperties& p) {
                                   crashEvents.push_back({std::string(reason) + "/" + kind.value_or("none"), p});
                                 }});
  renderer.attach({.hasItem = true}, nullptr, kSource);
  ASSERT_EQ(events.size(), 1u);
  // The kill switch leaves a breadcrumb with the event's properties, and no crash report.
  ASSERT_EQ(breadcrumbs.size(), 1u);
  EXPECT_EQ(breadcrumbs[0].name, "fallback killSwitch");
  EXPECT_EQ(breadcrumbs[0].properties, events[0].properties);
  EXPECT_TRUE(crashEvents.empty());
  EXPECT_EQ(events[0].name, "preview_renderer_fallback");
  EXPECT_EQ(text(events[0].properties, "fallback_reason"), "killSwitch");
  EXPECT_EQ(events[0].properties.at("fell_back"), TelemetryValue(true));
  auto dictionary = PreviewRendererDiagnosticsState::shared().snapshot().dictionary();
  // One entry for each field of Snapshot. The size is checked before the lookups because
  // operator[] adds an empty entry for a missing key.
  EXPECT_EQ(dictionary.size(), 11u);
  EXPECT_EQ(dictionary["previewRendererEffective"], "layer");
  EXPECT_EQ(dictionary["previewRendererFallbackReason"], "killSwitch");
  EXPECT_EQ(dictionary["previewRendererKillSwitchDisabled"], "true");
  EXPECT_EQ(dictionary["previewRendererSecondsToFallback"], "n/a");
  EXPECT_EQ(dictionary["previewRendererSource"], "640x360 fps=30.00 hdr=0");

  killed = false;
  // Moves the path to the renderer now that the switch is off, so the failure reported next is a
  // fallback from the renderer and has a time to fallback.
  renderer.reevaluatePath();
  ASSERT_TRUE(renderer.path().isRenderer());
  EXPECT_EQ(PreviewRendererDiagnosticsState::shared().snapshot().effectiveRenderer, "renderer");
  renderer.reportEngineFailure();
  // Two, not three: the return to the renderer sent no event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(text(events[1].properties, "fallback_reason"), "rendererError");
  EXPECT_EQ(text(events[1].properties, "error_kind"), "gpu_device");
  // A hard failure: the breadcrumb and the crash-reporting event, both with the event's properties.
  ASSERT_EQ(breadcrumbs.size(), 2u);
  EXPECT_EQ(breadcrumbs[1].name, "fallback rendererError");
  EXPECT_EQ(breadcrumbs[1].properties, events[1].properties);
  ASSERT_EQ(crashEvents.size(), 1u);
  EXPECT_EQ(crashEvents[0].name, "rendererError/gpu_device");
  EXPECT_EQ(crashEvents[0].properties, events[1].properties);
  // The earlier dictionary was built from a copy of the state, so it has to be fetched again to
  // show the failure.
  dictionary = PreviewRendererDiagnosticsState::shared().snapshot().dictionary();
  EXPECT_EQ(dictionary["previewRendererFallbackReason"], "rendererError");
  EXPECT_EQ(dictionary["previewRendererErrorKind"], "gpu_device");
  // The value depends on the clock, so only its presence is checked.
  EXPECT_NE(dictionary["previewRendererSecondsToFallback"], "n/a");
  renderer.detach();
}

TEST(PreviewRendererTelemetry, AViewActionCarriesTheRendererStateOfTheSnapshot) {
  // A local snapshot, so whatever the renderer tests left in the shared one plays no part.
  PreviewRendererDiagnosticsState::Snapshot snapshot;
  snapshot.requestedMode = "high";
  snapshot.effectiveRenderer = "layer";
  snapshot.fallbackReason = "frozen";
  struct Case {
    PreviewViewAction action;
    PreviewViewActionTrigger trigger;
    std::string projectID;
    std::string action_, trigger_;
  };
  // Has a row for each enumerator of PreviewViewAction; a new one needs its row here. Only the
  // first row names a project.
  const Case cases[] = {
      {PreviewViewAction::qualityBetterQuality, PreviewViewActionTrigger::menu, "p1", "quality_better_quality", "menu"},
      {PreviewViewAction::qualityBetterPerformance, PreviewViewActionTrigger::menu, "", "quality_better_performance", "menu"},
      {PreviewViewAction::zoomFit, PreviewViewActionTrigger::shortcut, "", "zoom_fit", "shortcut"},
      {PreviewViewAction::zoom100, PreviewViewActionTrigger::shortcut, "", "zoom_100", "shortcut"},
      {PreviewViewAction::playFullScreen, PreviewViewActionTrigger::menu, "", "play_full_screen", "menu"},
      {PreviewViewAction::fullScreenEntered, PreviewViewActionTrigger::system, "", "full_screen_entered", "system"},
      {PreviewViewAction::fullScreenEntryTimedOut, PreviewViewActionTrigger::system, "", "full_screen_entry_timed_out", "system"},
      {PreviewViewAction::fullScreenExited, PreviewViewActionTrigger::system, "", "full_screen_exited", "system"},
      {PreviewViewAction::playToggleKey, PreviewViewActionTrigger::shortcut, "", "play_toggle_key", "shortcut"},
  };
  for (const auto& c : cases) {
    const auto p = previewViewActionProperties(c.action, c.trigger, snapshot, c.projectID);
    EXPECT_EQ(text(p, "action"), c.action_);
    EXPECT_EQ(text(p, "trigger"), c.trigger_);
    EXPECT_EQ(text(p, "requested_mode"), "high");
    EXPECT_EQ(text(p, "effective_renderer"), "layer");
    EXPECT_EQ(text(p, "fallback_reason"), "frozen");
    EXPECT_EQ(text(p, "project_id"), c.projectID.empty() ? "<absent>" : c.projectID) << c.action_;
    // The five are the properties checked above without project_id. The count catches an extra
    // property, such as a project_id sent empty.
    EXPECT_EQ(p.size(), c.projectID.empty() ? 5u : 6u) << c.action_;
  }
}

}  // namespace
}  // namespace qf
