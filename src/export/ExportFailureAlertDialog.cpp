/*
 * Builds the export failure window and supplies the callbacks through which an export reaches the
 * user. The failure alert does not block: a button or a dismissal leads to answer(), which hides
 * the window, runs the stored callback once and schedules deletion. The two audio questions
 * instead block in exec() and return the choice as a bool. The presenter's lambdas keep copies of
 * the functions passed in, so whatever those functions refer to must outlive the presenter and an
 * alert that is still open.
 */
#include "export/ExportFailureAlertDialog.h"

#include "telemetry/ModalHangMonitor.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qf {

// Keeps its own copy of the alert, so alert() stays valid after the caller's object is gone.
ExportFailureAlertDialog::ExportFailureAlertDialog(const ExportFailureAlert& alert, QWidget* parent,
                                                   std::function<void(Response)> onAnswer)
    : QDialog(parent), alert_(alert), answer_(std::move(onAnswer)) {
  setObjectName("exportFailureAlert");
  setWindowTitle(QString::fromStdString(alert.title));
  setAccessibleName(QString::fromStdString(alert.title));

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
  auto* title = new QLabel(QString::fromStdString(alert.title), this);
  // font() returns a copy, so the bold copy has to be set back on the label; family and size stay
  // as the style chose them.
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* message = new QLabel(QString::fromStdString(alert.message), this);
  message->setObjectName("exportFailureMessage");
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* texts = new QVBoxLayout;
  texts->addWidget(title);
  texts->addWidget(message);
  // Without details this block is skipped and detailsSwitch_ and detailsBox_ stay null, so users
  // of their accessors must check for null.
  if (alert.technicalDetails) {
    // A switch and the box it opens, stacked at the leading edge 8 px apart; the box starts hidden.
    auto* accessory = new QVBoxLayout;
    accessory->setSpacing(8);
    accessory->setAlignment(Qt::AlignLeft);
    detailsSwitch_ = new QCheckBox("Show Technical Details", this);
    detailsSwitch_->setObjectName("showTechnicalDetails");
    detailsBox_ = new QFrame(this);
    detailsBox_->setObjectName("technicalDetailsBox");
    detailsBox_->setFrameShape(QFrame::StyledPanel);
    auto* boxLayout = new QVBoxLayout(detailsBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* details = new QPlainTextEdit(QString::fromStdString(*alert.technicalDetails), detailsBox_);
    details->setObjectName("technicalDetailsText");
    details->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    details->setFont(mono);
    // The fixed size keeps long diagnostics from stretching the dialog; text beyond 400 by 100
    // scrolls.
    details->setFixedSize(400, 100);
    details->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    details->setStyleSheet("background: transparent;");
    boxLayout->addWidget(details);
    // Matches the unchecked switch. Qt keeps an explicitly hidden child hidden when its window is
    // shown, so the box stays closed until the first toggle.
    detailsBox_->setVisible(false);
    // The box belongs to this dialog, so the switch can never reach a box that is gone.
    connect(detailsSwitch_, &QCheckBox::toggled, detailsBox_, &QWidget::setVisible);
    accessory->addWidget(detailsSwitch_);
    accessory->addWidget(detailsBox_);
    texts->addLayout(accessory);
  }

  okButton_ = new QPushButton("OK", this);
  okButton_->setObjectName("exportFailureOK");
  okButton_->setDefault(true);
  reportButton_ = new QPushButton(QString::fromStdString(alert.reportButtonTitle), this);
  reportButton_->setObjectName("exportFailureReport");
  connect(okButton_, &QPushButton::clicked, this, [this] { answer(Response::ok); });
  connect(reportButton_, &QPushButton::clicked, this, [this] { answer(Response::reportIssue); });
  // Escape and the window's close button end in QDialog::rejected, which counts as OK and so never
  // files a report.
  connect(this, &QDialog::rejected, this, [this] { answer(Response::ok); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(reportButton_);
  buttons->addWidget(okButton_);
  auto* top = new QHBoxLayout;
  // Top alignment keeps the icon beside the title when the opened details make the text column
  // taller.
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

// Ends the alert at most once. Emptying answer_ before the callback runs makes a further signal
// return at the first line, even one raised from inside the callback. The callback must leave the
// dialog alive, because deleteLater() is still called on it afterwards; deletion is deferred
// because this runs inside a signal of the dialog or one of its buttons.
void ExportFailureAlertDialog::answer(Response response) {
  if (!answer_) return;
  auto callback = std::exchange(answer_, nullptr);
  hide();
  callback(response);
  deleteLater();
}

ExportFailureAlertDialog* ExportFailureAlertDialog::present(const ExportFailureAlert& alert, QWidget* parent,
                                                           std::function<void(Response)> onAnswer) {
  auto* dialog = new ExportFailureAlertDialog(alert, parent, std::move(onAnswer));
  // Must come before show(), since Qt does not apply a modality change to a window that is already
  // visible.
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->show();
  return dialog;
}

ExportPipeline::Presenter makeMessageBoxExportPresenter(std::function<QWidget*()> window,
                                                        std::function<void(const ExportFailureAlert&)> reportIssue) {
  // Asks for the window each time a prompt opens, so the parent is the one current at that moment.
  // An empty function or a null result means no parent.
  auto parent = [window] { return window ? window() : static_cast<QWidget*>(nullptr); };
  ExportPipeline::Presenter presenter;
  presenter.presentExportFailureAlert = [parent, reportIssue](const ExportFailureAlert& alert) {
    // present() returns before the user answers, so the lambda copies the alert instead of keeping
    // a reference to the presenter's argument.
    ExportFailureAlertDialog::present(alert, parent(), [alert, reportIssue](ExportFailureAlertDialog::Response response) {
      if (response == ExportFailureAlertDialog::Response::reportIssue && reportIssue) reportIssue(alert);
    });
  };
  presenter.confirmVideoOnlyExport = [parent](std::string_view) {
    QMessageBox box(QMessageBox::Warning, "Audio Couldn't Be Prepared for Export",
                    "Audio Couldn't Be Prepared for Export", QMessageBox::NoButton, parent());
    box.setObjectName("videoOnlyExportConfirmation");
    box.setInformativeText("Quillframe couldn't prepare an audio track for this export, so the exported video will have no sound. "
                           "Your original recording is saved and unchanged. You can export the video without sound, or cancel and "
                           "try again.");
    auto* videoOnly = box.addButton("Export Video Only", QMessageBox::AcceptRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.setDefaultButton(videoOnly);
    box.setWindowModality(Qt::ApplicationModal);
    {
      // The inner braces end this scope as soon as exec() returns, so it covers just the time the
      // box is open.
      ModalHangScope modal("alert");
      box.exec();
    }
    // True only for the export button. Cancel, and Escape, which Qt maps to the single reject
    // button, both give false.
    return box.clickedButton() == videoOnly;
  };
  presenter.confirmDegradedAudio = [parent](const AudioRoleSet& missing, bool canNameMissingRoles) {
    // The wording depends on which roles are missing and whether they can be named, so title,
    // message and proceed button all come from this one result.
    const auto copy = AudioExportPartialPromptCopy::make(missing, canNameMissingRoles);
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(copy.title), QString::fromStdString(copy.title), QMessageBox::NoButton,
                    parent());
    box.setObjectName("partialAudioExportConfirmation");
    box.setInformativeText(QString::fromStdString(copy.message));
    auto* proceed = box.addButton(QString::fromStdString(copy.proceedButtonTitle), QMessageBox::AcceptRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.setDefaultButton(proceed);
    box.setWindowModality(Qt::ApplicationModal);
    {
      ModalHangScope modal("alert");
      box.exec();
    }
    // Compares with the button itself, not its text, because the proceed title varies with the
    // copy.
    return box.clickedButton() == proceed;
  };
  return presenter;
}

}  // namespace qf
