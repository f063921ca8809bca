/*
 * Builds a message box from a Spec, picks how it is modal, and hands the answer callback the text
 * of the chosen button. Both ways of showing it end in the same respond closure, which maps the
 * clicked button back to its title.
 */
#include "app/AppAlerts.h"

#include "telemetry/ModalHangMonitor.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>

#include <map>

namespace qf {

AppAlerts::AppAlerts(std::function<QWidget*()> sheetWindow) : sheetWindow_(std::move(sheetWindow)) {}

void AppAlerts::run(const Spec& spec, std::function<void(const std::string&)> answer, bool allowSheet) {
  if (observer_) observer_(spec.message, spec.buttons);
  auto* box = new QMessageBox(spec.warning ? QMessageBox::Warning : QMessageBox::Information,
                              QStringLiteral("Quillframe"), QString::fromStdString(spec.message));
  box->setObjectName(QStringLiteral("quillframeAlert"));
  box->setInformativeText(QString::fromStdString(spec.informative));
  box->setAccessibleName(QString::fromStdString(spec.message));
  std::map<QAbstractButton*, std::string> titles;
  for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
    const auto& title = spec.buttons[i];
    auto* button = box->addButton(QString::fromStdString(title), i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
    titles[button] = title;
    if (title == spec.escapeButton) box->setEscapeButton(button);
    if (i == 0) box->setDefaultButton(button);
  }
  // Captures copies, because a sheet answers after run has returned and the caller's spec may be
  // gone.
  auto respond = [box, titles, answer, escape = spec.escapeButton] {
    auto it = titles.find(box->clickedButton());
    // With buttons "Save" and "Cancel" and escape "Cancel", a box closed without a click on either
    // gives "Cancel".
    const std::string chosen = it == titles.end() ? escape : it->second;
    // Deferred, since respond can run inside the box's own finished signal.
    box->deleteLater();
    answer(chosen);
  };
  QWidget* sheetParent = allowSheet && sheetWindow_ ? sheetWindow_() : nullptr;
  if (sheetParent) {
    // A sheet: modal to its window only; the answer arrives when it closes.
    box->setParent(sheetParent, Qt::Dialog);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, respond);
    ModalHangScope::open(*box, "alert");
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    {
      // The inner block ends this scope before respond runs, so time spent in the answer callback
      // is outside it.
      ModalHangScope modal("alert");
      box->exec();
    }
    respond();
  }
}

}  // namespace qf
