/*
 * Checks the recording clock, the event logger and the JSON form of an event summary against
 * hand-computed numbers. Most logger tests post made-up devices on a center of their own and set
 * the clock themselves; since a post runs its observers before it returns, results can be read on
 * the next line. The last test instead adds and removes a real output through `pactl`, so it needs
 * a reachable sound server and waits for events to arrive.
 */
#include "capture/AudioDeviceEventContextState.h"
#include "capture/AudioDeviceEventLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace qf;
using Kind = AudioDeviceEventSummary::Kind;
using Media = AudioDeviceEventSummary::MediaClass;
using Transport = AudioDeviceEventSummary::TransportClass;

namespace {

// The flags are positional: audio, video, muxed. This one is audio alone, so it can match a
// selected microphone.
CaptureDevice microphone(std::string id, std::string bus = "usb") { return {std::move(id), true, false, false, std::move(bus)}; }
CaptureDevice camera(std::string id) { return {std::move(id), false, true, false, "usb"}; }

// A logger on a center of its own, with a clock the test sets.
struct LoggerFixture {
  // Declared before the logger so that it is built first and outlives it; the logger's destructor
  // still unregisters from it. The clock lambda reads `now` through `this`, so a test moves time
  // by assigning `now` before it posts.
  CaptureDeviceNotificationCenter center;
  double now = 0;
  AudioDeviceEventLogger logger{center, 32, [this] { return now; }};
  LoggerFixture() { logger.startObserving(); }
};

}  // namespace

// Checks pause accounting with one open pause, two closed ones and calls that come out of order.
TEST(AudioDeviceEventContextState, RecordingSecondsLeaveOutPauses) {
  AudioDeviceEventContextState state;
  EXPECT_FALSE(state.recordingSeconds(5));  // not started
  state.beginRecording(std::string("mic-1"), 100);
  state.markPauseStarted(110);
  // The open pause began at 110, so time stands still at 110 - 100 = 10 however late the question
  // is asked.
  EXPECT_EQ(state.recordingSeconds(120), 10.0);  // inside the pause
  state.markPauseEnded(130);
  // 140 - 100 leaves 40 seconds, less the 20 paused from 110 to 130.
  EXPECT_EQ(state.recordingSeconds(140), 20.0);
  EXPECT_FALSE(state.recordingSeconds(99.9));
  EXPECT_FALSE(state.recordingSeconds(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(state.recordingSeconds(std::numeric_limits<double>::quiet_NaN()));
  // A pause end without a start changes nothing; a second pause start inside a pause neither.
  state.markPauseEnded(150);
  state.markPauseStarted(150);
  state.markPauseStarted(155);
  state.markPauseEnded(160);
  // 170 - 100 less pauses of 20 and 10 seconds. Had the second start at 155 replaced the one at
  // 150, the last pause would be 5 and the result 45.
  EXPECT_EQ(state.recordingSeconds(170), 40.0);

  AudioDeviceEventContextState unstarted;
  unstarted.markPauseStarted(1);  // ignored before a start
  unstarted.beginRecording(std::nullopt, 0);
  // A pause still open from uptime 1 would give 1 here instead of 3.
  EXPECT_EQ(unstarted.recordingSeconds(3), 3.0);
}

// Checks counts, first and last times and the recovery fence, which lies at 200, well after the
// start at 100.
TEST(AudioDeviceEventContextState, StampsCallbacksAndTheFirstMicrophoneCallbackAfterTheFence) {
  AudioDeviceEventContextState state;
  state.beginRecording(std::string("mic-1"), 100);
  state.recordScreenCallback(101);
  state.recordScreenCallback(102);
  state.recordSystemAudioCallback(101.5);
  state.markMicrophoneRecoveryFence(200);
  state.recordMicrophoneCallback(200);  // at the fence: not after it
  auto snapshot = state.snapshot(210);
  EXPECT_EQ(snapshot.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds, std::nullopt);
  state.recordMicrophoneCallback(200.5);
  state.recordMicrophoneCallback(201);
  snapshot = state.snapshot(210);
  EXPECT_EQ(snapshot.screenCallbackCount, 2);
  EXPECT_EQ(snapshot.screenFirstCallbackUptimeSeconds, 101);
  // The last screen callback at 102 lies 2 seconds after the start; the first one keeps its own
  // stamp of 101.
  EXPECT_EQ(snapshot.screenLastCallbackRecordingSeconds, 2.0);
  EXPECT_EQ(snapshot.systemAudioCallbackCount, 1);
  EXPECT_EQ(snapshot.microphoneCallbackCount, 3);
  EXPECT_EQ(snapshot.microphoneFirstCallbackUptimeSeconds, 200);
  // The later callback at 201 must not replace 200.5, since the first one after the fence is kept.
  EXPECT_EQ(snapshot.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds, 200.5);
  // 200.5 - 100, as there was no pause; the snapshot taken at 210 gives 110 in the same way.
  EXPECT_EQ(snapshot.firstMicrophoneCallbackAfterRecoveryFenceRecordingSeconds, 100.5);
  EXPECT_EQ(snapshot.activeRecordingSecondsAtSnapshot, 110.0);
  // Without a time there is no moment to measure the recording at, so the field stays empty
  // although a recording is running.
  EXPECT_EQ(state.snapshot().activeRecordingSecondsAtSnapshot, std::nullopt);

  // A new fence forgets the callback after the old one; an unusable time sets no fence.
  state.markMicrophoneRecoveryFence(-1);
  snapshot = state.snapshot();
  EXPECT_EQ(snapshot.microphoneRecoveryCallbackFenceUptimeSeconds, std::nullopt);
  EXPECT_EQ(snapshot.firstMicrophoneCallbackAfterRecoveryFenceUptimeSeconds, std::nullopt);

  state.markWriterSessionStarted(103);
  state.markWriterSessionStarted(104);
  // The second mark at 104 is ignored.
  EXPECT_EQ(state.snapshot().writerSessionStartedUptimeSeconds, 103);
  state.reset();
  // Compares all fields at once through the defaulted `==`, so a new snapshot field that `reset`
  // forgets is noticed here if an earlier step gave it a value.
  EXPECT_EQ(state.snapshot(), AudioDeviceEventContextState::Snapshot{});
}

TEST(AudioDeviceEventContextState, EventContextMeasuresAgesInRecordingTime) {
  AudioDeviceEventContextState state;
  state.beginRecording(std::string("mic-1"), 100);
  state.recordMicrophoneCallback(105);
  state.recordScreenCallback(109);
  state.markPauseStarted(110);
  state.markPauseEnded(130);
  // At 132: 12 recording seconds; the microphone's last callback was at 5, the screen's at 9.
  auto context = state.eventContext(std::string("mic-1"), 132);
  EXPECT_EQ(context.selectedMicrophoneMatch, true);
  EXPECT_EQ(context.recordingStartUptimeSec, 100);
  EXPECT_EQ(context.recordingRelativeTimeSec, 12.0);
  // Measured in uptime the microphone's age would be 132 - 105 = 27; the 20 paused seconds must
  // not make a lane look stalled. The screen's 3 stands for 23 in the same way.
  EXPECT_EQ(context.microphoneCallbackAgeSec, 7.0);
  EXPECT_EQ(context.screenCallbackAgeSec, 3.0);
  // A lane without a callback has no age, which is different from an age of 0.
  EXPECT_EQ(context.systemAudioCallbackAgeSec, std::nullopt);
  EXPECT_EQ(context.lastMicrophoneCallbackUptimeSec, 105);
  EXPECT_EQ(state.eventContext(std::string("other"), 132).selectedMicrophoneMatch, false);
  // Without a device there is nothing to compare, so the match is missing and not false.
  EXPECT_EQ(state.eventContext(std::nullopt, 132).selectedMicrophoneMatch, std::nullopt);
}

TEST(AudioDeviceEventLogger, ClassifiesDevicesAndBuses) {
  EXPECT_EQ(AudioDeviceEventLogger::deviceMediaClass(std::nullopt), Media::unknown);
  EXPECT_EQ(AudioDeviceEventLogger::deviceMediaClass(microphone("m")), Media::audio);
  EXPECT_EQ(AudioDeviceEventLogger::deviceMediaClass(camera("c")), Media::video);
  // Both media flags are enough for muxed; the next line shows that the muxed flag is enough
  // alone.
  EXPECT_EQ(AudioDeviceEventLogger::deviceMediaClass(CaptureDevice{"x", true, true, false, ""}), Media::muxed);
  EXPECT_EQ(AudioDeviceEventLogger::deviceMediaClass(CaptureDevice{"x", false, false, true, ""}), Media::muxed);
  EXPECT_EQ(AudioDeviceEventLogger::deviceMediaClass(CaptureDevice{"x", false, false, false, ""}), Media::unknown);
  const std::pair<const char*, Transport> buses[] = {
      {"pci", Transport::builtIn},      {"usb", Transport::external},   {"bluetooth", Transport::external},
      {"network", Transport::continuity}, {"virtual", Transport::virtualDevice}, {"aggregate", Transport::aggregate},
      {"", Transport::unknown},         {"USB", Transport::unknown}};
  for (const auto& [bus, transport] : buses) EXPECT_EQ(AudioDeviceEventLogger::captureDeviceTransportKind(bus), transport) << bus;
  // These texts are what the log and the JSON form carry, so renaming one changes stored data.
  EXPECT_EQ(toString(Transport::builtIn), "built_in");
  EXPECT_EQ(toString(Transport::virtualDevice), "virtual");
}

// Follows one recording through the logger: register, three events, read back, unregister, then
// one more event outside it.
TEST(AudioDeviceEventLogger, RecordsEventsWithTheRecordingsContext) {
  LoggerFixture f;
  auto state = std::make_shared<AudioDeviceEventContextState>();
  state->beginRecording(std::string("usb-mic"), 100);
  state->recordMicrophoneCallback(110);
  const auto boundary = f.logger.eventCount();
  // The lambda shares ownership of the state, so the state lives at least as long as the
  // registered provider.
  const Uuid token = f.logger.registerEventContextProvider([state](double uptime, const auto& device) {
    return state->eventContext(device ? std::optional(device->uniqueID) : std::nullopt, uptime);
  });

  f.now = 112.34;
  f.center.post(Kind::disconnected, microphone("usb-mic"));
  f.now = 113;
  f.center.post(Kind::connected, camera("usb-cam"));  // a camera is never the selected microphone
  f.center.post(Kind::connected, std::nullopt);       // no device: counted all the same

  // The count covers the three posts since registration, including the one without a device.
  const auto [count, events] = f.logger.typedEventCounts(boundary, token);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].sequence, boundary + 1);
  EXPECT_EQ(events[0].kind, Kind::disconnected);
  EXPECT_EQ(events[0].mediaClass, Media::audio);
  EXPECT_EQ(events[0].transportClass, Transport::external);
  // 112.34 - 100 is 12.34, kept as 12.3. The microphone's age of 112.34 - 110 rounds to 2.3
  // likewise.
  EXPECT_EQ(events[0].recordingRelativeTimeSeconds, 12.3);
  EXPECT_EQ(events[0].microphoneCallbackAgeSeconds, 2.3);
  EXPECT_EQ(events[0].screenCallbackAgeSeconds, std::nullopt);
  EXPECT_EQ(events[0].selectedMicrophoneMatch, true);
  EXPECT_EQ(events[1].mediaClass, Media::video);
  // The provider answers false for the camera's id; the logger clears that because the device is
  // not an audio one.
  EXPECT_EQ(events[1].selectedMicrophoneMatch, std::nullopt);
  EXPECT_EQ(events[2].mediaClass, Media::unknown);
  EXPECT_EQ(events[2].transportClass, Transport::unknown);

  // After the recording: its count reads 0, but its kept events are still listed by token.
  EXPECT_TRUE(f.logger.unregisterEventContextProvider(token));
  EXPECT_FALSE(f.logger.unregisterEventContextProvider(token));
  // Unregistering erases the tally but leaves the token on the kept events, so the two results
  // differ on purpose.
  const auto [after, kept] = f.logger.typedEventCounts(boundary, token);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(kept.size(), 3u);
  // Without a provider nothing of a recording is known.
  f.center.post(Kind::connected, microphone("usb-mic"));
  const auto [all, allEvents] = f.logger.typedEventCounts(boundary);
  // Three events under the token and one without a provider: a query without a token spans them
  // all.
  EXPECT_EQ(all, 4);
  EXPECT_EQ(allEvents.back().recordingRelativeTimeSeconds, std::nullopt);
  EXPECT_EQ(allEvents.back().selectedMicrophoneMatch, std::nullopt);
}

TEST(AudioDeviceEventLogger, FallsBackToUptimesWhenTheContextHasNoRecordingTime) {
  LoggerFixture f;
  // This provider fills in uptimes but no ages, which leaves the logger to derive them from its
  // own clock.
  f.logger.registerEventContextProvider([](double, const auto&) {
    AudioDeviceEventLogger::EventContext context;
    context.recordingStartUptimeSec = 50;
    context.recordingRelativeTimeSec = -1;  // unusable
    context.lastScreenCallbackUptimeSec = 59.75;
    context.lastSystemAudioCallbackUptimeSec = 61;  // after the event
    return context;
  });
  f.now = 60;
  f.center.post(Kind::connected, microphone("m"));
  const auto events = f.logger.typedEventCounts(0).second;
  ASSERT_EQ(events.size(), 1u);
  // The unusable -1 is passed over and the start uptime used: 60 - 50.
  EXPECT_EQ(events[0].recordingRelativeTimeSeconds, 10.0);
  EXPECT_EQ(events[0].screenCallbackAgeSeconds, 0.3);  // 0.25 rounds away from zero
  // A callback at 61 lies after the event at 60, so the age is missing and not -1.
  EXPECT_EQ(events[0].systemAudioCallbackAgeSeconds, std::nullopt);
}

// Posts 10 events under one provider and 30 under the next, 40 in all, to tell the running counts
// from the limited list.
TEST(AudioDeviceEventLogger, KeepsTheNewest32EventsAndCountsPerProvider) {
  LoggerFixture f;
  const Uuid first = f.logger.registerEventContextProvider([](double, const auto&) { return AudioDeviceEventLogger::EventContext{}; });
  for (int i = 0; i < 10; ++i) f.center.post(Kind::connected, microphone("m"));
  // A new recording's provider replaces the first; the first's count is gone.
  const Uuid second = f.logger.registerEventContextProvider([](double, const auto&) { return AudioDeviceEventLogger::EventContext{}; });
  for (int i = 0; i < 30; ++i) f.center.post(Kind::disconnected, microphone("m"));
  EXPECT_FALSE(f.logger.unregisterEventContextProvider(first));

  const auto [count, events] = f.logger.typedEventCounts(5);
  // 40 events less the 5 before the boundary. The list is shorter because 1 to 8 have been
  // dropped, which leaves 9 to 40.
  EXPECT_EQ(count, 35);
  ASSERT_EQ(events.size(), 32u);
  EXPECT_EQ(events.front().sequence, 9);
  EXPECT_EQ(events.back().sequence, 40);
  // The new provider's tally starts at 0 and takes in just its own 30 events; it may exceed what a
  // full list still holds of them.
  EXPECT_EQ(f.logger.typedEventCounts(0, second).first, 30);
  EXPECT_EQ(f.logger.typedEventCounts(0, first).first, 0);
  EXPECT_EQ(f.logger.typedEventCounts(0, first).second.size(), 2u);  // events 9 and 10 are still kept
}

TEST(AudioDeviceEventLogger, ObservesOnlyAfterStartingAndStopsWhenDestroyed) {
  CaptureDeviceNotificationCenter center;
  {
    // With the default arguments this logger uses the host clock and does not start a watch on the
    // sound server.
    AudioDeviceEventLogger logger(center);
    center.post(Kind::connected, microphone("m"));
    EXPECT_EQ(logger.eventCount(), 0);
    logger.startObserving();
    logger.startObserving();  // once only
    center.post(Kind::connected, microphone("m"));
    // A second registration would deliver the same post twice and give 2.
    EXPECT_EQ(logger.eventCount(), 1);
  }
  // The logger is gone here; an observer left in the center would be called with a dangling
  // `this`.
  center.post(Kind::connected, microphone("m"));  // nobody listens, nothing breaks
}

TEST(AudioDeviceEventSummary, CodesToAndFromJsonByFieldName) {
  // Positional: sequence, kind, media, transport, recording time, microphone match, then the
  // callback ages of microphone, screen and system audio.
  AudioDeviceEventSummary summary{7, Kind::disconnected, Media::audio, Transport::builtIn, 12.3, false, 0.5, std::nullopt, 1.0};
  const Json json = summary;
  EXPECT_EQ(json.at("transportClass"), "built_in");
  // A false match must be written out, because leaving it out would read as unknown; a missing
  // age, as the screen's here, has no key at all.
  EXPECT_EQ(json.at("selectedMicrophoneMatch"), false);
  EXPECT_FALSE(json.contains("screenCallbackAgeSeconds"));
  EXPECT_EQ(AudioDeviceEventSummary::decode(json).value(), summary);
  // A kind a newer version writes reads as unknown; a kind that is not text fails, naming the key.
  Json unknown = json;
  unknown["kind"] = "replugged";
  EXPECT_EQ(AudioDeviceEventSummary::decode(unknown).value().kind, Kind::unknown);
  unknown["kind"] = 1;
  const auto wrong = AudioDeviceEventSummary::decode(unknown);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().codingPath, "kind");
}

// Runs the whole path from the sound server through watcher and center to the logger, with a null
// sink as the device that comes and goes.
TEST(AudioDeviceEventLogger, LogsAnAudioInputThatComesAndGoesOnTheSoundServer) {
  CaptureDeviceNotificationCenter center;
  AudioDeviceEventLogger logger(center, 32, {}, /*watchesAudioDevices=*/true);
  logger.startObserving();
  // Read after observing started, so inputs logged before this point are left out of the checks.
  const auto boundary = logger.eventCount();

  // A new output brings its monitor, an input no hardware backs.
  std::string module;
  {
    // On success `pactl` prints the new module's index, which is needed to unload it again; its
    // error output is discarded, so a failure shows as an empty `module`.
    FILE* pactl = popen("pactl load-module module-null-sink sink_name=qf_watch_test 2>/dev/null", "r");
    ASSERT_NE(pactl, nullptr);
    char line[64] = {};
    if (fgets(line, sizeof line, pactl)) module = line;
    pclose(pactl);
  }
  ASSERT_FALSE(module.empty()) << "pactl could not load a null sink";
  // Other tests may add and remove outputs on the same server meanwhile, so look for this
  // output's coming and then a going after it rather than for exactly two events.
  const auto isVirtualAudio = [](const AudioDeviceEventSummary& event, Kind kind) {
    return event.kind == kind && event.mediaClass == Media::audio && event.transportClass == Transport::virtualDevice;
  };
  // Polls up to 1000 times with pauses of 10 ms, about 10 seconds, and returns as soon as the
  // condition holds. Events come in their own time here, so a single check right after the command
  // could be too early.
  const auto waitFor = [&](const std::function<bool(const std::vector<AudioDeviceEventSummary>&)>& seen) {
    for (int i = 0; i < 1000; ++i) {
      if (seen(logger.typedEventCounts(boundary).second)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&](const auto& events) {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return isVirtualAudio(e, Kind::connected); });
  })) << "the new output's monitor was not logged";
  const auto before = logger.typedEventCounts(boundary).second.size();
  // The index still ends in the newline that `fgets` keeps, which merely ends the shell command. A
  // result of 0 means that the unload succeeded.
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  EXPECT_TRUE(waitFor([&](const auto& events) {
    return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                       [&](const auto& e) { return isVirtualAudio(e, Kind::disconnected); });
  })) << "the output's going was not logged";
}
