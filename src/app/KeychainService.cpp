#include "app/KeychainService.h"

#include "app/AppLog.h"
#include "platform/system/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QCoreApplication>
#include <QDBusReply>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <future>

namespace qf {

namespace {

const char* kSecretsService = "org.freedesktop.secrets";
// A keychain call that gets no answer must not hold the caller forever.
constexpr int kJobTimeoutMilliseconds = 10'000;
// The caller's bound also covers the service's readiness questions before the job.
constexpr std::chrono::milliseconds kCallTimeout{15'000};

QThread* keychainThread = nullptr;

void stopKeychainThread() {
  keychainThread->quit();
  keychainThread->wait(2000);  // a call stuck in the bus is left to the end of the process
}

// Every keychain call runs on this thread, whose own event loop delivers the jobs' replies: the
// caller's thread (the UI thread) waits for the answer without running any of its own events, so
// nothing else of the application can run in the middle of a keychain call. One thread for all
// calls, because the keychain library queues its jobs on the thread that made them.
QObject& keychainThreadContext() {
  static QObject* context = [] {
    keychainThread = new QThread;
    keychainThread->setObjectName("keychain");
    keychainThread->start();
    auto* object = new QObject;
    object->moveToThread(keychainThread);
    qAddPostRoutine(stopKeychainThread);
    return object;
  }();
  return *context;
}

struct CallResult {
  KeychainStatus status = keychain_status::otherError;
  std::optional<std::string> data;
};
using Deliver = std::function<void(CallResult)>;

// Runs `call` on the keychain thread and waits for what it delivers, at most kCallTimeout; a call
// that does not deliver by then reads otherError, and whatever it delivers later is dropped.
CallResult onKeychainThread(std::function<void(Deliver)> call) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  Deliver deliver = [promise, delivered](CallResult result) {
    if (!delivered->exchange(true)) promise->set_value(std::move(result));
  };
  auto answer = promise->get_future();
  QMetaObject::invokeMethod(&keychainThreadContext(), [call = std::move(call), deliver] { call(deliver); },
                            Qt::QueuedConnection);
  if (answer.wait_for(kCallTimeout) != std::future_status::ready) deliver({});
  return answer.get();
}

KeychainStatus statusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError: return keychain_status::success;
    case QKeychain::EntryNotFound: return keychain_status::itemNotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: return keychain_status::authenticationFailed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return keychain_status::notAvailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
  }
  return keychain_status::otherError;
}

// Whether the Secret Service can answer without asking the user: success, notAvailable or
// interactionNotAllowed.
KeychainStatus serviceReadiness(KeychainInteractionPolicy policy) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return keychain_status::notAvailable;
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kSecretsService);
  if (!registered.isValid() || !registered.value()) return keychain_status::notAvailable;
  if (policy == KeychainInteractionPolicy::allowUserInteraction) return keychain_status::success;
  QDBusInterface collection(kSecretsService, "/org/freedesktop/secrets/aliases/default",
                            "org.freedesktop.Secret.Collection", bus);
  const QVariant locked = collection.property("Locked");
  if (!locked.isValid() || locked.toBool()) return keychain_status::interactionNotAllowed;
  return keychain_status::success;
}

// On the keychain thread: asks whether the service can answer, then starts the job and returns to
// the thread's event loop; the job's end (or its time-out) delivers the result. The job deletes
// itself after it finished.
void startJob(KeychainInteractionPolicy policy, QKeychain::Job* job, const Deliver& deliver) {
  if (const auto ready = serviceReadiness(policy); ready != keychain_status::success) {
    delete job;
    return deliver({ready});
  }
  // The Secret Service client talks over GLib's shared session connection, which would end the
  // program when the user's session bus restarts.
  if (!session_bus::keepProcessAliveOnClose()) {
    delete job;
    return deliver({keychain_status::notAvailable});
  }
  QObject::connect(job, &QKeychain::Job::finished, job, [job, deliver] {
    CallResult result{statusOf(job->error()), std::nullopt};
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job); read && result.status == keychain_status::success)
      result.data = read->binaryData().toStdString();
    deliver(std::move(result));
  });
  QTimer::singleShot(kJobTimeoutMilliseconds, job, [deliver] { deliver({}); });
  job->start();
}

}  // namespace

KeychainStatus SecretServiceKeychainBackend::copyMatching(const std::string& service, const std::string& account,
                                                          KeychainInteractionPolicy policy,
                                                          std::optional<std::string>& data) {
  CallResult result = onKeychainThread([service, account, policy](const Deliver& deliver) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
    job->setKey(QString::fromStdString(account));
    startJob(policy, job, deliver);
  });
  data = result.status == keychain_status::success ? std::move(result.data) : std::nullopt;
  return result.status;
}

KeychainStatus SecretServiceKeychainBackend::update(const std::string& service, const std::string& account,
                                                    const std::string& data, KeychainInteractionPolicy policy) {
  // The Secret Service has no update of a missing item: look first, so a missing one is reported.
  std::optional<std::string> existing;
  if (const auto status = copyMatching(service, account, policy, existing); status != keychain_status::success)
    return status;
  return add(service, account, data, policy);
}

KeychainStatus SecretServiceKeychainBackend::add(const std::string& service, const std::string& account,
                                                 const std::string& data, KeychainInteractionPolicy policy) {
  return onKeychainThread([service, account, data, policy](const Deliver& deliver) {
           auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
           job->setKey(QString::fromStdString(account));
           job->setBinaryData(QByteArray::fromStdString(data));
           startJob(policy, job, deliver);
         })
      .status;
}

KeychainStatus SecretServiceKeychainBackend::remove(const std::string& service, const std::string& account,
                                                    KeychainInteractionPolicy policy) {
  return onKeychainThread([service, account, policy](const Deliver& deliver) {
           auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
           job->setKey(QString::fromStdString(account));
           startJob(policy, job, deliver);
         })
      .status;
}

bool isValidUTF8(std::string_view bytes) {
  return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

KeychainService::KeychainService(std::string service, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

KeychainService& KeychainService::shared() {
  static KeychainService* instance =
      new KeychainService(bundleIdentifier(), std::make_shared<SecretServiceKeychainBackend>());
  return *instance;
}

KeychainReadResult KeychainService::readResult(KeychainStatus status, const std::optional<std::string>& data) {
  switch (status) {
    case keychain_status::success:
      if (data && isValidUTF8(*data)) return {KeychainReadResult::Value{*data}};
      return {KeychainReadResult::NonUTF8{}};
    case keychain_status::itemNotFound: return {KeychainReadResult::NotFound{}};
    case keychain_status::interactionNotAllowed:
    case keychain_status::authenticationFailed: return {KeychainReadResult::InteractionRequired{}};
    default: return {KeychainReadResult::Failure{status}};
  }
}

KeychainReadResult KeychainService::retrieve(const std::string& key, KeychainInteractionPolicy policy) const {
  std::optional<std::string> data;
  const KeychainStatus status = backend_->copyMatching(service_, key, policy, data);
  KeychainReadResult result = readResult(status, data);
  const Logger& log = appLog(AppLogCategory::appDelegate);
  if (const auto* failure = std::get_if<KeychainReadResult::Failure>(&result.result))
    log.error("[KEYCHAIN] Retrieve failed", {{"key", key}, {"status", failure->status}});
  else if (std::holds_alternative<KeychainReadResult::InteractionRequired>(result.result))
    log.error("[KEYCHAIN] Retrieve requires user interaction.", {{"key", key}, {"status", status}});
  else if (std::holds_alternative<KeychainReadResult::NonUTF8>(result.result))
    log.error("[KEYCHAIN] Retrieve returned non-UTF8 data.", {{"key", key}});
  return result;
}

KeychainStatus KeychainService::save(std::string_view value, const std::string& key,
                                     KeychainInteractionPolicy policy) const {
  const Logger& log = appLog(AppLogCategory::appDelegate);
  if (!isValidUTF8(value)) {
    log.error("[KEYCHAIN] Save failed to encode value", {{"key", key}});
    return keychain_status::parameterError;
  }
  const std::string data(value);
  const KeychainStatus updated = backend_->update(service_, key, data, policy);
  if (updated == keychain_status::itemNotFound) {
    const KeychainStatus added = backend_->add(service_, key, data, policy);
    if (added != keychain_status::success) log.error("[KEYCHAIN] Save add failed", {{"key", key}, {"status", added}});
    return added;
  }
  if (updated != keychain_status::success) log.error("[KEYCHAIN] Save update failed", {{"key", key}, {"status", updated}});
  return updated;
}

KeychainStatus KeychainService::remove(const std::string& key, KeychainInteractionPolicy policy) const {
  const KeychainStatus status = backend_->remove(service_, key, policy);
  if (status != keychain_status::success && status != keychain_status::itemNotFound)
    appLog(AppLogCategory::appDelegate).error("[KEYCHAIN] Delete failed", {{"key", key}, {"status", status}});
  return status;
}

}  // namespace qf
