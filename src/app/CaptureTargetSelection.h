#pragma once
// Choosing what to record: the preview overlays over every display (with the ready panel), the
// area-selection overlays (a drag on any screen, Escape cancels), the list of windows a window
// capture can take, the chosen target, and the hand-over to the recording controller once the
// user starts. Owns the overlay windows; what goes inside them comes from the host. Main thread;
// geometry in Qt's screen coordinates.
#include "app/OverlayWindows.h"
#include "model/AppStateTarget.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScreen;
class QWidget;

namespace qf {

class CaptureTargetSelection : public QObject, private AreaSelectionCancelDelegate {
public:
  struct Host {
    std::function<void()> changed;
    std::function<void()> hideControlBar;
    // Switches to a window role (and shows its windows).
    std::function<void(const AppState&)> showRole;
    // Records the role without showing anything (the overlays are up already).
    std::function<void(const AppState&)> setRoleDirectly;
    std::function<void()> startRecording;
    std::function<QWidget*(QScreen* screen, bool exposesAutomationIdentifiers)> makeReadyPanel;
    std::function<QWidget*(std::function<void(const QRect&)> onSelect)> makeAreaSelectionContent;
    std::string displayName;  // X display of the window list; $DISPLAY when empty
  };

  explicit CaptureTargetSelection(Host host);
  ~CaptureTargetSelection() override;

  const std::optional<AppStateTarget>& target() const { return target_; }
  void setTarget(std::optional<AppStateTarget> target);
  // Without announcing: the caller announces with its own change.
  void setTargetQuietly(std::optional<AppStateTarget> target) { target_ = std::move(target); }

  // ---- preview overlays ----
  bool isShowingPreviewOverlays() const { return isShowingPreviewOverlays_; }
  void setShowingPreviewOverlays(bool showing);
  const std::vector<QPointer<QWidget>>& previewOverlays() const { return previewOverlays_; }
  std::vector<QPointer<QWidget>>& mutablePreviewOverlays() { return previewOverlays_; }
  void showPreviewOnAllDisplays(QScreen* reference);
  void dismissPreviewOverlays(bool returnToControlBar);
  void hidePreviewOverlays();
  void reassertPreviewOverlays();
  void closePreviewOverlays();

  // ---- start ----
  // Takes `screen` as the target unless a window or area is chosen, then starts.
  void startRecording(QScreen* screen);
  void initiateRecordingSequence();

  // ---- windows a window capture can take ----
  const std::vector<WindowInfo>& availableWindows() const { return availableWindows_; }
  // Lists them on a worker thread; the list arrives on the main thread.
  void refreshAvailableWindows();
  void updateAvailableWindows(std::vector<WindowInfo> windows);

  // ---- area selection ----
  bool isProcessingSelection() const { return isProcessingSelection_; }
  const std::vector<QPointer<CancellableOverlayWindow>>& areaOverlays() const { return areaOverlays_; }
  std::size_t areaContentCount() const { return areaContents_.size(); }
  bool hasAreaSelectionSurfaces() const { return !areaOverlays_.empty() || !areaContents_.empty(); }
  void createAreaSelectionOverlays();
  void handleAreaSelection(QWidget* window, const QRect& localRect);
  void cancelAreaSelection(QWidget* window) override;
  void closeAreaSelectionWindows();
  void clearAreaSelectionContents();
  // Leaving the area selection for another role: its overlays go, the cursor comes back.
  void abandonAreaSelection();
  void closeAreaOverlays();

private:
  void endSelection();

  Host host_;
  std::optional<AppStateTarget> target_;
  bool isShowingPreviewOverlays_ = false;
  bool isProcessingSelection_ = false;
  std::optional<double> recordingTriggerTimestamp_;
  std::vector<WindowInfo> availableWindows_;
  std::vector<QPointer<QWidget>> previewOverlays_;
  std::vector<QPointer<CancellableOverlayWindow>> areaOverlays_;
  // The overlays' contents outlive their windows briefly: one may be reporting the selection.
  std::vector<QPointer<QWidget>> areaContents_;
};

}  // namespace qf
