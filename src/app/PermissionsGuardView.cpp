/*
 * Shows one row per permission, with a control that depends on its current state, above a footer
 * with Quit and a status line. The view keeps no statuses of its own: coordinator signals lead to
 * refresh, which rebuilds the rows from the coordinator's current values. Clicks go the other way,
 * reporting an event where one is defined and then calling the coordinator, whose signals bring
 * the next rebuild. Frequent polling is tied to visibility, starting when the view is shown and
 * stopping when it is hidden.
 */
#include "app/PermissionsGuardView.h"

#include "platform/system/Log.h"
#include "recorder-ui/RecorderIcons.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace qf {

namespace {

using Type = PermissionRequirement::PermissionType;

const Logger& permissionsLog() {
  static const Logger logger("com.quillframe.Quillframe", "Permissions");
  return logger;
}

const char* iconFor(Type type) {
  switch (type) {
    case Type::screenRecording: return "display";
    case Type::accessibility: return "area-select";
    case Type::microphone: return "microphone";
    case Type::camera: return "camera";
  }
  return "display";
}

// The factor scales the label's default size, so a 10-point default with 0.85 becomes 8.5 points.
// The label has no parent yet; the layout it is added to supplies one, and with it an owner.
QLabel* text(const QString& value, qreal pointSizeFactor = 1.0, bool bold = false, bool secondary = false) {
  auto* label = new QLabel(value);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * pointSizeFactor);
  font.setBold(bold);
  label->setFont(font);
  label->setWordWrap(true);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The identifier goes into both the object name and the accessible description, leaving the
// accessible name for readable words: the given label, or the title when the label is empty.
QPushButton* button(const QString& title, bool prominent, const std::string& identifier, const QString& label) {
  auto* b = new QPushButton(title);
  b->setObjectName(QString::fromStdString(identifier));
  b->setAccessibleName(label.isEmpty() ? title : label);
  b->setAccessibleDescription(QString::fromStdString(identifier));
  b->setDefault(prominent);
  // Qt lets an auto-default button in a dialog take over the Enter key when it gains focus;
  // switching this off leaves Enter to the prominent button.
  b->setAutoDefault(false);
  if (prominent) b->setStyleSheet(QStringLiteral("QPushButton { font-weight: 600; }"));
  return b;
}

}  // namespace

// Builds the fixed frame once; only the rows and the status text change afterwards. The
// coordinator and the reporting are held by reference and must outlive the view, while the
// requirements are owned, and their order is the order of the rows.
PermissionsGuardView::PermissionsGuardView(AppPermissionCoordinator& coordinator, const AppReporting& reporting,
                                           std::vector<PermissionRequirement> requirements, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), reporting_(reporting), requirements_(std::move(requirements)) {
  setObjectName(QStringLiteral("quillframe.panel.permissions"));
  setAccessibleName(QStringLiteral("quillframe.panel.permissions"));
  setWindowTitle(QStringLiteral("Quillframe"));
  setFixedSize(580, 600);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(40, 20, 40, 20);
  header->setSpacing(5);
  auto* icon = new QLabel;
  icon->setPixmap(recorderIcon("tray", palette().color(QPalette::Highlight), QSize(80, 80), devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  header->addWidget(icon);
  auto* title = text(QStringLiteral("Set Up Permissions"), 1.9, true);
  title->setAlignment(Qt::AlignCenter);
  header->addSpacing(5);
  header->addWidget(title);
  auto* intro = text(QStringLiteral("Screen Recording and Accessibility are required. Camera and Microphone are optional "
                                    "and only used when you enable them."),
                     1.1);
  intro->setAlignment(Qt::AlignCenter);
  header->addWidget(intro);
  layout->addLayout(header);

  auto divider = [] {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
  };
  layout->addWidget(divider());
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(20, 0, 20, 0);
  // The stretch factor gives the list the height left over by the header and footer, which keeps
  // the footer at the bottom of the fixed-size window.
  layout->addWidget(list, 1);
  layout->addWidget(divider());

  auto* footer = new QWidget;
  footer->setAutoFillBackground(true);
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(20, 15, 20, 15);
  auto* quit = new QPushButton(QStringLiteral("Quit"));
  quit->setObjectName(QStringLiteral("quillframe.permissions.quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QPushButton::clicked, this, &PermissionsGuardView::quitRequested);
  footerLayout->addWidget(quit);
  footerLayout->addStretch();
  status_ = text({}, 0.85, false, true);
  status_->setWordWrap(false);
  status_->setObjectName(QStringLiteral("quillframe.permissions.status"));
  footerLayout->addWidget(status_);
  layout->addWidget(footer);

  // Each of these signals triggers the same full rebuild, so one check that emits several of them
  // rebuilds several times. refresh must therefore stay cheap and must not itself start a check.
  connect(&coordinator_, &AppPermissionCoordinator::statusesChanged, this, &PermissionsGuardView::refresh);
  connect(&coordinator_, &AppPermissionCoordinator::screenRecordingSetupStepChanged, this, &PermissionsGuardView::refresh);
  connect(&coordinator_, &AppPermissionCoordinator::allEssentialPermissionsGrantedChanged, this, &PermissionsGuardView::refresh);
  connect(&coordinator_, &AppPermissionCoordinator::permissionCheckFinished, this, &PermissionsGuardView::refresh);
  // The signals only announce later changes, so the first fill is done by hand. It has to come
  // after rows_ and status_ are created, because refresh uses both.
  refresh();
}

// The common stem for a permission's widget names; callers append ".row", ".action" or ".granted",
// giving for example "quillframe.permission.camera.action".
std::string PermissionsGuardView::identifierBase(Type type) {
  switch (type) {
    case Type::screenRecording: return "quillframe.permission.screen-recording";
    case Type::accessibility: return "quillframe.permission.accessibility";
    case Type::microphone: return "quillframe.permission.microphone";
    case Type::camera: return "quillframe.permission.camera";
  }
  return "quillframe.permission.unknown";
}

// The two special cases must come before the general switch. Screen recording that is not granted
// always gets its own set-up controls, whatever the status says. Accessibility offers Grant Access
// until its prompt has been shown; after that a denied status falls through to Open Settings. A
// denied camera goes straight to Open Settings, and a notDetermined one to Grant Access.
PermissionsGuardView::TrailingControl PermissionsGuardView::trailingControlFor(Type type, PermissionStatus status,
                                                                               bool accessibilityPromptShown) {
  if (type == Type::screenRecording && status != PermissionStatus::granted) return TrailingControl::setupActions;
  if (type == Type::accessibility && status != PermissionStatus::granted && !accessibilityPromptShown)
    return TrailingControl::grantAccess;
  switch (status) {
    case PermissionStatus::granted: return TrailingControl::grantedBadge;
    case PermissionStatus::denied:
    case PermissionStatus::unavailable: return TrailingControl::openSettings;
    case PermissionStatus::notDetermined: return TrailingControl::grantAccess;
  }
  return TrailingControl::grantAccess;
}

// Returns no lines unless the set-up is waiting for the user. Otherwise the first line depends on
// restartSuggested, and a second is added when a restart was already tried, so with both flags set
// the user reads the restart advice followed by the troubleshooting line.
std::vector<std::string> PermissionsGuardView::setupGuidance(const ScreenRecordingSetupStep& step) {
  if (step.kind != ScreenRecordingSetupStep::Kind::awaitingToggle) return {};
  // On X11 there is no privacy switch to turn on: the session itself must offer screen capture.
  std::vector<std::string> lines{
      step.restartSuggested
          ? "Screen Recording looks available now. Restart Quillframe to start using it."
          : "Log in to an X11 (Xorg) session whose X server offers the MIT-SHM and Composite extensions, then restart "
            "Quillframe."};
  if (step.restartAlreadyTried)
    lines.push_back("Still not working? Check that the session is X11 (not Wayland) and that DISPLAY names that server, "
                    "then restart.");
  return lines;
}

PermissionStatus PermissionsGuardView::statusOf(Type type) const {
  switch (type) {
    case Type::screenRecording: return coordinator_.screenRecordingStatus();
    case Type::accessibility: return coordinator_.accessibilityStatus();
    case Type::microphone: return coordinator_.microphoneStatus();
    case Type::camera: return coordinator_.cameraStatus();
  }
  return PermissionStatus::notDetermined;
}

// Discards and recreates every row instead of updating them in place. This can run while a click
// handler of a button in one of those rows is still on the stack, which is why the widgets must
// not be deleted directly.
void PermissionsGuardView::refresh() {
  // takeAt passes ownership of the layout item but not of its widget, so the two are disposed of
  // separately. The trailing stretch is an item without a widget.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);  // gone from the window at once; deleted when control returns
      widget->deleteLater();
    }
    delete item;
  }
  for (const auto& requirement : requirements_) rows_->addWidget(makeRow(requirement));
  // The stretch takes the spare height, so the rows stay packed at the top. It is removed with
  // them at the next rebuild and has to be added again.
  rows_->addStretch();
  status_->setText(coordinator_.allEssentialPermissionsGranted()
                       ? QStringLiteral("Required permissions granted.")
                       : QStringLiteral("Waiting for Screen Recording and Accessibility..."));
}

// The row is returned without a parent; adding it to rows_ gives it one.
QWidget* PermissionsGuardView::makeRow(const PermissionRequirement& requirement) {
  auto* row = new QWidget;
  const QString identifier = QString::fromStdString(identifierBase(requirement.type) + ".row");
  row->setObjectName(identifier);
  row->setAccessibleName(QString::fromStdString(requirement.name));
  row->setAccessibleDescription(identifier);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(15);
  auto* icon = new QLabel;
  icon->setFixedWidth(30);
  icon->setPixmap(recorderIcon(iconFor(requirement.type), palette().color(QPalette::Highlight), QSize(24, 24),
                               devicePixelRatioF()));
  layout->addWidget(icon, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(4);
  titleLine->addWidget(text(QString::fromStdString(requirement.name), 1.0, true));
  titleLine->addWidget(text(requirement.isOptional ? QStringLiteral("Optional") : QStringLiteral("Required"), 0.75, false, true));
  titleLine->addStretch();
  texts->addLayout(titleLine);
  texts->addWidget(text(QString::fromStdString(requirement.description), 0.85, false, true));
  // Only screen recording has guidance, and only until it is granted. The container is created
  // when there are lines to show, so an empty one does not add spacing to the row.
  if (requirement.type == Type::screenRecording && statusOf(requirement.type) != PermissionStatus::granted) {
    const auto lines = setupGuidance(coordinator_.screenRecordingSetupStep());
    if (!lines.empty()) {
      auto* guidance = new QWidget;
      guidance->setObjectName(QStringLiteral("quillframe.permission.screen-recording.guidance"));
      auto* guidanceLayout = new QVBoxLayout(guidance);
      guidanceLayout->setContentsMargins(0, 4, 0, 0);
      guidanceLayout->setSpacing(2);
      for (const auto& line : lines) guidanceLayout->addWidget(text(QString::fromStdString(line), 0.85));
      texts->addWidget(guidance);
    }
  }
  layout->addLayout(texts, 1);
  // The control can be null, when the set-up step already reads granted although the status does
  // not yet; the row then ends with its text.
  if (QWidget* control = makeTrailingControl(requirement)) layout->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

// Three of the controls are complete inside the switch and return from it. Only setupActions
// leaves it, so everything below concerns screen recording and depends on the set-up step instead
// of the status.
QWidget* PermissionsGuardView::makeTrailingControl(const PermissionRequirement& requirement) {
  const std::string action = identifierBase(requirement.type) + ".action";
  const QString name = QString::fromStdString(requirement.name);
  switch (trailingControlFor(requirement.type, statusOf(requirement.type), coordinator_.accessibilityPromptShown())) {
    case TrailingControl::grantAccess: {
      auto* b = button(QStringLiteral("Grant Access"), true, action, QStringLiteral("Grant ") + name + QStringLiteral(" Access"));
      // The requirement is captured by value because the click comes long after this call's
      // reference has gone out of use.
      connect(b, &QPushButton::clicked, this, [this, requirement] { requestAccess(requirement); });
      return b;
    }
    case TrailingControl::openSettings: {
      auto* b = button(QStringLiteral("Open Settings"), false, action, QStringLiteral("Open ") + name + QStringLiteral(" Settings"));
      // Replaces whatever style sheet the helper set; this button is not prominent, so no bold
      // weight is lost.
      b->setStyleSheet(QStringLiteral("QPushButton { color: #c62828; }"));
      connect(b, &QPushButton::clicked, this, [this, requirement] { openSettings(requirement); });
      return b;
    }
    case TrailingControl::grantedBadge: {
      auto* badge = new QLabel(QStringLiteral("\u2713 Granted"));
      badge->setObjectName(QString::fromStdString(identifierBase(requirement.type) + ".granted"));
      badge->setStyleSheet(QStringLiteral("QLabel { color: #2e7d32; background: rgba(46,125,50,26); border-radius: 7px; "
                                          "padding: 5px 10px; }"));
      return badge;
    }
    case TrailingControl::setupActions: break;
  }
  const auto& step = coordinator_.screenRecordingSetupStep();
  if (step.kind == ScreenRecordingSetupStep::Kind::granted) return nullptr;
  if (step.kind == ScreenRecordingSetupStep::Kind::needsRequest) {
    auto* b = button(QStringLiteral("Grant Access"), true, action, QStringLiteral("Grant Screen Recording Access"));
    // The handler captures only the view, not the step, which may have changed by the time of the
    // click.
    connect(b, &QPushButton::clicked, this, [this] {
      reporting_.sendEvent("permission_action", {{"action", "grant_access"}, {"type", "Screen Recording"}});
      coordinator_.requestScreenRecording();
    });
    return b;
  }
  auto* box = new QWidget;
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  // Exactly one of the two buttons is prominent: Restart when a restart is suggested, otherwise
  // Open System Settings. The prominent one is also placed on top below.
  auto* open = button(QStringLiteral("Open System Settings"), !step.restartSuggested, action,
                      QStringLiteral("Open Screen Recording Settings"));
  connect(open, &QPushButton::clicked, this, [this] {
    reporting_.sendEvent("permission_action", {{"action", "open_settings"}, {"type", "Screen Recording"}});
    coordinator_.requestScreenRecording();
  });
  auto* restart = button(QStringLiteral("Restart Quillframe"), step.restartSuggested,
                         "quillframe.permission.screen-recording.restart", {});
  connect(restart, &QPushButton::clicked, this, [this] { coordinator_.restartForScreenRecording(); });
  if (step.restartSuggested) {
    stack->addWidget(restart, 0, Qt::AlignRight);
    stack->addWidget(open, 0, Qt::AlignRight);
  } else {
    stack->addWidget(open, 0, Qt::AlignRight);
    stack->addWidget(restart, 0, Qt::AlignRight);
  }
  return box;
}

// The event is sent before the coordinator is called, so the action is reported even when the
// request leads to a restart or a rebuild of the rows. Screen recording's own buttons do not pass
// through here; they report and call the coordinator in their own handlers.
void PermissionsGuardView::requestAccess(const PermissionRequirement& requirement) {
  reporting_.sendEvent("permission_action", {{"action", "grant_access"}, {"type", requirement.name}});
  switch (requirement.type) {
    case Type::screenRecording: coordinator_.requestScreenRecording(); break;
    case Type::accessibility: coordinator_.requestAccessibility(); break;
    case Type::microphone: coordinator_.requestMicrophoneAccess(); break;
    case Type::camera: coordinator_.requestCameraAccess(); break;
  }
}

void PermissionsGuardView::openSettings(const PermissionRequirement& requirement) {
  reporting_.sendEvent("permission_action", {{"action", "open_settings"}, {"type", requirement.name}});
  // Accessibility goes through the same request as Grant Access, while the microphone and camera
  // are opened by requirement name, so that name has to be one the coordinator recognises.
  if (requirement.type == Type::accessibility) coordinator_.requestAccessibility();
  else coordinator_.openSystemSettings(requirement.name);
}

void PermissionsGuardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored. Skipping them keeps the opening event to one per actual show; hideEvent skips the
  // same kind, so starts and stops of polling stay paired.
  if (event->spontaneous()) return;
  permissionsLog().info("[PermissionsGuardView] Appeared. Starting high-frequency polling and performing initial silent check.");
  // Read before the check below, so the event and the log carry what was known when the view
  // opened, not the outcome of this check.
  const bool granted = coordinator_.allEssentialPermissionsGranted();
  reporting_.sendEvent("permissions_view_opened", {{"essential_granted", granted}});
  permissionsLog().info("[RCA_PATH][PERMISSIONS_VIEW]", {{"essentialGranted", granted ? "YES" : "NO"}});
  coordinator_.checkAllPermissions();
  coordinator_.probeScreenCapture();
  coordinator_.startHighFrequencyPolling();
}

void PermissionsGuardView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Without this the coordinator would keep polling at the high rate for a view nobody can see.
  coordinator_.stopHighFrequencyPolling();
  permissionsLog().info("High-frequency polling stopped.");
}

}  // namespace qf
