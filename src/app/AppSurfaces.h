#pragma once
// The narrow seams through which the shell hosts the parts other layers build: the recording
// controller, the control bar and the recording control, the editor, the settings view, the issue
// report and the speaker notes. The shell owns the windows; each factory makes what goes inside.
// `applicationSurfaces()` fills every seam, with the shell's own minimal stand-in where no real
// part is connected yet.
#include "model/AppStateTarget.h"
#include "project/EditorDiscardTransition.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QRect;
class QScreen;
class QWidget;

namespace qf {

class AppDelegate;
class ScreenRecorder;

// The media of an opened package that the recorder and the editor read.
struct ProjectMedia {
  std::filesystem::path screenRecordingURL;
  std::optional<std::filesystem::path> cameraRecordingURL;
  std::optional<std::filesystem::path> microphoneRecordingURL;
  // None clears what a previous project left, so no editor shows another project's pointer.
  std::optional<std::filesystem::path> cursorDataURL;
};

// What the shell asks of the recording controller.
class RecordingControllerSurface {
public:
  virtual ~RecordingControllerSurface() = default;
  virtual bool isRecording() const = 0;
  // Starts a recording of the delegate's `currentPreviewTarget`.
  virtual void startRecording() = 0;
  // Points the controller and the recorder at an opened package's media.
  virtual void useProjectMedia(const ProjectMedia& media) = 0;
  // A fallback microphone file that is not a project's microphone recording.
  virtual bool isFallbackMicrophoneSidecar(const std::filesystem::path& url) const = 0;
  virtual void releaseCameraResources() = 0;
  // Stops and finalises a running recording, then runs `done` (at once when none runs).
  virtual void finishRecordingForQuit(std::function<void()> done) = 0;
  // Abandons a running fallback microphone attempt at termination.
  virtual void abandonFallbackMicrophoneAttempt() {}
  virtual std::string flowPhaseLabel() const = 0;
  virtual bool includeSystemAudio() const { return false; }
  virtual bool includeMicrophone() const { return false; }
  virtual bool includeCamera() const { return false; }
};

enum class SaveRequest { save, saveAs, flushAutosave };

// The editor hosted in the editor window, made anew for each showing.
class EditorSurface {
public:
  virtual ~EditorSurface() = default;
  // The widget the editor window hosts; the window takes ownership.
  virtual QWidget* takeWidget() = 0;
  // Carries out a queued save and reports through `AppDelegate::completePendingProjectAction`.
  virtual void carryOut(SaveRequest request) = 0;
  // The recording the editor may show is about to be deleted.
  virtual void recordingPackageWillBeDiscarded(const EditorDiscardTransition& /*transition*/) {}
};

// What a "Report an Issue" panel opens with: where it was asked for, its category, the failure it
// is about and the open project's facts (none: the report is about the application).
struct IssueReportRequest {
  enum class Trigger { menu, helpMenu, recordingIssue, exportFailure };
  enum class Category { other, recording, audio, exportFailure };
  struct Incident {
    std::optional<std::string> projectId;
    std::optional<std::string> recordingSessionId;
    std::optional<std::string> exportAttemptId;
    std::optional<std::string> errorDomain;
    std::optional<long long> errorCode;
    std::optional<std::string> stage;
    bool operator==(const Incident&) const = default;
  };
  struct ProjectFacts {
    std::filesystem::path packageURL;
    std::optional<double> totalDurationSeconds;
    std::optional<std::size_t> segmentCount;
    std::optional<std::size_t> zoomRegionCount;
    bool operator==(const ProjectFacts&) const = default;
  };

  Trigger trigger = Trigger::menu;
  Category category = Category::other;
  Incident incident;
  std::optional<ProjectFacts> project;
};
inline std::string_view toString(IssueReportRequest::Trigger trigger) {
  constexpr std::string_view names[] = {"menu", "helpMenu", "recordingIssue", "exportFailure"};
  return names[static_cast<std::size_t>(trigger)];
}
inline std::string_view toString(IssueReportRequest::Category category) {
  constexpr std::string_view names[] = {"other", "recording", "audio", "export"};
  return names[static_cast<std::size_t>(category)];
}

struct AppSurfaceFactories {
  std::function<std::unique_ptr<RecordingControllerSurface>(AppDelegate&, std::shared_ptr<ScreenRecorder>)>
      makeRecordingController;
  std::function<QWidget*(AppDelegate&)> makeControlBarContent;
  std::function<QWidget*(AppDelegate&)> makeRecordingControlContent;
  std::function<std::unique_ptr<EditorSurface>(AppDelegate&, const std::filesystem::path& video)> makeEditor;
  // The ready-to-record panel of a preview: Start calls `AppDelegate::startRecording(screen)`,
  // Cancel and Escape `dismissPreviewOverlays(true)`. `compact` for the single-target preview.
  std::function<QWidget*(AppDelegate&, QScreen* screen, bool exposesAutomationIdentifiers, bool compact)> makeReadyPanel;
  // The drawing and drag of an area-selection overlay: `onSelect` once per drag with the dragged
  // rectangle in the widget's coordinates, or an empty rectangle for a cancelled or too small drag.
  std::function<QWidget*(AppDelegate&, std::function<void(const QRect&)> onSelect)> makeAreaSelectionContent;
  std::function<QWidget*(AppDelegate&)> makeSettingsContent;
  std::function<void(AppDelegate&, const IssueReportRequest&)> presentIssueReport;
  // "Check for Updates" of the control bar.
  std::function<void(AppDelegate&)> checkForUpdates;
  // Saves a diagnostics ZIP of the whole application (from the settings window).
  std::function<void(AppDelegate&)> exportDiagnostics;
  // Shows the speaker-notes panel (creating its controller on first use).
  std::function<void(AppDelegate&)> showSpeakerNotes;
  // At a quit request: writes the notes' draft; false when the script is not safely on disk.
  std::function<bool(AppDelegate&)> flushSpeakerNotes;
  // At termination: hides the notes and lets go of the global key.
  std::function<void(AppDelegate&)> tearDownSpeakerNotes;
};

// The shell's own minimal parts for every seam without a recorder (the shell's own tests use them):
// an editor without a session, the settings view, the issue report, the speaker notes.
AppSurfaceFactories placeholderSurfaces();
// The application's parts: the recording controller and the recorder's windows over it, the editor
// (session, preview, export), with the placeholders where no real part exists.
AppSurfaceFactories applicationSurfaces();

}  // namespace qf
