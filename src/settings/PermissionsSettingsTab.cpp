/*
 * Lays out a row per permission and keeps the control at its right end in step with the status.
 * The constructor builds the rows once, with an empty holder in each, and stores the holders in
 * the order of the model's list. refresh() then walks that list, asks the services for each status
 * and replaces a holder's content when the kind of control differs. A button click only calls the
 * services; the row changes later, when their changed() signal brings refresh() round again.
 */
#include "settings/PermissionsSettingsTab.h"

#include "settings/PermissionsSettingsModel.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsTabLayout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qf {

using namespace settings_layout;

namespace {

// The base of the object names: the row takes it as it is and its status control adds ".status",
// as in "settings.permissions.camera.status". The switch has no default, and a value outside its
// cases would give an empty name.
QString identifierBase(PermissionType type) {
  switch (type) {
    case PermissionType::screenRecording: return QStringLiteral("settings.permissions.screenRecording");
    case PermissionType::accessibility: return QStringLiteral("settings.permissions.accessibility");
    case PermissionType::microphone: return QStringLiteral("settings.permissions.microphone");
    case PermissionType::camera: return QStringLiteral("settings.permissions.camera");
  }
  return {};
}

// Builds the static part of a row and returns it without a parent; the caller's layout adopts it.
// statusHolder is an output: it points at an empty widget that the row owns and that refresh()
// fills, so the pointer is valid as long as the row lives.
QWidget* permissionRow(const SettingsPermissionRequirement& requirement, QWidget*& statusHolder) {
  auto* row = new QWidget;
  row->setObjectName(identifierBase(requirement.type));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(12);

  auto* icon = new QLabel;
  icon->setFixedWidth(24);
  icon->setAlignment(Qt::AlignCenter);
  const QIcon symbol = QIcon::fromTheme(QString::fromStdString(requirement.iconName));
  icon->setPixmap(symbol.pixmap(18, 18));
  layout->addWidget(icon);
  // Without an icon theme the column would only push the text away from the edge.
  icon->setVisible(!symbol.isNull());

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(4);
  auto* name = new QLabel(QString::fromStdString(requirement.name));
  QFont nameFont = name->font();
  nameFont.setWeight(QFont::Medium);
  name->setFont(nameFont);
  titleLine->addWidget(name);
  titleLine->addWidget(caption(QString::fromStdString(PermissionsSettingsModel::badge(requirement))));
  titleLine->addStretch();
  texts->addLayout(titleLine);
  texts->addWidget(caption(QString::fromStdString(requirement.description)));
  // The stretch of 1 gives the texts the spare width, which keeps the status controls at the right
  // edge and lets the description wrap.
  layout->addLayout(texts, 1);

  statusHolder = new QWidget;
  auto* statusLayout = new QHBoxLayout(statusHolder);
  // The row already has its margins; the holder's own would push the control in from the edge.
  statusLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(statusHolder);
  return row;
}

}  // namespace

PermissionsSettingsTab::PermissionsSettingsTab(SettingsServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(heading(QString::fromStdString(PermissionsSettingsModel::heading())));
  column->addWidget(caption(QString::fromStdString(PermissionsSettingsModel::note())));

  auto* list = new QFrame;
  list->setObjectName(QStringLiteral("settings.permissions.list"));
  list->setAutoFillBackground(true);
  list->setBackgroundRole(QPalette::Base);
  list->setFrameShape(QFrame::StyledPanel);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  const auto& requirements = PermissionsSettingsModel::requirements();
  for (const auto& requirement : requirements) {
    QWidget* holder = nullptr;
    rows->addWidget(permissionRow(requirement, holder));
    // Pushed once per requirement and in the same order, since refresh() finds the holder for
    // requirements[i] at statusHolders_[i].
    statusHolders_.push_back(holder);
    // A divider follows each row but the last, so four rows get three. The last row is recognised
    // by its type, which works as long as no type appears twice in the list.
    if (requirement.type != requirements.back().type) {
      auto* divider = new QFrame;
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Sunken);
      divider->setContentsMargins(45, 0, 0, 0);
      rows->addWidget(divider);
    }
  }
  column->addWidget(list);
  column->addStretch();

  connect(&services_, &SettingsServices::changed, this, &PermissionsSettingsTab::refresh);
  refresh();
  // The order matters: the connection comes first so that no answer is missed, refresh() fills the
  // rows with the statuses known now, and the check then brings fresh ones in through changed().
  services_.checkAllPermissions();
}

void PermissionsSettingsTab::refresh() {
  const auto& requirements = PermissionsSettingsModel::requirements();
  for (std::size_t i = 0; i < requirements.size(); ++i) {
    const auto& requirement = requirements[i];
    QWidget* holder = statusHolders_[i];
    // Reads the status the services hold at this moment; refresh() does not start a new check,
    // which would send changed() and lead back here.
    const auto control = PermissionsSettingsModel::statusControl(services_.permissionStatus(requirement.type));
    const QString name = identifierBase(requirement.type) + QStringLiteral(".status");
    // Swap the control only when the kind changes, so a button under the pointer stays put.
    if (holder->property("control").toInt() == int(control) + 1) continue;
    // Stored as the enum value plus one, because a property that was not set reads as 0. granted
    // is 0 and is stored as 1; without the offset a new holder would seem to show "Granted"
    // already and would stay empty.
    holder->setProperty("control", int(control) + 1);
    auto* layout = holder->layout();
    // takeAt() takes the item out of the layout but deletes nothing, so the old widget and its
    // layout item are deleted separately before the new control goes in.
    while (auto* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    switch (control) {
      case PermissionsSettingsModel::StatusControl::granted: {
        auto* granted = new QLabel(QStringLiteral("\u2714 ") + QString::fromStdString(PermissionsSettingsModel::grantedText()));
        granted->setObjectName(name);
        granted->setStyleSheet(QStringLiteral("color: #1f9d55;"));
        layout->addWidget(granted);
        break;
      }
      case PermissionsSettingsModel::StatusControl::howToFix: {
        auto* button = new QPushButton(QString::fromStdString(PermissionsSettingsModel::howToFixTitle()));
        button->setObjectName(name);
        // The lambda keeps its own copy of the requirement, so it does not depend on the loop's
        // reference. Help is looked up by the display name, while a request below goes by type.
        connect(button, &QPushButton::clicked, this, [this, requirement] { services_.showPermissionHelp(requirement.name); });
        layout->addWidget(button);
        break;
      }
      case PermissionsSettingsModel::StatusControl::grantAccess: {
        auto* button = new QPushButton(QString::fromStdString(PermissionsSettingsModel::grantAccessTitle()));
        button->setObjectName(name);
        button->setDefault(true);
        connect(button, &QPushButton::clicked, this, [this, requirement] { services_.requestPermission(requirement.type); });
        layout->addWidget(button);
        break;
      }
    }
  }
}

}  // namespace qf
