// The notes reader over a 1 MB script read near its end: one auto-scroll tick (scroll, find the
// line under the guide) and one keystroke while editing (text change, store update, repaint), both
// on the main thread as the application runs them. Drafts are written on the writer queue only.
#include "platform/system/UserDefaults.h"
#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTextHost.h"
#include "teleprompter/TeleprompterView.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString bigScript() {
  QString text;
  int paragraph = 0;
  while (text.size() < 1'000'000)
    text += QStringLiteral("Paragraph %1: a line of the script that the speaker reads while the recording runs on.\n\n").arg(paragraph++);
  return text;
}

struct Fixture {
  QTemporaryDir folder;
  qf::UserDefaults defaults{std::filesystem::path(folder.path().toStdString()) / "defaults.ini"};
  qf::TeleprompterStore store{std::filesystem::path(folder.path().toStdString()), defaults, qf::TeleprompterTelemetry{}};
  qf::TeleprompterView view{store};
  Fixture() {
    store.setText(bigScript());
    view.resize(440, 580);
    view.show();
    QApplication::processEvents();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AutoScrollTickNearTheEnd(benchmark::State& state) {
  auto& f = fixture();
  f.store.setEditing(false);
  f.store.resumeCaptureExclusion();
  f.store.setReadingAnchor(f.store.text().size() - 20'000);
  QApplication::processEvents();
  for (auto _ : state) {
    f.view.textHost().advanceAutoScroll(1.0 / 60);
    f.view.textHost().textView()->viewport()->repaint();
    if (f.view.textHost().scrollPixels() > 1e9) break;
  }
}
BENCHMARK(BM_AutoScrollTickNearTheEnd)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeToPaintNearTheEnd(benchmark::State& state) {
  auto& f = fixture();
  f.store.setEditing(true);
  QApplication::processEvents();
  auto* editor = f.view.textHost().textView();
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(f.store.text().size() - 10'000);
  editor->setTextCursor(cursor);
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(editor, &press);
    editor->viewport()->repaint();
  }
}
BENCHMARK(BM_KeystrokeToPaintNearTheEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
