/*
 * Builds the editor's content (toolbar, notices, crop bar, and a splitter with four pane slots)
 * and keeps it in step with an EditorSession. A timer copies session state into state_, and when
 * the values differ the observer set in the constructor updates visibility, shortcuts and toolbar.
 * Edits go the other way, through the tracker or the session, followed by refresh() so the screen
 * need not wait for the next tick. A crop draft lives in cropEditor_ and reaches the session only
 * through commitSourceCrop(). The session must outlive the view unless detach() runs first.
 */
#include "editor/VideoEditorView.h"

#include "editor/EditorAlert.h"
#include "editor/EditorLog.h"
#include "editor/EditorSession.h"
#include "editor/KeyboardDataDeletion.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

namespace {

// How often the screen reads the session's state (history, crop, zoom, export gate).
constexpr int kRefreshIntervalMilliseconds = 50;

// An empty container for a pane that arrives later. placePane() relies on the layout made here,
// and the slot starts hidden so that the splitter gives it no room while it is empty.
QWidget* makeSlot(QWidget* parent, const QString& objectName) {
  auto* slot = new QWidget(parent);
  slot->setObjectName(objectName);
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  slot->hide();
  return slot;
}

}  // namespace

// The order matters: the widgets come first, then the observer that touches them, then the key
// monitor, and last the timer and the first refresh(). The session is held by pointer and not
// owned.
VideoEditorView::VideoEditorView(EditorSession& session, Actions actions, QWidget* parent)
    : QWidget(parent), session_(&session), actions_(std::move(actions)), tracker_(std::make_unique<EditorChangeTracker>(session)) {
  setObjectName(QStringLiteral("videoEditorView"));
  setMinimumSize(900, 600);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(8);

  // The toolbar has its own widget so that full screen can hide it in one call, leaving the
  // visible flags of the single controls as applyToolbar() set them.
  toolbarRow_ = new QWidget(this);
  toolbarRow_->setObjectName(QStringLiteral("editor.toolbar"));
  auto* toolbar = new QHBoxLayout(toolbarRow_);
  toolbar->setContentsMargins(0, 0, 0, 0);
  buildToolbar(toolbar);
  layout->addWidget(toolbarRow_);

  // A box of its own for the same reason: the observer hides every notice at once without knowing
  // which ones were added.
  noticesBox_ = new QWidget(this);
  notices_ = new QVBoxLayout(noticesBox_);
  notices_->setContentsMargins(0, 0, 0, 0);
  notices_->setSpacing(6);
  layout->addWidget(noticesBox_);

  // While cropping: where the draft stands and how to finish.
  cropBar_ = new QWidget(this);
  cropBar_->setObjectName(QStringLiteral("editor.cropBar"));
  auto* bar = new QHBoxLayout(cropBar_);
  bar->setContentsMargins(16, 4, 16, 4);
  cropBarText_ = new QLabel(cropBar_);
  cropBarText_->setObjectName(QStringLiteral("editor.cropDraft"));
  cropBarText_->setWordWrap(true);
  auto* cancelCrop = new QPushButton(QStringLiteral("Cancel"), cropBar_);
  cancelCrop->setObjectName(QStringLiteral("editor.cancelCrop"));
  cancelCrop->setAccessibleName(QStringLiteral("Cancel Crop"));
  cancelCrop->setAutoDefault(false);
  auto* applyCrop = new QPushButton(QStringLiteral("Apply Crop"), cropBar_);
  applyCrop->setObjectName(QStringLiteral("editor.applyCrop"));
  applyCrop->setAccessibleName(QStringLiteral("Apply Crop"));
  applyCrop->setAutoDefault(false);
  bar->addWidget(cropBarText_, 1);
  bar->addWidget(cancelCrop);
  bar->addWidget(applyCrop);
  cropBar_->hide();
  layout->addWidget(cropBar_);
  connect(cancelCrop, &QPushButton::clicked, this, &VideoEditorView::endSourceCropEditing);
  connect(applyCrop, &QPushButton::clicked, this, &VideoEditorView::applySourceCrop);

  // What the last crop action did, once the crop editor is closed.
  cropBanner_ = new QWidget(this);
  cropBanner_->setObjectName(QStringLiteral("editor.cropStatusBanner"));
  auto* banner = new QHBoxLayout(cropBanner_);
  banner->setContentsMargins(16, 6, 16, 6);
  cropBannerText_ = new QLabel(cropBanner_);
  cropBannerText_->setObjectName(QStringLiteral("editor.cropStatusMessage"));
  cropBannerText_->setWordWrap(true);
  auto* dismiss = new QToolButton(cropBanner_);
  dismiss->setObjectName(QStringLiteral("editor.dismissCropMessage"));
  dismiss->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  dismiss->setAutoRaise(true);
  dismiss->setAccessibleName(QStringLiteral("Dismiss crop message"));
  dismiss->setToolTip(QStringLiteral("Dismiss crop message"));
  banner->addWidget(cropBannerText_, 1);
  banner->addWidget(dismiss);
  cropBanner_->hide();
  layout->addWidget(cropBanner_);
  // Only the message is cleared here. The observer below sees the change and hides the banner, so
  // the banner's visibility is decided in one place.
  connect(dismiss, &QToolButton::clicked, this, [this] { state_.update([](auto& s) { s.cropStatusMessage.reset(); }); });

  // The working area: rail | preview | inspector, over the timeline.
  vertical_ = new QSplitter(Qt::Vertical, this);
  vertical_->setObjectName(QStringLiteral("editor.workspace"));
  vertical_->setChildrenCollapsible(false);
  horizontal_ = new QSplitter(Qt::Horizontal, vertical_);
  horizontal_->setChildrenCollapsible(false);
  // The order of insertion fixes the indexes used elsewhere: widget(0) is the rail, 1 the preview
  // and 2 the inspector. In vertical_, 0 is this row and 1 the timeline. Adding or moving a slot
  // means changing those calls too.
  horizontal_->addWidget(makeSlot(horizontal_, QStringLiteral("editor.railSlot")));
  previewSlot_ = makeSlot(horizontal_, QStringLiteral("editor.previewSlot"));
  // The preview slot stays visible even without a pane, so the middle of the workspace keeps its
  // place between rail and inspector.
  previewSlot_->show();
  horizontal_->addWidget(previewSlot_);
  horizontal_->addWidget(makeSlot(horizontal_, QStringLiteral("editor.inspectorSlot")));
  // Extra width goes to the preview, while rail and inspector keep theirs as the window grows. The
  // stretch factor on vertical_ does the same for height, in favour of the upper row over the
  // timeline.
  horizontal_->setStretchFactor(1, 1);
  vertical_->addWidget(horizontal_);
  vertical_->addWidget(makeSlot(vertical_, QStringLiteral("editor.timelineSlot")));
  vertical_->setStretchFactor(0, 1);
  layout->addWidget(vertical_, 1);

  // Ctrl+Z and Ctrl+Shift+Z anywhere in the window; a focused text field keeps its own undo, and
  // while cropping or playing full screen the keys belong to those modes.
  auto* undoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  undoKey->setObjectName(QStringLiteral("editor.undoShortcut"));
  undoKey->setContext(Qt::WindowShortcut);
  auto* redoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this);
  redoKey->setObjectName(QStringLiteral("editor.redoShortcut"));
  redoKey->setContext(Qt::WindowShortcut);
  connect(undoKey, &QShortcut::activated, this, [this] { undo(); });
  connect(redoKey, &QShortcut::activated, this, [this] { redo(); });

  // Runs after each distinct change and derives visibility from the new values alone. Slots are
  // touched only when they hold a pane, so an empty one is not opened by a visibility flag that is
  // true by default.
  state_.observe([this, undoKey, redoKey](const VideoEditorState::Values&, const VideoEditorState::Values& now) {
    const bool keys = !now.isAdjustingSourceCrop && !now.isPlayingFullScreen;
    undoKey->setEnabled(keys);
    redoKey->setEnabled(keys);
    // The message outlives the time the banner is hidden: with a message set, the banner returns
    // when cropping or full screen ends. That is why beginSourceCropEditing() clears an old one.
    const bool banner = now.cropStatusMessage && !now.isAdjustingSourceCrop && !now.isPlayingFullScreen;
    if (now.cropStatusMessage) cropBannerText_->setText(QString::fromStdString(*now.cropStatusMessage));
    cropBanner_->setVisible(banner);
    if (timeline_) vertical_->widget(1)->setVisible(now.isTimelineVisible && !now.isPlayingFullScreen);
    if (inspector_) horizontal_->widget(2)->setVisible(now.isPropertiesInspectorVisible && !now.isPlayingFullScreen);
    if (rail_) horizontal_->widget(0)->setVisible(!now.isPlayingFullScreen);
    toolbarRow_->setVisible(!now.isPlayingFullScreen);
    noticesBox_->setVisible(!now.isPlayingFullScreen);
    applyToolbar();
  });

  // The handlers capture this, so detach() drops the monitor before the rest of the view goes. The
  // window handler returns null after detach() and also when the view has no window around it,
  // since window() is then the view itself.
  keyMonitor_ = std::make_unique<EditorKeyMonitor>(EditorKeyMonitor::Context{
      .editorWindow = [this]() -> QWidget* { return session_ && window() != this ? window() : nullptr; },
      .availability = [this] { return previewViewAvailability(); },
      .isPlayingFullScreen = [this] { return state_.values().isPlayingFullScreen; },
      .perform = [this](PreviewKeyCommand command) { performPreviewKeyCommand(command); },
      .modeKeyDown = [this](const QKeyEvent& event, QWidget* focus) { return cropKeyDown(event, focus); }});

  // Observers do not hear the initial values, and the first refresh() notifies only if the session
  // differs from them. Without this call the toolbar could keep the look its widgets were built
  // with.
  applyToolbar();
  refreshTimer_.setInterval(kRefreshIntervalMilliseconds);
  // The session is polled, not listened to: at 50 ms that is about 20 reads a second. A read that
  // finds nothing new ends inside state_.update() and touches no widget.
  connect(&refreshTimer_, &QTimer::timeout, this, &VideoEditorView::refresh);
  refreshTimer_.start();
  refresh();
}

VideoEditorView::~VideoEditorView() { detach(); }

// The button is created as a child of the view and moves to the toolbar row when the layout takes
// it. An empty help text leaves it without a tooltip.
QPushButton* VideoEditorView::makeButton(const QString& text, const QString& objectName, const QString& accessibleName, const QString& help) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(objectName);
  button->setAccessibleName(accessibleName);
  if (!help.isEmpty()) button->setToolTip(help);
  button->setAutoDefault(false);
  return button;
}

// Creates the controls and fixes their order from left to right. What is shown or enabled is left
// to applyToolbar(), which needs all of these members to exist, so this must run before the first
// call to it.
void VideoEditorView::buildToolbar(QHBoxLayout* row) {
  row->setSpacing(6);
  title_ = new QLabel(QString::fromLatin1(EditorToolbarModel::kTitle), this);
  title_->setObjectName(QStringLiteral("editor.title"));
  QFont titleFont = title_->font();
  titleFont.setPointSize(14);
  titleFont.setWeight(QFont::Medium);
  title_->setFont(titleFont);
  title_->setStyleSheet(QStringLiteral("QLabel { color: palette(dark); }"));

  crop_ = makeButton(QStringLiteral("Crop"), QStringLiteral("quillframe.editor.sourceCrop"), QStringLiteral("Crop"),
                     QString::fromLatin1(EditorToolbarModel::kCropHelp));
  removeCrop_ = makeButton(QStringLiteral("Remove Crop"), QStringLiteral("editor.removeCrop"), QStringLiteral("Remove Crop"), {});
  undo_ = makeButton(QStringLiteral("Undo"), QStringLiteral("editor.undo"), QStringLiteral("Undo"), QStringLiteral("Undo (Ctrl+Z)"));
  redo_ = makeButton(QStringLiteral("Redo"), QStringLiteral("editor.redo"), QStringLiteral("Redo"), QStringLiteral("Redo (Ctrl+Shift+Z)"));
  close_ = makeButton(QStringLiteral("Close"), QStringLiteral("editor.closeProject"), QStringLiteral("Close Project"),
                      QString::fromLatin1(EditorToolbarModel::kCloseProjectHelp));

  moreOptions_ = new QToolButton(this);
  moreOptions_->setObjectName(QStringLiteral("editor.moreOptions"));
  moreOptions_->setText(QStringLiteral("More Options"));
  moreOptions_->setAccessibleName(QStringLiteral("More Options"));
  moreOptions_->setToolTip(QString::fromLatin1(EditorToolbarModel::kMoreOptionsHelp));
  moreOptions_->setPopupMode(QToolButton::InstantPopup);
  moreOptions_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The menu must be built before setMenu() below, as this call is what fills moreOptionsMenu_.
  buildMoreOptionsMenu();
  moreOptions_->setMenu(moreOptionsMenu_);
  // Room for the menu arrow beside the text.
  moreOptions_->setMinimumWidth(moreOptions_->sizeHint().width() + moreOptions_->fontMetrics().horizontalAdvance(QLatin1Char('M')));

  // This button gets no menu here. applyToolbar() keeps it disabled until setLayoutsMenu()
  // supplies one.
  layouts_ = new QToolButton(this);
  layouts_->setObjectName(QStringLiteral("editor.layouts"));
  layouts_->setText(QStringLiteral("Layouts"));
  layouts_->setAccessibleName(QStringLiteral("Layouts"));
  layouts_->setToolTip(QString::fromLatin1(EditorToolbarModel::kLayoutsHelp));
  layouts_->setPopupMode(QToolButton::InstantPopup);
  layouts_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  layouts_->setMinimumWidth(layouts_->sizeHint().width() + layouts_->fontMetrics().horizontalAdvance(QLatin1Char('M')));

  save_ = makeButton(QStringLiteral("Save"), QStringLiteral("editor.save"), QStringLiteral("Save"), {});
  saveAs_ = makeButton(QStringLiteral("Save As\u2026"), QStringLiteral("editor.saveAs"), QStringLiteral("Save As"), {});
  exportGIF_ = makeButton(QStringLiteral("Export GIF\u2026"), QStringLiteral("editor.exportGIF"), QStringLiteral("Export GIF"), {});
  export_ = makeButton(QStringLiteral("Export"), QStringLiteral("editor.export"), QStringLiteral("Export Video"), {});
  export_->setDefault(true);
  export_->setStyleSheet(QStringLiteral("QPushButton { font-weight: 600; padding: 5px 12px; }"));
  exporting_ = new QLabel(QString::fromLatin1(EditorToolbarModel::kExportingText), this);
  exporting_->setObjectName(QStringLiteral("editor.exportingIndicator"));
  exporting_->setToolTip(QString::fromLatin1(EditorToolbarModel::kExportingHelp));
  exporting_->setAccessibleName(QString::fromLatin1(EditorToolbarModel::kExportingText));
  exporting_->setStyleSheet(QStringLiteral("QLabel { padding: 5px 12px; border-radius: 6px; background: rgba(128, 128, 128, 50); }"));
  exporting_->hide();
  projectUnavailable_ = new QLabel(QString::fromLatin1(EditorToolbarModel::kProjectUnavailableText), this);
  projectUnavailable_->setObjectName(QStringLiteral("editor.projectUnavailable"));
  projectUnavailable_->hide();

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);

  row->addWidget(title_);
  row->addStretch(1);
  // The element type is spelled out because the list mixes buttons, labels, tool buttons and a
  // frame, from which no common pointer type would be deduced. The order here is the order on
  // screen.
  for (QWidget* widget : std::initializer_list<QWidget*>{crop_, removeCrop_, undo_, redo_, divider, close_, moreOptions_, layouts_, save_, saveAs_,
                                                         exportGIF_, exporting_, projectUnavailable_, export_})
    row->addWidget(widget);

  connect(crop_, &QPushButton::clicked, this, &VideoEditorView::beginSourceCropEditing);
  connect(removeCrop_, &QPushButton::clicked, this, &VideoEditorView::removeCrop);
  connect(undo_, &QPushButton::clicked, this, &VideoEditorView::undo);
  connect(redo_, &QPushButton::clicked, this, &VideoEditorView::redo);
  connect(close_, &QPushButton::clicked, this, &VideoEditorView::closeEditor);
  // Copies the callback into the slot and tests it at the click, because calling an empty
  // std::function throws. An action that was not supplied makes its button do nothing, and
  // replacing a member of actions_ later does not reach these buttons.
  auto run = [](const std::function<void()>& action) {
    return [action] {
      if (action) action();
    };
  };
  connect(save_, &QPushButton::clicked, this, run(actions_.save));
  connect(saveAs_, &QPushButton::clicked, this, run(actions_.saveAs));
  connect(exportGIF_, &QPushButton::clicked, this, run(actions_.exportGIF));
  connect(export_, &QPushButton::clicked, this, run(actions_.exportVideo));
}

void VideoEditorView::buildMoreOptionsMenu() {
  moreOptionsMenu_ = new QMenu(this);
  moreOptionsMenu_->setObjectName(QStringLiteral("editor.moreOptionsMenu"));
  auto run = [](const std::function<void()>& action) {
    return [action] {
      if (action) action();
    };
  };
  menuSave_ = moreOptionsMenu_->addAction(QStringLiteral("Save"), this, run(actions_.save));
  menuSave_->setObjectName(QStringLiteral("editor.menu.save"));
  menuSaveAs_ = moreOptionsMenu_->addAction(QStringLiteral("Save As..."), this, run(actions_.saveAs));
  menuSaveAs_->setObjectName(QStringLiteral("editor.menu.saveAs"));
  moreOptionsMenu_->addSeparator();
  // The title given here is only a start, as applyToolbar() replaces it with the model's. The gate
  // is tested again at the click, and refresh() runs even when nothing was toggled, so the item
  // shows the session's real state.
  zoomSwitch_ = moreOptionsMenu_->addAction(QStringLiteral("Disable All Zooms"), this, [this] {
    if (canEdit()) tracker_->toggleAllZooms();
    refresh();
  });
  zoomSwitch_->setObjectName(QStringLiteral("editor.menu.zoomSwitch"));
  deleteAllZooms_ = moreOptionsMenu_->addAction(QStringLiteral("Delete All Zooms\u2026"), this, &VideoEditorView::confirmDeleteAllZooms);
  deleteAllZooms_->setObjectName(QStringLiteral("editor.menu.deleteAllZooms"));
  deleteAllZooms_->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
  zoomDivider_ = moreOptionsMenu_->addSeparator();
  reportIssue_ = moreOptionsMenu_->addAction(QStringLiteral("Report an Issue\u2026"), this, run(actions_.reportIssue));
  reportIssue_->setObjectName(QStringLiteral("editor.menu.reportIssue"));
  // The menu shows the state of the moment it opens.
  connect(moreOptionsMenu_, &QMenu::aboutToShow, this, [this] {
    refresh();
    // refresh() reaches the toolbar only when a value changed. This call applies the model in the
    // other case too, so the menu does not depend on there having been a difference.
    applyToolbar();
  });
}

// Puts the model made from state_ onto the toolbar and the menu. It reads no session state itself,
// so a caller that has just changed the session must call refresh() first. Running it twice in a
// row gives the same result.
void VideoEditorView::applyToolbar() {
  const EditorToolbarModel model = EditorToolbarModel::from(state_.values());
  auto apply = [](QWidget* widget, const EditorToolbarModel::Control& control) {
    // isVisibleTo() asks whether the control would show if its row did. In full screen the row is
    // hidden and isVisible() would be false for every control, so a visible Crop button would look
    // as if it had to be shown again.
    if (widget->isVisibleTo(widget->parentWidget()) != control.visible) widget->setVisible(control.visible);
    widget->setEnabled(control.enabled);
  };
  apply(crop_, model.crop);
  apply(removeCrop_, model.removeCrop);
  apply(undo_, model.undo);
  apply(redo_, model.redo);
  apply(close_, model.closeProject);
  apply(moreOptions_, model.moreOptions);
  // The model's answer is not enough here: without a menu the button would have nothing to open.
  layouts_->setEnabled(model.layouts.enabled && layoutsMenu_);
  apply(export_, model.exportButton);
  exporting_->setVisible(model.showsExportingIndicator);
  projectUnavailable_->setVisible(model.showsProjectUnavailable);
  export_->setToolTip(QString::fromStdString(model.exportHelp));
  // data() is used as a C string, which needs a terminating zero. exportAccessibilityValue()
  // returns views of whole string literals, so it is there; a view of part of a string would not
  // do.
  const QString value = QString::fromUtf8(exportAccessibilityValue(state_.values().exportAccessibilityState).data());
  if (export_->accessibleDescription() != value) export_->setAccessibleDescription(value);
  // Save and export from the toolbar need an editable project and no export running.
  const bool idle = state_.values().isEditable && !state_.values().isExportRunning;
  save_->setEnabled(idle);
  saveAs_->setEnabled(idle);
  // GIF export needs the conditions for saving and, on top of them, whatever the model asks of the
  // main export button.
  exportGIF_->setEnabled(idle && model.exportButton.enabled);

  menuSave_->setEnabled(model.save.enabled);
  menuSaveAs_->setEnabled(model.saveAs.enabled);
  zoomSwitch_->setVisible(model.showsZoomItems);
  zoomSwitch_->setText(QString::fromStdString(model.zoomSwitchTitle));
  // The icon shows what a click leads to, not the present state: while zooms are on, the item
  // carries the "hidden" icon.
  zoomSwitch_->setIcon(QIcon::fromTheme(state_.values().zoomEffectsEnabled ? QStringLiteral("view-hidden") : QStringLiteral("view-visible")));
  deleteAllZooms_->setVisible(model.showsZoomItems);
  zoomDivider_->setVisible(model.showsZoomItems);
}

// Copies the session's state into state_ in a single update, so observers see one combined change.
// Fields that are not assigned here, such as cropStatusMessage, isPlayingFullScreen and the pane
// flags, belong to the view and keep their values.
void VideoEditorView::refresh() {
  if (!session_) return;
  EditorSession& session = *session_;
  const auto history = session.undoRedoManager();
  state_.update([&](VideoEditorState::Values& s) {
    s.isProjectInitializing = session.isProjectInitializing();
    s.isEditable = session.isEditable();
    s.projectSessionLoadErrorMessage = session.projectSessionLoadErrorMessage();
    s.isExportRunning = session.isExportBlockingEdits;
    s.isPreviewFrozenForExport = session.isPreviewFrozenForExport();
    s.isAdjustingSourceCrop = session.isAdjustingSourceCrop;
    s.hasHistory = history != nullptr;
    // Without a history manager both flags are false, so a missing history looks the same to the
    // buttons as an empty one; hasHistory tells them apart.
    s.canUndo = history && history->canUndo();
    s.canRedo = history && history->canRedo();
    s.hasCrop = tracker_->currentSettings().sourceCropSettings.hasCrop();
    s.zoomRegionCount = session.zoomRegions().size();
    s.zoomEffectsEnabled = session.zoomEffectsEnabled();
    s.hasProjectURL = session.projectPaths().has_value();
  });
}

// Answers from the values of the last refresh(), not from the session directly. It covers a load
// error and a running export, but not cropping or isEditable, so a caller that cares about those
// tests them itself, as undo() does for cropping.
bool VideoEditorView::canEdit() const { return session_ && !state_.values().isExportBlockingEdits(); }

// Swaps the pane held in slot, which is a reference to one of the view's pane members. The view
// owns what it is given: the old pane is deleted here, so callers must not keep using it. A null
// pane empties and hides the container.
void VideoEditorView::placePane(QWidget*& slot, QWidget* pane, QWidget* container) {
  // Without this test, setting the same pane again would schedule it for deletion and then put it
  // back in the layout.
  if (slot == pane) return;
  if (slot) {
    slot->hide();
    // Taking the parent away removes the old pane from the layout at once, so it does not share
    // the container with the new one until deletion. deleteLater() waits for the event loop, which
    // allows the swap to be started from one of the pane's own signals.
    slot->setParent(nullptr);
    slot->deleteLater();
  }
  slot = pane;
  if (pane) {
    container->layout()->addWidget(pane);
    pane->show();
  }
  container->setVisible(pane != nullptr);
}

void VideoEditorView::setPreviewPane(QWidget* pane) {
  placePane(preview_, pane, previewSlot_);
  // placePane() hides the container for a null pane, but this slot is meant to stay open.
  previewSlot_->show();
}

void VideoEditorView::setTimelinePane(QWidget* pane) {
  placePane(timeline_, pane, vertical_->widget(1));
  // placePane() shows the container for any pane, so the user's choice to hide the timeline has to
  // be applied again afterwards. setInspector() does the same for its flag.
  vertical_->widget(1)->setVisible(pane && state_.values().isTimelineVisible);
}

void VideoEditorView::setRail(QWidget* pane) { placePane(rail_, pane, horizontal_->widget(0)); }

void VideoEditorView::setInspector(QWidget* pane) {
  placePane(inspector_, pane, horizontal_->widget(2));
  horizontal_->widget(2)->setVisible(pane && state_.values().isPropertiesInspectorVisible);
}

// Notices stack in the order they are added. The layout makes each one a child of noticesBox_,
// which then owns it and hides it in full screen.
void VideoEditorView::addNotice(QWidget* notice) { notices_->addWidget(notice); }

// A tool button does not take ownership of its menu, so that stays with the caller. Null removes
// the menu, and applyToolbar() then disables the button at once, since a changed menu is not a
// change in state_ that would trigger it.
void VideoEditorView::setLayoutsMenu(QMenu* menu) {
  layoutsMenu_ = menu;
  layouts_->setMenu(menu);
  applyToolbar();
}

// Cuts the view off from the session. Timer and key monitor stop first so that neither calls in
// halfway, and an open crop draft is dropped, not applied. Afterwards the null session_ turns the
// edit methods into no-ops, and a second call, such as the destructor's, records nothing.
void VideoEditorView::detach() {
  refreshTimer_.stop();
  keyMonitor_.reset();
  cropEditor_.reset();
  if (!session_) return;
  // A change made just before closing is recorded, not lost with the window.
  tracker_->recordPendingChanges();
  session_ = nullptr;
}

void VideoEditorView::undo() {
  if (!session_ || state_.values().isAdjustingSourceCrop || !canEdit()) return;
  // A pending change must become a history entry before the step back. Otherwise undo would skip
  // the user's latest edit and take back the one before it.
  tracker_->recordPendingChanges();
  if (!session_->undoRedoManager()) {
    EditorLog::defaultLog().info("[UNDO_REDO] Undo triggered but manager not initialized");
    return;
  }
  // False means that nothing was applied, so there is nothing to log or to show.
  if (!session_->undo()) return;
  EditorLog::defaultLog().info("[UNDO_REDO] Undo applied successfully");
  refresh();
}

// Mirrors undo(), including the recording of pending changes first, so that the history is up to
// date before the step forward.
void VideoEditorView::redo() {
  if (!session_ || state_.values().isAdjustingSourceCrop || !canEdit()) return;
  tracker_->recordPendingChanges();
  if (!session_->undoRedoManager()) {
    EditorLog::defaultLog().info("[UNDO_REDO] Redo triggered but manager not initialized");
    return;
  }
  if (!session_->redo()) return;
  EditorLog::defaultLog().info("[UNDO_REDO] Redo applied successfully");
  refresh();
}

// Edits a copy of the current settings and hands the whole snapshot to the tracker. The callback
// therefore changes only the fields it means to, and the others go back as they were.
void VideoEditorView::changeSettings(const std::function<void(SettingsSnapshot&)>& change) {
  if (!session_) return;
  SettingsSnapshot settings = tracker_->currentSettings();
  change(settings);
  tracker_->settingsSnapshotDidChange(settings);
  refresh();
}

// Removing is committing the default crop, so it takes the same path as applying one. If the crop
// is already the default, commitSourceCrop() stops before touching history or telemetry.
void VideoEditorView::removeCrop() { commitSourceCrop(SourceCropSettings::defaults()); }

// Opens crop mode on a draft that starts from the current crop. It needs an editable, initialised
// project with a history and paths, and no custom frame being edited. Called again while cropping,
// it starts over from the current settings and the earlier draft is lost.
void VideoEditorView::beginSourceCropEditing() {
  const auto& s = state_.values();
  if (!session_ || !canEdit() || s.isProjectInitializing || s.isEditingCustomFrame || !session_->undoRedoManager() || !session_->projectPaths())
    return;
  // The crop becomes the newest entry of the history: what is pending goes first.
  tracker_->recordPendingChanges();
  if (actions_.pausePlayback) actions_.pausePlayback();
  // When the source size is unknown, the draft is measured against 1920 by 1080, and the pixel
  // numbers in the crop bar then refer to that size.
  const Size source = session_->sourceVideoSize().value_or(Size{1920, 1080});
  cropEditor_.emplace(source, tracker_->currentSettings().sourceCropSettings);
  // The flag is set on the session, not in state_, because refresh() copies it from there. Setting
  // only state_ would be undone at the next tick.
  session_->isAdjustingSourceCrop = true;
  state_.update([](auto& values) { values.cropStatusMessage.reset(); });
  updateCropBar();
  refresh();
}

// Without an open crop editor the rectangle is ignored, and updateCropBar() merely keeps the bar
// hidden.
void VideoEditorView::setCropDraft(const NormalizedSourceCrop& rect) {
  if (cropEditor_) cropEditor_->setDraft(rect);
  updateCropBar();
}

// The bar is visible exactly while a draft exists, so this must follow whatever creates, moves or
// drops cropEditor_. Rounding is for the text only: a width of 1440.4 at x 239.6 reads as 1440 px
// at 240, and the draft keeps its fractions.
void VideoEditorView::updateCropBar() {
  cropBar_->setVisible(cropEditor_.has_value());
  if (!cropEditor_) return;
  const Rect& draft = cropEditor_->pixelRect();
  cropBarText_->setText(QStringLiteral("Crop %1 \u00d7 %2 px at %3, %4. Arrow keys move it (Shift: 10 px); Return applies, Escape cancels.")
                            .arg(std::lround(draft.width()))
                            .arg(std::lround(draft.height()))
                            .arg(std::lround(draft.minX()))
                            .arg(std::lround(draft.minY())));
}

// Handles a key press while cropping. True claims the key for this mode; false leaves it to the
// usual handling, which is also the answer when no crop is open.
bool VideoEditorView::cropKeyDown(const QKeyEvent& event, QWidget* focus) {
  if (!cropEditor_) return false;
  const int key = event.key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  // A focused spin box is not a QLineEdit itself, so both types are tested. A null focus passes
  // through the casts as null and counts as not typing.
  const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
  if (typing) {
    // Return or Escape in a crop field ends the typing; the next one is the mode's.
    if (!enter && key != Qt::Key_Escape) return false;
    focus->clearFocus();
    return true;
  }
  // Claimed without doing anything, so that the history cannot move under an open draft. Only Ctrl
  // is tested, so Ctrl+Shift+Z is caught as well. In a text field this line is not reached, and
  // the field keeps its own undo.
  if (key == Qt::Key_Z && event.modifiers().testFlag(Qt::ControlModifier)) return true;
  if (enter) {
    applySourceCrop();
    return true;
  }
  if (key == Qt::Key_Escape) {
    endSourceCropEditing();
    return true;
  }
  // Steps are 1, or 10 with Shift, and y grows downwards: Shift+Up calls nudge(0, -10).
  const double step = event.modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
  switch (key) {
    case Qt::Key_Left: cropEditor_->nudge(-step, 0); break;
    case Qt::Key_Right: cropEditor_->nudge(step, 0); break;
    case Qt::Key_Up: cropEditor_->nudge(0, -step); break;
    case Qt::Key_Down: cropEditor_->nudge(0, step); break;
    default: return false;
  }
  updateCropBar();
  return true;
}

// Validates the draft, commits it, closes the mode and then shows the result. If validation or the
// commit fails, it returns with the draft still open, so the user's work is not lost.
void VideoEditorView::applySourceCrop() {
  if (!cropEditor_ || !session_ || !session_->projectPaths()) return;
  const SourceCropSettings draft = cropEditor_->draftSettings();
  // A draft that does not validate keeps the mode on.
  if (!SourceCropSettings::make(draft.version(), draft.rect(), draft.aspectLock())) return;
  // Worked out from the draft while cropEditor_ still exists, since endSourceCropEditing()
  // destroys it. The count is kept for the banner text, and missing segment mappings are passed as
  // an empty list.
  const auto inactive = SourceCropEditing::inactiveAutomaticZoomCount(session_->zoomRegions(), session_->projectPaths()->cursorDataURL,
                                                                      session_->segmentManager().segmentMappings().value_or(std::vector<SegmentMapping>{}),
                                                                      draft, cropEditor_->sourcePixelSize());
  if (!commitSourceCrop(draft)) return;
  const std::string message = SourceCropEditing::appliedMessage(inactive);
  endSourceCropEditing();
  // The mode has ended by now, so the observer finds isAdjustingSourceCrop false and can show the
  // banner in this same update.
  state_.update([&](auto& values) { values.cropStatusMessage = message; });
}

// Drops the draft without committing it. Cancel and Escape come here directly, and
// applySourceCrop() comes here after its commit. It may also be called when nothing is being
// cropped, as closeEditor() does.
void VideoEditorView::endSourceCropEditing() {
  // Read before the reset below, so that playback is paused only when a crop was really open.
  const bool wasCropping = cropEditor_.has_value();
  cropEditor_.reset();
  updateCropBar();
  if (!session_) return;
  session_->isAdjustingSourceCrop = false;
  if (wasCropping && actions_.pausePlayback) actions_.pausePlayback();
  refresh();
}

// Writes a crop to the session and reports it. False means that editing is not allowed or there is
// no history; true means the session now has this crop, whether or not it had to be changed.
bool VideoEditorView::commitSourceCrop(const SourceCropSettings& crop) {
  if (!canEdit() || !session_->undoRedoManager()) return false;
  const SourceCropSettings before = tracker_->currentSettings().sourceCropSettings;
  // An unchanged crop counts as success, so Apply on an untouched draft still closes the mode, but
  // it leaves no event or breadcrumb.
  if (crop == before) return true;
  tracker_->recordPendingChanges();
  // The settings are read again after pending changes were recorded, so the snapshot being written
  // is based on the latest state and replaces only the crop.
  SettingsSnapshot settings = tracker_->currentSettings();
  settings.sourceCropSettings = crop;
  session_->updateSettings(settings);
  // A first crop gives action "apply", had_crop_before false and has_crop_after true; removing it
  // gives "remove", true and false. The area is sent as a bucket, and the rectangle itself is not
  // among the properties.
  const TelemetryProperties properties{{"action", std::string(crop.hasCrop() ? "apply" : "remove")},
                                       {"had_crop_before", before.hasCrop()},
                                       {"has_crop_after", crop.hasCrop()},
                                       {"aspect_lock", std::string(toString(crop.aspectLock()))},
                                       {"crop_area_bucket", SourceCropEditing::areaBucket(crop)}};
  captureAnalyticsEvent("source_crop_changed", properties);
  CrashReporting::shared().addBreadcrumb("source_crop", "Source crop committed", properties);
  refresh();
  return true;
}

// Asks before deleting. While the question is on screen, a second request is ignored instead of
// stacking another alert.
void VideoEditorView::confirmDeleteAllZooms() {
  if (!canEdit() || (deleteAllZoomsAlert_ && deleteAllZoomsAlert_->isVisible())) return;
  QMessageBox* box = makeEditorAlert(window(), QMessageBox::Warning, QStringLiteral("Delete all zooms?"), QStringLiteral("deleteAllZoomsAlert"),
                                     QStringLiteral("This removes all zoom segments from the project. You can undo this action."));
  QAbstractButton* remove = box->addButton(QStringLiteral("Delete All"), QMessageBox::DestructiveRole);
  // Cancel is the default button, so pressing Return does not delete anything.
  box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
  QPointer<VideoEditorView> self(this);
  connect(box, &QMessageBox::buttonClicked, this, [self, remove](QAbstractButton* button) {
    // An export may have started while the question was open, so the edit gate is tested again at
    // the answer.
    if (!self || button != remove || !self->canEdit()) return;
    self->tracker_->deleteAllZooms();
    self->refresh();
  });
  deleteAllZoomsAlert_ = box;
  presentEditorAlert(*box);
}

// Unlike the zoom question this asks only for a session, not for canEdit(). Its text promises no
// undo, because the recorded events are removed for good.
void VideoEditorView::confirmDeleteKeyboardData() {
  if (!session_ || (deleteKeyboardDataAlert_ && deleteKeyboardDataAlert_->isVisible())) return;
  QMessageBox* box = makeEditorAlert(window(), QMessageBox::Warning, QStringLiteral("Delete Keyboard Data?"), QStringLiteral("deleteKeyboardDataAlert"),
                                     QStringLiteral("This will permanently remove recorded keyboard events from this project."));
  QAbstractButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
  QPointer<VideoEditorView> self(this);
  // self is also the timer's context, so the queued call is dropped if the view is destroyed
  // before it fires. If the view was only detached, deleteKeyboardData() finds no session and
  // returns.
  connect(box, &QMessageBox::buttonClicked, this, [self, remove](QAbstractButton* button) {
    // The answer's alert comes once this one has gone.
    if (self && button == remove) QTimer::singleShot(0, self, [self] { self->deleteKeyboardData(); });
  });
  deleteKeyboardDataAlert_ = box;
  presentEditorAlert(*box);
}

// Runs after the user has confirmed. There are three ends: an error is shown, a project without
// such a file ends silently, and a deletion is passed on and then announced. Without project
// paths, the deletion is called with no file.
void VideoEditorView::deleteKeyboardData() {
  if (!session_) return;
  std::optional<std::filesystem::path> file;
  if (session_->projectPaths()) file = session_->projectPaths()->cursorDataURL;
  const auto outcome = KeyboardDataDeletion::deleteKeyEvents(file);
  if (!outcome) {
    tell(QStringLiteral("Keyboard Data Error"), QStringLiteral("keyboardDataErrorAlert"),
         outcome.error().empty() ? QStringLiteral("Unknown error") : QString::fromStdString(outcome.error()), true);
    return;
  }
  if (*outcome == KeyboardDataDeletion::Outcome::noFile) return;
  // Whoever holds the keyboard events is told before the alert appears, and not at all when there
  // was nothing to delete.
  if (actions_.keyboardDataDeleted) actions_.keyboardDataDeleted();
  tell(QStringLiteral("Keyboard Data Deleted"), QStringLiteral("keyboardDataDeletedAlert"),
       QStringLiteral("Recorded keyboard events were removed from this project."), false);
}

// Shows a message with a single OK, which is both the default and the reject button, so Return and
// Escape both close it. The failure flag changes only the icon.
void VideoEditorView::tell(const QString& title, const QString& objectName, const QString& text, bool failure) {
  QMessageBox* box = makeEditorAlert(window(), failure ? QMessageBox::Warning : QMessageBox::Information, title, objectName, text);
  box->setDefaultButton(box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole));
  presentEditorAlert(*box);
}

// The values are matched to the struct's fields by position and all are bool, so swapping two
// would still compile. Keep this order the same as in PreviewViewAvailability.
PreviewViewAvailability VideoEditorView::previewViewAvailability() const {
  const auto& s = state_.values();
  return {s.isProjectInitializing, s.isExportBlockingEdits(), s.isEditingCustomFrame, s.isAdjustingSourceCrop, s.isPreviewFrozenForExport};
}

// Full screen is handled here because it changes the window and the view's own state. Other
// commands are forwarded, apart from the two that ask for no action.
void VideoEditorView::performPreviewKeyCommand(PreviewKeyCommand command) {
  switch (command) {
    case PreviewKeyCommand::playFullScreen: beginFullScreenPreview(); return;
    case PreviewKeyCommand::exitFullScreen: endFullScreenPreview(); return;
    case PreviewKeyCommand::notHandled:
    case PreviewKeyCommand::swallow: return;
    default:
      if (actions_.previewCommand) actions_.previewCommand(command);
      return;
  }
}

void VideoEditorView::beginFullScreenPreview() {
  QWidget* top = window();
  // The view must sit inside another window: when top is the view itself, there is no editor
  // window to enlarge.
  if (state_.values().isPlayingFullScreen || previewViewAvailability().blocked() || !top || top == this) return;
  // The state changes first, so the observer has hidden toolbar, notices and side panes by the
  // time the window grows.
  state_.update([](auto& s) { s.isPlayingFullScreen = true; });
  top->showFullScreen();
  if (actions_.previewCommand) actions_.previewCommand(PreviewKeyCommand::playFullScreen);
}

void VideoEditorView::endFullScreenPreview() {
  if (!state_.values().isPlayingFullScreen) return;
  // The preview is told to leave while the full-screen state still holds; only then do the panes
  // come back and the window shrink. When not in full screen, the test above makes the whole call
  // a no-op.
  if (actions_.previewCommand) actions_.previewCommand(PreviewKeyCommand::exitFullScreen);
  state_.update([](auto& s) { s.isPlayingFullScreen = false; });
  if (QWidget* top = window(); top && top != this) top->showNormal();
}

// Leaves full screen and crop mode before closing, so an unapplied draft is discarded and the
// session is not left marked as cropping. A view without a window around it is not closed.
void VideoEditorView::closeEditor() {
  endFullScreenPreview();
  endSourceCropEditing();
  if (QWidget* top = window(); top && top != this) top->close();
}

}  // namespace qf
