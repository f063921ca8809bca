/*
 * Finds the device identifier by asking the keychain first and falling back on two keys in the
 * user defaults. A value the keychain returned or saved is written to both keys; one made without
 * it goes to the fallback key only. Because creation starts from the fallback key, an identifier
 * made while the keychain was out of reach becomes the keychain's own once a save succeeds.
 */
#include "app/DeviceIdentifier.h"

#include "app/AppLog.h"
#include "platform/system/Uuid.h"

namespace qf {

std::string deviceIDVerifiedMirrorKey() { return reverseDomainPrefix() + ".deviceID.verifiedMirror"; }
std::string deviceIDFallbackKey() { return reverseDomainPrefix() + ".deviceID.fallback"; }

const std::string* DeviceIDLoadResult::identifier() const {
  const auto* value = std::get_if<Value>(&result);
  return value ? &value->identifier : nullptr;
}

namespace {

// An empty string counts as absent, so a blank entry cannot be returned as an identifier.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The result is a plain Value when the mirror exists, so the caller no longer sees that the
// keychain read failed.
DeviceIDLoadResult mirrorOr(const UserDefaults& defaults, DeviceIDLoadResult otherwise) {
  if (auto mirror = loadVerifiedDeviceIDMirror(defaults)) return {DeviceIDLoadResult::Value{*mirror}};
  return otherwise;
}

}  // namespace

std::optional<std::string> loadVerifiedDeviceIDMirror(const UserDefaults& defaults) {
  return nonEmpty(defaults.stringValue(deviceIDVerifiedMirrorKey()));
}

std::optional<std::string> loadFallbackDeviceID(const UserDefaults& defaults) {
  return nonEmpty(defaults.stringValue(deviceIDFallbackKey()));
}

void storeVerifiedDeviceIDMirror(const std::string& identifier, UserDefaults& defaults) {
  defaults.setString(deviceIDVerifiedMirrorKey(), identifier);
  defaults.setString(deviceIDFallbackKey(), identifier);
}

std::string storeFallbackDeviceID(UserDefaults& defaults) {
  if (auto existing = loadFallbackDeviceID(defaults)) return *existing;
  std::string made = Uuid::random().toString();
  defaults.setString(deviceIDFallbackKey(), made);
  return made;
}

DeviceIDLoadResult loadOrCreateDeviceID(const KeychainService& keychain, KeychainInteractionPolicy policy,
                                        UserDefaults& defaults) {
  const std::string account(kDeviceIdentifierAccount);
  const KeychainReadResult read = keychain.retrieve(account, policy);
  // An empty item matches none of the branches below either, so it goes on to creation and is
  // saved over there.
  if (const auto* value = std::get_if<KeychainReadResult::Value>(&read.result); value && !value->text.empty()) {
    storeVerifiedDeviceIDMirror(value->text, defaults);
    return {DeviceIDLoadResult::Value{value->text}};
  }
  // A failed read returns without saving, since the keychain may still hold an identifier that a
  // new one would replace.
  if (const auto* failure = std::get_if<KeychainReadResult::Failure>(&read.result))
    return mirrorOr(defaults, {DeviceIDLoadResult::Failure{failure->status}});
  if (std::holds_alternative<KeychainReadResult::InteractionRequired>(read.result))
    return mirrorOr(defaults, {DeviceIDLoadResult::InteractionRequired{}});
  if (std::holds_alternative<KeychainReadResult::NonUTF8>(read.result))
    return mirrorOr(defaults, {DeviceIDLoadResult::NonUTF8{}});

  // Not found, or an empty item: create, reusing the identifier this device already reported.
  const std::string identifier = loadFallbackDeviceID(defaults).value_or(Uuid::random().toString());
  const KeychainStatus status = keychain.save(identifier, account, policy);
  // The defaults are written only after the save succeeds; otherwise the verified mirror would
  // hold a value the keychain never took.
  if (status == keychain_status::success) {
    storeVerifiedDeviceIDMirror(identifier, defaults);
    return {DeviceIDLoadResult::Value{identifier}};
  }
  if (status == keychain_status::interactionNotAllowed || status == keychain_status::authenticationFailed)
    return {DeviceIDLoadResult::InteractionRequired{}};
  return {DeviceIDLoadResult::Failure{status}};
}

// A result without an identifier ends in the fallback key, which gives the same value on later
// calls.
std::string deviceIdentifier(const KeychainService& keychain, UserDefaults& defaults) {
  const auto loaded = loadOrCreateDeviceID(keychain, KeychainInteractionPolicy::nonInteractive, defaults);
  if (const std::string* identifier = loaded.identifier()) return *identifier;
  return storeFallbackDeviceID(defaults);
}

}  // namespace qf
