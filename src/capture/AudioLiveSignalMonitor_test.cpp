/*
 * Checks the monitor by feeding it made-up buffers at chosen recording times and reading its
 * snapshot, verdict and telemetry. feed spaces the buffers 0.1 s apart, so a bucket that begins at
 * 0 closes on the buffer at 5.0 s; the odd end times such as 10.05 are there to include that
 * closing buffer. Most expected counts follow from this arithmetic. The last test instead measures
 * a tone played on the default sink, so it needs working audio devices and takes several seconds.
 */
#include "capture/AudioLiveSignalMonitor.h"

#include "capture/testing/AudioTestBuffers.h"
#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/TestTone.h"
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace qf;
using namespace qf::test;

namespace {

constexpr double kStep = 0.1;  // seconds of audio per buffer

// Feeds [from, to) seconds of buffers made by `make(t)`, each at its own recording time.
template <class Make>
void feed(AudioLiveSignalMonitor& monitor, double from, double to, Make make) {
  // Whole steps, so 5.0 s is 5.0 and not 4.999…
  for (long i = std::lround(from / kStep); i * kStep < to - 1e-9; ++i) monitor.ingest(make(i * kStep), i * kStep, 1000 + i * kStep);
}
// At 48 kHz, 4800 frames last 0.1 s, which matches kStep, so the audio has no holes or overlaps.
AudioBuffer zeros(double t) { return constantBuffer(floatFormat(), 4800, t, 0.0f); }
// A sine's RMS is its amplitude divided by √2: 0.1414 gives 0.1, which is −20 dBFS.
AudioBuffer tone20(double t) { return toneBuffer(floatFormat(), 4800, t, 0.1414f); }  // RMS −20 dBFS

double number(const TelemetryProperties& p, const std::string& key) { return p.at(key).number().value(); }

}  // namespace

TEST(AudioLiveSignalMonitor, AStreamOfZerosNeverHadSignalAndIsDigitalZeroThroughout) {
  AudioLiveSignalMonitor monitor("mic");
  feed(monitor, 0, 10.05, zeros);
  EXPECT_FALSE(monitor.isDigitalZeroThroughout());  // two buckets and 10 s are not yet enough
  // Continues where the first call stopped, at 10.0 s. Buckets now close at 15 and 20 s, and the
  // buffer at 20.1 s lies in an open one that the verdict also checks.
  feed(monitor, 10.1, 20.15, zeros);
  EXPECT_TRUE(monitor.isDigitalZeroThroughout());

  const auto snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.totalBucketCount, 4);
  EXPECT_EQ(snapshot.silentBucketCount, 4);
  EXPECT_DOUBLE_EQ(snapshot.maxSilentStreakSeconds, 20.0);
  EXPECT_FALSE(snapshot.sawSignalDropout);  // no signal came first
  EXPECT_FALSE(snapshot.firstDropoutAtRecordingSeconds);
  const auto p = monitor.telemetryProperties("mic_live_");
  EXPECT_EQ(p.size(), 13u);
  EXPECT_EQ(*p.at("mic_live_never_had_signal").boolean(), true);
  EXPECT_EQ(*p.at("mic_live_digital_zero_buckets").integer(), 4);
  // Telemetry keeps the −1 that the snapshot turns into an empty optional.
  EXPECT_DOUBLE_EQ(number(p, "mic_live_first_dropout_at_seconds"), -1.0);
  EXPECT_EQ(*p.at("mic_live_decode_coverage_status").string(), "complete");

  // One small sample anywhere ends the verdict.
  AudioLiveSignalMonitor touched("mic");
  // Only the buffer at 12.0 s is touched. Its bucket of 50 buffers has an RMS near −77 dBFS and
  // stays silent, so the verdict falls on the bucket's peak of 0.001 and not on a detected signal.
  feed(touched, 0, 20.15, [](double t) { return constantBuffer(floatFormat(), 4800, t, t > 11.95 && t < 12.05 ? 0.001f : 0.0f); });
  EXPECT_FALSE(touched.isDigitalZeroThroughout());
}

TEST(AudioLiveSignalMonitor, SignalThenFifteenSilentSecondsIsADropout) {
  AudioLiveSignalMonitor monitor("system");
  feed(monitor, 0, 10, tone20);
  // The quiet buffer at 10.0 s still closes the second tone bucket, which therefore counts as
  // signal. Silent buckets then close at 15, 20 and 25 s; the third brings the streak to 15 s and
  // places the dropout at 25 − 15 = 10 s.
  feed(monitor, 10, 25.05, [](double t) { return constantBuffer(floatFormat(), 4800, t, 0.00001f); });  // −100 dBFS
  const auto snapshot = monitor.snapshot();
  EXPECT_TRUE(snapshot.sawSignalDropout);
  ASSERT_TRUE(snapshot.firstDropoutAtRecordingSeconds);
  EXPECT_NEAR(*snapshot.firstDropoutAtRecordingSeconds, 10.0, 0.2);
  EXPECT_DOUBLE_EQ(snapshot.maxSilentStreakSeconds, 15.0);
  EXPECT_EQ(snapshot.silentBucketCount, 3);
  const auto p = monitor.telemetryProperties("system_live_");
  EXPECT_EQ(*p.at("system_live_never_had_signal").boolean(), false);
  EXPECT_EQ(*p.at("system_live_saw_signal_dropout").boolean(), true);
  EXPECT_EQ(*p.at("system_live_digital_zero_buckets").integer(), 0);  // quiet, not zero
  EXPECT_FALSE(monitor.isDigitalZeroThroughout());
}

TEST(AudioLiveSignalMonitor, LevelsOfKnownSignals) {
  struct Case {
    const char* name;
    AudioBuffer (*make)(double);
    bool silent;
  };
  const Case cases[] = {
      {"±0.5 square, −6 dBFS", [](double t) {
         auto b = constantBuffer(floatFormat(48000, 1), 4800, t, 0.5f);
         auto* s = reinterpret_cast<float*>(b.mutablePlaneData(0));
         // Flipping every other sample makes the mean 0 but leaves the mean square at 0.25, so a
         // level taken from a plain average would fail here.
         for (int i = 1; i < 4800; i += 2) s[i] = -0.5f;
         return b;
       }, false},
      {"noise floor at −75 dBFS", [](double t) { return constantBuffer(floatFormat(), 4800, t, 0.000178f); }, true},
      {"int16 16384 is 0.5", [](double t) {
         AudioFormat format{.sampleRate = 48000, .channelCount = 2, .sampleFormat = AudioSampleFormat::int16};
         auto b = AudioBuffer::create(format, 4800, MediaTime::fromSeconds(t));
         auto* s = reinterpret_cast<std::int16_t*>(b.mutablePlaneData(0));
         // 9600 is 4800 frames times 2 interleaved channels, all in plane 0.
         for (int i = 0; i < 9600; ++i) s[i] = 16384;
         return b;
       }, false},
      {"planar tone", [](double t) { return toneBuffer(floatFormat(48000, 2, false), 4800, t, 0.1414f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioLiveSignalMonitor monitor("mic");
    // The buffer at 5.0 s closes the one bucket expected below.
    feed(monitor, 0, 5.05, c.make);
    const auto snapshot = monitor.snapshot();
    EXPECT_EQ(snapshot.totalBucketCount, 1);
    EXPECT_EQ(snapshot.silentBucketCount, c.silent ? 1 : 0);
    EXPECT_EQ(snapshot.undecodableBufferCount, 0);
  }
}

TEST(AudioLiveSignalMonitor, KeepsTheRecordingsPeakAcrossBucketsUntilReset) {
  AudioLiveSignalMonitor monitor("mic");
  EXPECT_EQ(monitor.recordingPeakMagnitude(), 0);
  // The 0.8 lies in the first second only; the bucket peak is cleared when the bucket closes at
  // 5.0 s, but the recording's peak has to survive that.
  feed(monitor, 0, 5.05, [](double t) { return constantBuffer(floatFormat(), 4800, t, t < 1 ? 0.8f : 0.1f); });
  feed(monitor, 5.1, 10.1, zeros);  // a later, quieter bucket does not lower it
  EXPECT_NEAR(monitor.recordingPeakMagnitude(), 0.8, 1e-6);
  monitor.reset();
  EXPECT_EQ(monitor.recordingPeakMagnitude(), 0);
}

TEST(AudioLiveSignalMonitor, BucketsFollowTheUptimeWhenNoRecordingTimeIsGiven) {
  AudioLiveSignalMonitor monitor("mic");
  monitor.setRecordingStartUptimeSeconds(500.0);
  // Uptime 503…507.9 with a negative or absent recording time: 3 to 7.9 s into the recording.
  for (int i = 0; i < 50; ++i) {
    const double u = 503 + i * kStep;
    // The first 20 buffers carry −1 and the rest no time; both must fall back to u − 500. Were −1
    // accepted, the bucket would begin there and close too early.
    monitor.ingest(tone20(u), u < 505 ? std::optional(-1.0) : std::nullopt, u);
  }
  // The last buffer so far is at 7.9 s, only 4.9 s into the bucket.
  EXPECT_EQ(monitor.snapshot().totalBucketCount, 0);  // the first bucket began at 3 s
  // 508 − 500 = 8 s, exactly 5 s after the bucket began.
  monitor.ingest(tone20(508), std::nullopt, 508.0);
  EXPECT_EQ(monitor.snapshot().totalBucketCount, 1);

  // Without a start set, the first buffer's uptime is the base.
  AudioLiveSignalMonitor unset("mic");
  // Infinity is dropped, so the base stays unset and the first ingest sets it to 42; the buffer at
  // 47 then closes the bucket.
  unset.setRecordingStartUptimeSeconds(std::numeric_limits<double>::infinity());
  for (int i = 0; i <= 50; ++i) unset.ingest(tone20(0), std::nullopt, 42 + i * kStep);
  EXPECT_EQ(unset.snapshot().totalBucketCount, 1);
}

TEST(AudioLiveSignalMonitor, CountsFormatChangesAndUnreadableBuffers) {
  AudioLiveSignalMonitor monitor("system");
  EXPECT_EQ(*monitor.telemetryProperties("").at("decode_coverage_status").string(), "no_buffers_received");
  monitor.ingest(toneBuffer(floatFormat(48000, 2), 480, 0), 0.0, 1.0);
  monitor.ingest(toneBuffer(floatFormat(44100, 1), 441, 0.01), 0.01, 1.01);
  // Returning to the first format counts as a second change, because each buffer is compared with
  // the one before it.
  monitor.ingest(toneBuffer(floatFormat(48000, 2), 480, 0.02), 0.02, 1.02);
  monitor.ingest(toneBuffer(floatFormat(48000, 2, false), 480, 0.03), 0.03, 1.03);  // layout alone is no change
  EXPECT_EQ(monitor.snapshot().formatChangeCount, 2);
  // Two ways to be undecodable: an invalid buffer here, and a valid one without frames below. Both
  // still count as received, giving 4 + 2 = 6.
  monitor.ingest(AudioBuffer(), 0.04, 1.04);
  monitor.ingest(AudioBuffer::create(floatFormat(), 0, MediaTime::zero()), 0.05, 1.05);
  const auto snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.receivedBufferCount, 6);
  EXPECT_EQ(snapshot.decodedBufferCount, 4);
  EXPECT_EQ(snapshot.undecodableBufferCount, 2);
  EXPECT_EQ(*monitor.telemetryProperties("").at("decode_coverage_status").string(), "partial");

  AudioLiveSignalMonitor unreadable("mic");
  unreadable.ingest(AudioBuffer(), 0.0, 1.0);
  EXPECT_EQ(*unreadable.telemetryProperties("").at("decode_coverage_status").string(), "zero_decoded");
  EXPECT_EQ(*unreadable.telemetryProperties("").at("decode_buffer_allocations").integer(), 0);

  // The label is the one thing that outlives a reset.
  monitor.reset();
  EXPECT_EQ(monitor.snapshot(), AudioLiveSignalMonitor::Snapshot{});
  EXPECT_EQ(monitor.label(), "system");
}

TEST(AudioLiveSignalMonitor, MeasuresALiveToneFromTheSinkMonitor) {
  test::TonePlayer tone(523.0, 0.1f);  // RMS −23 dBFS
  ASSERT_TRUE(tone.playing());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the sink settles before recording

  AudioLiveSignalMonitor monitor("system");
  // The monitor has no lock of its own, and the capture callback and this test both use it, so
  // each access while the stream runs holds this mutex. It also guards firstTime.
  std::mutex mutex;
  std::optional<double> firstTime;
  auto source = AudioDevices::defaultSinkMonitorID();
  ASSERT_TRUE(source);
  auto stream = AudioCaptureStream::start({.sourceID = *source, .sampleRate = 48000.0, .channelCount = 2},
                                          [&](AudioBuffer buffer) {
                                            std::lock_guard lock(mutex);
                                            const double t = buffer.presentationTime().seconds();
                                            // The first buffer's presentation time becomes 0, so
                                            // recording time does not depend on the stream's clock
                                            // origin.
                                            if (!firstTime) firstTime = t;
                                            monitor.ingest(buffer, t - *firstTime, hostTimeSeconds());
                                          });
  ASSERT_TRUE(stream) << stream.error().message();
  // Polls for at most 400 × 20 ms = 8 s, which leaves room for the 5 s bucket and a slow start.
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (monitor.snapshot().totalBucketCount >= 1) break;
  }
  (*stream)->stop();
  std::lock_guard lock(mutex);
  const auto snapshot = monitor.snapshot();
  EXPECT_EQ(snapshot.totalBucketCount, 1);
  EXPECT_EQ(snapshot.silentBucketCount, 0);
  EXPECT_EQ(snapshot.undecodableBufferCount, 0);
  // More than 100 buffers in about 5 s means they average under 50 ms each.
  EXPECT_GT(snapshot.decodedBufferCount, 100);
  EXPECT_FALSE(monitor.isDigitalZeroThroughout());
}
