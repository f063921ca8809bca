// The export's pure decisions: disk estimate and preflight, render-size alignment, frame cadence,
// composition validation, the click render summary, error texts, temporary names and the audio
// verdicts.
#include "export/ExportAudioSignal.h"
#include "export/ExportCompositionChecks.h"
#include "export/ExportDiagnosticsTracker.h"
#include "export/ExportDiskPreflight.h"
#include "export/ExportError.h"
#include "export/ExportBitratePlanner.h"
#include "export/ExportState.h"
#include "export/ExportTemporaryFiles.h"
#include "platform/media/CompositionReader.h"

#include "support/TempDir.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace qf {
namespace {

// Pins exact byte counts, message texts, log lines and verdicts that the export code derives from
// plain inputs, so a changed rounding rule, threshold or wording fails here. Tests share no state:
// each builds its own estimate, validator, tracker or sampler, and those touching files work
// inside a temporary directory. Two of the helpers are stateful, and their tests depend on call
// order. The tracker must be begun before frames are recorded, and the sampler must be fed its
// buffers before its slices are read. Expected values are worked out by hand instead of being
// recomputed with the code's own formula.
constexpr std::int64_t kGiB = 1073741824;

// The arguments are audio bitrate, two-pass flag, one-volume flag, seconds and video bitrate.
// (8,000,000 + 192,000) * 600 / 8 gives the 614,400,000 bytes; ten percent more is 675,840,000,
// and with the margin the need is 2,175,840,000.
TEST(ExportDiskPreflight, SinglePassNeedsFinalFileWithTenPercentAndTheSafetyMargin) {
  // 8 Mb/s + 192 kb/s over 600 s: F = 614,400,000 bytes; the margin's floor of 1.5 GB applies.
  auto estimate = ExportDiskEstimate::make(192'000, false, true, 600, 8'000'000);
  EXPECT_EQ(estimate.estimatedFinalBytes, 614'400'000);
  EXPECT_EQ(estimate.safetyBytes, 1'500'000'000);
  EXPECT_EQ(estimate.requiredBytes, 675'840'000LL + 1'500'000'000);
  // With a single pass on one volume there is just one need, so the temporary figure equals the
  // overall one.
  EXPECT_EQ(estimate.tempRequiredBytes, estimate.requiredBytes);

  // Free space is passed as the temporary volume first, then the destination.
  auto safe = exportDiskPreflightMessage(estimate, 10 * kGiB, 10 * kGiB);
  EXPECT_TRUE(safe.isSafe);
  EXPECT_EQ(safe.message, "Disk preflight passed.");

  // The need of 2,175,840,000 less 1,073,741,824 free leaves 1,102,098,176 short. Divided by 2^30
  // these read as 2.0 and 1.0 GB, so the message counts in binary gigabytes although the margin
  // above is a decimal 1.5 billion.
  auto shortOnDestination = exportDiskPreflightMessage(estimate, 10 * kGiB, kGiB);
  EXPECT_FALSE(shortOnDestination.isSafe);
  EXPECT_EQ(shortOnDestination.shortageBytes, estimate.requiredBytes - kGiB);
  EXPECT_EQ(shortOnDestination.message,
            "This export needs about 2.0 GB free while it is being created. Free at least 1.0 GB or lower the export "
            "resolution/bitrate and try again.");

  // A volume whose free space can't be read fails the check even though the other has plenty. The
  // shortage is then the whole need, because there is no free figure to subtract.
  auto unknown = exportDiskPreflightMessage(estimate, std::nullopt, 10 * kGiB);
  EXPECT_FALSE(unknown.isSafe);
  EXPECT_EQ(unknown.shortageBytes, estimate.requiredBytes);
  EXPECT_EQ(unknown.message, "Quillframe could not verify free disk space for this export. Save to a local drive "
                             "with at least 2.0 GB free and try again.");
}

// With two passes the video and audio are first written to temporary files and then joined, so
// each volume carries its own load. The headroom differs by stream: video is 600,000,000 plus 10%,
// while audio is 14,400,000 plus 25%, giving 18,000,000.
TEST(ExportDiskPreflight, TwoPassOnSeparateVolumesComparesEachVolumeWithItsOwnNeed) {
  auto estimate = ExportDiskEstimate::make(192'000, true, false, 600, 8'000'000);
  EXPECT_EQ(estimate.estimatedVideoTempBytes, 660'000'000);
  EXPECT_EQ(estimate.estimatedAudioTempBytes, 18'000'000);
  EXPECT_EQ(estimate.estimatedFinalMuxBytes, 675'840'000 + 256'000'000);
  EXPECT_EQ(estimate.tempRequiredBytes, 660'000'000LL + 18'000'000 + 1'500'000'000);
  EXPECT_EQ(estimate.destinationRequiredBytes, 931'840'000LL + 1'500'000'000);
  // On separate volumes the needs are not added together; the overall figure here is the
  // destination's, the larger at 2,431,840,000 against 2,178,000,000.
  EXPECT_EQ(estimate.requiredBytes, estimate.destinationRequiredBytes);
  auto oneVolume = ExportDiskEstimate::make(192'000, true, true, 600, 8'000'000);
  // On one volume the temporary files and the final file exist side by side, so their sizes add
  // up, but the safety margin is counted once: 3,109,840,000 in total.
  EXPECT_EQ(oneVolume.requiredBytes, 660'000'000 + 18'000'000 + 931'840'000LL + 1'500'000'000);
  // Enough for the temporary files but not for the final file on the destination's volume.
  EXPECT_FALSE(exportDiskPreflightMessage(estimate, estimate.tempRequiredBytes, estimate.tempRequiredBytes).isSafe);
  // Each volume has exactly what it needs and passes, so the comparison is inclusive. A strict one
  // would break this line.
  EXPECT_TRUE(exportDiskPreflightMessage(estimate, estimate.tempRequiredBytes, estimate.destinationRequiredBytes).isSafe);
}

// The unit is chosen from the raw byte count before rounding. One byte under a gibibyte therefore
// stays in megabytes and rounds up to 1024 MB instead of becoming 1.0 GB. Negative counts are
// clamped to zero.
TEST(ExportDiskPreflight, ByteCountsAreWrittenInGigabytesFromOneGibibyte) {
  EXPECT_EQ(formatExportByteCount(kGiB), "1.0 GB");
  EXPECT_EQ(formatExportByteCount(kGiB - 1), "1024 MB");
  EXPECT_EQ(formatExportByteCount(5 * 1048576), "5 MB");
  EXPECT_EQ(formatExportByteCount(-3), "0 MB");
}

// Sizes are rounded up to a multiple of 32 only when no reason to preserve them applies. For
// 1918x1080 that gives 60 * 32 = 1920 and 34 * 32 = 1088.
TEST(ExportRenderSizeAlignmentPolicy, DecidesAsTheRequestAndAspectSay) {
  using P = ExportRenderSizeAlignmentPolicy;
  // isExplicit says whether the aspect was chosen explicitly, and an empty requested size means no
  // target resolution was set. Both decide which preservation reason is reported, so the telemetry
  // text is checked alongside the decision.
  struct Case {
    bool isExplicit;
    std::optional<P::Size> requested;
    P::Size render;
    P::Decision expected;
    std::string telemetry;
  };
  // The first three rows differ only in the render size. 1918 is two pixels off the request, so it
  // is aligned; 1920x1088 is off the request too but already a multiple of 32; 1920.5 is close
  // enough to count as the exact target and is kept, although 1080 is not a multiple of 32. The
  // last three rows show that without an explicit aspect the full frame is preserved with or
  // without a request, and that an explicit aspect with no request keeps even odd sizes such as
  // 1917x1001.
  const Case cases[] = {
      {true, P::Size{1920, 1080}, {1918, 1080}, P::Decision{.kind = P::Decision::Kind::align, .size = {1920, 1088}}, "aligned_to_mod_32"},
      {true, P::Size{1920, 1080}, {1920, 1088}, P::Decision{.kind = P::Decision::Kind::alreadyAligned}, "already_mod_32"},
      {true, P::Size{1920, 1080}, {1920.5, 1080}, P::Decision{.kind = P::Decision::Kind::preserve, .reason = P::PreservationReason::exactTargetResolution},
       "skipped_exact_target_resolution"},
      {false, P::Size{1920, 1080}, {1920, 1080.4}, P::Decision{.kind = P::Decision::Kind::preserve, .reason = P::PreservationReason::fullFrameOriginal},
       "skipped_full_frame_original"},
      {false, std::nullopt, {1917, 1001}, P::Decision{.kind = P::Decision::Kind::preserve, .reason = P::PreservationReason::fullFrameOriginal}, "skipped_full_frame_original"},
      {true, std::nullopt, {1917, 1001}, P::Decision{.kind = P::Decision::Kind::preserve, .reason = P::PreservationReason::explicitAspectOriginalCanvas},
       "skipped_explicit_aspect_original_canvas"},
  };
  for (const auto& c : cases) {
    // The third argument is the alignment modulus, and the render size comes last, after the
    // request.
    auto decision = P::decide(c.isExplicit, c.requested, 32, c.render);
    EXPECT_EQ(decision, c.expected) << c.telemetry;
    EXPECT_EQ(decision.telemetryValue(), c.telemetry);
  }
}

// The count is duration divided by frame duration, rounded up so that a partial last frame still
// gets a slot: 10.01 s at 30 fps is 300.3, hence 301.
TEST(ExportFrameCadence, CountsConstantRateSlotsExactly) {
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(10, 1), MediaTime(1, 30)), 300);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(1001, 100), MediaTime(1, 30)), 301);
  // The same 10.01 s at 1001/30000 per frame is exactly 300. The division has to stay in integers,
  // because a floating-point quotient a hair above 300 would round up to 301.
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(600600, 60000), MediaTime(1001, 30000)), 300);
  // An empty duration is a valid answer of zero slots, unlike the cases below, which have no
  // answer.
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime::zero(), MediaTime(1, 30)), 0);
  // A zero timescale, an invalid time or a zero frame duration yields no count. Callers must
  // handle the empty optional and not read it as zero.
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(10, 1), MediaTime(1, 0)), std::nullopt);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime::invalid(), MediaTime(1, 30)), std::nullopt);
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(10, 1), MediaTime(0, 30)), std::nullopt);
  // Products beyond 64 bits are cancelled down first.
  EXPECT_EQ(expectedConstantFrameRateSlotCount(MediaTime(INT64_MAX / 2, 1'000'000'000), MediaTime(1'000'000'000, 1'000'000'000)),
            INT64_MAX / 2 / 1'000'000'000 + 1);

  // The arguments are the expected slots, the samples read and the samples appended. The
  // unaccepted count is the difference 300 - 298 = 2.
  auto facts = exportVideoSampleCountFactStrings(300, 300, 298);
  EXPECT_EQ(facts, (std::map<std::string, std::string>{{"reader_video_sample_count", "300"},
                                                       {"appended_video_sample_count", "298"},
                                                       {"unaccepted_video_sample_count", "2"},
                                                       {"expected_cfr_slot_count", "300"}}));
  // An unknown expected count leaves its key out of the map, so a log reader can tell it apart
  // from a real zero.
  EXPECT_FALSE(exportVideoSampleCountFactStrings(std::nullopt, 5, 5).contains("expected_cfr_slot_count"));
}

// The validator collects problems instead of stopping at the first, so one broken composition can
// check them all. The target ranges are 0-2, 3-5, 4-6, 6-6 and 6-7 s: the second starts one second
// late, and the third starts one second before its predecessor ends.
TEST(ExportCompositionValidation, NamesGapsOverlapsEmptyRangesAndMissingTracks) {
  test::TempDir dir;
  const auto movie = dir / "screen.mov";
  // The source path check needs a file that is there, not a playable one; a single byte is enough.
  // gone.mov is never created and so triggers the sourcePath issue.
  std::ofstream(movie) << "x";
  auto seconds = [](int s) { return MediaTime(s, 1); };
  CompositionTrack screen{.trackID = 1, .mediaType = MediaType::video};
  screen.segments = {
      {.sourcePath = movie, .sourceRange = {seconds(0), seconds(2)}, .targetRange = {seconds(0), seconds(2)}},
      {.sourcePath = movie, .sourceRange = {seconds(2), seconds(2)}, .targetRange = {seconds(3), seconds(2)}},  // gap
      {.sourcePath = movie, .sourceRange = {seconds(4), seconds(2)}, .targetRange = {seconds(4), seconds(2)}},  // overlap
      {.sourcePath = movie, .sourceRange = {seconds(6), seconds(0)}, .targetRange = {seconds(6), seconds(0)}},  // empty
      {.sourcePath = dir / "gone.mov", .sourceRange = {seconds(0), seconds(1)}, .targetRange = {seconds(6), seconds(1)}},
  };
  MediaComposition composition{.tracks = {screen}};
  ExportVideoComposition video{.renderWidth = 1920, .renderHeight = 1080};
  // Track 9 is not in the composition, while screen track 1 is, so only the camera reference is
  // reported.
  video.instructions.push_back({.timeRange = {seconds(0), seconds(7)}, .screenTrackID = 1, .cameraTrackID = 9});
  ExportVideoCompositionValidator validator;
  EXPECT_FALSE(validateExportComposition(composition, video, validator));
  // The order matters as well as the content: segment issues come in segment order, followed by
  // those of the instructions. The empty segment adds a single issue, with neither a gap nor an
  // overlap beside it.
  EXPECT_EQ(validator.issues,
            (std::vector<std::string>{"invalidValue key=track1.gap", "invalidValue key=track1.overlap",
                                      "emptyTimeRange start=6.0 dur=0.0", "invalidValue key=track1.sourcePath",
                                      "invalidValue key=instruction.cameraTrackID"}));
  EXPECT_EQ(validator.summary(), "issues=5");

  // Issues accumulate in the validator, so the good composition needs a fresh one.
  ExportVideoCompositionValidator clean;
  MediaComposition good{.tracks = {CompositionTrack{.trackID = 1, .mediaType = MediaType::video, .segments = {screen.segments[0]}}}};
  ExportVideoComposition goodVideo{.renderWidth = 1920, .renderHeight = 1080};
  // Leaving cameraTrackID unset is valid; only an identifier that names no track is an issue.
  goodVideo.instructions.push_back({.timeRange = {seconds(0), seconds(2)}, .screenTrackID = 1});
  EXPECT_TRUE(validateExportComposition(good, goodVideo, clean));
  EXPECT_EQ(clean.summary(), "issues=0");
}

TEST(ExportCompositionValidation, KeepsTenIssuesAndSaysWhenItDroppedMore) {
  ExportVideoCompositionValidator validator;
  // Keys 0 to 9 fill the list, and key10 and key11 are dropped. The earliest issues are the ones
  // kept, and the summary's count stays at ten.
  for (int i = 0; i < 12; ++i) validator.invalidValue("key" + std::to_string(i));
  EXPECT_EQ(validator.issues.size(), 10u);
  EXPECT_EQ(validator.issues.back(), "invalidValue key=key9");
  EXPECT_EQ(validator.summary(), "issues=10 (truncated)");
  ExportVideoCompositionValidator ranges;
  // Times reach the validator as seconds in floating point and are written with one decimal, so
  // 3/2 becomes 1.5.
  ranges.emptyTimeRange(MediaTime(3, 2).seconds(), MediaTime::zero().seconds());
  EXPECT_EQ(ranges.issues.front(), "emptyTimeRange start=1.5 dur=0.0");
}

// begin takes the attempt, the recording session and the project. An identifier that is not given
// is left out of the line altogether.
TEST(ExportDiagnosticsTracker, ClickRenderSummaryFoldsEveryComposedFrame) {
  ExportDiagnosticsTracker tracker;
  tracker.begin("A", std::nullopt, "P");
  // Before any frame the scale reads not_rendered, since a number there would look like a measured
  // press.
  EXPECT_EQ(tracker.clickRenderSummary(),
            "[CLICK_RENDER] projectID=P exportAttemptID=A fingerprint=unavailable fingerprintMismatches=0 "
            "compositorFrames=0 pressFrames=0 rippleFrames=0 ripplesDrawn=0 mappingFailures=0 strokeFailures=0 "
            "minPressScale=not_rendered slowFrames=0 maxSlowFrameMS=0.0 ciCacheClears=0");
  // The first fingerprint seen becomes the reference for the attempt, and later frames are
  // compared with it.
  tracker.recordCompositorFrame({.clickPlanFingerprint = "f1", .renderedPress = true, .pressScale = 0.9});
  // This frame renders no press but still carries a scale, and its 0.85 becomes the minimum while
  // pressFrames stays at one.
  tracker.recordCompositorFrame({.clickPlanFingerprint = "f2", .renderedRipple = true, .ripplesDrawn = 2,
                                 .rippleMappingFailures = 1, .pressScale = 0.85, .clearedCache = true});
  tracker.recordCompositorFrame({.clickPlanFingerprint = "f2", .slowFrameDurationMS = 41.25});
  // A frame without a fingerprint is not a mismatch, so the two f2 frames alone make up the count
  // of 2. It does count as a slow frame, because it has a duration.
  tracker.recordCompositorFrame({.slowFrameDurationMS = 20});
  // The maximum of 41.25 prints as 41.2: the value is exact in binary, and the tie goes to the
  // even digit.
  EXPECT_EQ(tracker.clickRenderSummary(),
            "[CLICK_RENDER] projectID=P exportAttemptID=A fingerprint=f1 fingerprintMismatches=2 compositorFrames=4 "
            "pressFrames=1 rippleFrames=1 ripplesDrawn=2 mappingFailures=1 strokeFailures=0 minPressScale=0.8500 "
            "slowFrames=2 maxSlowFrameMS=41.2 ciCacheClears=1");
  // This time there is a session and no project, so the line starts with recordingSessionID.
  tracker.begin("B", "S", std::nullopt);
  // A new export starts from nothing: no frames and no fingerprint carried over.
  EXPECT_EQ(tracker.clickRenderSummary(),
            "[CLICK_RENDER] recordingSessionID=S exportAttemptID=B fingerprint=unavailable fingerprintMismatches=0 "
            "compositorFrames=0 pressFrames=0 rippleFrames=0 ripplesDrawn=0 mappingFailures=0 strokeFailures=0 "
            "minPressScale=not_rendered slowFrames=0 maxSlowFrameMS=0.0 ciCacheClears=0");
}

// Optional parts are skipped with their separator when unset, as the first description shows. An
// underlying error is shortened to domain(code) and its text, and a null pointer gives nil.
TEST(ExportError, DescriptionJoinsItsPartsAndFailuresCompareByDomainAndCode) {
  ExportError error = ExportError::manager(ExportError::noVideoTracks);
  EXPECT_EQ(exportErrorDescription(&error), "domain=ExportManager | code=20 | desc=No video tracks found for export.");
  ExportError detailed{.domain = "D", .code = 7, .localizedDescription = "top", .failureReason = "why"};
  detailed.underlying = std::make_shared<ExportError>(ExportError{.domain = "POSIX", .code = 28, .localizedDescription = "No space"});
  EXPECT_EQ(exportErrorDescription(&detailed), "domain=D | code=7 | desc=top | reason=why | underlying=POSIX(28) No space");
  EXPECT_EQ(exportErrorDescription(nullptr), "nil");

  // The same failure worded differently is the same state; a different failure with the same
  // words is not.
  ExportError reworded = ExportError::manager(ExportError::noVideoTracks, "Nothing to export.");
  ExportError other{.domain = "AudioMux", .code = 3, .localizedDescription = error.localizedDescription};
  // Equality of failed states ignores the wording, so rephrasing a message does not count as a
  // state change.
  EXPECT_EQ(ExportState::failed(error), ExportState::failed(reworded));
  EXPECT_NE(ExportState::failed(error), ExportState::failed(other));
  EXPECT_EQ(ExportState::exporting(0.5f), ExportState::exporting(0.5f));
  EXPECT_NE(ExportState::exporting(0.5f), ExportState::preparing());
  // Only known stage names are parsed; any other text gives an empty optional instead of a default
  // stage.
  EXPECT_EQ(exportCancellationStageFromRawValue("finalization"), ExportCancellationStage::finalization);
  EXPECT_EQ(exportCancellationStageFromRawValue("committing"), std::nullopt);
}

// The temporary name starts with a dot and sits in the destination's directory. Only the last
// extension is split off, so Talk.final keeps its inner dot and mp4 ends the name again.
TEST(ExportTemporaryFiles, NamesAreHiddenBesideTheDestinationAndCleanupSparesProtectedFiles) {
  test::TempDir dir;
  const auto name = makeExportTempURL(dir / "Talk.final.mp4");
  EXPECT_EQ(name.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(name.filename().string(),
                               std::regex(R"(\.Talk\.final-mux-[0-9A-F-]{36}\.tmp\.mp4)")));
  // Without an extension tmp stands in for it, which is why it appears twice.
  EXPECT_TRUE(std::regex_match(makeExportTempURL(dir / "noext").filename().string(),
                               std::regex(R"(\.noext-mux-[0-9A-F-]{36}\.tmp\.tmp)")));
  // Writer files get no leading dot, and the extension is passed without one. The 36 characters
  // are the length of a UUID written in uppercase hex with its hyphens.
  EXPECT_TRUE(std::regex_match(makeWriterTempURL(dir.path(), "mov").filename().string(),
                               std::regex(R"(export-[0-9A-F-]{36}\.mov)")));

  const auto a = dir / "a.wav", destination = dir / "out.mp4";
  std::ofstream(a) << "a";
  std::ofstream(destination) << "keep";
  // The list holds one file under two spellings and one that does not exist; neither may make the
  // cleanup fail. The protected path is also spelled differently from the entry in the list, so
  // paths must be normalized before comparing or the finished export would be deleted.
  removeExportTemporaryFiles({a, dir / "sub" / ".." / "a.wav", destination, dir / "missing"}, {dir / "." / "out.mp4"});
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(destination));
}

// The time is multiplied by the source duration and divided by the output duration: 1/3 * 2 / 1 =
// 2/3. The result of the second case would be 1501.5 ticks; the timescale of 30000 is kept, so it
// lands on 1502.
TEST(CompositionTime, SpeedMappingIsExactOnRationalTimes) {
  // 1/3 s into a segment that plays 2 s of source over 1 s of output.
  EXPECT_EQ(scaleMediaTime(MediaTime(1, 3), MediaTime(2, 1), MediaTime(1, 1)), MediaTime(2, 3));
  // A 29.97 fps frame time at 1.5x keeps its ticks.
  EXPECT_EQ(scaleMediaTime(MediaTime(1001, 30000), MediaTime(3, 1), MediaTime(2, 1)), MediaTime(1502, 30000));
  // An output duration of zero would mean dividing by zero, so the result is an invalid time that
  // callers have to check for.
  EXPECT_FALSE(scaleMediaTime(MediaTime(1, 3), MediaTime(2, 1), MediaTime(0, 1)).isValid());
}

// Builds a track whose three decoded slices share one level, so a verdict depends only on the
// level, coverage and end gap passed in. The defaults describe a track covered in full with no
// gap.
AudioSignalTrackReport trackWith(double level, double coverage = 1.0, double endGap = 0) {
  AudioSignalTrackReport track{.sourceSampleRate = 44100, .sourceChannels = 2, .durationSeconds = 10,
                               .endGapSeconds = endGap, .coverageRatio = coverage};
  for (auto position : {AudioSignalSlicePosition::beginning, AudioSignalSlicePosition::middle, AudioSignalSlicePosition::end}) {
    AudioSignalSliceReport slice{.window = {position, 0, 2}, .status = AudioSignalSliceStatus::decoded};
    slice.statistics = {.sampleCount = 24000, .rmsDBFS = level, .peakDBFS = level + 3};
    track.slices.push_back(slice);
  }
  return track;
}

// Rows differ in as few inputs as possible, so each shows which check wins. The verdict compares
// status and reasons, including the order of the reasons.
TEST(ExportAudioVerdict, FollowsTheAnalysisAndTheComparison) {
  using S = ExportAudioHealth::Status;
  using Cmp = SourceOutputSignalComparison;
  auto reportOf = [](std::vector<AudioSignalTrackReport> tracks) {
    AudioSignalHealthReport report{.analysisStatus = "completed"};
    // The count has to be read before the next line moves the vector away.
    report.screenAudioTrackCount = static_cast<int>(tracks.size());
    report.tracks = std::move(tracks);
    return report;
  };
  struct Case {
    const char* name;
    bool expected;
    std::optional<AudioSignalHealthReport> report;
    Cmp comparison;
    ExportAudioHealth verdict;
  };
  // Neither report has tracks, so the status text alone separates an analysis that could not run,
  // which is unknown, from audio that is really absent, which is anomalous.
  AudioSignalHealthReport failed{.analysisStatus = "failed"};
  AudioSignalHealthReport none{.analysisStatus = "no_audio_tracks"};
  // When audio is not expected, even a loud track is not judged. Two tracks with short coverage
  // yield the reason once, not twice. An end gap of 2.0 s passes with coverage of 0.95, whereas
  // 2.5 s fails at full coverage, so the two limits act separately. At -160 dBFS the comparison
  // picks the reason: a silent source explains the silence, otherwise it is reported as digital
  // zero. At -90 the export is only near silent.
  const Case cases[] = {
      {"not expected", false, reportOf({trackWith(-20)}), Cmp::expectedSilence, {S::notApplicable, {}}},
      {"no analysis", true, std::nullopt, Cmp::inconclusive, {S::unknown, {"expected_audio_analysis_unavailable"}}},
      {"analysis failed", true, failed, Cmp::inconclusive, {S::unknown, {"expected_audio_analysis_unavailable"}}},
      {"track missing", true, none, Cmp::inconclusive, {S::anomalous, {"expected_audio_track_missing"}}},
      {"short coverage", true, reportOf({trackWith(-20, 0.9), trackWith(-20, 0.5)}), Cmp::inconclusive,
       {S::anomalous, {"export_audio_incomplete_coverage"}}},
      {"end gap of exactly 2 s passes", true, reportOf({trackWith(-20, 0.95, 2.0)}), Cmp::sampledSourceSignalPreserved,
       {S::verified, {}}},
      {"signal lost", true, reportOf({trackWith(-20, 1, 2.5)}), Cmp::sampledSourceSignalLost,
       {S::anomalous, {"export_audio_incomplete_coverage", "source_signal_lost_in_export"}}},
      {"both silent", true, reportOf({trackWith(-160)}), Cmp::sampledSourceSilent,
       {S::unknown, {"sampled_source_and_export_silent"}}},
      {"export digital zero", true, reportOf({trackWith(-160)}), Cmp::inconclusive,
       {S::unknown, {"sampled_export_digital_zero"}}},
      {"export near silent", true, reportOf({trackWith(-90)}), Cmp::inconclusive, {S::unknown, {"sampled_export_near_silent"}}},
      {"signal observed", true, reportOf({trackWith(-20)}), Cmp::inconclusive, {S::verified, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sampledExportAudioHealth(c.expected, c.report, c.comparison), c.verdict) << c.name;

  using Source = ExportSourceAudioHealth::Status;
  // Source health is applied on top of a finished verdict. A missing source check lowers verified
  // to unknown, because the export can no longer be vouched for.
  EXPECT_EQ(ExportAudioHealth::applyingSourceHealth({S::verified, {}}, Source::unavailable),
            (ExportAudioHealth{S::unknown, {"source_audio_health_unavailable"}}));
  // An observed source issue adds its reason after the existing ones and does not soften an
  // anomalous status.
  EXPECT_EQ(ExportAudioHealth::applyingSourceHealth({S::anomalous, {"x"}}, Source::issueObserved),
            (ExportAudioHealth{S::anomalous, {"x", "source_audio_issue_output_impact_unknown"}}));
  // A verdict that does not apply stays untouched, with no reason added.
  EXPECT_EQ(ExportAudioHealth::applyingSourceHealth({S::notApplicable, {}}, Source::issueObserved),
            (ExportAudioHealth{S::notApplicable, {}}));
}

// For 10 s of audio the 2 s windows start at 4, which is (10 - 2) / 2, and at 8, which is 10 - 2,
// so the last one ends with the audio.
TEST(ExportAudioSampler, SamplesThreeWindowsOfTheMixedAudio) {
  auto sampler = AudioSignalHealthAnalyzer::makeMixedOutputSampler(10);
  ASSERT_EQ(sampler.entries.size(), 3u);
  EXPECT_DOUBLE_EQ(sampler.entries[1].window.startSeconds, 4);
  EXPECT_DOUBLE_EQ(sampler.entries[2].window.startSeconds, 8);
  // Audio of 0.2 s is too short to sample and gives no windows at all.
  EXPECT_TRUE(AudioSignalHealthAnalyzer::makeMixedOutputSampler(0.2).entries.empty());
  // A tone at the beginning, silence after: the windows see a dropout.
  const AudioFormat format{.sampleRate = 48000, .channelCount = 2};
  // 480 blocks of 1000 frames at 48 kHz make exactly 10 s, with each timestamp following on from
  // the block before.
  for (int block = 0; block < 10 * 48; ++block) {
    AudioBuffer buffer = AudioBuffer::create(format, 1000, MediaTime(block * 1000, 48000));
    // The samples are interleaved floats in plane 0: 2000 values for 1000 stereo frames. That is
    // why i / 2 below gives both channels the same value.
    auto* samples = reinterpret_cast<float*>(buffer.mutablePlaneData(0));
    // The first 96 blocks are 96,000 frames, or 2 s, so the tone fills the first window and ends
    // with it. Later blocks are left as created, and the dropout below relies on their being
    // silent.
    if (block < 2 * 48)
      for (int i = 0; i < 2000; ++i) samples[i] = 0.5f * std::sin(static_cast<float>(block * 1000 + i / 2) * 0.05f);
    AudioSignalHealthAnalyzer::accumulate(sampler, buffer);
  }
  auto slices = AudioSignalHealthAnalyzer::sliceReports(sampler);
  ASSERT_EQ(slices.size(), 3u);
  // The first window's 96,000 frames divided by four give the count, so frames are counted and not
  // the 192,000 interleaved values.
  EXPECT_EQ(slices[0].statistics.sampleCount, 24000);  // 2 s at one sample in four of 48 kHz
  EXPECT_EQ(AudioSignalHealthAnalyzer::classify(slices), AudioSignalClassification::signalDropoutObserved);
  // Buffers the sampler cannot compare make the whole sampling incomparable.
  AudioSignalHealthAnalyzer::accumulate(sampler, AudioBuffer::create({.sampleRate = 8000, .channelCount = 1}, 10, MediaTime::zero()));
  // One mono buffer at 8 kHz also discards the three good slices already gathered. This step must
  // therefore stay last, since the sampler has nothing to report afterwards.
  EXPECT_TRUE(AudioSignalHealthAnalyzer::sliceReports(sampler).empty());
}

}  // namespace
}  // namespace qf
