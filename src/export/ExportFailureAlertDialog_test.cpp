// The "Export Failed" alert as a real window under the test display, driven by real clicks.
#include "export/ExportFailureAlertDialog.h"

#include "support/MainLoopWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qf {
namespace {

using Response = ExportFailureAlertDialog::Response;

// Leaves out the title and the report button's text, so the checks on "Export Failed" and "Report
// This Issue…" read the alert's own defaults. Passing nullopt as details gives an alert without
// the switch.
ExportFailureAlert failure(std::optional<std::string> details) {
  return {.message = "Failed to prepare video for export: No video track found in main asset.",
          .technicalDetails = std::move(details),
          .errorDomain = "ExportError",
          .errorCode = 1,
          .stage = "preparation",
          .exportAttemptID = "6f1c7c1e-52d2-4b1d-9c53-0d1f2a3b4c5d"};
}

// Follows one alert through its life: details hidden, shown, hidden again, then answered with
// Return and deleted.
TEST(ExportFailureAlertDialog, TheDetailsSwitchShowsAndHidesTheRecordingsDetails) {
  std::optional<Response> answered;
  auto* dialog = ExportFailureAlertDialog::present(failure("Technical Details:\n-----\nRecording Outcome: Failure\n"), nullptr,
                                                   [&](Response response) { answered = response; });
  // QPointer turns null when the dialog is destroyed, so the last check can ask about it without
  // touching freed memory.
  QPointer<ExportFailureAlertDialog> alive(dialog);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->windowTitle(), "Export Failed");
  EXPECT_EQ(dialog->findChild<QLabel*>("exportFailureMessage")->text(),
            "Failed to prepare video for export: No video track found in main asset.");
  EXPECT_EQ(dialog->reportButton()->text(), QString::fromUtf8("Report This Issue\u2026"));
  // Has to be an ASSERT, as the following lines dereference the switch.
  ASSERT_NE(dialog->detailsSwitch(), nullptr);
  EXPECT_EQ(dialog->detailsSwitch()->text(), "Show Technical Details");
  EXPECT_FALSE(dialog->detailsBox()->isVisible());
  const auto* text = dialog->findChild<QPlainTextEdit*>("technicalDetailsText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->toPlainText().contains("Recording Outcome: Failure"));

  QTest::mouseClick(dialog->detailsSwitch(), Qt::LeftButton);
  EXPECT_TRUE(test::spinUntil([&] { return dialog->detailsBox()->isVisible(); }, 10));
  EXPECT_EQ(text->size(), QSize(400, 100));
  // The keyboard for the second switch: a second click at the same place would be a double click.
  QTest::keyClick(dialog->detailsSwitch(), Qt::Key_Space);
  EXPECT_TRUE(test::spinUntil([&] { return !dialog->detailsBox()->isVisible(); }, 10));
  // Working the switch must not count as an answer; only closing the alert does.
  EXPECT_FALSE(answered.has_value());

  QTest::keyClick(dialog, Qt::Key_Return);  // "OK" is the default button
  ASSERT_TRUE(test::spinUntil([&] { return answered.has_value(); }, 10));
  EXPECT_EQ(*answered, Response::ok);
  // deleteLater() merely posts an event. Sending the deferred deletions here destroys the dialog
  // now, before the check on the pointer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST(ExportFailureAlertDialog, ReportThisIssueHandsOverTheFailureOnce) {
  std::vector<ExportFailureAlert> reports;
  // The empty window function gives the alert no parent, which makes it application-modal.
  const auto presenter = makeMessageBoxExportPresenter({}, [&](const ExportFailureAlert& alert) { reports.push_back(alert); });
  presenter.presentExportFailureAlert(failure(std::nullopt));
  ExportFailureAlertDialog* dialog = nullptr;
  // The presenter callback returns nothing, so the dialog has to be found among the top-level
  // widgets. Requiring it to be visible passes over an alert that was answered and hidden but not
  // yet deleted.
  ASSERT_TRUE(test::spinUntil(
      [&] {
        for (auto* widget : QApplication::topLevelWidgets())
          if (auto* found = dynamic_cast<ExportFailureAlertDialog*>(widget); found && found->isVisible()) dialog = found;
        return dialog != nullptr;
      },
      10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->detailsSwitch(), nullptr);  // no diagnostics of a recording: no accessory
  QTest::mouseClick(dialog->reportButton(), Qt::LeftButton);
  ASSERT_TRUE(test::spinUntil([&] { return !reports.empty(); }, 10));
  // Exactly one report, because answer() gives up its callback on the first call.
  ASSERT_EQ(reports.size(), 1u);
  // The alert passed to the presenter was a temporary, gone well before the click. These fields
  // arrive intact only because the presenter's lambda kept a copy.
  EXPECT_EQ(reports[0].exportAttemptID, "6f1c7c1e-52d2-4b1d-9c53-0d1f2a3b4c5d");
  EXPECT_EQ(reports[0].errorDomain, "ExportError");
  EXPECT_EQ(reports[0].stage, "preparation");
}

}  // namespace
}  // namespace qf
