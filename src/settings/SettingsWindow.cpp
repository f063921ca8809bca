/*
 * Builds the settings content: tab chips on top, one page in the middle, a footer with two actions
 * and a badge floating in the corner. A chip click goes through selectTab(), which stores the tab,
 * replaces the page and calls refresh(). Handlers change the state first and then call refresh(),
 * which sets the chips, badge and footer from the selected tab, the preferences, the Shift key and
 * the copy confirmation. The first show restores the stored tab; each show also checks which
 * window hosts this content, since that window's size is what is saved and restored.
 */
#include "settings/SettingsWindow.h"

#include "settings/GeneralSettingsTab.h"
#include "settings/ShiftKeyState.h"
#include "settings/PermissionsSettingsTab.h"
#include "settings/RecordingSettingsTab.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsWindowModel.h"
#include "settings/TabChip.h"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace qf {

namespace {

QFrame* rule(QFrame::Shape shape) {
  auto* line = new QFrame;
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Takes the font by value, so the caller's font stays as it was; 10 points become 8.5.
QFont smallFont(QFont font) {
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsPreferences& preferences, SettingsServices& services, QWidget* parent)
    : QWidget(parent), preferences_(preferences), services_(services) {
  setObjectName(QStringLiteral("settings.window"));
  setMinimumSize(SettingsWindowModel::kMinimumWidth, SettingsWindowModel::kMinimumHeight);
  // Created before the first refresh(), which asks it whether Shift is down to choose the restore
  // button's title.
  modifierState_ = new ShiftKeyState(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* tabBar = new QHBoxLayout;
  tabBar->setContentsMargins(16, 14, 16, 8);
  tabBar->setSpacing(4);
  for (SettingsTab tab : allSettingsTabs()) {
    auto* chip = new TabChip(QString::fromStdString(SettingsWindowModel::chipTitle(tab)));
    chip->setObjectName(QString::fromStdString(SettingsWindowModel::chipIdentifier(tab)));
    // The tab is captured by value, so each chip keeps the tab of its own loop step.
    connect(chip, &TabChip::clicked, this, [this, tab] { selectTab(tab); });
    chips_[tab] = chip;
    tabBar->addWidget(chip);
  }
  tabBar->addStretch();
  column->addLayout(tabBar);
  column->addWidget(rule(QFrame::HLine));

  pageArea_ = new QWidget;
  pageArea_->setAutoFillBackground(true);
  pageArea_->setBackgroundRole(QPalette::Window);
  pageLayout_ = new QVBoxLayout(pageArea_);
  pageLayout_->setContentsMargins(20, 16, 20, 16);
  // The stretch of 1 gives the page all spare height; the tab bar and the footer keep theirs.
  column->addWidget(pageArea_, 1);
  column->addWidget(rule(QFrame::HLine));

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(14, 8, 14, 8);
  footer->setSpacing(12);
  // Read once here; refresh() does not update the version.
  auto* version = new QLabel(QString::fromStdString(
      SettingsWindowModel::versionText(services_.shortVersion(), services_.buildVersion())));
  version->setObjectName(QStringLiteral("settings.footer.version"));
  version->setFont(smallFont(version->font()));
  version->setForegroundRole(QPalette::PlaceholderText);
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  footer->addWidget(version);
  copiedNote_ = new QLabel(QStringLiteral("Diagnostics copied"));
  copiedNote_->setObjectName(QStringLiteral("settings.footer.copiedNote"));
  copiedNote_->setFont(smallFont(copiedNote_->font()));
  copiedNote_->setStyleSheet(QStringLiteral("color: #1f9d55;"));
  copiedNote_->hide();
  footer->addWidget(copiedNote_);
  footer->addStretch();
  // Created without a text: the title depends on the Shift key and is set in refresh(). The copy
  // button below gets its text there too.
  restoreButton_ = new QPushButton;
  restoreButton_->setObjectName(QStringLiteral("settings.footer.restoreDefaultsButton"));
  restoreButton_->setFlat(true);
  footer->addWidget(restoreButton_);
  auto* separator = rule(QFrame::VLine);
  separator->setFixedHeight(14);
  footer->addWidget(separator);
  copyButton_ = new QPushButton;
  copyButton_->setObjectName(QStringLiteral("settings.footer.copyDiagnosticsButton"));
  copyButton_->setFlat(true);
  footer->addWidget(copyButton_);
  column->addLayout(footer);

  // A direct child that is in no layout, so it floats over the content and takes no room from the
  // tab bar. placeBadge() has to position it by hand.
  devModeBadge_ = new QLabel(QStringLiteral("DEV MODE"), this);
  devModeBadge_->setObjectName(QStringLiteral("settings.devModeBadge"));
  QFont badgeFont = smallFont(devModeBadge_->font());
  badgeFont.setWeight(QFont::DemiBold);
  devModeBadge_->setFont(badgeFont);
  devModeBadge_->setStyleSheet(QStringLiteral(
      "color: #d97706; background: rgba(249, 115, 22, 38); border-radius: 8px; padding: 4px 8px;"));
  devModeBadge_->adjustSize();

  copiedTimer_.setSingleShot(true);
  copiedTimer_.setInterval(SettingsWindowModel::kCopiedConfirmationMs);
  // Ends the confirmation: with the flag cleared, refresh() enables the button again, puts its
  // title back and hides the note.
  connect(&copiedTimer_, &QTimer::timeout, this, [this] {
    copiedDiagnostics_ = false;
    refresh();
  });
  connect(restoreButton_, &QPushButton::clicked, this, &SettingsWindow::restoreDefaults);
  connect(copyButton_, &QPushButton::clicked, this, &SettingsWindow::copyDiagnostics);
  connect(modifierState_, &ShiftKeyState::changed, this, &SettingsWindow::refresh);
  connect(&preferences_, &SettingsPreferences::changed, this, &SettingsWindow::refresh);

  // Shows the page of the initial tab, so the window has content before the first show. The stored
  // tab is applied in showEvent().
  showPage();
  refresh();
}

SettingsWindow::~SettingsWindow() {
  // The host can be another widget that outlives this one, so the filter is taken off it here.
  if (hostingWindow_) hostingWindow_->removeEventFilter(this);
}

void SettingsWindow::selectTab(SettingsTab tab) {
  // Selecting the current tab again does nothing, so the page is not rebuilt and the preference is
  // not rewritten.
  if (tab == selectedTab_) return;
  selectedTab_ = tab;
  // selectedTab_ is set before this write, because the write can send changed(), and the refresh()
  // that follows must already see the new tab.
  preferences_.setLastSelectedTabRaw(std::string(toString(tab)));
  showPage();
  refresh();
}

void SettingsWindow::showPage() {
  // Each showing builds the page afresh, as the Permissions page reads every status when shown.
  delete page_;
  // The old page can be deleted at once, even during a chip's click, because the chips sit in the
  // tab bar and not in the page.
  switch (selectedTab_) {
    case SettingsTab::general: page_ = new GeneralSettingsTab(preferences_, services_); break;
    case SettingsTab::recording: page_ = new RecordingSettingsTab(preferences_); break;
    case SettingsTab::permissions: page_ = new PermissionsSettingsTab(services_); break;
  }
  // The layout makes pageArea_ the parent of the page, which was created without one.
  pageLayout_->addWidget(page_);
}

void SettingsWindow::refresh() {
  for (auto& [tab, chip] : chips_) chip->setSelected(tab == selectedTab_);
  devModeBadge_->setVisible(preferences_.developerModeEnabled());
  // A page built after the badge would otherwise be able to cover it, so the badge is brought to
  // the front on each refresh.
  devModeBadge_->raise();
  // The same Shift state decides the action in restoreDefaults(). A press or release calls
  // refresh(), so the title keeps up with what a click would do.
  restoreButton_->setText(QString::fromStdString(SettingsWindowModel::restoreDefaultsTitle(modifierState_->shiftDown())));
  copyButton_->setText(copiedDiagnostics_ ? QStringLiteral("Copied") : QStringLiteral("Copy Diagnostics"));
  copyButton_->setEnabled(!copiedDiagnostics_);
  copiedNote_->setVisible(copiedDiagnostics_);
}

// Gathers the values at the moment of copying, with the recording preferences as their raw stored
// texts and not the fallbacks the Recording page shows.
std::string SettingsWindow::diagnosticsSummary() const {
  return SettingsWindowModel::diagnosticsSummary(services_.shortVersion(), services_.buildVersion(),
                                                 services_.systemDescription(), preferences_.preferredFrameRateModeRaw(),
                                                 preferences_.cursorDetailLevelRawValue(),
                                                 preferences_.developerModeEnabled());
}

// With Shift down all defaults are restored, otherwise those of the tab on show. The key is read
// at the click. The page and this window learn of the new values through the preferences'
// changed() signal.
void SettingsWindow::restoreDefaults() {
  if (modifierState_->shiftDown()) preferences_.restoreAllDefaults();
  else preferences_.restoreDefaults(selectedTab_);
}

void SettingsWindow::copyDiagnostics() {
  // While the confirmation runs a second call changes nothing: the clipboard is left alone and the
  // timer is not started over. refresh() also disables the button for that time.
  if (copiedDiagnostics_) return;
  auto* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(diagnosticsSummary()));
  copiedDiagnostics_ = true;
  copiedTimer_.start();
  refresh();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Done on the first show only; later shows keep the tab the user left. If the restored tab is
  // the one already selected, selectTab() returns at once and the page from the constructor stays.
  if (!restored_) {
    restored_ = true;
    selectTab(SettingsWindowModel::restoredTab(preferences_.lastSelectedTabRaw()));
  }
  attachHostingWindow();
}

// Finds the top-level window around this content, which is this widget itself when it has no
// parent. It runs on each show because the content may have been moved into another window since;
// with the same host it returns early and does not resize again.
void SettingsWindow::attachHostingWindow() {
  QWidget* host = window();
  if (host == hostingWindow_) return;
  if (hostingWindow_) hostingWindow_->removeEventFilter(this);
  hostingWindow_ = host;
  // When the model gives no size for the stored width and height, the host keeps the size it has.
  if (const auto size = SettingsWindowModel::savedWindowSize(preferences_.settingsWindowWidth(),
                                                             preferences_.settingsWindowHeight()))
    host->resize(*size);
  // Installed after the resize, so a resize event delivered during that call is not written back
  // to the preferences.
  host->installEventFilter(this);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only the window that hosts this content is remembered, never another window's size.
  if (watched == hostingWindow_ && event->type() == QEvent::Resize && hostingWindow_->isVisible()) {
    // Sizes set while the host is hidden are skipped by the test above. During a drag each resize
    // event is stored, so the last one leaves the final size.
    const QSize size = static_cast<QResizeEvent*>(event)->size();
    preferences_.setSettingsWindowWidth(size.width());
    preferences_.setSettingsWindowHeight(size.height());
  }
  // The event is observed and not consumed, so the host still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The badge is outside the layout and would stay at its old place when the width changes.
  placeBadge();
}

void SettingsWindow::placeBadge() {
  devModeBadge_->adjustSize();
  // Keeps the badge 8 pixels from the top and right edges: at a width of 900 and a badge 80 wide,
  // x is 812. The size is adjusted first because x depends on the badge's width.
  devModeBadge_->move(width() - devModeBadge_->width() - 8, 8);
}

}  // namespace qf
