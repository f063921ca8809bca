/*
 * Builds an alert box and, as a separate step, opens it through the modal hang monitor's scope.
 */
#include "editor/EditorAlert.h"

#include "telemetry/ModalHangMonitor.h"

namespace qf {

QMessageBox* makeEditorAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& objectName, const QString& text) {
  auto* box = new QMessageBox(icon, QStringLiteral("Quillframe"), title, QMessageBox::NoButton, window);
  box->setObjectName(objectName);
  box->setAccessibleName(title);
  // Closing deletes the box, so a pointer kept past the answer would dangle.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setInformativeText(text);
  return box;
}

void presentEditorAlert(QMessageBox& alert) { ModalHangScope::open(alert, "alert"); }

}  // namespace qf
