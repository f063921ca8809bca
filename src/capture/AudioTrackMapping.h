#pragma once
// Which audio track of a recorded movie is the system audio and which the microphone. The
// engine tags every audio track it writes with a role text; untagged tracks (older or foreign
// movies) fall back to their channel count, then their channel layout, and when that still
// leaves the system or the microphone track missing, to their position, in which case the
// result is marked ambiguous and the editor offers to swap the two roles.
//
//   auto resolution = AudioTrackMapping::resolve(MovieAsset(moviePath));   // off the main thread
//   for (const auto& mapping : resolution.mappings) mix.setGain(mapping.trackID, gainFor(mapping.role));
//   if (resolution.isAmbiguous) inspector.offerSwap();
//
// Never fails: whatever cannot be read about a track only weakens the evidence. Every call reads
// the movie afresh and shares nothing, so calls may run at the same time on any threads.
#include "model/AudioTrackRole.h"
#include "platform/media/MovieAsset.h"

#include "model/AudioTrackRole.h"
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

std::string_view toString(AudioTrackRole role);  // "system", "microphone", "unknown"
std::optional<AudioTrackRole> audioTrackRoleFromString(std::string_view text);

struct AudioTrackMapping {
  std::int32_t trackID = 0;
  AudioTrackRole role = AudioTrackRole::unknown;
  int channels = 0;
  std::optional<std::string> layout;  // "Mono/Center", "Stereo L/R" or "Other(<tag>)"
  // "metadata", "channels", "layout", "|order", "|single-default" or "unknown".
  std::string evidence;

  // One format description of a track: its channels per frame (absent when it describes no PCM
  // stream) and its channel layout tag, when it carries one.
  struct FormatDescription {
    std::optional<int> channelsPerFrame;
    std::optional<std::uint32_t> channelLayoutTag;
  };

  // What is read of one audio track. A list that failed to load is given empty.
  struct TrackFacts {
    std::int32_t trackID = 0;
    std::vector<std::string> metadataValues;  // string values of its metadata items, in order
    std::vector<FormatDescription> formatDescriptions;
  };

  struct Resolution {
    std::vector<AudioTrackMapping> mappings;               // one per audio track, in track order
    std::map<std::int32_t, AudioTrackRole> roleByTrackID;  // decided tracks only
    bool isAmbiguous = false;
  };

  // The role a track's metadata gives it: the last item that names a role decides, and an item
  // naming both counts as the microphone.
  static std::optional<AudioTrackRole> explicitRole(const std::vector<std::string>& metadataValues);
  // The label of a channel layout tag.
  static std::string layoutLabel(std::uint32_t channelLayoutTag);

  // Decides the roles of the audio tracks described, in the order given.
  static Resolution resolve(const std::vector<TrackFacts>& tracks);
  // Reads the movie's audio tracks and decides their roles. A track's ID is its position among
  // all the movie's tracks, counted from 1, which is how the movie writer numbers them. Blocks
  // while the movie is read: call it off the main thread.
  static Resolution resolve(const MovieAsset& asset);
};

}  // namespace qf
