#pragma once
// The windows around a target choice, owned in one place so the shell opens and closes them as a
// set: the ready-to-record panel on every display (a display choice), or the purple highlight over
// a chosen window or area with one compact ready panel beside it. Opening either closes what was
// open before. The shell owns one for the life of the process. Main thread.
#include "recorder-ui/RecordingPreviewOverlayView.h"

#include <QObject>

#include <memory>
#include <vector>

namespace qf {

class RecorderPanels : public QObject {
  Q_OBJECT
public:
  RecorderPanels(RecorderShell& shell, RecordingControls* controls, DeviceManager* devices, QObject* parent = nullptr);
  ~RecorderPanels() override;

  // One full-screen panel per screen; the panel on the preview target's display (else on the
  // primary screen) carries the plain identifiers.
  void showRecordingPreviewOnAllDisplays();
  // The highlight over `frame` and a compact panel on the screen that holds the target's centre.
  void showTargetHighlight(const Rect& frame, const AppStateTarget& target);
  void closeAll();

  const std::vector<std::unique_ptr<RecordingPreviewOverlayView>>& previewPanels() const { return panels_; }
  RecordingTargetHighlightOverlayView* targetHighlight() const { return highlight_.get(); }

private:
  RecorderShell& shell_;
  QPointer<RecordingControls> controls_;
  QPointer<DeviceManager> devices_;
  std::vector<std::unique_ptr<RecordingPreviewOverlayView>> panels_;
  std::unique_ptr<RecordingTargetHighlightOverlayView> highlight_;
};

}  // namespace qf
