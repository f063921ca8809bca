#pragma once
// The sound of the editor's preview: the roles of the current item's audio tracks, the audio
// state the inspector edits (switches, gains, auto-duck), the mix applied to the players from it,
// the speech analysis of the microphone track behind the preview's ducking (once per file), and
// the diagnosis of the item's audio path.
//
// The preview owns one and tells it about each item it installs; the sound asks the preview only
// for the current item and its token, so a mix or an analysis about a replaced item is dropped.
// Main thread; the analysis runs on a worker thread and answers on the main thread while this
// lives.
#include "editing/UndoRedoManager.h"
#include "editor/EditorSessionSeams.h"
#include "editor/PreviewAudioComposition.h"
#include "editor/PreviewAudioMix.h"
#include "platform/system/Json.h"
#include "project/EditorAudioState.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class PreviewSound {
public:
  struct Context {
    std::shared_ptr<EditorPreviewPlayers> players;  // none: the mix is planned but not applied
    // The item the players show, and its token; none before an item is built.
    std::function<const PreviewPlayerBuildResult*()> currentItem;
    std::function<std::uint64_t()> currentItemToken;
    // The recording session that wrote `screenURL`, when the recorder knows it.
    std::function<std::optional<std::string>(const std::filesystem::path& screenURL)> recordingSessionID;
    std::function<std::optional<std::string>()> projectID;
    // Events with the editor's telemetry context; `telemetry` sends as it stands.
    std::function<void(std::string_view event, Json properties)> capture;
    HistoryTelemetry telemetry;
  };

  explicit PreviewSound(Context context);
  ~PreviewSound();
  PreviewSound(const PreviewSound&) = delete;
  PreviewSound& operator=(const PreviewSound&) = delete;

  const EditorAudioState& audioState() const { return audioState_; }
  EditorAudioState& audioState() { return audioState_; }
  const std::optional<PreviewAudioMixPlan>& mixPlan() const { return mixPlan_; }
  void clearMixPlan() { mixPlan_.reset(); }

  // A new item: its track roles replace the old ones and its ducking is analysed afresh.
  void adoptTrackRoles(const PreviewPlayerBuildResult& result);
  // A role the item lacks stays off.
  void disableUnmappedAudioRoles();
  void diagnoseAudioPath(const PreviewPlayerBuildResult& result, const std::filesystem::path& screenURL);

  // Changes the audio state as the inspector does; the mix follows, and turning auto-duck on
  // starts the speech analysis.
  void updateAudioState(const std::function<void(EditorAudioState&)>& change);
  // The document's switches and gains changed the state: as above, and a role the item lacks
  // stays off, whichever of the document and the item came first.
  void applyDocumentAudioState(const std::function<void(EditorAudioState&)>& change);
  // Rebuilds the current item's mix from the audio state; `reason` names the caller in the log.
  // With `itemToken`, only while that item is current.
  void applyMix(const std::optional<std::string>& reason = std::nullopt, std::optional<std::uint64_t> itemToken = std::nullopt);
  void autoDuckChanged(bool enabled);
  // The inspector's Swap: system and microphone tracks exchange roles.
  void swapAudioRoles();
  // Finds the speech of the microphone track (once per file) for the preview ducking.
  void prepareDucking();

private:
  void afterAudioStateChange(const EditorAudioState& before);
  void reportColorOnce(const std::filesystem::path& screenURL, const std::optional<std::string>& session);
  void storeDuckAnalysis(const PreviewPlayerItem& item, const std::vector<std::pair<double, double>>& segments);
  void failDuckAnalysis(const std::string& description);

  Context context_;
  EditorAudioState audioState_;
  std::optional<PreviewAudioMixPlan> mixPlan_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
