#include "app/KeychainService.h"

#include "app/AppLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace qf {

namespace {

const char* kSecretsService = "org.freedesktop.secrets";
// A keychain call that gets no answer must not hold the caller forever.
constexpr int kJobTimeoutMilliseconds = 10'000;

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

template <typename Job>
KeychainStatus runJob(Job& job) {
  job.setAutoDelete(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(kJobTimeoutMilliseconds, &loop, &QEventLoop::quit);
  job.start();
  if (!finished) loop.exec();
  if (!finished) return keychain_status::otherError;
  return statusOf(job.error());
}

}  // namespace

KeychainStatus SecretServiceKeychainBackend::copyMatching(const std::string& service, const std::string& account,
                                                          KeychainInteractionPolicy policy,
                                                          std::optional<std::string>& data) {
  data.reset();
  if (const auto ready = serviceReadiness(policy); ready != keychain_status::success) return ready;
  QKeychain::ReadPasswordJob job(QString::fromStdString(service));
  job.setKey(QString::fromStdString(account));
  const KeychainStatus status = runJob(job);
  if (status == keychain_status::success) data = job.binaryData().toStdString();
  return status;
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
  if (const auto ready = serviceReadiness(policy); ready != keychain_status::success) return ready;
  QKeychain::WritePasswordJob job(QString::fromStdString(service));
  job.setKey(QString::fromStdString(account));
  job.setBinaryData(QByteArray::fromStdString(data));
  return runJob(job);
}

KeychainStatus SecretServiceKeychainBackend::remove(const std::string& service, const std::string& account,
                                                    KeychainInteractionPolicy policy) {
  if (const auto ready = serviceReadiness(policy); ready != keychain_status::success) return ready;
  QKeychain::DeletePasswordJob job(QString::fromStdString(service));
  job.setKey(QString::fromStdString(account));
  return runJob(job);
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
