#pragma once
// The editor's alerts: a message box as a sheet on the editor window (window-modal, gone once
// answered), titled by its question and carrying its message as the informative text.
#include <QMessageBox>

namespace qf {

// A new alert on `window`, not yet shown; `objectName` identifies it to tests and accessibility.
QMessageBox* makeEditorAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& objectName, const QString& text);

// Shows an alert made by `makeEditorAlert` without waiting for its answer.
void presentEditorAlert(QMessageBox& alert);

}  // namespace qf
