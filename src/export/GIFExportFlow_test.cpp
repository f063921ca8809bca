// The GIF flow from an edited project to the GIF on disk: a real recording made here, the real
// export pipeline and engine for the intermediate movie, the real converter; the GIF is read back
// with gifsicle.
#include "export/GIFExportFlow.h"

#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace qf {
namespace {

namespace fs = std::filesystem;

// Asks the intermediate movie for the same 10 frames a second that the tests ask of the GIF, so
// the timeline is sampled at one rate all the way. The tests share these settings and differ in
// destination and in when they cancel.
VideoExportSettings intermediateSettings() {
  VideoExportSettings settings{};
  settings.exportFormat = ExportFileType::mpeg4;
  settings.outputCodec = VideoCodec::h264;
  settings.targetVideoBitrate = 2'000'000;
  settings.customFrameRate = 10.0f;
  settings.aspectRatioOption = AspectRatioOption::auto_;
  settings.backgroundType = VideoBackgroundType::color;
  settings.solidBackgroundColor = {0, 0, 1, 1};
  settings.videoCardPaddingPercent = 10;
  settings.customCursorScale = 1;
  settings.enableCursor = true;
  settings.colorMode = ExportColorMode::standard;
  return settings;
}

// A file that can't be opened gives an empty string instead of an exception, so a lost destination
// shows up as a failed comparison with its old bytes.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Hidden staging files ("." + stem + "-mux-…") left beside a destination.
std::vector<std::string> stagingLeftovers(const fs::path& folder) {
  // The search doesn't go into subfolders; that is enough because the tests place their
  // destinations directly in `dir_` and the staging file lies beside the destination.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find("-mux-") != std::string::npos) found.push_back(entry.path().filename().string());
  return found;
}

// Recognises the temporary movies by their name prefix. The check means something only because the
// fixture gives the flow `dir_` as its temporary folder; movies left in the system's folder would
// go unseen here.
std::vector<std::string> intermediateLeftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("gif-temp-")) found.push_back(entry.path().filename().string());
  return found;
}

// Wires real manager, pipeline and flow to one ledger and one event list. Alerts are stored rather
// than shown and both confirmations answer yes, so no export waits for a user. The recording's
// location is handed over through a callback, because `sources_` is filled only when a test calls
// `editedRecording`.
class GIFExportFlowTest : public testing::Test {
protected:
  GIFExportFlowTest()
      : ledger_(std::nullopt, 0, {}, {}),
        manager_({.temporaryFolder = dir_.path(), .ledger = &ledger_, .reporting = {.capture = [this](auto event, auto& properties) {
                                                                          record(event, properties);
                                                                        }}}),
        pipeline_(manager_, {.sources = [this] { return sources_; },
                             .presenter = {.presentExportFailureAlert = [this](const ExportFailureAlert& alert) { alerts_.push_back(alert); },
                                           .confirmVideoOnlyExport = [](std::string_view) { return true; },
                                           .confirmDegradedAudio = [](const AudioRoleSet&, bool) { return true; }},
                             .ledger = &ledger_,
                             .capture = [this](auto event, auto& properties) { record(event, properties); }}),
        flow_(manager_, pipeline_,
              {.capture = [this](auto event, auto& properties) { record(event, properties); },
               .ledger = &ledger_,
               .sources = [this] { return sources_; },
               .onChange = [this] { changes_.push_back(flow_.isGIFExportInProgress()); },
               // Its own folder: other tests' GIF exports run beside this one.
               .temporaryFolder = dir_.path()}) {
    // Keeps the states in the order they arrive, so a test can judge the whole course of the
    // progress and not just the final state.
    manager_.observeState([this](const ExportState& state) { states_.push_back(state); });
  }

  // Manager, pipeline and flow all report here, so a count of one from `eventsNamed` also rules
  // out a duplicate sent by another of them.
  void record(std::string_view event, const TelemetryProperties& properties) { events_.emplace_back(std::string(event), properties); }

  std::vector<TelemetryProperties> eventsNamed(std::string_view name) const {
    std::vector<TelemetryProperties> found;
    for (const auto& [event, properties] : events_)
      if (event == name) found.push_back(properties);
    return found;
  }

  // A 4 s recording cut to [0, 1) + [2, 4): three seconds of output.
  std::unique_ptr<SegmentManager> editedRecording() {
    // Must be set before a test calls `exportGIF`, since the pipeline and the flow read `sources_`
    // through their callbacks.
    sources_.screenOutputURL =
        test::makeToneRecording(dir_ / "screen.mov", {.seconds = 4, .system = "0", .microphone = "0", .width = 320, .height = 180});
    auto segments = std::make_unique<SegmentManager>([](std::string_view, const Json&) {});
    segments->initializeSingleSegment(4);
    // The splits at 1 and 2 make [0, 1), [1, 2) and [2, 4). Index 1 is then the middle piece, and
    // deleting it leaves 1 + 2 = 3 seconds.
    EXPECT_TRUE(segments->splitAtSourceTime(1.0));
    EXPECT_TRUE(segments->splitAtSourceTime(2.0));
    EXPECT_TRUE(segments->deleteSegment(segments->segments()[1].id));
    return segments;
  }

  // Asks all three layers, because the flow's flag alone says nothing about a pipeline still
  // preparing or an engine still writing. Returns false when the time runs out, which is why
  // callers assert the result.
  bool waitForEnd(double seconds = 300) {
    return test::spinUntil([&] { return !flow_.isGIFExportInProgress() && !pipeline_.isPreparing() && !manager_.hasRunningExport(); },
                           seconds);
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The folder, the ledger and the lists the callbacks write to thus exist before the
  // manager, and the flow goes first, waiting for its conversion thread while everything it uses
  // is still alive.
  test::LogCapture log_;
  test::TempDir dir_;
  ExportAttemptDiagnostics ledger_;
  std::vector<std::pair<std::string, TelemetryProperties>> events_;
  std::vector<ExportFailureAlert> alerts_;
  std::vector<ExportState> states_;
  std::vector<bool> changes_;
  ExportPipeline::Sources sources_;
  ExportManager manager_;
  ExportPipeline pipeline_;
  GIFExportFlow flow_;
};

TEST_F(GIFExportFlowTest, AnEditedProjectBecomesAGIFOfItsEditedTimeline) {
  auto segments = editedRecording();
  const fs::path destination = dir_ / "clip.gif";
  flow_.exportGIF({.fps = 10, .width = 160, .loopCount = 0}, intermediateSettings(), destination, *segments, std::nullopt);
  // The flag has to be up as soon as the call returns; otherwise `waitForEnd` could find nothing
  // busy and return before the export has begun.
  EXPECT_TRUE(flow_.isGIFExportInProgress());
  ASSERT_TRUE(waitForEnd());
  ASSERT_EQ(manager_.state().kind, ExportState::Case::completed) << manager_.state().description();
  EXPECT_EQ(manager_.state().url, destination);

  // Three seconds at 10 fps, 160 pixels wide, looping for ever.
  const std::string info = test::runCommand("gifsicle --info '" + destination.string() + "' 2>&1");
  EXPECT_NE(info.find("30 images"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  // A 320 by 180 picture at width 160 gives 160 × 180 / 320 = 90 lines. The pattern accepts 90 to
  // 99, so the test doesn't depend on the exact proportions the movie export picks.
  EXPECT_TRUE(std::regex_search(info, std::regex("logical screen 160x9[0-9]"))) << info;

  // Progress went through the movie, then the conversion from one half up.
  bool converting = false;
  float last = 0;
  int conversionStates = 0;
  for (const auto& state : states_) {
    // The engine also reports `completed` for the intermediate movie, with that movie's path. This
    // is the mark between the two halves; progress before it belongs to the movie and is skipped.
    if (state.kind == ExportState::Case::completed && state.url != destination) converting = true;
    if (!converting || state.kind != ExportState::Case::exporting) continue;
    ++conversionStates;
    // Each value must reach both one half and its predecessor, so a fall back to the movie's range
    // or a step backwards fails.
    EXPECT_GE(state.progress, std::max(0.5f, last));
    last = state.progress;
  }
  // More than one state shows that progress moves during the conversion, and a last value above
  // 0.9 that it comes close to the end instead of stopping halfway.
  EXPECT_GT(conversionStates, 1);
  EXPECT_GT(last, 0.9f);

  ASSERT_EQ(eventsNamed("gif_export_started").size(), 1u);
  const auto validation = eventsNamed("gif_timeline_validation");
  ASSERT_EQ(validation.size(), 1u);
  EXPECT_EQ(validation[0].at("outcome"), TelemetryValue(std::string("matches_expected")));
  const auto completed = eventsNamed("gif_export_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].at("gif_width"), TelemetryValue(std::int64_t{160}));
  EXPECT_EQ(completed[0].at("output_color_profile"), TelemetryValue(std::string("sRGB")));
  EXPECT_TRUE(stagingLeftovers(dir_.path()).empty());
  EXPECT_TRUE(intermediateLeftovers(dir_.path()).empty());
  EXPECT_FALSE(flow_.activeGIFExportAttemptID());
  // The callback reads the flag when it is called, so this also proves that the flag changes
  // before `onChange` runs, and that there is one call for the start and one for the end.
  EXPECT_EQ(changes_, (std::vector<bool>{true, false}));
  EXPECT_TRUE(alerts_.empty());
}

// Cancelled while the movie is written, and at the moment the conversion begins: the flow ends
// idle, the destination keeps its bytes and nothing is left behind.
TEST_F(GIFExportFlowTest, ACancelledGIFLeavesTheDestinationAsItWas) {
  // `stage` is the value expected in the `gif_export_cancelled` event. The case that registers an
  // observer stands last: nothing here removes the observer, so in an earlier place it would
  // cancel the attempts after it too.
  const struct {
    const char* name;
    bool atConversion;
    const char* stage;
  } cases[] = {{"while the movie is written", false, "intermediate_mp4"}, {"as the conversion begins", true, "cancelled"}};
  auto segments = editedRecording();
  // Declared outside the loop because the observer holds references to both beyond the iteration
  // that registers it.
  bool cancelled = false;
  bool movieDone = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the counts below concern this attempt alone.
    events_.clear();
    const fs::path destination = dir_ / "existing.gif";
    { std::ofstream(destination, std::ios::binary) << "the user's old file"; }
    cancelled = false;
    movieDone = false;
    if (c.atConversion)
      manager_.observeState([&](const ExportState& state) {
        if (state.kind == ExportState::Case::completed) movieDone = true;
        // Fires at the first progress state after the movie's `completed`, which is where the
        // conversion starts to report.
        if (!cancelled && movieDone && flow_.isGIFExportInProgress() && state.kind == ExportState::Case::exporting) {
          // Set before the cancel, because cancelling changes the engine's state and could call
          // this observer again.
          cancelled = true;
          flow_.cancelGIFExport();
        }
      });
    flow_.exportGIF({.fps = 10, .width = 160}, intermediateSettings(), destination, *segments, std::nullopt);
    ASSERT_TRUE(flow_.isGIFExportInProgress());
    if (!c.atConversion) flow_.cancelGIFExport();
    ASSERT_TRUE(waitForEnd());
    if (c.atConversion) {
      // Without this, a run in which the observer never fired would be harder to tell from a
      // cancel that had no effect.
      EXPECT_TRUE(cancelled);
    }
    EXPECT_EQ(manager_.state().kind, ExportState::Case::idle) << manager_.state().description();
    EXPECT_EQ(readAll(destination), "the user's old file");
    const auto cancelledEvents = eventsNamed("gif_export_cancelled");
    ASSERT_EQ(cancelledEvents.size(), 1u);
    EXPECT_EQ(cancelledEvents[0].at("stage"), TelemetryValue(std::string(c.stage)));
    EXPECT_TRUE(eventsNamed("gif_export_completed").empty());
    EXPECT_TRUE(stagingLeftovers(dir_.path()).empty());
    EXPECT_TRUE(intermediateLeftovers(dir_.path()).empty());
    EXPECT_FALSE(flow_.activeGIFExportAttemptID());
    EXPECT_FALSE(flow_.cancelledGIFExportAttemptID());
    // A cancelled attempt leaves the flow ready for the next one.
    ASSERT_TRUE(test::spinUntil([&] { return manager_.state().kind == ExportState::Case::idle; }));
  }
}

TEST_F(GIFExportFlowTest, OverlappingAndRefusedRequestsStartNothing) {
  auto segments = editedRecording();
  // A folder is no destination: the engine fails with the protection's message, no attempt starts.
  fs::create_directories(dir_ / "folder.gif");
  // The refusal happens inside the call, so the checks follow without any waiting.
  flow_.exportGIF({.fps = 10, .width = 160}, intermediateSettings(), dir_ / "folder.gif", *segments, std::nullopt);
  EXPECT_FALSE(flow_.isGIFExportInProgress());
  EXPECT_FALSE(flow_.activeGIFExportAttemptID());
  ASSERT_EQ(manager_.state().kind, ExportState::Case::failed);
  EXPECT_EQ(manager_.state().error->domain, "ExportDestinationProtection");
  EXPECT_TRUE(eventsNamed("gif_export_started").empty());
  // Clears the failed state so that the second half starts from an idle engine.
  manager_.setState(ExportState::idle());

  const fs::path destination = dir_ / "first.gif";
  flow_.exportGIF({.fps = 10, .width = 160}, intermediateSettings(), destination, *segments, std::nullopt);
  // `auto` makes a copy, so `first` still holds the original id if the flow replaces its own.
  const auto first = flow_.activeGIFExportAttemptID();
  ASSERT_TRUE(first);
  // Made before the main loop runs again, so the first attempt is certainly still under way. An
  // unchanged id and a single start event show that the second request was dropped.
  flow_.exportGIF({.fps = 10, .width = 160}, intermediateSettings(), dir_ / "second.gif", *segments, std::nullopt);
  EXPECT_EQ(flow_.activeGIFExportAttemptID(), first);
  EXPECT_EQ(eventsNamed("gif_export_started").size(), 1u);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(manager_.state().kind, ExportState::Case::completed) << manager_.state().description();
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(dir_ / "second.gif"));
}

TEST(GIFAttemptExportError, CarriesTheAttemptErrorsKindAndText) {
  using Kind = GIFExportAttemptError::Kind;
  for (const Kind kind : {Kind::blockedTimeline, Kind::cancelled, Kind::intermediateOwnershipMismatch}) {
    const ExportError error = gifAttemptExportError({kind});
    EXPECT_EQ(error.localizedDescription, GIFExportAttemptError{kind}.description());
    EXPECT_TRUE(isGIFAttemptExportError(error, kind));
    // The same code must match for one kind and fail for the other two, so a test that looked at
    // the domain alone would be caught.
    EXPECT_EQ(isGIFAttemptExportError(error, Kind::cancelled), kind == Kind::cancelled);
  }
  // An engine error must not pass for a cancellation of the flow.
  EXPECT_FALSE(isGIFAttemptExportError(ExportError::manager(ExportError::writerStartFailed), Kind::cancelled));
}

}  // namespace
}  // namespace qf
