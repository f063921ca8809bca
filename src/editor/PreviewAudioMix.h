#pragma once
// The preview player's audio mix from the inspector's audio state: one volume per track by its
// role, the headroom the export uses when both sources play, and system audio ducked under the
// speech the preview analysis found (attack 0.3 s, hold 0.6 s, release 0.8 s, −9 dB).
//
//   auto plan = planPreviewAudioMix(state, item.audioTrackIDs(), built.durationSeconds);
//   sound.setAudioMix(plan.mix);
//
// Pure: the session logs the plan and hands the mix to the players.
#include "platform/media/MediaComposition.h"
#include "project/EditorAudioState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct PreviewAudioMixPlan {
  AudioMix mix;
  double systemLinear = 0;      // final system volume
  double microphoneLinear = 0;  // final microphone volume
  double safety = 1;            // the factor both gains were scaled by
  std::optional<std::int32_t> systemTrackID;
  std::optional<std::int32_t> microphoneTrackID;
  bool systemUnmapped = false;      // switched on but no track carries it
  bool microphoneUnmapped = false;  // likewise
  // Set when the ducking ramps were built: segments listed, and attack and release ramps counted.
  std::optional<std::size_t> duckSegmentCount;
  int duckRampCount = 0;
};


// `audioTrackIDs`: the item's audio tracks in its order; `durationSeconds`: the item's length.
PreviewAudioMixPlan planPreviewAudioMix(const EditorAudioState& state, const std::vector<std::int32_t>& audioTrackIDs, double durationSeconds);

}  // namespace qf
