/*
 * Builds both menus once and from then on changes just the enabled states and the recent list. The
 * delegate's two change signals lead to `refresh`, which sets the enabled states at once and
 * queues the rebuild of the list. The handlers hold a reference to the delegate, so it has to
 * outlive this object.
 */
#include "app/QuillframeFileCommands.h"

#include "app/AppDelegate.h"
#include "app/ProjectPackageRepair.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace qf {

// The two top menus are created without a parent, so this object owns them and deletes them in its
// destructor.
QuillframeFileCommands::QuillframeFileCommands(AppDelegate& delegate) : delegate_(delegate) {
  fileMenu_ = new QMenu(QStringLiteral("&File"));
  fileMenu_->setObjectName(QStringLiteral("fileMenu"));
  auto* notes = fileMenu_->addAction(QStringLiteral("Teleprompter and Speaker Notes"));
  notes->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  connect(notes, &QAction::triggered, this, [this] { delegate_.toggleTeleprompterPanel(); });
  fileMenu_->addSeparator();
  auto* open = fileMenu_->addAction(QStringLiteral("Open..."));
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(open, &QAction::triggered, this, [this] { delegate_.showOpenProjectPanel(); });
  // The submenu belongs to the File menu and is deleted with it.
  openRecentMenu_ = fileMenu_->addMenu(QStringLiteral("Open Recent"));
  fileMenu_->addSeparator();
  saveAction_ = fileMenu_->addAction(QStringLiteral("Save"));
  saveAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(saveAction_, &QAction::triggered, this, [this] { delegate_.requestSave(SaveRequest::save); });
  saveAsAction_ = fileMenu_->addAction(QStringLiteral("Save As..."));
  saveAsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  connect(saveAsAction_, &QAction::triggered, this, [this] { delegate_.requestSave(SaveRequest::saveAs); });
  fileMenu_->addSeparator();
  closeAction_ = fileMenu_->addAction(QStringLiteral("Close Project"));
  closeAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(closeAction_, &QAction::triggered, this,
          [this] { delegate_.beginProjectTransition(AppDelegate::PendingProjectAction::closeEditor()); });
  revealAction_ = fileMenu_->addAction(QStringLiteral("Reveal in File Manager"));
  revealAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  connect(revealAction_, &QAction::triggered, this, [this] { delegate_.revealProjectInFileManager(); });
  // Linux has no application menu: quitting lives at the end of File.
  fileMenu_->addSeparator();
  auto* quit = fileMenu_->addAction(QStringLiteral("Quit Quillframe"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, [this] { delegate_.requestQuit(); });

  helpMenu_ = new QMenu(QStringLiteral("&Help"));
  helpMenu_->setObjectName(QStringLiteral("helpMenu"));
  auto* report = helpMenu_->addAction(QStringLiteral("Report an Issue…"));
  connect(report, &QAction::triggered, this, [this] {
    IssueReportRequest request;
    request.trigger = IssueReportRequest::Trigger::helpMenu;
    // The open project is looked up when the item is chosen, so the report names the project of
    // that moment, or none.
    if (const auto package = delegate_.currentProjectURL()) request.project = IssueReportRequest::ProjectFacts{*package, {}, {}, {}};
    // The surface may be unset, in which case the item does nothing.
    if (delegate_.services().surfaces.presentIssueReport) delegate_.services().surfaces.presentIssueReport(delegate_, request);
  });

  connect(&delegate_, &AppDelegate::projectChanged, this, &QuillframeFileCommands::refresh);
  connect(&delegate_, &AppDelegate::recentProjectsChanged, this, &QuillframeFileCommands::refresh);
  refresh();
  // `refresh` only queues its rebuild, so this direct call fills the list before the event loop
  // has had a turn.
  rebuildRecentMenu();
}

// The pointers turn null if a menu has already been deleted elsewhere, and deleting null does
// nothing.
QuillframeFileCommands::~QuillframeFileCommands() {
  delete fileMenu_;
  delete helpMenu_;
}

// A menu bar does not take ownership of a menu added this way, which lets the same two menus hang
// in several places.
void QuillframeFileCommands::install(QMenuBar* bar) {
  bar->addMenu(fileMenu_);
  bar->addMenu(helpMenu_);
}

void QuillframeFileCommands::refresh() {
  const bool projectOpen = delegate_.currentProjectURL().has_value();
  for (QAction* action : {saveAction_, saveAsAction_, closeAction_, revealAction_}) action->setEnabled(projectOpen);
  // On the next turn: the change may come from an item of the very menu being rebuilt.
  QMetaObject::invokeMethod(this, &QuillframeFileCommands::rebuildRecentMenu, Qt::QueuedConnection);
}

// Clearing deletes the old items together with their connections, so this must not run inside a
// handler of one of them.
void QuillframeFileCommands::rebuildRecentMenu() {
  openRecentMenu_->clear();
  const auto& urls = delegate_.recentProjectURLs();
  if (urls.empty()) {
    // A disabled line keeps the submenu from opening empty, and with nothing to clear "Clear Menu"
    // is left out.
    openRecentMenu_->addAction(QStringLiteral("No Recent Projects"))->setEnabled(false);
    return;
  }
  for (const auto& url : urls) {
    auto* item = openRecentMenu_->addAction(QString::fromStdString(packageDisplayName(url)));
    // The text shows just the display name, which two packages can share; the full path tells them
    // apart.
    item->setData(QString::fromStdString(url.string()));
    // The path is captured by value, because the delegate's list may change while the item is
    // still in the menu.
    connect(item, &QAction::triggered, this, [this, url] { delegate_.openProject(url); });
  }
  openRecentMenu_->addSeparator();
  auto* clear = openRecentMenu_->addAction(QStringLiteral("Clear Menu"));
  connect(clear, &QAction::triggered, this, [this] { delegate_.clearRecentProjects(); });
}

}  // namespace qf
