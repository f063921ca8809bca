/*
 * Works out which audio tracks the preview plays, which file and index each is read from, and
 * which role each has. The result for the screen file alone is built first; it serves as the
 * answer without a microphone sidecar and as the fallback when joining one fails. Joining works on
 * a copy, numbers the tracks anew and adds the sidecar's track last. Failures inside the join
 * travel as values and end in a log line, so the caller gets a playable description either way.
 */
#include "editor/PreviewAudioComposition.h"

#include "capture/AudioTrackMapping.h"
#include "capture/AudioTrackSamples.h"
#include "editor/EditorLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qf {

namespace fs = std::filesystem;

namespace {

// A failure while joining the sidecar; the item falls back to the screen file.
struct JoinFailure {
  bool noMicrophoneTrack = false;  // the sidecar had no audio track to take
  std::string description;
};

// Logs an infinite or NaN duration as -1, which cannot be mistaken for a real length.
double loggedSeconds(double seconds) { return std::isfinite(seconds) ? seconds : -1; }

}  // namespace

std::vector<std::int32_t> PreviewPlayerItem::audioTrackIDs() const {
  std::vector<std::int32_t> ids;
  for (const auto& track : audioTracks) ids.push_back(track.trackID);
  return ids;
}

// Entries come out in ascending track ID, the order of the map, each as "id=2:" followed by the
// role's name.
std::vector<std::string> previewAudioRoleEntries(const std::map<std::int32_t, AudioTrackRole>& roleByTrackID) {
  std::vector<std::string> entries;
  for (const auto& [id, role] : roleByTrackID) entries.push_back(fmt::format("id={}:{}", id, toString(role)));
  return entries;
}

// Same order as above but without the "id=" prefix.
std::vector<std::string> describeAudioRoles(const std::map<std::int32_t, AudioTrackRole>& roleByTrackID) {
  std::vector<std::string> entries;
  for (const auto& [id, role] : roleByTrackID) entries.push_back(fmt::format("{}:{}", id, toString(role)));
  return entries;
}

// Whether the sidecar exists is the caller's finding and is not checked here. Track IDs are the
// screen file's own in the plain result and newly assigned in the joined one, so roles must be
// looked up in the map that came with the same result.
PreviewPlayerBuildResult buildPreviewPlayerItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, bool microphoneFileExists) {
  const MovieAsset screen(screenURL);
  const auto mapping = AudioTrackMapping::resolve(screen);
  const auto screenAudio = AudioTrackSamples::audioTracks(screen);
  // Unreadable audio counts as no tracks, which leaves an item without sound and not an error.
  const int n = screenAudio ? static_cast<int>(screenAudio->size()) : 0;
  const auto screenDuration = screen.loadDuration();

  PreviewPlayerBuildResult screenResult;
  screenResult.item.screenURL = screenURL;
  if (screenAudio)
    for (const auto& entry : *screenAudio)
      screenResult.item.audioTracks.push_back({.trackID = entry.trackID, .file = screenURL, .audioTrackIndex = entry.audioTrackIndex});
  screenResult.roleByTrackID = mapping.roleByTrackID;
  screenResult.isAmbiguous = mapping.isAmbiguous;
  screenResult.duckCacheURL = screenURL;
  screenResult.screenAudioTrackCount = screenResult.previewAudioTrackCount = n;
  screenResult.durationSeconds = screenDuration ? screenDuration->seconds() : 0;

  if (!microphoneFileExists || !microphoneURL) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Using screen asset only. screenAudioTracks={} micSidecar=NO", n));
    return screenResult;
  }

  // The joined item: the composition's tracks are numbered in the order they are added, the
  // screen's video tracks first.
  auto join = [&]() -> std::expected<PreviewPlayerBuildResult, JoinFailure> {
    // The screen's length limits every joined track, so joining is given up without it.
    if (!screenDuration) return std::unexpected(JoinFailure{false, screenDuration.error().message});
    const double d = screenDuration->seconds();
    auto tracks = screen.loadTracks();
    if (!tracks) return std::unexpected(JoinFailure{false, tracks.error().message});
    // With one video and two audio tracks on the screen, the video takes 1, the screen's audio 2
    // and 3, and the microphone 4.
    std::int32_t nextID = 1;
    for (const auto& track : *tracks)
      if (track.mediaType == MediaType::video) ++nextID;
    auto again = AudioTrackSamples::audioTracks(screen);
    if (!again) return std::unexpected(JoinFailure{false, again.error().message});
    // The copy carries over the ambiguity flag, the duration and the screen's track count. Tracks
    // and roles are emptied because they are keyed by the file's own IDs, which could collide with
    // the new numbers.
    PreviewPlayerBuildResult result = screenResult;
    result.item.audioTracks.clear();
    result.roleByTrackID.clear();
    result.duckCacheURL.reset();
    int inserted = 0;
    for (const auto& entry : *again) {
      const std::int32_t id = nextID++;
      // The track's length, not its end time: one running from 1 s to 9 s in a 10 s movie gets an
      // end of 8 s.
      const double length = (entry.track.endTime - entry.track.startTime).seconds();
      result.item.audioTracks.push_back(
          {.trackID = id, .file = screenURL, .audioTrackIndex = entry.audioTrackIndex, .endSeconds = std::min(d, length)});
      // Looked up by the file's ID but stored under the new one; a track the mapping does not
      // mention becomes unknown.
      const auto role = mapping.roleByTrackID.find(entry.trackID);
      result.roleByTrackID[id] = role == mapping.roleByTrackID.end() ? AudioTrackRole::unknown : role->second;
      ++inserted;
    }
    const MovieAsset microphone(*microphoneURL);
    auto microphoneTracks = AudioTrackSamples::audioTracks(microphone);
    if (!microphoneTracks) return std::unexpected(JoinFailure{false, microphoneTracks.error().message});
    // Flagged apart from other failures so that the fallback below logs its own message.
    if (microphoneTracks->empty()) return std::unexpected(JoinFailure{true, {}});
    auto dm = microphone.loadDuration();
    if (!dm) return std::unexpected(JoinFailure{false, dm.error().message});
    const std::int32_t micID = nextID++;
    // Only the sidecar's first audio track is used, cut to the screen's length: 12 s of microphone
    // over a 10 s screen ends at 10.
    result.item.audioTracks.push_back(
        {.trackID = micID, .file = *microphoneURL, .audioTrackIndex = microphoneTracks->front().audioTrackIndex, .endSeconds = std::min(d, dm->seconds())});
    result.item.microphoneURL = *microphoneURL;
    result.roleByTrackID[micID] = AudioTrackRole::microphone;
    result.usedMicrophoneSidecar = true;
    result.previewAudioTrackCount = static_cast<int>(result.item.audioTracks.size());
    EditorLog::audio().info(fmt::format(
        "[AUDIO_PREVIEW] Built preview composition with mic sidecar. screenAudio={} insertedScreenAudio={} previewAudio={} micTrackID={} "
        "micDuration={:.3f} screenDuration={:.3f}",
        n, inserted, result.previewAudioTrackCount, micID, loggedSeconds(dm->seconds()), loggedSeconds(d)));
    return result;
  };
  auto joined = join();
  if (joined) return *joined;
  if (joined.error().noMicrophoneTrack)
    EditorLog::audio().error(fmt::format(
        "[AUDIO_PREVIEW] Mic sidecar existed but no audio track could be loaded. Falling back to screen asset. mic={}", microphoneURL->string()));
  else
    EditorLog::audio().error(fmt::format("[AUDIO_PREVIEW] Failed to build mic sidecar preview composition. Falling back to screen asset. error={}",
                                         joined.error().description));
  // Still intact, because a failed join changed only its own copy.
  return screenResult;
}

}  // namespace qf
