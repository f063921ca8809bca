// The export's audio mixdown on real recordings made here with tones in known tracks: levels are
// measured by decoding the mixed file, so gains, headroom, boost and ducking are checked as heard.
#include "export/ExportAudioMixdown.h"

#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Role = AudioTrackRole;

// Ids count up from 1 in list order, so the entry at index i has track id i + 1. The ducking
// target and parameter index checks below depend on that.
std::vector<MixdownTrackEntry> entries(std::initializer_list<Role> roles) {
  std::vector<MixdownTrackEntry> list;
  std::int32_t id = 1;
  for (Role role : roles) list.push_back({.compositionTrackID = id++, .role = role});
  return list;
}

// Each case lists gains and the levels worked out from them. Two sources at 100 % sum to 2, so
// both are scaled by 0.5 (-6.02 dB); at 50 % the sum is already 1 and the -3 dB rule decides,
// giving 0.5 * 0.708 = 0.354.
TEST(MixdownGains, HeadroomKeepsTheSumAtOrBelowUnityAndTwoSourcesLoseThreeDecibels) {
  struct Case {
    const char* name;
    std::vector<MixdownTrackEntry> entries;
    double system, mic;
    bool systemOn, micOn;
    std::optional<double> boost;
    double systemLevel, micLevel, safetyDb;
  };
  // A source counts only when its track exists, is enabled and has a gain above 0. With 6 dB of
  // boost the microphone counts as 1.995, the sum is 2.995 and the scale 0.334, so the levels are
  // 0.334 and 0.666. An unknown track takes no headroom: the microphone beside it keeps its 0.5 in
  // full.
  const Case cases[] = {
      {"both at 100", entries({Role::system, Role::microphone}), 100, 100, true, true, {}, 0.5, 0.5, -6.02},
      {"both at 50", entries({Role::system, Role::microphone}), 50, 50, true, true, {}, 0.354, 0.354, -3.00},
      {"system 150 alone", entries({Role::system, Role::microphone}), 150, 100, true, false, {}, 1.0, 0, -3.52},
      {"system 80 alone", entries({Role::system}), 80, 100, true, true, {}, 0.8, 0, 0.0},
      {"6 dB boost", entries({Role::system, Role::microphone}), 100, 100, true, true, 6.0, 0.334, 0.666, -9.53},
      {"no system track", entries({Role::unknown, Role::microphone}), 100, 50, true, true, {}, 0, 0.5, 0.0},
      {"both off", entries({Role::system, Role::microphone}), 100, 100, false, false, {}, 0, 0, 0.0},
      {"negative and NaN gains", entries({Role::system, Role::microphone}), -20, std::nan(""), true, true, {}, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    const auto gains = stageMixdownGains(c.entries, c.system, c.mic, c.systemOn, c.micOn, c.boost);
    EXPECT_NEAR(gains.systemLevel, c.systemLevel, 0.001) << c.name;
    EXPECT_NEAR(gains.microphoneLevel, c.micLevel, 0.001) << c.name;
    EXPECT_NEAR(gains.safetyDb, c.safetyDb, 0.01) << c.name;
    // The sum can land on 1.0 after a division and a multiplication, so the bound leaves room for
    // rounding.
    EXPECT_LE(gains.postSumEst, 1.0 + 1e-12) << c.name;
  }
  // The gains carry only levels, no track ids, so they can be staged from a shorter list than the
  // one being mixed.
  const auto mix = buildMixdownAudioMix(entries({Role::system, Role::unknown, Role::system, Role::microphone}),
                                        stageMixdownGains(entries({Role::system, Role::microphone}), 100, 100, true, true, {}));
  EXPECT_EQ(mix.duckingTargetTrackID, 3);  // the last system track
  // The input parameters are expected in entry order, which makes index 1 the unknown track.
  EXPECT_FLOAT_EQ(mix.mix.inputParameters[1].volume, 1.0f);  // unknown plays at unit gain
}

TEST(DuckingRamps, MergedSegmentsDipOnceAndNoRampOverlapsAnotherOrPassesTheEnd) {
  // The pause from 2.0 to 2.5 is under 0.6 s and is bridged; the one from 4.0 to 5.0 is longer, so
  // the last segment stays separate.
  const auto merged = mergeSpeechSegments({{1.0, 2.0}, {2.5, 4.0}, {5.0, 5.2}});
  EXPECT_EQ(merged, (std::vector<SpeechSegment>{{1.0, 4.0}, {5.0, 5.2}}));

  struct Case {
    const char* name;
    std::vector<SpeechSegment> segments;
    double mixSeconds;
    int ramps;
  };
  // A full dip counts two ramps, attack and release. Speech up to 61 s in a 60 s mix gets only its
  // attack, because its release would lie past the end. In the overlapping case the 0.8 s gap is
  // too long to merge, yet the level stays down across it, which leaves one attack and one
  // release.
  const Case cases[] = {
      {"two dips", merged, 60, 4},
      // The second attack would start while the first release (1.9 s to 2.7 s) still runs.
      {"overlapping release and attack", {{1.0, 1.2}, {2.0, 2.5}}, 60, 2},
      {"speech to the end", {{59.5, 61.0}}, 60, 1},
      {"starts before zero", {{-0.2, 0.5}}, 60, 2},
      {"starts after the end", {{60.5, 61.0}}, 60, 0},
  };
  for (const Case& c : cases) {
    AudioMixInputParameters target{.trackID = 1, .volume = 0.5f};
    EXPECT_EQ(applyDuckingRamps(target, mergeSpeechSegments(c.segments), 0.5f, c.mixSeconds), c.ramps) << c.name;
    // Checks the rules whatever the ramp count: inside the mix, in time order, and each starting
    // no earlier than the previous one ends.
    for (std::size_t i = 0; i < target.volumeRamps.size(); ++i) {
      const auto& ramp = target.volumeRamps[i];
      EXPECT_GE(ramp.timeRange.start.seconds(), 0) << c.name;
      EXPECT_LE(ramp.timeRange.end().seconds(), c.mixSeconds + 1e-9) << c.name;
      if (i > 0) {
        EXPECT_GE(ramp.timeRange.start, target.volumeRamps[i - 1].timeRange.end()) << c.name;
      }
      // The ducked level is 0.5 * 0.3548 = 0.177. A lower ramp end would mean the reduction had
      // been applied twice.
      EXPECT_GE(ramp.endVolume, 0.5f * 0.3548f - 1e-4) << c.name;
    }
  }
}

// Runs synthetic tones through the streaming envelope without any file, so the segment times
// depend only on the samples. Expected ends lie about 0.15 s after the tone because the envelope
// decays slowly; that decay also carries it over the 50 ms pause.
TEST(DuckingAnalysis, EnvelopeFindsSpeechJoinsPausesAndDropsClicks) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> loud;  // spans of a 300 Hz tone
    double amplitude;
    double seconds;
    std::vector<SpeechSegment> expected;  // to a window or two
    double boost;
    bool reduced;
  };
  // The boost follows the peak: 0.5 is -6 dBFS and keeps 6 dB, 0.8 is -1.9 dBFS and gets 3 dB,
  // 0.95 is -0.4 dBFS and gets none. Speech still open at the end is closed at the given duration,
  // 3.0, with no decay added.
  const Case cases[] = {
      {"silence", {}, 0.5, 3, {}, 6, false},
      // The envelope rises within a hop and falls below -30 dBFS some 0.15 s after the tone.
      {"one span", {{1.0, 2.0}}, 0.5, 3, {{1.00, 2.15}}, 6, false},
      {"short pause bridged", {{0.5, 1.0}, {1.05, 1.5}}, 0.5, 3, {{0.50, 1.65}}, 6, false},
      {"click of 20 ms dropped", {{1.0, 1.02}}, 0.5, 3, {}, 6, false},
      {"speech to the end", {{2.0, 3.0}}, 0.5, 3, {{2.00, 3.0}}, 6, false},
      {"peak between -3 and -1 dBFS", {{1.0, 2.0}}, 0.8, 3, {{1.00, 2.18}}, 3, true},
      {"peak above -1 dBFS", {{1.0, 2.0}}, 0.95, 3, {{1.00, 2.19}}, 0, true},
  };
  for (const Case& c : cases) {
    const double rate = 48000;
    // The samples start as zeros, so everything outside the loud spans is silence.
    std::vector<float> samples(static_cast<std::size_t>(c.seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      for (auto [from, to] : c.loud)
        if (t >= from && t < to) samples[i] = static_cast<float>(c.amplitude * std::sin(2 * M_PI * 300 * t));
    }
    // A fresh envelope for each case, since pending samples, envelope level, peak and open segment
    // all carry over from one append to the next. A window is 960 samples at this rate, so a block
    // of 777 never fills one by itself.
    DuckingEnvelope envelope(rate);
    // Blocks of odd sizes: the windows must not depend on how the audio arrives.
    for (std::size_t at = 0; at < samples.size(); at += 777)
      envelope.append(samples.data() + at, std::min<std::size_t>(777, samples.size() - at));
    const auto analysis = envelope.finish(c.seconds);
    // Fatal on purpose: the loop below indexes the found segments by the expected count.
    ASSERT_EQ(analysis.speechSegments.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The tolerance is two hops of 10 ms plus a little rounding.
      EXPECT_NEAR(analysis.speechSegments[i].start, c.expected[i].start, 0.021) << c.name;
      EXPECT_NEAR(analysis.speechSegments[i].end, c.expected[i].end, 0.021) << c.name;
    }
    EXPECT_EQ(analysis.micBoostDb, c.boost) << c.name;
    EXPECT_EQ(analysis.reducedDueToPeak, c.reduced) << c.name;
  }
}

TEST(NoiseQuickCheck, SlicesMediansAndLevels) {
  struct Case {
    double seconds;
    std::vector<double> starts;
    double length;
  };
  // The slices are centred at 10 % and 30 % of the track, and also at 50 % for the 250 s one: 60 s
  // gives centres 6 and 18, less half of the 2 s length, so 5 and 17. For 1.5 s the starts would
  // be negative and are held at 0, while the length stays 2 s, longer than the track.
  const Case cases[] = {{60, {5, 17}, 2}, {250, {23.75, 73.75, 123.75}, 2.5}, {1.5, {0, 0}, 2}, {0, {}, 0}};
  for (const Case& c : cases) {
    const auto plan = noiseSlicePlan(c.seconds);
    ASSERT_EQ(plan.starts.size(), c.starts.size()) << c.seconds;
    for (std::size_t i = 0; i < c.starts.size(); ++i) EXPECT_NEAR(plan.starts[i], c.starts[i], 1e-9) << c.seconds;
    if (!c.starts.empty()) {
      EXPECT_NEAR(plan.length, c.length, 1e-9);
    }
  }
  // The input need not be sorted, an even count averages the middle two, and an empty list has no
  // median.
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1}), 2.5);
  EXPECT_FALSE(median({}));
  // An empty list yields the -120 dB floor instead of no value. The percentile picks an existing
  // element: 0.85 of five values falls at index 3.4 and gives 4, where interpolation would give
  // 4.4.
  EXPECT_EQ(percentile({}, 0.5), -120);
  EXPECT_EQ(percentile({5, 1, 3, 2, 4}, 0.85), 4);
  // The two measures are judged together: a poor signal-to-noise ratio makes the level HIGH even
  // over a very quiet floor of -60 dB.
  EXPECT_EQ(noiseLevel(-42, 12), "MED");
  EXPECT_EQ(noiseLevel(-50, 12), "LOW");
  EXPECT_EQ(noiseLevel(-60, 5), "HIGH");
  EXPECT_EQ(noiseLevel(-40, 12), "MED");
}

// Recordings live in the fixture's own folder, but mixed files land in the private temporary
// folder, so each test removes the ones it receives.
class MixdownTest : public testing::Test {
protected:
  // Leaves the rest at the request's defaults: both sources enabled at 100 %, ducking off, no
  // sidecar.
  static MixdownRequest request(const fs::path& recording, double seconds) {
    return {.mainAsset = recording, .durationSeconds = seconds, .exportAttemptID = "attempt"};
  }
  // Decodes the whole file on every call; a test that takes many readings decodes once and
  // measures the samples itself.
  static double toneLevel(const fs::path& file, double frequency, double at) {
    return test::toneAmplitude(test::decodeMonoAudio(file), 48000, frequency, at);
  }
  test::TempDir dir_;
};

// The microphone track is silent but still claims headroom, because the rule goes by roles and
// gains, not by content. That is why 100/100 halves the system tone.
TEST_F(MixdownTest, LevelsOfTheSystemToneFollowTheGainsWithHeadroom) {
  const auto recording = test::makeToneRecording(dir_.path() / "levels.mov",
                                                 {.seconds = 2, .system = "0.5*sin(2*PI*1000*t)", .microphone = "0"});
  // Levels are compared with the recording decoded the same way, so only the gain applied by the
  // mixdown remains in the ratio.
  const double reference = toneLevel(recording, 1000, 1.0);
  ASSERT_GT(reference, 0.3);
  struct Case {
    double system, mic;
    bool micOn;
    double ratio;
  };
  const Case cases[] = {{100, 100, true, 0.5}, {50, 50, true, 0.354}, {150, 100, false, 1.0}, {80, 100, false, 0.8}};
  for (const Case& c : cases) {
    auto mixRequest = request(recording, 2);
    mixRequest.systemGainPercent = c.system;
    mixRequest.micGainPercent = c.mic;
    mixRequest.micEnabled = c.micOn;
    auto mixed = exportMixedAudioToTempFile(mixRequest);
    ASSERT_TRUE(mixed) << mixed.error().localizedDescription;
    EXPECT_TRUE(mixed->url.filename().string().starts_with("mixed-"));
    // The prepared roles include the microphone even in the cases where it is switched off.
    EXPECT_EQ(mixed->preparedRoles, (AudioRoleSet{Role::system, Role::microphone}));
    const double measured = toneLevel(mixed->url, 1000, 1.0) / reference;
    EXPECT_NEAR(test::decibels(measured), test::decibels(c.ratio), 0.3) << c.system << " " << c.mic;
    fs::remove(mixed->url);
  }
}

TEST_F(MixdownTest, SystemAudioDipsNineDecibelsUnderSpeechAndNotUnderABurst) {
  // The microphone speaks from 1 to 3 s and bursts for 50 ms at 6 s. Its amplitude of 0.316 is
  // about -10 dBFS, low enough for the full 6 dB boost.
  const auto recording = test::makeToneRecording(
      dir_.path() / "duck.mov", {.seconds = 8, .system = "0.5*sin(2*PI*1000*t)",
                                 .microphone = "0.316*sin(2*PI*300*t)*(between(t\\,1\\,3)+between(t\\,6\\,6.05))"});
  // Must exist before the mixdown runs, or the boost line checked at the end would not be
  // captured.
  test::LogCapture log;
  auto mixRequest = request(recording, 8);
  mixRequest.autoDuckEnabled = true;
  auto mixed = exportMixedAudioToTempFile(mixRequest);
  ASSERT_TRUE(mixed) << mixed.error().localizedDescription;
  const auto samples = test::decodeMonoAudio(mixed->url);
  // The short 0.02 s measuring window keeps readings on the ramps sharp; a longer one would smear
  // the crossing times.
  auto level = [&](double at) { return test::decibels(test::toneAmplitude(samples, 48000, 1000, at, 0.02)); };
  const double normal = level(0.5);
  EXPECT_NEAR(level(2.0) - normal, -9.0, 0.6);
  EXPECT_NEAR(level(1.45) - normal, -9.0, 0.6);  // the attack is over after 0.3 s
  EXPECT_NEAR(level(3.05) - normal, -9.0, 0.6);  // still down until the envelope falls (~3.13 s)
  EXPECT_NEAR(level(4.1) - normal, 0.0, 0.5);    // released over 0.8 s
  EXPECT_NEAR(level(6.1) - normal, 0.0, 0.5);    // a 50 ms burst is no speech
  // Halfway through each ramp the gain is halfway between the two levels (linear ramps).
  const double halfway = test::decibels((1 + kDuckedLevelFactor) / 2);
  // Steps through the span in 2 ms steps and returns the first time past the halfway level, (1 +
  // 0.355) / 2 or about -3.4 dB. The -1 for no crossing lies far outside the tolerances, so the
  // check fails.
  auto crossing = [&](double from, double to, bool falling) {
    for (double t = from; t < to; t += 0.002)
      if (falling ? level(t) - normal < halfway : level(t) - normal > halfway) return t;
    return -1.0;
  };
  // The attack starts with the speech at 1.0 s and is halfway after 0.15 s. The release starts at
  // about 3.13 s, when the envelope has fallen, and is halfway 0.4 s later.
  EXPECT_NEAR(crossing(0.8, 1.6, true), 1.0 + 0.15, 0.06);
  EXPECT_NEAR(crossing(3.0, 4.2, false), 3.13 + 0.4, 0.07);
  EXPECT_EQ(log.linesWithTag("[DUCK] MicBoost applied=6.0dB").size(), 1u);
  fs::remove(mixed->url);
}

TEST_F(MixdownTest, AMutedMicrophoneDucksNothing) {
  const auto recording = test::makeToneRecording(
      dir_.path() / "muted.mov", {.seconds = 4, .system = "0.5*sin(2*PI*1000*t)", .microphone = "0.316*sin(2*PI*300*t)*between(t\\,1\\,3)"});
  // Switching the microphone off and setting its gain to 0 must act alike: no dip at 2.0 s against
  // 0.5 s, before the speech, and no voice in the mix.
  for (auto [micOn, micGain] : {std::pair{false, 100.0}, std::pair{true, 0.0}}) {
    auto mixRequest = request(recording, 4);
    mixRequest.autoDuckEnabled = true;
    mixRequest.micEnabled = micOn;
    mixRequest.micGainPercent = micGain;
    auto mixed = exportMixedAudioToTempFile(mixRequest);
    ASSERT_TRUE(mixed);
    EXPECT_NEAR(test::decibels(toneLevel(mixed->url, 1000, 2.0) / toneLevel(mixed->url, 1000, 0.5)), 0.0, 0.3);
    EXPECT_LT(toneLevel(mixed->url, 300, 2.0), 0.01);
    fs::remove(mixed->url);
  }
}

// The same voice is in both files, so mixing it twice would raise the tone by up to 6 dB, far
// beyond the 0.3 dB allowed.
TEST_F(MixdownTest, AMicrophoneInTheMovieAndInTheSidecarIsMixedOnce) {
  const std::string voice = "0.3*sin(2*PI*300*t)";
  const auto recording = test::makeToneRecording(dir_.path() / "both.mov", {.seconds = 2, .system = "0", .microphone = voice});
  const auto sidecar = test::makeToneRecording(dir_.path() / "mic.m4a", {.seconds = 2, .microphone = voice, .video = false});
  auto alone = exportMixedAudioToTempFile(request(recording, 2));
  auto withSidecar = request(recording, 2);
  withSidecar.microphoneFallbackURL = sidecar;
  auto both = exportMixedAudioToTempFile(withSidecar);
  ASSERT_TRUE(alone && both);
  EXPECT_NEAR(test::decibels(toneLevel(both->url, 300, 1.0) / toneLevel(alone->url, 300, 1.0)), 0.0, 0.3);
  fs::remove(alone->url);
  fs::remove(both->url);

  // Without a microphone in the movie the sidecar is the microphone.
  const auto systemOnly = test::makeToneRecording(dir_.path() / "system.mov", {.seconds = 2, .system = "0"});
  auto sidecarRequest = request(systemOnly, 2);
  sidecarRequest.microphoneFallbackURL = sidecar;
  auto fromSidecar = exportMixedAudioToTempFile(sidecarRequest);
  ASSERT_TRUE(fromSidecar);
  EXPECT_EQ(fromSidecar->preparedRoles, (AudioRoleSet{Role::system, Role::microphone}));
  EXPECT_GT(toneLevel(fromSidecar->url, 300, 1.0), 0.05);
  fs::remove(fromSidecar->url);
}

TEST_F(MixdownTest, AFailedOrCancelledMixdownLeavesNoFile) {
  // Lists the folder each time it is called, at the start and again at the end. Comparing two
  // listings lets files that were there already stay without failing the test.
  const auto before = [&] {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Folders::privateTemporary())) files.insert(entry.path());
    return files;
  };
  const auto recording = test::makeToneRecording(dir_.path() / "cancel.mov", {.seconds = 2, .system = "0.5*sin(2*PI*1000*t)"});
  const auto existing = before();
  auto cancelled = request(recording, 2);
  // Cancels the first time it is asked.
  cancelled.isCancelled = [] { return true; };
  EXPECT_FALSE(exportMixedAudioToTempFile(cancelled));
  EXPECT_FALSE(exportMixedAudioToTempFile(request(dir_.path() / "missing.mov", 2)));
  EXPECT_EQ(before(), existing);
}

TEST_F(MixdownTest, SegmentedAudioFadesAtTheCutSoItNeverClicks) {
  const auto recording = test::makeToneRecording(dir_.path() / "tone.m4a", {.seconds = 3, .microphone = "0.5*sin(2*PI*1000*t)", .video = false});
  // The second piece starts 1/600 s past a whole millisecond: the tone's phase jumps by 240° at
  // the cut, which without a fade is a step of ~0.87 in one sample.
  std::vector<VideoSegment> segments{*VideoSegment::make(Uuid::random(), 0, 1.0, true, 1),
                                     *VideoSegment::make(Uuid::random(), 1.5 + 1.0 / 600, 2.5, true, 1)};
  auto cut = exportSegmentedAudio(recording, segments, 256'000);
  ASSERT_TRUE(cut) << cut.error().localizedDescription;
  const auto samples = test::decodeMonoAudio(*cut);
  // Measured well inside the first piece, this is the tone's own largest step, about 0.065 for an
  // amplitude of 0.5 at 48 kHz.
  const double steadyJump = test::largestSampleStep(samples, 48000, 0.3, 0.7);
  // The first piece plays 1 s at normal speed, so the cut falls at 1.0 s and this span covers both
  // 10 ms fades.
  const double cutJump = test::largestSampleStep(samples, 48000, 0.97, 1.03);
  // Guards the next check: in a silent file both steps would be near 0 and the comparison would
  // prove nothing.
  EXPECT_GT(steadyJump, 0.03);
  EXPECT_LE(cutJump, steadyJump * 1.25);
  fs::remove(*cut);
}

}  // namespace
}  // namespace qf
