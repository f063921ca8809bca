#pragma once
// One random identifier per user and machine, kept in the keychain with two mirrors in the user
// defaults: the value last confirmed by the keychain, and a fallback for when the keychain gives
// none. Loading prefers an identifier already seen over making a new one, and says what went wrong
// instead of failing silently. The identifier never goes into a log line.
#include "app/KeychainService.h"
#include "platform/system/UserDefaults.h"

#include <optional>
#include <string>
#include <variant>

namespace qf {

inline constexpr std::string_view kDeviceIdentifierAccount = "device-identifier";
std::string deviceIDVerifiedMirrorKey();  // "<prefix>.deviceID.verifiedMirror"
std::string deviceIDFallbackKey();        // "<prefix>.deviceID.fallback"

struct DeviceIDLoadResult {
  struct Value {
    std::string identifier;
    bool operator==(const Value&) const = default;
  };
  struct Failure {
    KeychainStatus status;
    bool operator==(const Failure&) const = default;
  };
  struct InteractionRequired {
    bool operator==(const InteractionRequired&) const = default;
  };
  struct NonUTF8 {
    bool operator==(const NonUTF8&) const = default;
  };
  std::variant<Value, Failure, InteractionRequired, NonUTF8> result;
  bool operator==(const DeviceIDLoadResult&) const = default;
  const std::string* identifier() const;
};

DeviceIDLoadResult loadOrCreateDeviceID(const KeychainService& keychain, KeychainInteractionPolicy policy,
                                        UserDefaults& defaults);
// The fallback identifier, made and stored when absent. Never fails.
std::string storeFallbackDeviceID(UserDefaults& defaults);
std::optional<std::string> loadVerifiedDeviceIDMirror(const UserDefaults& defaults);
std::optional<std::string> loadFallbackDeviceID(const UserDefaults& defaults);
void storeVerifiedDeviceIDMirror(const std::string& identifier, UserDefaults& defaults);

// What the analytics layer identifies the device with: the keychain's identifier asked without
// user interaction, else the fallback identifier.
std::string deviceIdentifier(const KeychainService& keychain, UserDefaults& defaults);

}  // namespace qf
