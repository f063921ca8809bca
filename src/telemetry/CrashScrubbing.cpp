// The crash-reporting client's two hooks and the hang classification they end with.
#include "telemetry/CrashReporting.h"
#include "telemetry/PrivacyFilters.h"

#include <QUrl>

namespace qf {

namespace {

std::optional<std::string> strict(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return redactSensitiveTextStrict(*text);
}

std::optional<TelemetryProperties> strict(const std::optional<TelemetryProperties>& properties) {
  if (!properties) return std::nullopt;
  return redactPropertiesStrict(*properties);
}

void scrubRequest(CrashRequest& request) {
  request.cookies.reset();
  request.headers.reset();
  request.queryString.reset();
  request.fragment.reset();
  if (!request.url) return;
  QUrl url(QString::fromStdString(*request.url), QUrl::StrictMode);
  if (!url.isValid()) return;
  QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
  if (text.isEmpty()) request.url.reset();
  else request.url = redactSensitiveText(text.toStdString());
}

}  // namespace

CrashEvent CrashReporting::scrubEvent(CrashEvent event) {
  event.extra = strict(event.extra);
  if (event.contexts) {
    for (auto& [name, context] : *event.contexts) context = redactPropertiesStrict(context);
  }
  if (event.tags) {
    TelemetryProperties asProperties;
    for (const auto& [key, value] : *event.tags) asProperties.emplace(key, value);
    TelemetryTags tags;
    for (const auto& [key, value] : redactProperties(asProperties)) {
      if (auto text = value.string()) tags.emplace(key, *text);
    }
    event.tags = std::move(tags);
  }
  if (event.message) event.message = redactSensitiveTextStrict(*event.message);
  for (auto& exception : event.exceptions) {
    exception.value = redactSensitiveTextStrict(exception.value.value_or(""));
    if (exception.mechanism) {
      exception.mechanism->description = strict(exception.mechanism->description);
      exception.mechanism->data = strict(exception.mechanism->data);
    }
  }
  event.serverName.reset();
  if (event.user) {
    event.user->email.reset();
    event.user->username.reset();
    event.user->ipAddress.reset();
    if (event.user->data) event.user->data = redactProperties(*event.user->data);
  }
  if (event.request) scrubRequest(*event.request);
  classifyHangEvent(event);
  return event;
}

Breadcrumb CrashReporting::scrubBreadcrumb(Breadcrumb breadcrumb) {
  breadcrumb.message = strict(breadcrumb.message);
  breadcrumb.data = strict(breadcrumb.data);
  return breadcrumb;
}

void CrashReporting::classifyHangEvent(CrashEvent& event) {
  bool isHang = false;
  for (const auto& exception : event.exceptions) {
    if (exception.mechanism && exception.mechanism->type == "AppHang") isHang = true;
  }
  if (!isHang) return;

  bool swallowedException = false;
  for (const auto& thread : event.threads) {
    if (thread.name && thread.name->starts_with("HIE:")) swallowedException = true;
  }

  const std::vector<CrashStackFrame>* frames = nullptr;
  const CrashThread* chosen = nullptr;
  for (const auto& thread : event.threads) {
    if (thread.current) {
      chosen = &thread;
      break;
    }
  }
  if (!chosen) {
    for (const auto& thread : event.threads) {
      if (thread.main) {
        chosen = &thread;
        break;
      }
    }
  }
  if (chosen && chosen->stackTrace) frames = &*chosen->stackTrace;
  else if (!event.exceptions.empty() && event.exceptions.front().stackTrace) frames = &*event.exceptions.front().stackTrace;

  bool updateLock = false;
  if (frames) {
    for (const auto& frame : *frames) {
      if (frame.function && frame.function->find("_MovableLockLock") != std::string::npos) updateLock = true;
    }
  }

  auto text = [](bool flag) { return std::string(flag ? "true" : "false"); };
  if (!event.tags) event.tags.emplace();
  (*event.tags)["swallowed_exception_thread"] = text(swallowedException);
  (*event.tags)["swiftui_update_lock"] = text(updateLock);
  if (event.fingerprint.empty()) event.fingerprint.push_back("{{ default }}");
  event.fingerprint.push_back("swallowed_exception_thread:" + text(swallowedException));
  event.fingerprint.push_back("swiftui_update_lock:" + text(updateLock));
}

}  // namespace qf
