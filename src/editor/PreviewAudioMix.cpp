/*
 * Turns the audio switches, gains and track roles into one volume per track of the item, then
 * lowers the system track under speech. Gains become linear factors, share one headroom factor and
 * reach the tracks by role. Ducking comes last because its ramps start from the final system
 * volume.
 */
#include "editor/PreviewAudioMix.h"

#include "export/ExportAudioMixdown.h"

#include <algorithm>

namespace qf {

PreviewAudioMixPlan planPreviewAudioMix(const EditorAudioState& state, const std::vector<std::int32_t>& audioTrackIDs, double durationSeconds) {
  PreviewAudioMixPlan plan;
  plan.systemTrackID = state.trackID(AudioTrackRole::system);
  plan.microphoneTrackID = state.trackID(AudioTrackRole::microphone);
  plan.systemUnmapped = state.isSystemEnabled && !plan.systemTrackID;
  plan.microphoneUnmapped = state.isMicEnabled && !plan.microphoneTrackID;

  const double sysLin = state.isSystemEnabled ? linearGain(state.systemGainPercent) : 0;
  const double micLin = state.isMicEnabled ? linearGain(state.micGainPercent) : 0;
  // A source that is off enters as 0 and costs the other no headroom: 100 and 100 percent give a
  // scale of 0.5, 100 percent alone stays at 1.
  plan.safety = mixHeadroom(sysLin, micLin).scale;
  plan.systemLinear = sysLin * plan.safety;
  plan.microphoneLinear = micLin * plan.safety;

  auto present = [&](std::int32_t id) { return std::ranges::find(audioTrackIDs, id) != audioTrackIDs.end(); };
  for (const auto& [id, role] : state.roleByTrackID) {
    if (!present(id)) continue;
    AudioMixInputParameters parameters{.trackID = id};
    if (role == AudioTrackRole::system) parameters.volume = static_cast<float>(plan.systemLinear);
    if (role == AudioTrackRole::microphone) parameters.volume = static_cast<float>(plan.microphoneLinear);
    plan.mix.inputParameters.push_back(parameters);
  }
  for (std::int32_t id : audioTrackIDs)
    if (!state.roleByTrackID.contains(id)) plan.mix.inputParameters.push_back({.trackID = id, .volume = 1.0f});

  // An empty segment list passes here and counts as ducking with no ramps; a missing list means
  // there is no analysis result to use.
  if (!state.autoDuckEnabled || !state.previewDuckSegments || !plan.systemTrackID || !present(*plan.systemTrackID)) return plan;
  auto target = std::ranges::find_if(plan.mix.inputParameters, [&](const auto& p) { return p.trackID == *plan.systemTrackID; });
  if (target == plan.mix.inputParameters.end()) return plan;
  std::vector<SpeechSegment> segments;
  int ramps = 0;
  for (const auto& [start, end] : *state.previewDuckSegments) {
    segments.push_back({start, end});
    // Clipped to the item before counting: in 10 s, {-1, 0.5} leaves 0 to 0.5 and adds two ramps,
    // {12, 13} leaves nothing.
    const double s = start > 0 ? start : 0;
    const double e = end < durationSeconds ? end : durationSeconds;
    if (e > s) ramps += 2;
  }
  // The export's ramp builder: a dip that starts while the previous one is still releasing joins
  // it, so overlapping ramps never fight over the level.
  applyDuckingRamps(*target, segments, static_cast<float>(plan.systemLinear), durationSeconds);
  plan.duckSegmentCount = segments.size();
  plan.duckRampCount = ramps;
  return plan;
}

}  // namespace qf
