// The engine's pure decisions: cursor sample times, the pressure guard, stream sizes, area
// geometry and code texts, plus what a fresh recorder and a refused start leave behind.
#include "recording/ScreenRecorder.h"
#include "recording/InterruptedRecordingRecovery.h"
#include "platform/system/Files.h"
#include "recording/ScreenRecorderPointerCapture.h"

#include "recording/ScreenRecorderTestSupport.h"
#include "support/MovieBoxes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Verdict = CursorSampleTimestampGuard::Action;

TEST(CursorSampleTimestampGuard, AcceptsClampsAndDropsAsTheTimeRelatesToTheLastAcceptedOne) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double time, last;
    Verdict verdict;
    double adjusted;
  } cases[] = {
      {1.000, 0.990, Verdict::accept, 1.000},
      {0.980, 1.000, Verdict::clamp, 1.0005},
      {1.000, 1.000, Verdict::clamp, 1.0005},
      {0.960, 1.000, Verdict::clamp, 1.0005},
      {0.900, 1.000, Verdict::drop, 0.900},
      {0.5, none, Verdict::accept, 0.5},
      {-1.0, 1.000, Verdict::clamp, 1.0005},
      {-1.0, none, Verdict::drop, -1.0},
      {std::numeric_limits<double>::infinity(), 2.0, Verdict::clamp, 2.0005},
      // After no sample at all (minus infinity), a first time is taken as it is; an unreadable one never.
      {5.0, -INFINITY, Verdict::accept, 5.0},
      {5.1, 5.0, Verdict::accept, 5.1},
      {4.98, 5.0, Verdict::clamp, 5.0005},
      {5.0, 5.0, Verdict::clamp, 5.0005},
      {4.9, 5.0, Verdict::drop, 4.9},
      {-1, 5.0, Verdict::clamp, 5.0005},
      {NAN, -INFINITY, Verdict::drop, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time " << c.time << " after " << c.last);
    const auto [verdict, adjusted] = CursorSampleTimestampGuard::apply(c.time, c.last);
    EXPECT_EQ(verdict, c.verdict);
    if (verdict != Verdict::drop) {
      EXPECT_NEAR(adjusted, c.adjusted, 1e-12);
    }
  }
}

TEST(ScreenRecorderPressureGuard, LowersTheRateOfVeryLargeCapturesAndDeepensTheQueue) {
  struct Case {
    int width, height;
    bool systemAudio, microphone;
    int rate, depth;
    bool applied;
  } cases[] = {
      {3840, 2160, true, true, 30, 8, true},
      {3840, 2160, true, false, 45, 10, true},
      {3840, 2160, false, true, 45, 10, true},
      {2560, 1600, true, true, 60, 8, true},
      {1920, 1080, true, true, 60, 8, false},
  };
  for (const Case& c : cases) {
    const auto decision = ScreenRecorder::recordingPressureGuard(c.width, c.height, 60, c.systemAudio, c.microphone);
    EXPECT_EQ(decision.frameRate, c.rate) << c.width << "x" << c.height;
    EXPECT_EQ(decision.queueDepth, c.depth);
    EXPECT_EQ(decision.applied, c.applied);
  }
  EXPECT_EQ(ScreenRecorder::recordingPressureGuard(3840, 2160, 24, true, true).frameRate, 24);
}

TEST(ScreenRecorderStreamSize, RoundsUpToWholeEvenPixels) {
  EXPECT_EQ(ScreenRecorder::evenStreamDimension(1919.5), 1920);
  EXPECT_EQ(ScreenRecorder::evenStreamDimension(1079.2), 1080);
  EXPECT_EQ(ScreenRecorder::evenStreamDimension(1441), 1442);
  EXPECT_EQ(ScreenRecorder::evenStreamDimension(640), 640);
}

TEST(ScreenRecorderAreaGeometry, AlignsToWholePixelsWithoutShrinking) {
  const auto geometry = ScreenRecorder::areaGeometry(Rect(100.25, 249.5, 300.3, 200.2), Rect(0, 0, 1440, 900), 2.0);
  EXPECT_EQ(geometry.pixelRect, Rect(200, 499, 601, 401));
  EXPECT_EQ(geometry.sourceRect, Rect(100, 249.5, 300.5, 200.5));
  EXPECT_TRUE(geometry.clamped);  // pixel alignment alone changes the rectangle
  EXPECT_EQ(geometry.recordedGlobalRect, geometry.sourceRect);
}

TEST(ScreenRecorderAreaGeometry, CutsAnAreaThatLeavesTheDisplayToTheDisplayWithoutMovingIt) {
  const Rect display(1920, 0, 1280, 1024);  // a second display to the right of the first
  struct Case {
    Rect area;
    Rect source;        // relative to the display
    Rect recorded;      // global
  } cases[] = {
      // 100 points beyond the right edge: the width shrinks by 100, the left edge stays.
      {Rect(3000, 100, 300, 200), Rect(1080, 100, 200, 200), Rect(3000, 100, 200, 200)},
      // Beyond the left and top edges: only the part on the display, still where it was.
      {Rect(1820, -50, 400, 300), Rect(0, 0, 300, 250), Rect(1920, 0, 300, 250)},
      // Inside: unchanged, and not clamped.
      {Rect(2000, 10, 641, 481), Rect(80, 10, 641, 481), Rect(2000, 10, 641, 481)},
  };
  for (const Case& c : cases) {
    const auto geometry = ScreenRecorder::areaGeometry(c.area, display, 1.0);
    EXPECT_EQ(geometry.sourceRect, c.source) << geometry.sourceRect.minX() << "," << geometry.sourceRect.minY() << " "
                                             << geometry.sourceRect.width() << "x" << geometry.sourceRect.height();
    EXPECT_EQ(geometry.recordedGlobalRect, c.recorded);
    EXPECT_EQ(geometry.clamped, !(c.source == geometry.unclampedSourceRect));
  }
  EXPECT_EQ(ScreenRecorder::areaGeometry(Rect(0, 0, 100, 100), display, 1.0).sourceRect.width(), 0);
}

TEST(ScreenRecorderTexts, FourCharacterCodes) {
  EXPECT_EQ(fourCharCodeString(0x61616320), "aac ");
  EXPECT_EQ(fourCharCodeString(0x00000001), "0x00000001");
}

TEST(ScreenRecorderStopErrors, TheUsersOwnStopIsNoError) {
  const auto userStop = StreamStopError::from({ScreenCaptureError::Code::userStopped, {}});
  const auto lost = StreamStopError::from({ScreenCaptureError::Code::windowDestroyed, {}});
  EXPECT_EQ(ScreenRecorder::streamErrorIgnoringUserStop(userStop), std::nullopt);
  EXPECT_EQ(ScreenRecorder::streamErrorIgnoringUserStop(lost), lost);
  EXPECT_EQ(ScreenRecorder::streamErrorIgnoringUserStop(std::nullopt), std::nullopt);
}

// Three seconds of noise (so each frame is large) at 30 frames a second, fragmented or written
// whole at the end.
std::filesystem::path writeNoiseMovie(const std::filesystem::path& path, MediaTime fragments) {
  auto created = MovieWriter::create(path);
  EXPECT_TRUE(created);
  if (!created) return path;
  std::unique_ptr<MovieWriter> writer = std::move(*created);
  writer->setMovieFragmentInterval(fragments);
  auto video = MovieWriterInput::makeVideo({.width = 320, .height = 240, .frameRate = 30});
  EXPECT_TRUE(writer->add(video));
  PixelBufferAdaptor adaptor(video, {.width = 320, .height = 240, .format = PixelFormat::nv12});
  EXPECT_TRUE(writer->startWriting());
  EXPECT_TRUE(writer->startSession(MediaTime::zero()));
  std::uint32_t seed = 12345;
  for (int i = 0; i < 90; ++i) {
    PixelBuffer frame = adaptor.pixelBufferPool().createPixelBuffer();
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
      std::uint8_t* bytes = frame.mutablePlaneData(plane);
      const std::size_t count = static_cast<std::size_t>(frame.bytesPerRow(plane)) * frame.planeHeight(plane);
      for (std::size_t b = 0; b < count; ++b) bytes[b] = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    EXPECT_TRUE(video->waitUntilReadyForMoreMediaData(std::chrono::seconds(10)));
    EXPECT_TRUE(adaptor.append(frame, MediaTime(i, 30)));
  }
  std::promise<void> finished;
  EXPECT_TRUE(writer->finishWriting([&] { finished.set_value(); }));
  finished.get_future().wait();
  EXPECT_EQ(writer->status(), MovieWriter::Status::completed);
  return path;
}

std::filesystem::path cutCopy(const std::filesystem::path& movie, const std::filesystem::path& copy, double fraction) {
  std::filesystem::copy_file(movie, copy);
  std::filesystem::resize_file(copy, static_cast<std::uintmax_t>(std::filesystem::file_size(movie) * fraction));
  return copy;
}

// A copy of `movie` whose media bytes are all zero: its index (and so its duration) is intact,
// but no frame in it decodes.
std::filesystem::path zeroedMediaCopy(const std::filesystem::path& movie, const std::filesystem::path& copy) {
  std::filesystem::copy_file(movie, copy);
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  for (std::int64_t offset : test::topLevelBoxes(copy, "mdat")) {
    unsigned char header[16] = {};
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(header), 16);
    std::int64_t size = (std::int64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    std::int64_t headerSize = 8;
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
      headerSize = 16;
    }
    const std::string zeros(static_cast<std::size_t>(size - headerSize), '\0');
    file.seekp(offset + headerSize);
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  EXPECT_TRUE(file.good());
  return copy;
}

// A writer that could not finish leaves a movie the stop keeps only when it plays: a fragmented
// movie cut mid-write keeps its whole fragments, a movie written whole at the end and cut before
// its index does not play and is dropped, and neither a few frames nor a sliver of a file is kept.
TEST(ScreenRecorderPartialRecovery, KeepsOnlyAPlayableMovie) {
  test::TempDir dir;
  const auto fragmented = writeNoiseMovie(dir / "fragmented.mov", MediaTime(1, 1));
  const auto whole = writeNoiseMovie(dir / "whole.mov", MediaTime::invalid());
  constexpr std::int64_t kFrames = 90;
  struct Case {
    const char* what;
    std::filesystem::path movie;
    std::int64_t writtenFrames;
    bool keep;
  };
  const Case cases[] = {
      {"fragmented, cut mid-write", cutCopy(fragmented, dir / "fragmented-cut.mov", 0.7), kFrames, true},
      {"written whole, cut before its index", cutCopy(whole, dir / "whole-cut.mov", 0.7), kFrames, false},
      {"written whole and finished", whole, kFrames, true},
      {"too few frames written", fragmented, RecordingDiagnostics::kMinimumWrittenVideoFrames - 1, false},
      {"a sliver of a file", cutCopy(fragmented, dir / "sliver.mov", 0.002), kFrames, false},
      {"no file", dir / "missing.mov", kFrames, false},
  };
  for (const Case& c : cases) {
    const auto verdict = ScreenRecorder::judgePartialRecording(c.movie, c.writtenFrames);
    EXPECT_EQ(verdict.keep, c.keep) << c.what;
    if (verdict.keep) {
      EXPECT_TRUE(verdict.playable) << c.what;
      EXPECT_GT(verdict.durationSeconds, 0.2) << c.what;
    }
  }
  const auto cut = ScreenRecorder::judgePartialRecording(dir / "fragmented-cut.mov", kFrames);
  EXPECT_LT(cut.durationSeconds, 3.0) << "only the whole fragments";
}

// A movie whose index names its whole duration but whose frames do not decode is not kept: a
// known duration alone is no proof the recording can be played.
TEST(ScreenRecorderPartialRecovery, AMovieWithADurationThatDoesNotPlayIsNotKept) {
  test::TempDir dir;
  const auto whole = writeNoiseMovie(dir / "whole.mov", MediaTime::invalid());
  const auto undecodable = zeroedMediaCopy(whole, dir / "undecodable.mov");
  const auto verdict = ScreenRecorder::judgePartialRecording(undecodable, 90);
  EXPECT_GT(verdict.durationSeconds, 2.5) << "the index still names the duration";
  EXPECT_FALSE(verdict.playable);
  EXPECT_FALSE(verdict.keep);
}

// Pointer data checkpointed beside a movie: samples and presses at the given movie times.
std::filesystem::path writeCursorCheckpoint(const std::filesystem::path& path, const std::vector<double>& times) {
  CursorDataPackage package;
  package.originalCaptureWidth_points = 320;
  package.originalCaptureHeight_points = 240;
  package.recordingMode = "display";
  package.clickTimestamps = std::vector<double>{};
  package.pointerEvents = std::vector<RecordedPointerEvent>{};
  std::uint64_t sequence = 0;
  for (double t : times) {
    package.events.emplace_back(t, 10, 20, InferredCursorType::arrow, true);
    package.clickTimestamps->push_back(t);
    package.pointerEvents->push_back({.sequence = ++sequence, .timestamp = t, .locationInCapture = {10, 20}, .isInsideCaptureRegion = true});
  }
  EXPECT_TRUE(writeFileAtomically(path, Json(package).dump()));
  return path;
}

// After a crash the recovery keeps a movie only when it plays, and with it the pointer data last
// checkpointed beside it, cut to the movie's span: nothing past the picture's end survives.
TEST(InterruptedRecordingRecovery, KeepsThePlayableMovieWithItsCheckpointedPointerDataCutToIt) {
  test::TempDir dir;
  const auto fragmented = writeNoiseMovie(dir / "fragmented.mov", MediaTime(1, 1));
  const auto whole = writeNoiseMovie(dir / "whole.mov", MediaTime::invalid());
  const auto cut = cutCopy(fragmented, dir / "screen-cut.mov", 0.7);
  const auto cursor = writeCursorCheckpoint(dir / "screen-cut.json", {0.1, 0.5, 0.9, 3.5});
  struct Case {
    const char* what;
    std::filesystem::path movie;
    std::optional<std::filesystem::path> cursor;
    bool kept;
    std::string cursorOutcome;
  };
  const Case cases[] = {
      {"a fragmented movie cut mid-write", cut, cursor, true, "loaded"},
      {"a movie written whole, cut before its index", cutCopy(whole, dir / "whole-cut.mov", 0.7), cursor, false, "loaded"},
      {"no checkpoint beside the movie", cut, dir / "screen-none.json", true, "missing"},
      {"no checkpoint named", cut, std::nullopt, true, "no_url"},
  };
  for (const Case& c : cases) {
    const InterruptedRecordingRecovery recovery = recoverInterruptedRecording(c.movie, c.cursor);
    EXPECT_EQ(recovery.movieKept, c.kept) << c.what;
    EXPECT_EQ(recovery.cursorDataOutcome, c.cursorOutcome) << c.what;
    EXPECT_EQ(recovery.cursorData.has_value(), c.kept && c.cursorOutcome == "loaded") << c.what;
  }

  const InterruptedRecordingRecovery recovery = recoverInterruptedRecording(cut, cursor);
  ASSERT_TRUE(recovery.cursorData);
  const double end = recovery.movieDurationSeconds;
  ASSERT_GE(end, 0.9) << "at least one whole fragment";
  ASSERT_LT(end, 3.0) << "the cut movie holds only its whole fragments";
  const CursorDataPackage& kept = *recovery.cursorData;
  EXPECT_EQ(kept.events.size(), 3u);
  EXPECT_EQ(kept.clickTimestamps, (std::vector<double>{0.1, 0.5, 0.9}));
  ASSERT_TRUE(kept.pointerEvents);
  EXPECT_EQ(kept.pointerEvents->size(), 3u);
  EXPECT_EQ(recovery.droppedBeyondMovie, 3) << "one sample, one press time and one pointer event";
  for (const CursorDataPoint& point : kept.events) EXPECT_LE(point.timestamp, end);
  EXPECT_TRUE(std::filesystem::exists(cursor)) << "nothing on disk is changed";
}

TEST(ScreenRecorderState, AFreshRecorderHoldsNoCaptureAndAStartUnderAStopIsRefused) {
  test::RecorderDriver driver({});
  ScreenRecorder& recorder = *driver.recorder;
  EXPECT_EQ(recorder.configuredFrameRate(), 30);
  EXPECT_EQ(recorder.captureBackingScale(), 1.0) << "an X display has one pixel per point";
  EXPECT_EQ(recorder.currentWindowCaptureKind(), WindowCaptureKind::single);
  EXPECT_EQ(recorder.screenFrameStartupOutcome(), ScreenRecorder::ScreenFrameStartupOutcome::pending);
  EXPECT_EQ(recorder.captureRecordingAudioRoute(), RecordingAudioRoute::unknown);
  EXPECT_EQ(recorder.priorFailedStartCleanup(), "none");
  EXPECT_EQ(recorder.startGateWaitMs(), 0);
  EXPECT_FALSE(recorder.hasStream());
  EXPECT_FALSE(recorder.hasWriter());

  auto token = recorder.acquireStopToken(RecordingStopOwnership::Route::manual);
  ASSERT_TRUE(token);
  EXPECT_FALSE(recorder.acquireStopToken(RecordingStopOwnership::Route::interruption)) << "one stop at a time";
  auto outcome = driver.start({.target = AppStateTarget::area(Rect(0, 0, 100, 100)), .baseFileName = "refused"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, RecordingStartOutcome::failed("stop_cleanup_in_progress"));
  EXPECT_EQ(recorder.currentRecordingSessionID(), std::nullopt) << "a refused start changes nothing";

  // A stop with nothing recorded completes with no movie, and its release frees the recorder.
  std::optional<ScreenRecorder::StopOutcome> stopped;
  recorder.stopRecording(*token, [&](ScreenRecorder::StopOutcome answer) { stopped = std::move(answer); });
  ASSERT_TRUE(test::runEventsUntil([&] { return stopped.has_value(); }, 10s));
  ASSERT_TRUE(stopped->isCompleted());
  EXPECT_EQ(stopped->value()->finalURL, std::nullopt);
  EXPECT_EQ(stopped->value()->diagnostics.writerError, "No movie writer was created");
  EXPECT_EQ(stopped->value()->diagnostics.terminationReason, RecordingDiagnostics::TerminationReason::failed);
  std::optional<bool> released;
  recorder.releaseStopToken(*token, [&](bool answer) { released = answer; });
  ASSERT_TRUE(test::runEventsUntil([&] { return released.has_value(); }, 10s));
  EXPECT_TRUE(*released);
  EXPECT_FALSE(recorder.isStopping());

  // The released token is stale: its stop ends at the entry.
  std::optional<ScreenRecorder::StopOutcome> stale;
  recorder.stopRecording(*token, [&](ScreenRecorder::StopOutcome answer) { stale = std::move(answer); });
  ASSERT_TRUE(stale);
  ASSERT_TRUE(stale->invalidation());
  EXPECT_EQ(stale->invalidation()->evidence.stage, "engine_entry");
}

}  // namespace
}  // namespace qf
