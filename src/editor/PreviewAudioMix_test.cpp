/*
 * Checks the planned mix in numbers: volumes under shared headroom, tracks without a usable role,
 * ducking levels sampled over time, and the conditions that leave ducking out. Cases start from a
 * two-track state, system on ID 2 and microphone on ID 3, and pass the item's track IDs with a
 * length of 10 s. No player or media file is involved.
 */
#include "editor/PreviewAudioMix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using Role = AudioTrackRole;

EditorAudioState twoTracks(double systemPercent, bool systemOn, double micPercent, bool micOn) {
  EditorAudioState state;
  state.systemGainPercent = systemPercent;
  state.isSystemEnabled = systemOn;
  state.micGainPercent = micPercent;
  state.isMicEnabled = micOn;
  state.roleByTrackID = {{2, Role::system}, {3, Role::microphone}};
  return state;
}

// A missing track is reported as a failure and gives NaN, which fails the comparison that follows
// too, instead of dereferencing null.
float volumeOf(const PreviewAudioMixPlan& plan, std::int32_t id) {
  const auto* parameters = plan.mix.parameters(id);
  EXPECT_TRUE(parameters) << "track " << id;
  return parameters ? parameters->volume : NAN;
}

TEST(PreviewAudioMixTest, GainsShareTheHeadroomOfBothSources) {
  struct Case {
    const char* name;
    double systemPercent;
    bool systemOn;
    double micPercent;
    bool micOn;
    double system, mic, safety;
  };
  // Headroom depends on both sources: 60 and 30 percent sum to only 0.9 yet are scaled by 0.708,
  // while a negative system gain counts as silence and leaves 80 percent unscaled.
  const Case cases[] = {
      {"both at 100", 100, true, 100, true, 0.5, 0.5, 0.5},
      {"system only", 100, true, 100, false, 1.0, 0.0, 1.0},
      {"system at 150", 150, true, 100, false, 1.0, 0.0, 1.0 / 1.5},
      {"60 and 30", 60, true, 30, true, 0.6 * 0.7079457843841379, 0.3 * 0.7079457843841379, 0.7079457843841379},
      {"negative counts as 0", -50, true, 80, true, 0.0, 0.8, 1.0},
  };
  for (const Case& c : cases) {
    const auto plan = planPreviewAudioMix(twoTracks(c.systemPercent, c.systemOn, c.micPercent, c.micOn), {2, 3}, 10);
    EXPECT_NEAR(volumeOf(plan, 2), c.system, 1e-3) << c.name;
    EXPECT_NEAR(volumeOf(plan, 3), c.mic, 1e-3) << c.name;
    EXPECT_NEAR(plan.safety, c.safety, 1e-3) << c.name;
    EXPECT_LE(plan.systemLinear + plan.microphoneLinear, 1.0 + 1e-9) << c.name;
  }
}

TEST(PreviewAudioMixTest, UnknownAndUnmappedTracksPlayAtFullVolume) {
  // ID 9 is mapped but not in the item, ID 4 is in the item but not mapped, so both kinds of
  // mismatch are covered.
  EditorAudioState state = twoTracks(100, false, 100, false);
  state.roleByTrackID = {{2, Role::unknown}, {3, Role::microphone}, {9, Role::system}};
  const auto plan = planPreviewAudioMix(state, {2, 3, 4}, 10);
  EXPECT_EQ(volumeOf(plan, 2), 1.0f) << "unknown role keeps full volume whatever the switches";
  EXPECT_EQ(volumeOf(plan, 3), 0.0f);
  EXPECT_EQ(volumeOf(plan, 4), 1.0f) << "a track missing from the map";
  EXPECT_EQ(plan.mix.parameters(9), nullptr) << "a mapped ID the item lacks gets no parameters";
  EXPECT_EQ(plan.mix.inputParameters.size(), 3u);
}

TEST(PreviewAudioMixTest, DuckingRampsFollowTheSpeechSegments) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> segments;
    int ramps;
    // (time, expected system volume as a fraction of the normal one)
    std::vector<std::pair<double, double>> levels;
  };
  // 9 dB down as a factor: 10^(-9/20).
  const double ducked = 0.35481340;
  // For speech from 2.0 to 2.4 the fall ends at 2.3, the hold lasts to 2.9 and the rise to 3.7, so
  // 2.15 and 3.3 are the midpoints. Speech from 5 to 9 outlasts the hold, so its rise starts at 9
  // and ends at 9.8.
  const Case cases[] = {
      {"short segment holds 0.9 s", {{2.0, 2.4}}, 2, {{1.9, 1.0}, {2.15, (1 + ducked) / 2}, {2.5, ducked}, {2.85, ducked}, {3.3, (1 + ducked) / 2}, {3.8, 1.0}}},
      {"long segment releases at its end", {{5.0, 9.0}}, 2, {{4.9, 1.0}, {7.0, ducked}, {8.95, ducked}, {9.9, 1.0}}},
      {"before zero starts at zero", {{-1.0, 0.5}}, 2, {{0.0, 1.0}, {0.5, ducked}, {1.8, 1.0}}},
      {"past the end adds nothing", {{12.0, 13.0}}, 0, {{9.9, 1.0}}},
      {"none found", {}, 0, {{5.0, 1.0}}},
  };
  for (const Case& c : cases) {
    // System alone at 100 percent has a normal volume of 1, so the sampled volumes equal the
    // listed fractions.
    EditorAudioState state = twoTracks(100, true, 0, false);
    state.autoDuckEnabled = true;
    state.previewDuckSegments = c.segments;
    const auto plan = planPreviewAudioMix(state, {2, 3}, 10);
    ASSERT_TRUE(plan.duckSegmentCount) << c.name;
    EXPECT_EQ(*plan.duckSegmentCount, c.segments.size()) << c.name;
    EXPECT_EQ(plan.duckRampCount, c.ramps) << c.name;
    const auto* system = plan.mix.parameters(2);
    ASSERT_TRUE(system);
    for (const auto& [time, level] : c.levels)
      EXPECT_NEAR(system->volumeAt(MediaTime::fromSeconds(time, 48000)), level, 0.02) << c.name << " at " << time;
  }
}

TEST(PreviewAudioMixTest, DuckingWaitsForItsInputs) {
  EditorAudioState notAnalysed = twoTracks(100, true, 100, true);
  notAnalysed.autoDuckEnabled = true;
  // Each state is copied from the one before and adjusted so that one input is lacking: the
  // segments, then the switch, then a system track.
  EditorAudioState off = notAnalysed;
  off.autoDuckEnabled = false;
  off.previewDuckSegments = std::vector<std::pair<double, double>>{{1, 2}};
  EditorAudioState noSystem = off;
  noSystem.autoDuckEnabled = true;
  noSystem.roleByTrackID = {{3, Role::microphone}};
  for (const auto* state : {&notAnalysed, &off, &noSystem}) {
    const auto plan = planPreviewAudioMix(*state, {2, 3}, 10);
    EXPECT_FALSE(plan.duckSegmentCount);
    for (const auto& parameters : plan.mix.inputParameters) EXPECT_TRUE(parameters.volumeRamps.empty());
  }
}

}  // namespace
}  // namespace qf
