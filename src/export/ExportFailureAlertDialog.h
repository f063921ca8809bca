#pragma once
// The "Export Failed" alert: the reason, "OK" and "Report This Issue…", and, when the latest
// recording left diagnostics, a "Show Technical Details" switch that shows and hides them. Shown
// window-modal on the editor window (application-modal without one); the answer comes back
// through a callback, never through a nested event loop.
#include "export/ExportPipeline.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QFrame;
class QPlainTextEdit;
class QPushButton;

namespace qf {

class ExportFailureAlertDialog : public QDialog {
public:
  enum class Response { ok, reportIssue };

  // `answer` runs once, when the alert is closed (closing without a button is "OK").
  ExportFailureAlertDialog(const ExportFailureAlert& alert, QWidget* parent, std::function<void(Response)> onAnswer);

  const ExportFailureAlert& alert() const { return alert_; }
  QCheckBox* detailsSwitch() const { return detailsSwitch_; }
  QFrame* detailsBox() const { return detailsBox_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* reportButton() const { return reportButton_; }

  // Shows the alert for `alert` and deletes it once answered.
  static ExportFailureAlertDialog* present(const ExportFailureAlert& alert, QWidget* parent, std::function<void(Response)> onAnswer);

private:
  void answer(Response response);

  ExportFailureAlert alert_;
  std::function<void(Response)> answer_;
  QCheckBox* detailsSwitch_ = nullptr;
  QFrame* detailsBox_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* reportButton_ = nullptr;
};

// The user's side of an export with message boxes: the failure alert above (its second button
// hands the alert to `reportIssue`), and the two audio questions, asked application-modally.
ExportPipeline::Presenter makeMessageBoxExportPresenter(std::function<QWidget*()> window,
                                                        std::function<void(const ExportFailureAlert&)> reportIssue);

}  // namespace qf
