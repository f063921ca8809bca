/*
 * Checks that the identifier stays the same across restarts, keychain failures and lost defaults.
 * The fixture plays a restart by reopening one defaults file, and an in-memory keychain lets the
 * tests plant items, force read and add statuses, and see which calls were made.
 */
#include "app/DeviceIdentifier.h"

#include "app/AppLogTestSupport.h"
#include "app/InMemoryKeychain.h"
#include "platform/system/Uuid.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

constexpr auto kQuiet = KeychainInteractionPolicy::nonInteractive;

class DeviceIdentifierTest : public ::testing::Test {
protected:
  // A start of the application: its defaults read afresh from disk.
  void start() {
    // Written out before the next object is built, because make_unique constructs it while the old
    // one still exists.
    if (defaults) defaults->sync();
    defaults = std::make_unique<UserDefaults>(dir / "defaults.ini");
  }
  test::TempDir dir;
  std::unique_ptr<UserDefaults> defaults;
  // Shared with the service below, so a test can change the backend while the service uses it. It
  // must be declared first because the initialiser of keychain reads it.
  std::shared_ptr<test::InMemoryKeychain> backend = std::make_shared<test::InMemoryKeychain>();
  KeychainService keychain{"svc", backend};
};

TEST_F(DeviceIdentifierTest, StableAcrossStartsWithoutASecretService) {
  KeychainService real("org.quillframe.tests", std::make_shared<SecretServiceKeychainBackend>());
  start();
  // Only text logged after this point is searched, so output from earlier tests cannot affect the
  // check.
  const auto before = test::logText().size();
  const std::string first = deviceIdentifier(real, *defaults);
  ASSERT_TRUE(Uuid::fromString(first));
  EXPECT_EQ(first, Uuid::fromString(first)->toString());  // upper-case canonical text
  EXPECT_EQ(loadFallbackDeviceID(*defaults), first);
  EXPECT_EQ(loadVerifiedDeviceIDMirror(*defaults), std::nullopt);  // the keychain never confirmed it
  start();
  EXPECT_EQ(deviceIdentifier(real, *defaults), first);
  EXPECT_EQ(test::logText().substr(before).find(first), std::string::npos);

  // A Secret Service that appears later stores the identifier the device already reported.
  start();
  // The in-memory keychain is still empty, so this load creates its item from the fallback key.
  EXPECT_EQ(deviceIdentifier(keychain, *defaults), first);
  EXPECT_EQ((backend->items[{"svc", "device-identifier"}]), first);
  EXPECT_EQ(loadVerifiedDeviceIDMirror(*defaults), first);
}

TEST_F(DeviceIdentifierTest, StableAcrossStartsWithASecretService) {
  start();
  const auto loaded = loadOrCreateDeviceID(keychain, kQuiet, *defaults);
  ASSERT_TRUE(loaded.identifier());
  const std::string first = *loaded.identifier();
  EXPECT_EQ(loadVerifiedDeviceIDMirror(*defaults), first);
  EXPECT_EQ(loadFallbackDeviceID(*defaults), first);
  start();
  EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults), DeviceIDLoadResult{DeviceIDLoadResult::Value{first}});
  // Lost defaults: the keychain still has it.
  std::filesystem::remove(dir / "defaults.ini");
  // With no old object, start() skips the sync and opens defaults whose file is gone.
  defaults.reset();
  start();
  EXPECT_EQ(deviceIdentifier(keychain, *defaults), first);
}

TEST_F(DeviceIdentifierTest, KeychainTroubleFallsBackToTheVerifiedMirror) {
  start();
  struct Case {
    KeychainStatus status;
    DeviceIDLoadResult withoutMirror;
  };
  const Case cases[] = {
      {keychain_status::otherError, {DeviceIDLoadResult::Failure{keychain_status::otherError}}},
      {keychain_status::interactionNotAllowed, {DeviceIDLoadResult::InteractionRequired{}}},
  };
  for (const auto& c : cases) {
    // Clears the mirror the previous case stored; with it, the second case would yield MIRRORED
    // instead of InteractionRequired.
    defaults->removeAll();
    backend->readStatus = c.status;
    EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults), c.withoutMirror);
    storeVerifiedDeviceIDMirror("MIRRORED", *defaults);
    EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults), DeviceIDLoadResult{DeviceIDLoadResult::Value{"MIRRORED"}});
  }
  backend->readStatus.reset();
  defaults->removeAll();
  // The byte 0xff never occurs in UTF-8, and with the mirror cleared the result has to be NonUTF8.
  backend->items[{"svc", "device-identifier"}] = std::string("\xff", 1);
  EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults), DeviceIDLoadResult{DeviceIDLoadResult::NonUTF8{}});
}

TEST_F(DeviceIdentifierTest, EmptyItemIsReplacedAndFailedSavesWriteNothing) {
  start();
  backend->items[{"svc", "device-identifier"}] = "";
  defaults->setString(deviceIDFallbackKey(), "FALLBACK-ID");
  EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults), DeviceIDLoadResult{DeviceIDLoadResult::Value{"FALLBACK-ID"}});
  EXPECT_EQ((backend->items[{"svc", "device-identifier"}]), "FALLBACK-ID");
  // The empty item exists, so saving replaces its content rather than adding an item.
  EXPECT_EQ(backend->calls.back(), "update");

  defaults->removeAll();
  // With no item left, the save has to add one, which is where addStatus takes effect.
  backend->items.clear();
  backend->addStatus = keychain_status::authenticationFailed;
  EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults), DeviceIDLoadResult{DeviceIDLoadResult::InteractionRequired{}});
  backend->addStatus = keychain_status::otherError;
  EXPECT_EQ(loadOrCreateDeviceID(keychain, kQuiet, *defaults),
            DeviceIDLoadResult{DeviceIDLoadResult::Failure{keychain_status::otherError}});
  // Neither failed save may leave its unsaved identifier in the defaults.
  EXPECT_FALSE(defaults->contains(deviceIDVerifiedMirrorKey()));
  EXPECT_FALSE(defaults->contains(deviceIDFallbackKey()));

  // The second call must return the stored value, and the verified mirror stays empty because no
  // keychain was involved.
  const std::string fallback = storeFallbackDeviceID(*defaults);
  EXPECT_EQ(storeFallbackDeviceID(*defaults), fallback);
  EXPECT_FALSE(defaults->contains(deviceIDVerifiedMirrorKey()));
  EXPECT_EQ(deviceIDFallbackKey(), "com.quillframe.deviceID.fallback");
}

}  // namespace
}  // namespace qf
