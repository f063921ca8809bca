/*
 * Shows recording alerts as Qt message boxes and passes each answer back through a callback
 * instead of waiting for it. present() builds a box, wires its signals and keeps a weak pointer in
 * open_; the box is deleted after it closes, and that destruction supplies the answer when no
 * button did. dismissAll() and openAlertCount() work from the same list.
 */
#include "recording/RecordingAlertPresenter.h"

#include "telemetry/ModalHangMonitor.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace qf {
namespace {

QMessageBox::Icon iconOf(RecordingAlert::Style style) {
  switch (style) {
    case RecordingAlert::Style::informational: return QMessageBox::Information;
    case RecordingAlert::Style::warning: return QMessageBox::Warning;
    case RecordingAlert::Style::critical: return QMessageBox::Critical;
  }
  // Reached only by a value outside the enumeration.
  return QMessageBox::Warning;
}

}  // namespace

MessageBoxAlertPresenter::MessageBoxAlertPresenter(QObject* parent) : QObject(parent) {}

MessageBoxAlertPresenter::~MessageBoxAlertPresenter() {
  for (auto& box : open_)
    if (box) delete box.data();
}

void MessageBoxAlertPresenter::present(const RecordingAlert& alert, QWidget* parent, std::function<void(int)> answer) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QString::fromStdString(alert.identifier));
  box->setIcon(iconOf(alert.style));
  box->setWindowTitle(QString::fromStdString(alert.title));
  box->setText(QString::fromStdString(alert.title));
  box->setInformativeText(QString::fromStdString(alert.text));
  box->setAccessibleName(QString::fromStdString(alert.title));
  std::vector<std::string> labels = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Roles only place the buttons; the answer is the position in the alert's own order.
    auto* button = box->addButton(QString::fromStdString(labels[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    button->setAccessibleName(QString::fromStdString(labels[i]));
    buttons->push_back(button);
  }
  box->setDefaultButton(qobject_cast<QPushButton*>(buttons->front()));
  // Window-modal on the window the alert is about; application-modal when there is none.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Both connections below hold copies of finish, so the flag is shared: a click on the second
  // button answers 1, and the later destruction finds it set and does nothing.
  auto answered = std::make_shared<bool>(false);
  auto finish = [answer = std::move(answer), answered](int position) {
    if (std::exchange(*answered, true)) return;
    if (answer) answer(position);
  };
  QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, finish](QAbstractButton* clicked) {
    for (std::size_t i = 0; i < buttons->size(); ++i)
      if ((*buttons)[i] == clicked) return finish(static_cast<int>(i));
    finish(kNoButton);
  });
  // Also covers a box deleted along with its parent window. Qt clears the weak pointers before
  // this signal, so the entry is already null and can be dropped.
  QObject::connect(box, &QObject::destroyed, this, [this, finish] {
    finish(kNoButton);
    std::erase_if(open_, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
  });
  QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
  open_.emplace_back(box);
  ModalHangScope::open(*box, "alert");
}

void MessageBoxAlertPresenter::dismissAll() {
  // Emptying open_ first keeps the vector being walked out of reach of anything a close sets off.
  auto open = std::exchange(open_, {});
  for (auto& box : open)
    if (box) box->close();
}

int MessageBoxAlertPresenter::openAlertCount() const {
  int count = 0;
  for (const auto& box : open_)
    if (box && box->isVisible()) ++count;
  return count;
}

}  // namespace qf
