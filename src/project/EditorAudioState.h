#pragma once
// The audio mix the editor shows and previews; in memory only.
#include "model/AudioTrackRole.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qf {

struct EditorAudioState {
  bool isSystemEnabled = true;
  bool isMicEnabled = true;
  double systemGainPercent = 100;
  double micGainPercent = 100;
  bool autoDuckEnabled = false;
  std::map<std::int32_t, AudioTrackRole> roleByTrackID;
  bool isAmbiguous = false;
  std::optional<std::filesystem::path> previewDuckAssetURL;
  std::optional<std::vector<std::pair<double, double>>> previewDuckSegments;
  bool isPreviewDuckAnalyzing = false;

  // The first track (lowest ID) that carries `role`.
  std::optional<std::int32_t> trackID(AudioTrackRole role) const;
  // System tracks become microphone tracks and the other way round; unknown stays.
  void swapRoles();
};

}  // namespace qf
