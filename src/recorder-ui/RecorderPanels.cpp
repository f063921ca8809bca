/*
 * Creates and owns the preview windows in two arrangements: one full overlay per display, or a
 * compact panel beside a highlighted target. Both entry points start with closeAll, so the
 * arrangements never coexist. Screens are translated by the shell into its own display
 * descriptions, and the views receive the shell, controls and devices they work with.
 */
#include "recorder-ui/RecorderPanels.h"

#include "platform/system/Log.h"
#include "platform/system/AppLog.h"

#include <QGuiApplication>
#include <QScreen>

namespace qf {

RecorderPanels::RecorderPanels(RecorderShell& shell, RecordingControls* controls, DeviceManager* devices, QObject* parent)
    : QObject(parent), shell_(shell), controls_(controls), devices_(devices) {}

RecorderPanels::~RecorderPanels() = default;

// Dropping the unique pointers destroys the windows at once, so a view must not be running its own
// code when this is called.
void RecorderPanels::closeAll() {
  panels_.clear();
  highlight_.reset();
}

void RecorderPanels::showRecordingPreviewOnAllDisplays() {
  closeAll();
  // Marks one overlay as the main one: the display being previewed, or the primary screen when the
  // target is not a full display.
  std::optional<std::uint32_t> canonicalID;
  if (const auto target = shell_.currentPreviewTarget()) {
    if (const auto* display = std::get_if<AppStateTarget::FullDisplay>(&target->value)) canonicalID = display->screen.displayID;
  }
  if (!canonicalID) {
    if (const auto primary = shell_.displayScreen(QGuiApplication::primaryScreen())) canonicalID = primary->displayID;
  }
  for (QScreen* screen : QGuiApplication::screens()) {
    const auto display = shell_.displayScreen(screen);
    // A screen the shell cannot describe gets no overlay.
    if (!display) continue;
    auto panel = std::make_unique<RecordingPreviewOverlayView>(shell_, controls_, devices_, *display,
                                                               canonicalID == display->displayID,
                                                               RecordingPreviewOverlayView::Presentation::fullOverlay);
    panel->setGeometry(screen->geometry());
    panel->show();
    appDelegateLog().info("[WINDOWS] Created preview overlay", {privateField("screen", display->localizedName),
                                                             {"frame", describeFrame(display->frame)}});
    panels_.push_back(std::move(panel));
  }
  appDelegateLog().info("[WINDOWS] showRecordingPreviewOnAllDisplays finished.", {{"overlays", panels_.size()}});
}

void RecorderPanels::showTargetHighlight(const Rect& frame, const AppStateTarget& target) {
  closeAll();
  const QRectF targetFrame(frame.origin.x, frame.origin.y, frame.width(), frame.height());
  // The target's centre decides the screen, so an area spanning two belongs to the one holding its
  // middle. A centre off all screens falls back to the primary.
  QScreen* screen = QGuiApplication::screenAt(targetFrame.center().toPoint());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const auto display = screen ? shell_.displayScreen(screen) : std::nullopt;
  // The old windows are already gone at this point, so a failure leaves none open.
  if (!display) {
    appDelegateLog().error("[WINDOWS] Unable to place confirmation panel");
    return;
  }
  // Rounds outward to whole pixels, so the highlight covers the full target: x from 10.4 to 60.4
  // becomes 10 to 61.
  highlight_ = std::make_unique<RecordingTargetHighlightOverlayView>(targetFrame.toAlignedRect());
  highlight_->show();
  auto panel = std::make_unique<RecordingPreviewOverlayView>(shell_, controls_, devices_, *display, true,
                                                             RecordingPreviewOverlayView::Presentation::compactPanel);
  panel->setGeometry(RecordingPreviewOverlayView::compactPanelFrame(targetFrame, screen->availableGeometry()));
  panel->show();
  // Raised after the highlight is shown, so the panel lies above it and takes the keyboard.
  panel->raise();
  panel->activateWindow();
  panels_.push_back(std::move(panel));
  appDelegateLog().info("[WINDOWS] Showed target highlight",
                    {{"highlight", std::string(target.kindName())}, {"confirmation", "compactPanel"},
                     privateField("screen", display->localizedName)});
}

}  // namespace qf
