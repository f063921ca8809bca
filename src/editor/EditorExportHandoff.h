#pragma once
// The editor's side of starting an export: the checks that refuse one (a crop being edited, an
// export already under way, a layout that shows the camera where there is no camera media), the
// mapping of the export sheet to the settings it runs with, the save panel and the destination's
// extension, the crash context an export carries, and the hand-over to the export run. A GIF goes
// through an intermediate MPEG-4 of its own size and rate. Each refusal is reported and answered
// with its message.
//
// The editor session owns one and calls `start` with what the open project is at that moment.
// Main thread.
#include "editor/EditorSessionSeams.h"
#include "editor/ExportSettingsMapping.h"
#include "layouts/LayoutCameraAvailability.h"
#include "platform/system/Clock.h"
#include "platform/system/Json.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class EditorExportHandoff {
public:
  struct StartResult {
    std::optional<VideoExportSettings> settings;
    std::optional<std::filesystem::path> destination;
    std::optional<std::string> refusal;  // the message, when the export was refused
    // Refused because the layout shows the camera where no camera media is: the ranges, so the
    // screen can offer to show the first one's section.
    std::vector<LayoutCameraAvailability::MissingRange> missingCameraRanges;
  };

  struct Context {
    std::function<std::optional<std::filesystem::path>(const std::string& suggestedName, const ExportSettings& settings)> chooseLocation;
    std::shared_ptr<EditorExportStarter> exporter;  // none: exports are mapped but not run
    std::string editorSessionID;
    // Analytics events (the editor's telemetry context is added by the caller) and breadcrumbs.
    std::function<void(std::string_view event, Json properties)> capture;
    std::function<void(std::string_view category, std::string_view message, const Json& data)> breadcrumb;
  };

  // The open project at the moment of the export.
  struct Project {
    bool isAdjustingSourceCrop = false;
    bool isExportBlockingEdits = false;
    bool hasCameraTrack = false;
    bool zoomEffectsEnabled = true;
    std::optional<std::filesystem::path> cursorDataURL;
    // The mapping input of a sheet, and the ranges the layout needs camera media for.
    std::function<ExportMappingInput(const ExportSettings& sheet)> mappingInput;
    std::function<std::vector<LayoutCameraAvailability::MissingRange>()> missingCameraRanges;
  };

  explicit EditorExportHandoff(Context context);

  StartResult start(const ExportSettings& sheet, const Project& project);
  // The sheet's two buttons: confirming reports the sheet before the checks, so a confirmed sheet
  // whose export is then refused still has its event.
  void sheetCancelled();
  StartResult sheetConfirmed(const ExportSettings& sheet, const Project& project);

  static std::string defaultFileName(const ExportSettings& sheet, Date now);
  static std::filesystem::path forcedExtension(const std::filesystem::path& url, const ExportSettings& sheet);
  // The GIF's own settings and the intermediate video's: the sheet's GIF size and rate, no sound.
  static GIFExporter::Settings gifSettings(const ExportSettings& sheet);
  static std::expected<VideoExportSettings, ExportMappingRefusal> gifIntermediateSettings(const ExportSettings& sheet, const Project& project);

private:
  StartResult startGIF(const ExportSettings& sheet, const Project& project);
  void blocked(const std::string& reason, std::int64_t missingRangeCount, bool hasCameraTrack);
  void capture(std::string_view event, Json properties) const;
  void breadcrumb(std::string_view category, std::string_view message, const Json& data) const;

  Context context_;
};

}  // namespace qf
