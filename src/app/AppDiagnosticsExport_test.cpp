// "Save Diagnostics ZIP…" driven as a user would: the settings window's button, the save dialog,
// the message that names the support ID, and the ZIP on disk opened with libzip.
#include "app/AppDiagnosticsExport.h"

#include "app/AppSurfaces.h"
#include "app/testing/ShellTestSupport.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <zip.h>

namespace qf {
namespace {

template <class W>
W* visibleTopLevel() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<W*>(widget); found && found->isVisible()) return found;
  return nullptr;
}

TEST(AppDiagnosticsExport, TheSettingsButtonSavesAZipNamedWithItsSupportID) {
  test::TempDir folder;
  test::AppTestServices app(folder.path());
  AppDelegate delegate(app.services(placeholderSurfaces()));
  delegate.setPermissionCoordinator(&app.coordinator);
  delegate.showSettingsWindow();
  QWidget* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "settingsWindow") window = widget;
  ASSERT_NE(window, nullptr);
  // The window opens on the tab last used: the user picks General first.
  auto* general = window->findChild<QAbstractButton*>("settings.tab.general");
  ASSERT_NE(general, nullptr);
  QTest::mouseClick(general, Qt::LeftButton);
  auto* button = window->findChild<QPushButton*>("settings.general.saveDiagnosticsButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Save Diagnostics ZIP…"));

  const auto zip = folder / "support.zip";
  QString proposed;
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (auto* dialog = visibleTopLevel<QFileDialog>()) {
      proposed = dialog->selectedFiles().value(0);
      dialog->selectFile(QString::fromStdString(zip.string()));
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog reads the chosen name in its accept()
      driver.stop();
    }
  });
  driver.start();
  // The result message is modal: read it and close it from the event loop it runs.
  QString message;
  QTimer reader;
  reader.setInterval(50);
  QObject::connect(&reader, &QTimer::timeout, [&] {
    if (auto* box = visibleTopLevel<QMessageBox>()) {
      message = box->text();
      box->accept();
      reader.stop();
    }
  });
  reader.start();
  button->click();  // returns once the dialog was answered; the ZIP is made on a worker thread

  ASSERT_TRUE(test::spinUntil([&] { return !message.isEmpty(); }, 120));
  EXPECT_TRUE(QRegularExpression(R"(/Quillframe-Diagnostics-\d{4}-\d\d-\d\d-\d\d\.\d\d-qfdiag-[0-9a-f]{12}\.zip$)").match(proposed).hasMatch())
      << proposed.toStdString();
  const auto id = QRegularExpression("Support ID: (qfdiag-[0-9a-f]{12})").match(message).captured(1);
  ASSERT_FALSE(id.isEmpty()) << message.toStdString();
  EXPECT_TRUE(proposed.contains(id));

  int code = 0;
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  ASSERT_NE(archive, nullptr);
  const std::string top = "Quillframe-Diagnostics-" + id.toStdString() + "/";
  bool manifest = false;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_TRUE(name.starts_with(top)) << name;
    manifest = manifest || name == top + "manifest.json";
  }
  zip_discard(archive);
  EXPECT_TRUE(manifest);
}

}  // namespace
}  // namespace qf
