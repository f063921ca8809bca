#pragma once
// The editor's main preview item: the screen recording's pictures with its audio tracks and, when
// the package has a microphone sidecar, the sidecar's first audio track laid beside them from
// time zero (cut to the screen recording's length). Reports the role of every audio track of the
// item so the preview mix can address tracks by role.
//
//   auto built = buildPreviewPlayerItem(screen, mic, micExists);   // off the main thread
//   players.installPreviewPlayerItem(built.item, loadID, ...);
//
// Never fails: anything that goes wrong joining the sidecar ends in the screen file alone.
#include "model/AudioTrackRole.h"
#include "platform/audio/MoviePlayerAudioOutput.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace qf {

// What the preview plays: pictures from the screen file, sound from `audioTracks`.
struct PreviewPlayerItem {
  std::filesystem::path screenURL;
  // The sidecar joined in; none when the item is the screen file alone.
  std::optional<std::filesystem::path> microphoneURL;
  // In the item's track order; the IDs are the screen file's own, or the joined item's.
  std::vector<MoviePlayerAudioOutput::Track> audioTracks;
  bool isComposition() const { return microphoneURL.has_value(); }
  std::vector<std::int32_t> audioTrackIDs() const;
  bool operator==(const PreviewPlayerItem&) const = default;
};

struct PreviewPlayerBuildResult {
  PreviewPlayerItem item;
  std::map<std::int32_t, AudioTrackRole> roleByTrackID;
  bool isAmbiguous = false;
  // The file the item plays, for the ducking cache; none for a joined item.
  std::optional<std::filesystem::path> duckCacheURL;
  bool usedMicrophoneSidecar = false;
  int screenAudioTrackCount = 0;
  int previewAudioTrackCount = 0;
  // The length of the item: the screen file's duration (0 when unknown).
  double durationSeconds = 0;
};

// Blocks while the files are read: call it off the main thread. The sidecar is joined only when
// `microphoneFileExists` is set and `microphoneURL` is given.
PreviewPlayerBuildResult buildPreviewPlayerItem(const std::filesystem::path& screenURL,
                                                const std::optional<std::filesystem::path>& microphoneURL, bool microphoneFileExists);

// "id=<track ID>:<role>" for each entry, in the map's order.
std::vector<std::string> previewAudioRoleEntries(const std::map<std::int32_t, AudioTrackRole>& roleByTrackID);
// "<track ID>:<role>" for each entry, in the map's order.
std::vector<std::string> describeAudioRoles(const std::map<std::int32_t, AudioTrackRole>& roleByTrackID);

}  // namespace qf
