/*
 * Exercises how a stopped stream is classified, latched and reported, first with made-up stream
 * IDs and errors, then with real X11 capture streams. Errors from `errorOf` go into `classify`,
 * observations from `observationWith` go into `emitTelemetry`, and `Reports` collects what comes
 * out through the hooks. State lives in the object under test: opening a telemetry window starts a
 * recording, and one report uses up that recording's allowance, so the order of open, emit and
 * classify decides the results. `ClassifyingDelegate` plays the recorder in the live test,
 * carrying a stop from the stream's thread to the main one.
 */
#include "recording/ScreenRecorderUnexpectedStop.h"

#include "platform/screen/ScreenStream.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "recording/MainThread.h"
#include "recording/testing/LogCapture.h"
#include "support/MainLoopWait.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <unistd.h>

namespace qf {
namespace {

using test::spinFor;
using test::spinUntil;

using Code = ScreenCaptureError::Code;
using Kind = StreamStopClassification;

// Goes through the same conversion the delegate uses, so domain and code match those of a real
// callback. The message is left empty, which lets two errors made from the same code compare
// equal.
StreamStopError errorOf(Code code) { return StreamStopError::from(ScreenCaptureError{code, {}}); }

// What the hooks were given, in order.
struct Reports {
  // The name is stored as an owned string because the hook receives only a view of it.
  std::vector<std::pair<std::string, TelemetryProperties>> analytics;
  std::vector<UnexpectedStreamStopTelemetryPayload> crashes;
  ScreenRecorderReportHooks hooks() {
    ScreenRecorderReportHooks result;
    // The hooks capture this object's address, so a `Reports` must stay in place and outlive the
    // `ScreenRecorderUnexpectedStop` that was given them.
    result.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& properties) {
      analytics.emplace_back(std::string(name), properties);
    };
    // Not recorded, since no test here looks at video lane issues; the hook is still filled in so
    // that it can be called.
    result.captureVideoLaneIssue = [](const VideoLaneHealthFacts&, const TelemetryProperties&) {};
    result.captureUnexpectedStreamStop = [this](const UnexpectedStreamStopTelemetryPayload& payload) {
      crashes.push_back(payload);
    };
    return result;
  }
};

// A window recording seen at uptime 100 with no callback times or counts, so everything but the
// error keeps a fixed or default value. Tests that need another phase or count change the returned
// copy.
UnexpectedStreamStopObservation observationWith(const StreamStopError& error) {
  UnexpectedStreamStopObservationInput input;
  input.recordingSessionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  input.targetKindName = "window";
  return makeUnexpectedStreamStopObservation(input, error, UnexpectedStreamStopLifecyclePhase::activeCapture,
                                             UnexpectedStreamStopEvidenceInstant::errorCallback, 100);
}

TEST(UnexpectedStopClassificationTest, FirstMatchingRowDecides) {
  // In each row the callback comes from stream 1. `current` is the recorder's own stream, empty
  // once cleared, and `emitted` says whether this recording has already sent its report.
  struct Case {
    const char* name;
    Code code;
    std::optional<std::uint64_t> current;
    bool stopping;
    bool emitted;
    Kind expected;
  } cases[] = {
      {"user stop of the current stream", Code::userStopped, 1, false, false, Kind::systemUserStop},
      {"user stop while stopping", Code::userStopped, 1, true, false, Kind::expectedUserStop},
      {"user stop of the telemetry stream only", Code::userStopped, std::nullopt, false, false, Kind::expectedUserStop},
      {"window gone", Code::windowDestroyed, 1, false, false, Kind::unexpectedStop},
      {"display gone", Code::displayDisconnected, 1, false, false, Kind::unexpectedStop},
      {"connection lost", Code::connectionLost, 1, false, false, Kind::unexpectedStop},
      {"second error", Code::connectionLost, 1, false, true, Kind::duplicate},
      {"error while stopping", Code::windowDestroyed, 1, true, false, Kind::errorDuringTeardown},
      {"error after the stream was cleared", Code::windowDestroyed, std::nullopt, false, false, Kind::errorDuringTeardown},
      {"a stream neither current nor watched", Code::windowDestroyed, 2, false, false, Kind::inactiveStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument fixes the test host decision, so the result doesn't depend on the
    // environment the tests run in.
    ScreenRecorderUnexpectedStop stop({}, [](auto&) { return false; }, false);
    // The window watches stream 1, except in the last row, where it watches 3 while the recorder
    // holds 2, so stream 1 matches neither. Wrapping the literal in a string compares the text;
    // two plain literals would compare addresses.
    stop.openTelemetryWindow(c.name == std::string("a stream neither current nor watched") ? 3 : 1);
    // Has to follow the opening of the window, which resets the once-per-recording flag; emitted
    // earlier, the row would no longer give a duplicate.
    if (c.emitted) stop.emitTelemetry(observationWith(errorOf(c.code)));
    // Being watched is not enough for a system user stop: with no current stream the same code
    // counts as expected. An error with no current stream is a teardown error even when `stopping`
    // is false.
    EXPECT_EQ(stop.classify(1, errorOf(c.code), c.current, c.stopping), c.expected);
  }

  // A closed window makes the watched stream an inactive one too.
  ScreenRecorderUnexpectedStop stop({}, [](auto&) { return false; }, false);
  stop.openTelemetryWindow(1);
  stop.closeTelemetryWindow();
  // With the window still open these same arguments give `errorDuringTeardown`, so the closed
  // window alone makes the difference.
  EXPECT_EQ(stop.classify(1, errorOf(Code::windowDestroyed), std::nullopt, true), Kind::inactiveStream);
}

TEST(UnexpectedStopClassificationTest, UserStopIsFinalisedWithoutAnErrorAndEachHandledKindHasItsMarkerPhase) {
  EXPECT_FALSE(finalizationError(errorOf(Code::userStopped)));
  EXPECT_EQ(finalizationError(errorOf(Code::windowDestroyed)), errorOf(Code::windowDestroyed));
  // The domain counts as well as the number: from another domain this code is an ordinary error
  // and is kept for finalising.
  StreamStopError sameCodeOtherDomain{"OtherDomain", -3817, ""};
  EXPECT_EQ(finalizationError(sameCodeOtherDomain), sameCodeOtherDomain) << "only the stream's own domain";
  EXPECT_EQ(toString(markerPhaseFor(Kind::systemUserStop)), "finalizing_system_user_stop");
  EXPECT_EQ(toString(markerPhaseFor(Kind::unexpectedStop)), "finalizing_stream_interruption");
  EXPECT_EQ(pointerPressStopReason(Kind::systemUserStop), 1);
  EXPECT_EQ(pointerPressStopReason(Kind::unexpectedStop), 2);
}

TEST(UnexpectedStopTelemetryTest, ErrorDuringTeardownLatchesTheFirstErrorAndReusesTheManualStopObservation) {
  test::LogCapture log;
  Reports reports;
  ScreenRecorderUnexpectedStop stop(reports.hooks(), [](auto&) { return true; }, false);
  stop.openTelemetryWindow(1);
  // Built from an empty error on purpose. The report below still carries -3905, which shows that
  // the callback's error is put into the stored observation before it is sent.
  auto manual = observationWith(StreamStopError{});
  manual.lifecyclePhase = UnexpectedStreamStopLifecyclePhase::manualStopRequested;
  manual.evidenceInstant = UnexpectedStreamStopEvidenceInstant::manualStopEntry;
  // Marks this observation: 42 falls in the bucket 10_to_99, whereas one from `makeFresh` would
  // have a count of 0.
  manual.screenCallbackCount = 42;
  stop.setManualStopObservation(manual);

  // Counts the calls, to show that the observation is only built when it is needed.
  int fresh = 0;
  auto makeFresh = [&] {
    ++fresh;
    return observationWith(StreamStopError{});
  };
  // Classification comes first, as in the recorder. Once the error has been recorded the report is
  // gone, and the same call would answer `duplicate`.
  ASSERT_EQ(stop.classify(1, errorOf(Code::windowDestroyed), std::nullopt, true), Kind::errorDuringTeardown);
  stop.recordErrorDuringTeardown(errorOf(Code::windowDestroyed), makeFresh);
  EXPECT_EQ(fresh, 0) << "the manual-stop observation is used";
  EXPECT_EQ(stop.latchedError(), errorOf(Code::windowDestroyed));
  ASSERT_EQ(reports.analytics.size(), 1u);
  const auto& sent = reports.analytics.front().second;
  EXPECT_EQ(reports.analytics.front().first, "recording_stream_stopped_unexpectedly");
  EXPECT_EQ(sent.at("error_code"), TelemetryValue(-3905));
  EXPECT_EQ(sent.at("lifecycle_phase"), TelemetryValue("manual_stop_requested"));
  EXPECT_EQ(sent.at("evidence_instant"), TelemetryValue("manual_stop_entry"));
  EXPECT_EQ(sent.at("stop_requested_before_callback"), TelemetryValue(true));
  EXPECT_EQ(sent.at("stream_stop_screen_callback_count_bucket"), TelemetryValue("10_to_99"));
  // The writer would return true here, but inside a test host it isn't called, so nothing counts
  // as persisted.
  EXPECT_EQ(sent.at("local_snapshot_persisted"), TelemetryValue(false)) << "inside a test host";
  EXPECT_EQ(log.linesWithTag("[SC_STREAM_TELEMETRY] unexpected callback captured during manual teardown").size(), 1u);

  // A later error of the same recording is a duplicate and changes nothing.
  EXPECT_EQ(stop.classify(1, errorOf(Code::connectionLost), std::nullopt, true), Kind::duplicate);
  EXPECT_EQ(stop.latchedError(), errorOf(Code::windowDestroyed));
  EXPECT_EQ(reports.crashes.size(), 1u);

  // Without a manual-stop observation a fresh one is taken.
  ScreenRecorderUnexpectedStop other(reports.hooks(), [](auto&) { return true; }, false);
  other.openTelemetryWindow(1);
  other.recordErrorDuringTeardown(errorOf(Code::connectionLost), makeFresh);
  EXPECT_EQ(fresh, 1);
}

TEST(UnexpectedStopTelemetryTest, ReceiptIsWrittenOnlyOutsideATestHostAndAFailedWriteIsReportedAsNotPersisted) {
  struct Case {
    bool outside;
    bool writes;
    bool expectedPersisted;
    int expectedWrites;
  } cases[] = {{false, true, false, 0}, {true, true, true, 1}, {true, false, false, 1}};
  // The rows are: inside a test host, where the writer is skipped; outside with a successful
  // write; outside with a failed one.
  for (const auto& c : cases) {
    test::LogCapture log;
    Reports reports;
    int writes = 0;
    TelemetryProperties written;
    ScreenRecorderUnexpectedStop stop(
        reports.hooks(),
        [&](const TelemetryProperties& properties) {
          ++writes;
          written = properties;
          return c.writes;
        },
        c.outside);
    stop.openTelemetryWindow(1);
    EXPECT_TRUE(stop.emitTelemetry(observationWith(errorOf(Code::windowDestroyed))));
    EXPECT_FALSE(stop.emitTelemetry(observationWith(errorOf(Code::windowDestroyed)))) << "once per recording";
    EXPECT_EQ(writes, c.expectedWrites);
    // In the first row `written` stays empty, and `at` would throw on the missing key.
    if (writes) {
      // The receipt's properties are made before the outcome of the write is known. In the third
      // row they therefore say true, while the report sent afterwards says false.
      EXPECT_EQ(written.at("local_snapshot_persisted"), TelemetryValue(true)) << "the receipt is written as persisted";
    }
    // Two calls were made above, so a single entry shows that the refused one sent nothing.
    ASSERT_EQ(reports.analytics.size(), 1u);
    EXPECT_EQ(reports.analytics[0].second.at("local_snapshot_persisted"), TelemetryValue(c.expectedPersisted));
    ASSERT_EQ(reports.crashes.size(), 1u);
    EXPECT_EQ(reports.crashes[0].errorDomainCategory, "screen_capture_kit");
    auto lines = log.linesWithTag("[SC_STREAM_TELEMETRY] emitted=YES");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0]["message"].get<std::string>().find(std::string("localReceipt=") + (c.expectedPersisted ? "YES" : "NO")),
              std::string::npos);

    // The next recording reports again.
    stop.openTelemetryWindow(2);
    EXPECT_TRUE(stop.emitTelemetry(observationWith(errorOf(Code::windowDestroyed))));
  }
}

TEST(UnexpectedStopTelemetryTest, ObservationAndPayloadFollowTheRecordersState) {
  UnexpectedStreamStopObservationInput input;
  input.recordingSessionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // A negative attempt number is reported as 0.
  input.attemptNumber = -2;
  input.targetKindName = "fullDisplay";
  input.recordingRoute = RecordingAudioRoute::noMicrophone;
  input.recordingSeconds = 75;
  input.writerStatus = 3;
  // Reported as 1900x1100, each side to the nearest hundred: 1916 goes down and 1054 goes up.
  input.streamConfigurationSize = std::pair{1916, 1054};
  input.streamConfigurationQueueDepth = 8;
  // The upper bound belongs to the bucket: exactly 60 gives 31_to_60.
  input.configuredFrameRate = 60;
  input.screenCallbackCount = 1;
  // With now at 100 the age is 1.2 seconds, which lands in 1_to_5s.
  input.screenLastCallbackUptimeSeconds = 98.8;
  input.systemAudioCallbackCount = 0;
  // The age is exactly 30 seconds and gives 30_to_120s, so the lower bound belongs to the bucket.
  input.lastApplicationDidBecomeActiveUptimeSeconds = 70;
  auto o = makeUnexpectedStreamStopObservation(input, errorOf(Code::connectionLost),
                                               UnexpectedStreamStopLifecyclePhase::activeCapture,
                                               UnexpectedStreamStopEvidenceInstant::errorCallback, 100);
  EXPECT_EQ(o.mode, UnexpectedStreamStopMode::display);
  EXPECT_EQ(o.writerHealth, UnexpectedStreamStopWriterHealth::failed);
  // Compared with a tolerance because 98.8 has no exact binary form.
  EXPECT_NEAR(*o.screenCallbackAgeSeconds, 1.2, 1e-9);
  // No callback and no time stamp leave the age absent, which the payload turns into
  // never_received and not into an age of zero.
  EXPECT_FALSE(o.systemAudioCallbacksObserved);
  EXPECT_FALSE(o.systemAudioCallbackAgeSeconds);

  auto payload = makeUnexpectedStreamStopTelemetryPayload(o, false);
  const std::pair<const char*, TelemetryValue> expected[] = {
      {"stream_stop_schema_version", 2},
      {"incident_kind", "unexpected_scstream_stop"},
      {"attempt_number", 0},
      {"recording_mode", "display"},
      {"recording_route", "no_microphone"},
      {"error_domain_category", "screen_capture_kit"},
      {"error_code", -3903},
      {"recording_duration_bucket", "1_to_5m"},
      {"writer_health", "failed"},
      {"stream_size_bucket", "1900x1100"},
      {"frame_rate_bucket", "31_to_60"},
      {"queue_depth_bucket", "2_to_9"},
      {"stream_stop_screen_callback_age_bucket", "1_to_5s"},
      {"stream_stop_system_audio_callback_age_bucket", "never_received"},
      {"stream_stop_screen_callback_count_bucket", "1"},
      {"app_activation_recency_bucket", "30_to_120s"},
      {"active_space_event_recency_bucket", "never_observed"},
      {"recording_session_id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    // Stops at a missing key with its name in the trace; `at` would throw without saying which one
    // it was.
    ASSERT_TRUE(payload.properties.contains(key));
    EXPECT_EQ(payload.properties.at(key), value);
  }
  // Crash tags hold text, so the number that is an integer among the properties appears here as a
  // string.
  EXPECT_EQ(payload.crashReportTags.at("error_code"), "-3903");
  EXPECT_EQ(payload.crashReportTags.at("recording_session_id"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");

  // An ID that isn't a UUID is left out of both the properties and the tags, while a valid one is
  // sent in lower case.
  o.recordingSessionID = "not-a-uuid";
  o.streamSize.reset();
  // A rate below one frame per second is treated as unknown, like a missing size.
  o.frameRate = 0.5;
  payload = makeUnexpectedStreamStopTelemetryPayload(o, false);
  EXPECT_FALSE(payload.properties.contains("recording_session_id"));
  EXPECT_FALSE(payload.crashReportTags.contains("recording_session_id"));
  EXPECT_EQ(payload.properties.at("stream_size_bucket"), TelemetryValue("unknown"));
  EXPECT_EQ(payload.properties.at("frame_rate_bucket"), TelemetryValue("unknown"));
  EXPECT_EQ(makeUnexpectedStreamStopTelemetryPayload({.errorDomain = "Other"}, false).errorDomainCategory, "other");
}

TEST(UnexpectedStopTelemetryTest, ContextLinesGiveMinusOneForWhatIsUnknown) {
  StreamStopContext context;
  context.targetDescription = "Window 'Secret plans'";
  // Half a second before the 100.0 passed as now, printed as 500.0 ms.
  context.lastScreenSampleReceiveUptimeSec = 99.5;
  // Present but not positive, so it counts as never stamped and prints -1.0, not an age of 100
  // seconds.
  context.lastAudioSampleReceiveUptimeSec = 0;
  // A position in the stream, not an uptime: it is printed in seconds as it stands, without
  // subtracting it from now.
  context.lastScreenSamplePTSSeconds = 12.25;
  auto lines = streamStopContextLines(context, errorOf(Code::windowDestroyed), 100.0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find("Secret"), std::string::npos) << "the target stays private";
  EXPECT_NE(lines[0].find("duration=-1.000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("writerStatus=-1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("sinceScreenMs=500.0 sinceAudioMs=-1.0"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("lastScreenPTS=12.250 lastAudioPTS=-1.000"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("highlightCount=-1"), std::string::npos) << "no application delegate: " << lines[2];
  // With an interface present its own counts are printed. The default count is 0, so -1 can only
  // mean that there was no interface.
  context.interface = StreamStopContext::Interface{.highlightCount = 2};
  lines = streamStopContextLines(context, errorOf(Code::windowDestroyed), 100.0);
  EXPECT_NE(lines[2].find("highlightCount=2"), std::string::npos) << lines[2];
}

// The recorder's side of the stream delegate: log on the stream's thread, classify on the main one.
class ClassifyingDelegate : public ScreenStreamDelegate {
public:
  // Holds a reference only, so the stop object must outlive the delegate.
  explicit ClassifyingDelegate(ScreenRecorderUnexpectedStop& stop) : stop_(stop) {}
  void streamDidStopWithError(std::uint64_t streamID, const ScreenCaptureError& error) override {
    // Converted before posting, so the queued work owns a copy and doesn't depend on `error` after
    // this callback returns.
    const auto stopError = StreamStopError::from(error);
    logStreamDidStopEntry(stopError);
    // The recorder's state is read and changed on the main thread alone, so it needs no lock. The
    // work captures `this`, so the delegate must live until the queue has run it.
    postToMainThread([this, streamID, stopError] {
      // Must see the state from before this stop. With `stopping` already set, the first error
      // would be taken for a teardown error and the branch below would not run.
      auto kind = stop_.classify(streamID, stopError, currentStreamID, stopping);
      classifications.push_back(kind);
      if (kind == Kind::unexpectedStop) {
        stopping = true;
        currentStreamID.reset();
        logStreamStopHandled(kind);
        // Uses up the recording's report, which is what turns a later error of this stream into a
        // duplicate.
        stop_.emitTelemetry(observationWith(stopError));
      }
    });
  }
  std::optional<std::uint64_t> currentStreamID;
  bool stopping = false;
  std::vector<Kind> classifications;

private:
  ScreenRecorderUnexpectedStop& stop_;
};

TEST(UnexpectedStopLiveTest, KillingTheCapturedWindowsClientIsAnUnexpectedStopReportedOnce) {
  test::LogCapture log;
  auto opened = X11Connection::open();
  ASSERT_TRUE(opened);
  // Killing a client closes its whole connection, so the request comes from a connection other
  // than the one that owns the window.
  auto killer = std::move(*opened);
  auto clientOpened = X11Connection::open();
  ASSERT_TRUE(clientOpened);
  auto client = std::move(*clientOpened);
  test::TestWindow window(*client, {.x = 40, .y = 40, .width = 128, .height = 96, .rgb = 0x6A1B9A});

  Reports reports;
  ScreenRecorderUnexpectedStop stop(reports.hooks(), [](auto&) { return false; }, false);
  auto delegate = std::make_shared<ClassifyingDelegate>(stop);
  ShareableWindow info;
  // The window is its own top level here, so both IDs are the same.
  info.windowID = info.topLevelWindowID = window.id();
  info.frame = QRectF(40, 40, 128, 96);
  StreamConfiguration configuration;
  configuration.width = 128;
  configuration.height = 96;
  auto stream = ScreenStream::create(ContentFilter::desktopIndependentWindow(info), configuration, delegate);
  ASSERT_TRUE(stream->startCapture());
  // Set after the capture has started, yet in time: a stop that arrives early is only posted, and
  // gets classified when the main loop runs in `spinUntil` below.
  delegate->currentStreamID = stream->id();
  stop.openTelemetryWindow(stream->id());

  // The client dies as a crashed program would: the server drops it and its windows.
  xcb_kill_client(killer->get(), window.id());
  // XCB buffers requests. Without the flush the kill could stay in the buffer and the wait below
  // would run out.
  xcb_flush(killer->get());

  // Runs the main loop while it waits; the work posted by the delegate would not be run if this
  // thread merely slept.
  ASSERT_TRUE(spinUntil([&] { return !delegate->classifications.empty(); }));
  EXPECT_EQ(delegate->classifications, std::vector<Kind>{Kind::unexpectedStop});
  ASSERT_EQ(reports.analytics.size(), 1u);
  const auto& sent = reports.analytics[0].second;
  EXPECT_EQ(sent.at("error_code"), TelemetryValue(static_cast<int>(Code::windowDestroyed)));
  // This value comes from the fixed target in `observationWith`, not from the stream's filter.
  EXPECT_EQ(sent.at("recording_mode"), TelemetryValue("window"));
  EXPECT_EQ(reports.crashes.size(), 1u);
  EXPECT_EQ(log.linesWithTag("!!!! STREAM STOP CALLBACK").size(), 1u);
  EXPECT_EQ(log.linesWithTag("Stream stop (main thread): Stream stopped.").size(), 1u);

  // A late echo of the same stream, now that the recorder is stopping, is a duplicate.
  EXPECT_EQ(stop.classify(stream->id(), errorOf(Code::connectionLost), std::nullopt, true), Kind::duplicate);
  EXPECT_EQ(reports.analytics.size(), 1u);
}

TEST(UnexpectedStopLiveTest, AStopOfTheStreamReplacedByTheRebuildIsIgnored) {
  ScreenRecorderUnexpectedStop stop({}, [](auto&) { return false; }, false);
  auto loaded = ShareableContent::load({});
  ASSERT_TRUE(loaded);
  // Neither stream is started: only their distinct IDs matter, so an empty delegate is enough.
  auto first = ScreenStream::create(ContentFilter::display(loaded->displays.front()), {}, {});
  auto rebuilt = ScreenStream::create(ContentFilter::display(loaded->displays.front()), {}, {});
  stop.openTelemetryWindow(first->id());
  // Moves the watch along with the rebuild. Without this the old stream would still match the
  // watched ID, and its late error could not be told apart as inactive.
  stop.moveTelemetryStream(rebuilt->id());
  EXPECT_EQ(stop.classify(first->id(), errorOf(Code::windowDestroyed), rebuilt->id(), false), Kind::inactiveStream);
  // The window stays open through the move and the ignored callback, so the new stream's own error
  // still counts in full.
  EXPECT_EQ(stop.classify(rebuilt->id(), errorOf(Code::windowDestroyed), rebuilt->id(), false), Kind::unexpectedStop);
}

}  // namespace
}  // namespace qf
