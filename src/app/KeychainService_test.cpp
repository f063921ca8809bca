#include "app/KeychainService.h"

#include "app/AppLogTestSupport.h"
#include "app/InMemoryKeychain.h"
#include "support/MainLoopWait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <gtest/gtest.h>

// GLib's names clash with Qt's keywords.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <memory>

namespace qf {
namespace {

constexpr auto kQuiet = KeychainInteractionPolicy::nonInteractive;

TEST(KeychainServiceTest, ReadResultsAndTheirLogLines) {
  auto backend = std::make_shared<test::InMemoryKeychain>();
  KeychainService keychain("svc", backend);
  backend->items[{"svc", "token"}] = "s3cret";
  EXPECT_EQ(keychain.retrieve("token", kQuiet), KeychainReadResult{KeychainReadResult::Value{"s3cret"}});
  EXPECT_EQ(keychain.retrieve("absent", kQuiet), KeychainReadResult{KeychainReadResult::NotFound{}});

  struct Case {
    KeychainStatus status;
    KeychainReadResult expected;
    const char* line;
  };
  const Case cases[] = {
      {keychain_status::interactionNotAllowed, {KeychainReadResult::InteractionRequired{}},
       "[KEYCHAIN] Retrieve requires user interaction. key=token status=-25308"},
      {keychain_status::authenticationFailed, {KeychainReadResult::InteractionRequired{}},
       "[KEYCHAIN] Retrieve requires user interaction. key=token status=-25293"},
      {keychain_status::notAvailable, {KeychainReadResult::Failure{keychain_status::notAvailable}},
       "[KEYCHAIN] Retrieve failed key=token status=-25291"},
  };
  for (const auto& c : cases) {
    backend->readStatus = c.status;
    const auto before = test::logText().size();
    EXPECT_EQ(keychain.retrieve("token", kQuiet), c.expected) << c.status;
    EXPECT_NE(test::logText().substr(before).find(c.line), std::string::npos) << c.line;
  }
  backend->readStatus.reset();
  backend->items[{"svc", "token"}] = std::string("\xff\xfe", 2);
  const auto before = test::logText().size();
  EXPECT_EQ(keychain.retrieve("token", kQuiet), KeychainReadResult{KeychainReadResult::NonUTF8{}});
  EXPECT_NE(test::logText().substr(before).find("[KEYCHAIN] Retrieve returned non-UTF8 data. key=token\n"),
            std::string::npos);
  EXPECT_EQ(KeychainService::readResult(0, std::nullopt), KeychainReadResult{KeychainReadResult::NonUTF8{}});
}

TEST(KeychainServiceTest, SaveUpdatesElseAddsAndNeverLogsTheValue) {
  auto backend = std::make_shared<test::InMemoryKeychain>();
  KeychainService keychain("svc", backend);
  EXPECT_EQ(keychain.save("first-value", "k", kQuiet), 0);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"update", "add"}));
  backend->calls.clear();
  EXPECT_EQ(keychain.save("second-value", "k", kQuiet), 0);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"update"}));
  EXPECT_EQ((backend->items[{"svc", "k"}]), "second-value");

  EXPECT_EQ(keychain.save(std::string("\xc3", 1), "k", kQuiet), keychain_status::parameterError);

  const auto before = test::logText().size();
  backend->addStatus = keychain_status::notAvailable;
  EXPECT_EQ(keychain.save("third-value", "other", kQuiet), keychain_status::notAvailable);
  backend->updateStatus = keychain_status::authenticationFailed;
  EXPECT_EQ(keychain.save("fourth-value", "k", kQuiet), keychain_status::authenticationFailed);
  const std::string log = test::logText().substr(before);
  EXPECT_NE(log.find("[KEYCHAIN] Save add failed key=other status=-25291"), std::string::npos) << log;
  EXPECT_NE(log.find("[KEYCHAIN] Save update failed key=k status=-25293"), std::string::npos) << log;
  EXPECT_EQ(log.find("-value"), std::string::npos);
}

TEST(KeychainServiceTest, DeletingAMissingItemIsNoFailure) {
  auto backend = std::make_shared<test::InMemoryKeychain>();
  KeychainService keychain("svc", backend);
  const auto before = test::logText().size();
  EXPECT_EQ(keychain.remove("absent", kQuiet), keychain_status::itemNotFound);
  EXPECT_EQ(test::logText().substr(before).find("[KEYCHAIN]"), std::string::npos);
  backend->removeStatus = keychain_status::otherError;
  EXPECT_EQ(keychain.remove("absent", kQuiet), keychain_status::otherError);
  EXPECT_NE(test::logText().substr(before).find("[KEYCHAIN] Delete failed key=absent"), std::string::npos);
}

TEST(KeychainServiceTest, SecretServiceMissingFailsAtOnce) {
  // The test session has no Secret Service on its bus (or no bus at all).
  KeychainService keychain("org.quillframe.tests", std::make_shared<SecretServiceKeychainBackend>());
  for (auto policy : {KeychainInteractionPolicy::nonInteractive, KeychainInteractionPolicy::allowUserInteraction}) {
    EXPECT_EQ(keychain.retrieve("k", policy), KeychainReadResult{KeychainReadResult::Failure{keychain_status::notAvailable}});
    EXPECT_EQ(keychain.save("v", "k", policy), keychain_status::notAvailable);
    EXPECT_EQ(keychain.remove("k", policy), keychain_status::notAvailable);
  }
}

// A session bus of the test's own, on which the Secret Service's name is taken: a keychain call gets
// as far as a real keychain job, which no keychain daemon then answers.
class PrivateSessionBus {
public:
  PrivateSessionBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(10'000)) return;
    while (address_.isEmpty() && daemon_.waitForReadyRead(10'000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) return;
    // Read by the process's session bus connection when it is first made, which is after this.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    owner_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "qf-test-secrets-owner"));
    ready_ = owner_->isConnected() && owner_->registerService("org.freedesktop.secrets");
  }
  ~PrivateSessionBus() {
    if (owner_) QDBusConnection::disconnectFromBus("qf-test-secrets-owner");
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool ready() const { return ready_; }

private:
  QProcess daemon_;
  QString address_;
  std::unique_ptr<QDBusConnection> owner_;
  bool ready_ = false;
};

TEST(KeychainServiceTest, ASecretServiceCallRunsNoneOfTheCallersEventsMeanwhile) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ready()) << "this test needs dbus-daemon";
  KeychainService keychain("com.quillframe.test", std::make_shared<SecretServiceKeychainBackend>());
  // Work already posted to the main thread, such as a recording's start or stop: it must not run
  // inside the keychain call.
  int ranDuringCalls = 0;
  bool inCall = false;
  int posted = 0;
  auto post = [&] {
    ++posted;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ranDuringCalls += inCall ? 1 : 0; --posted; }, Qt::QueuedConnection);
  };
  constexpr auto kAsk = KeychainInteractionPolicy::allowUserInteraction;

  post();
  inCall = true;
  const KeychainReadResult read = keychain.retrieve("device-id", kAsk);
  inCall = false;
  EXPECT_EQ(ranDuringCalls, 0);
  // Nobody keeps secrets on this bus: the read fails rather than answering.
  EXPECT_FALSE(std::holds_alternative<KeychainReadResult::Value>(read.result));

  post();
  inCall = true;
  const KeychainStatus saved = keychain.save("value", "device-id", kAsk);
  const KeychainStatus removed = keychain.remove("device-id", kAsk);
  inCall = false;
  EXPECT_EQ(ranDuringCalls, 0);
  EXPECT_NE(saved, keychain_status::success);
  EXPECT_NE(removed, keychain_status::success);

  // The posted work still runs, afterwards.
  ASSERT_TRUE(test::spinUntil([&] { return posted == 0; }));
  EXPECT_EQ(ranDuringCalls, 0);
}

// The user's session bus restarts while the program runs, which closes the connection the Secret
// Service client shares: the program goes on, and the next keychain call fails as "no keychain".
TEST(KeychainServiceTest, ASessionBusRestartEndsNoProgramAndFailsTheNextCall) {
  auto bus = std::make_unique<PrivateSessionBus>();
  ASSERT_TRUE(bus->ready()) << "this test needs dbus-daemon";
  KeychainService keychain("com.quillframe.test", std::make_shared<SecretServiceKeychainBackend>());
  constexpr auto kAsk = KeychainInteractionPolicy::allowUserInteraction;
  // A real call through the Secret Service client makes its connection to the bus.
  EXPECT_FALSE(std::holds_alternative<KeychainReadResult::Value>(keychain.retrieve("device-id", kAsk).result));
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);

  bus.reset();
  // The moment the client's connection sees the close is when the process would have been ended.
  ASSERT_TRUE(test::spinUntil([&] { return g_dbus_connection_is_closed(shared) != FALSE; }));
  g_object_unref(shared);
  test::spinFor(0.2);

  EXPECT_EQ(keychain.retrieve("device-id", kAsk),
            KeychainReadResult{KeychainReadResult::Failure{keychain_status::notAvailable}});
}

}  // namespace
}  // namespace qf
