#pragma once
// A small store of text values in the user's keychain (the desktop's Secret Service): one item per
// key under the application's service. Each operation either forbids or allows the system to ask
// the user, returns a keychain status or a read result instead of throwing, and logs its failures
// with the operation and the key (never the value).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qf {

enum class KeychainInteractionPolicy { nonInteractive, allowUserInteraction };

// Keychain statuses, numbered as the stored diagnostics of other platforms number them.
using KeychainStatus = std::int32_t;
namespace keychain_status {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus itemNotFound = -25300;
inline constexpr KeychainStatus interactionNotAllowed = -25308;
inline constexpr KeychainStatus authenticationFailed = -25293;
inline constexpr KeychainStatus notAvailable = -25291;  // no Secret Service on the session bus
inline constexpr KeychainStatus parameterError = -50;
inline constexpr KeychainStatus otherError = -25299;
}  // namespace keychain_status

// Where the items live. `copyMatching` gives the item's bytes with a success status.
class KeychainBackend {
public:
  virtual ~KeychainBackend() = default;
  virtual KeychainStatus copyMatching(const std::string& service, const std::string& account,
                                      KeychainInteractionPolicy policy, std::optional<std::string>& data) = 0;
  // itemNotFound when there is no item to update.
  virtual KeychainStatus update(const std::string& service, const std::string& account, const std::string& data,
                                KeychainInteractionPolicy policy) = 0;
  virtual KeychainStatus add(const std::string& service, const std::string& account, const std::string& data,
                             KeychainInteractionPolicy policy) = 0;
  virtual KeychainStatus remove(const std::string& service, const std::string& account,
                                KeychainInteractionPolicy policy) = 0;
};

// The desktop's Secret Service through QtKeychain. A non-interactive query first asks the service,
// over the session bus, whether its default collection is locked: a locked collection would make
// the service prompt for the login password, so the query fails with interactionNotAllowed instead.
// Without a Secret Service every query fails with notAvailable at once. Each call runs on a keychain
// thread of its own and the caller waits for the answer (15 s at most) without running its own
// event loop, so no other work of the caller's thread can start in the middle of a call.
class SecretServiceKeychainBackend final : public KeychainBackend {
public:
  KeychainStatus copyMatching(const std::string& service, const std::string& account, KeychainInteractionPolicy policy,
                              std::optional<std::string>& data) override;
  KeychainStatus update(const std::string& service, const std::string& account, const std::string& data,
                        KeychainInteractionPolicy policy) override;
  KeychainStatus add(const std::string& service, const std::string& account, const std::string& data,
                     KeychainInteractionPolicy policy) override;
  KeychainStatus remove(const std::string& service, const std::string& account,
                        KeychainInteractionPolicy policy) override;
};

struct KeychainReadResult {
  struct Value {
    std::string text;
    bool operator==(const Value&) const = default;
  };
  struct Failure {
    KeychainStatus status;
    bool operator==(const Failure&) const = default;
  };
  struct NotFound {
    bool operator==(const NotFound&) const = default;
  };
  struct InteractionRequired {
    bool operator==(const InteractionRequired&) const = default;
  };
  struct NonUTF8 {
    bool operator==(const NonUTF8&) const = default;
  };
  std::variant<Value, Failure, NotFound, InteractionRequired, NonUTF8> result;
  bool operator==(const KeychainReadResult&) const = default;
};

bool isValidUTF8(std::string_view bytes);

class KeychainService {
public:
  KeychainService(std::string service, std::shared_ptr<KeychainBackend> backend);
  // Service = the application's identifier, on the Secret Service.
  static KeychainService& shared();

  const std::string& service() const { return service_; }

  KeychainReadResult retrieve(const std::string& key, KeychainInteractionPolicy policy) const;
  // Update, else add; the last status (0 on success).
  KeychainStatus save(std::string_view value, const std::string& key, KeychainInteractionPolicy policy) const;
  KeychainStatus remove(const std::string& key, KeychainInteractionPolicy policy) const;

  static KeychainReadResult readResult(KeychainStatus status, const std::optional<std::string>& data);

private:
  std::string service_;
  std::shared_ptr<KeychainBackend> backend_;
};

}  // namespace qf
