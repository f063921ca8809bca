/*
 * Reads the colour tags of the source movies on a worker thread and posts the merged profile back
 * to the main thread. The worker carries the token of its start call, and the answer is applied
 * only if that token is still current and the object still exists.
 */
#include "editor/ExportSourceColorProbe.h"

#include "export/ExportColorProfiles.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/MainThread.h"

#include <algorithm>
#include <vector>

namespace qf {

namespace fs = std::filesystem;

ExportSourceColorProbe::~ExportSourceColorProbe() { *alive_ = false; }

void ExportSourceColorProbe::start(const std::optional<fs::path>& screenURL, const std::optional<fs::path>& cameraURL) {
  // Renewed even when there is no screen recording, so an older probe cannot overwrite the unknown
  // set below.
  token_ = Uuid::random();
  if (!screenURL) {
    summary_ = Summary::unknown;
    return;
  }
  summary_ = Summary::checking;
  // Paths and token are copied in because the worker must not read members; this is only passed
  // along until the main thread has checked it.
  startDetachedThread("editor.color-probe", [this, alive = std::weak_ptr<bool>(alive_), screenURL = *screenURL, cameraURL, token = token_] {
    auto profileOf = [](const fs::path& movie) {
      const auto tags = loadExportVideoColorTags(movie);
      return tags.empty() ? ExportSourceColorProfile::unknown : exportSourceColorProfile(tags);
    };
    std::vector<ExportSourceColorProfile> profiles{profileOf(screenURL)};
    // A camera movie that cannot be read or holds no picture is left out of the merge.
    if (cameraURL) {
      auto tracks = MovieAsset(*cameraURL).loadTracks();
      if (tracks && std::ranges::any_of(*tracks, [](const auto& track) { return track.mediaType == MediaType::video; }))
        profiles.push_back(profileOf(*cameraURL));
    }
    const auto merged = mergedExportColorProfile(profiles);
    postToMainThread([this, alive, merged, token] {
      // Runs on the thread that owns the object, so it cannot be destroyed between this check and
      // the assignment.
      if (alive.expired() || token_ != token) return;
      switch (merged) {
        case ExportSourceColorProfile::rec709: summary_ = Summary::rec709; break;
        case ExportSourceColorProfile::displayP3: summary_ = Summary::displayP3; break;
        case ExportSourceColorProfile::rec2020SDR: summary_ = Summary::rec2020SDR; break;
        case ExportSourceColorProfile::hdr: summary_ = Summary::hdr; break;
        case ExportSourceColorProfile::unknown: summary_ = Summary::unknown; break;
      }
    });
  });
}

}  // namespace qf
