#pragma once
// Counts the modal sessions (message boxes, file dialogs) open on the main thread and mirrors the
// count into tags of the crash-reporting scope, so a hang report taken while one is open says so.
// A lost end would leave the tags standing: every begin first clears a count that no modal window
// on screen backs.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QDialog;

namespace qf {

class CrashReporting;

class ModalHangMonitor {
public:
  using AnalyticsCapture = std::function<void(std::string_view eventName)>;
  // Whether a modal window is shown; by default `hasModalWindow`.
  using ModalWindowProbe = std::function<bool()>;

  ModalHangMonitor(CrashReporting& reporting, AnalyticsCapture capture, ModalWindowProbe probe = {});
  ModalHangMonitor(const ModalHangMonitor&) = delete;
  ModalHangMonitor& operator=(const ModalHangMonitor&) = delete;

  // The process-wide monitor: the shared crash-reporting and analytics layers.
  static ModalHangMonitor& shared();

  // Main thread, immediately before a modal run; kinds "alert", "open_panel", "save_panel".
  void modalWillBegin(std::string_view kind);
  // Immediately after the modal run returns, once per begin. More ends than begins are ignored.
  void modalDidEnd();
  void healStaleModalTag();

  // True when the application reports an active modal widget, and when there is no application.
  static bool hasModalWindow();

  int depth() const;
  int selfHealCount() const;

private:
  CrashReporting& reporting_;
  AnalyticsCapture capture_;
  ModalWindowProbe probe_;
  mutable std::mutex mutex_;
  int depth_ = 0;
  std::optional<std::string> currentKind_;
  int selfHealCount_ = 0;
};

// Brackets one modal run of the shared monitor: begin on construction, end on destruction, so a
// return or exception out of the run cannot lose the end.
class ModalHangScope {
public:
  explicit ModalHangScope(std::string_view kind) { ModalHangMonitor::shared().modalWillBegin(kind); }
  ~ModalHangScope() { ModalHangMonitor::shared().modalDidEnd(); }
  ModalHangScope(const ModalHangScope&) = delete;
  ModalHangScope& operator=(const ModalHangScope&) = delete;

  // A dialog shown with QDialog::open(): the session ends when it finishes or is destroyed.
  static void open(QDialog& dialog, std::string_view kind);
};

}  // namespace qf
