#pragma once
// A fake keychain for tests: no Secret Service daemon can run on the test machine, so this stands
// in for one. Items live in a map; a status can be forced per operation; calls are counted.
#include "app/KeychainService.h"

#include <map>
#include <vector>

namespace qf::test {

class InMemoryKeychain final : public KeychainBackend {
public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<KeychainStatus> readStatus, updateStatus, addStatus, removeStatus;
  std::vector<std::string> calls;

  KeychainStatus copyMatching(const std::string& service, const std::string& account, KeychainInteractionPolicy,
                              std::optional<std::string>& data) override {
    calls.push_back("read");
    if (readStatus) return *readStatus;
    const auto it = items.find({service, account});
    if (it == items.end()) return keychain_status::itemNotFound;
    data = it->second;
    return keychain_status::success;
  }
  KeychainStatus update(const std::string& service, const std::string& account, const std::string& data,
                        KeychainInteractionPolicy) override {
    calls.push_back("update");
    if (updateStatus) return *updateStatus;
    const auto it = items.find({service, account});
    if (it == items.end()) return keychain_status::itemNotFound;
    it->second = data;
    return keychain_status::success;
  }
  KeychainStatus add(const std::string& service, const std::string& account, const std::string& data,
                     KeychainInteractionPolicy) override {
    calls.push_back("add");
    if (addStatus) return *addStatus;
    items[{service, account}] = data;
    return keychain_status::success;
  }
  KeychainStatus remove(const std::string& service, const std::string& account, KeychainInteractionPolicy) override {
    calls.push_back("remove");
    if (removeStatus) return *removeStatus;
    return items.erase({service, account}) ? keychain_status::success : keychain_status::itemNotFound;
  }
};

}  // namespace qf::test
