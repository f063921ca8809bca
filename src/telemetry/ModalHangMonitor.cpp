#include "telemetry/ModalHangMonitor.h"

#include "platform/system/Log.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"
#include "platform/system/AppLog.h"

#include <memory>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QThread>

namespace qf {

namespace {

constexpr std::string_view kPresented = "modal_presented";
constexpr std::string_view kDepth = "modal_depth";
constexpr std::string_view kAppActive = "modal_app_active";
constexpr std::string_view kPolicy = "modal_policy";
constexpr int kMaxSelfHealEvents = 3;

bool onMainThread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void removeSessionTags(CrashScope& scope) {
  for (const auto key : {kPresented, kDepth, kAppActive, kPolicy}) scope.removeTag(key);
}

struct ApplicationState {
  bool active = false;
  int policy = 0;
};

// Read only on the main thread. Linux has no activation policy: an application with a
// QApplication object shows its windows as a regular application (0).
std::optional<ApplicationState> readApplicationState() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !onMainThread()) return std::nullopt;
  return ApplicationState{QGuiApplication::applicationState() == Qt::ApplicationActive, 0};
}

}  // namespace

ModalHangMonitor::ModalHangMonitor(CrashReporting& reporting, AnalyticsCapture capture, ModalWindowProbe probe)
    : reporting_(reporting), capture_(std::move(capture)), probe_(probe ? std::move(probe) : ModalWindowProbe(&hasModalWindow)) {}

ModalHangMonitor& ModalHangMonitor::shared() {
  static ModalHangMonitor* monitor = new ModalHangMonitor(
      CrashReporting::shared(), [](std::string_view name) { ProductAnalytics::shared().capture(name); });
  return *monitor;
}

bool ModalHangMonitor::hasModalWindow() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  return QApplication::activeModalWidget() != nullptr;
}

int ModalHangMonitor::depth() const {
  std::lock_guard lock(mutex_);
  return depth_;
}

int ModalHangMonitor::selfHealCount() const {
  std::lock_guard lock(mutex_);
  return selfHealCount_;
}

void ModalHangMonitor::healStaleModalTag() {
  if (depth() < 1) return;
  if (!onMainThread()) return;
  if (probe_()) return;  // a modal session is really open: the new one is nested
  int healsBefore = 0;
  {
    std::lock_guard lock(mutex_);
    if (depth_ < 1) return;
    depth_ = 0;
    currentKind_.reset();
    healsBefore = selfHealCount_;
    if (healsBefore < kMaxSelfHealEvents) ++selfHealCount_;
  }
  reporting_.configureScope([](CrashScope& scope) {
    removeSessionTags(scope);
    scope.setTag("modal_tag_self_healed", "true");
  });
  appDelegateLog().error("[MODAL_HANG] cleared a stale modal_presented tag; no modal session is open");
  if (healsBefore < kMaxSelfHealEvents && capture_) capture_("modal_tag_self_healed");
}

void ModalHangMonitor::modalWillBegin(std::string_view kind) {
  healStaleModalTag();
  int newDepth = 0;
  {
    std::lock_guard lock(mutex_);
    newDepth = ++depth_;
    if (newDepth == 1) currentKind_ = std::string(kind);
  }
  if (newDepth != 1) {
    reporting_.configureScope([newDepth](CrashScope& scope) { scope.setTag(kDepth, std::to_string(newDepth)); });
    return;
  }
  const auto state = readApplicationState();
  reporting_.configureScope([&](CrashScope& scope) {
    scope.setTag(kPresented, kind);
    scope.setTag(kDepth, "1");
    if (state) {
      scope.setTag(kAppActive, state->active ? "true" : "false");
      scope.setTag(kPolicy, std::to_string(state->policy));
    } else {
      scope.removeTag(kAppActive);
      scope.removeTag(kPolicy);
    }
  });
  const std::string active = state ? (state->active ? "true" : "false") : "unknown";
  const std::string policy = state ? std::to_string(state->policy) : "unknown";
  appDelegateLog().info("[MODAL_HANG] enter", {{"kind", kind}, {"app_active", active}, {"policy", policy}});
}

void ModalHangMonitor::modalDidEnd() {
  int newDepth = 0;
  std::string kind;
  {
    std::lock_guard lock(mutex_);
    if (depth_ < 1) return;
    newDepth = --depth_;
    kind = currentKind_.value_or("unknown");
    if (newDepth == 0) currentKind_.reset();
  }
  if (newDepth == 0) {
    reporting_.configureScope(removeSessionTags);
    appDelegateLog().info("[MODAL_HANG] exit", {{"kind", kind}});
    return;
  }
  reporting_.configureScope([newDepth](CrashScope& scope) { scope.setTag(kDepth, std::to_string(newDepth)); });
}

void ModalHangScope::open(QDialog& dialog, std::string_view kind) {
  ModalHangMonitor::shared().modalWillBegin(kind);
  auto ended = std::make_shared<bool>(false);
  const auto end = [ended] {
    if (std::exchange(*ended, true)) return;
    ModalHangMonitor::shared().modalDidEnd();
  };
  QObject::connect(&dialog, &QDialog::finished, &dialog, end);
  QObject::connect(&dialog, &QObject::destroyed, end);
  dialog.open();
}

}  // namespace qf
