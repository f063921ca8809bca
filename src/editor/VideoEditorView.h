#pragma once
// The editor window's content: the toolbar (Crop, Remove Crop, Undo, Redo, Close, More Options,
// Layouts, the project and export commands), the notices above the working area, and the working
// area whose panes the application puts in (preview, timeline, rail, inspector). It holds the
// screen's state (`VideoEditorState`) and the tracking of its own changes into the project's
// history (`EditorChangeTracker`), and drives the editor session with the user's commands.
//
// The application makes one per showing of the editor window, over that showing's session, and
// calls `detach` before the session goes. Main thread only.
#include "editor/EditorChangeTracker.h"
#include "editor/EditorKeyMonitor.h"
#include "editor/EditorToolbarModel.h"
#include "editor/SourceCropEditing.h"
#include "editor/VideoEditorState.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class QVBoxLayout;

namespace qf {

class EditorSession;
struct SettingsSnapshot;

class VideoEditorView final : public QWidget {
public:
  // What the commands of the toolbar ask of the application.
  struct Actions {
    std::function<void()> save;
    std::function<void()> saveAs;
    std::function<void()> exportVideo;
    std::function<void()> exportGIF;
    std::function<void()> reportIssue;
    // The project's recorded keys were deleted from its cursor data: the preview reads it again.
    std::function<void()> keyboardDataDeleted;
    // A preview key's command on the preview (play and pause, seek, actual size; full-screen
    // playback starting and ending, for the player).
    std::function<void(PreviewKeyCommand)> previewCommand;
    // Playback stops (cropping begins or ends).
    std::function<void()> pausePlayback;
  };

  VideoEditorView(EditorSession& session, Actions actions, QWidget* parent = nullptr);
  ~VideoEditorView() override;

  // The panes of the working area; each is reparented into its place and shown, none hides it.
  void setPreviewPane(QWidget* pane);
  void setTimelinePane(QWidget* pane);
  void setRail(QWidget* pane);
  void setInspector(QWidget* pane);
  // A notice above the working area (shown and hidden by its owner).
  void addNotice(QWidget* notice);
  // The Layouts menu's content, from the layouts editing; without one the button stays disabled.
  void setLayoutsMenu(QMenu* menu);

  VideoEditorState& state() { return state_; }
  const VideoEditorState& state() const { return state_; }
  EditorChangeTracker* changes() { return tracker_.get(); }
  // The session is about to go: pending changes are recorded into it first, then nothing here
  // touches it again.
  void detach();

  // --- commands ---
  void undo();
  void redo();
  // A setting changed as the inspector changes it: recorded 0.35 s after the last change.
  void changeSettings(const std::function<void(SettingsSnapshot&)>& change);
  void removeCrop();
  // The crop mode: Return applies the draft as one undoable edit, Escape drops it, the arrow keys
  // move it (10 pixels with Shift), Ctrl+Z does nothing while it is on.
  void beginSourceCropEditing();
  // The draft as the crop overlay sets it; nothing outside the crop mode.
  void setCropDraft(const NormalizedSourceCrop& rect);
  const std::optional<SourceCropEditing>& cropEditor() const { return cropEditor_; }
  void applySourceCrop();
  void endSourceCropEditing();
  // The crop as one edit of the history; false, with nothing changed, when editing is not allowed.
  bool commitSourceCrop(const SourceCropSettings& crop);
  // "Delete All Zooms…": asks first, in an alert on the window.
  void confirmDeleteAllZooms();
  // "Delete Keyboard Data?": asks, then removes the project's recorded keys and says how it went.
  void confirmDeleteKeyboardData();
  void closeEditor();
  // Full-screen playback: the window fills the screen with the preview alone, and plays.
  void beginFullScreenPreview();
  void endFullScreenPreview();
  // Reads the session's state into the screen's (also done on a timer).
  void refresh();

private:
  void buildToolbar(QHBoxLayout* row);
  void buildMoreOptionsMenu();
  void applyToolbar();
  QPushButton* makeButton(const QString& text, const QString& objectName, const QString& accessibleName, const QString& help);
  void placePane(QWidget*& slot, QWidget* pane, QWidget* container);
  bool canEdit() const;
  void deleteKeyboardData();
  void performPreviewKeyCommand(PreviewKeyCommand command);
  PreviewViewAvailability previewViewAvailability() const;
  bool cropKeyDown(const QKeyEvent& event, QWidget* focus);
  void updateCropBar();
  // A one-button alert ("OK") that tells an outcome.
  void tell(const QString& title, const QString& objectName, const QString& text, bool failure);

  EditorSession* session_;
  Actions actions_;
  VideoEditorState state_;
  std::unique_ptr<EditorChangeTracker> tracker_;
  QTimer refreshTimer_;

  std::unique_ptr<EditorKeyMonitor> keyMonitor_;
  std::optional<SourceCropEditing> cropEditor_;
  QWidget* toolbarRow_ = nullptr;
  QWidget* noticesBox_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* crop_ = nullptr;
  QPushButton* removeCrop_ = nullptr;
  QPushButton* undo_ = nullptr;
  QPushButton* redo_ = nullptr;
  QPushButton* close_ = nullptr;
  QToolButton* moreOptions_ = nullptr;
  QToolButton* layouts_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* saveAs_ = nullptr;
  QPushButton* exportGIF_ = nullptr;
  QPushButton* export_ = nullptr;
  QLabel* exporting_ = nullptr;
  QLabel* projectUnavailable_ = nullptr;
  QMenu* moreOptionsMenu_ = nullptr;
  QAction* menuSave_ = nullptr;
  QAction* menuSaveAs_ = nullptr;
  QAction* zoomSwitch_ = nullptr;
  QAction* deleteAllZooms_ = nullptr;
  QAction* zoomDivider_ = nullptr;
  QAction* reportIssue_ = nullptr;
  QPointer<QMenu> layoutsMenu_;

  QVBoxLayout* notices_ = nullptr;
  QWidget* cropBar_ = nullptr;
  QLabel* cropBarText_ = nullptr;
  QWidget* cropBanner_ = nullptr;
  QLabel* cropBannerText_ = nullptr;
  QSplitter* vertical_ = nullptr;
  QSplitter* horizontal_ = nullptr;
  QWidget* previewSlot_ = nullptr;
  QWidget* preview_ = nullptr;
  QWidget* timeline_ = nullptr;
  QWidget* rail_ = nullptr;
  QWidget* inspector_ = nullptr;
  QPointer<QWidget> deleteAllZoomsAlert_;
  QPointer<QWidget> deleteKeyboardDataAlert_;
};

}  // namespace qf
