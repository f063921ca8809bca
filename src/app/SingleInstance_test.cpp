/*
 * Tests the message format, then the claim protocol with two instances inside one process, each
 * time over a socket in a temporary folder, apart from the default path.
 */
#include "app/SingleInstance.h"

#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace qf {
namespace {

TEST(SingleInstance, MessagesCarryTheArgumentsAndAnythingElseIsRefused) {
  const std::vector<std::string> arguments{"/tmp/Demo.quillframe", "/tmp/with space/Ünïcode.quillframe"};
  EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(arguments)), arguments);
  EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({})), std::vector<std::string>{});
  // Together these fail each check in `decode`: unparsable text, an outer value that is no object,
  // arguments that are no array, an element that is no string, and a missing key.
  for (const char* malformed : {"", "not json", "[]", R"({"arguments": "x"})", R"({"arguments": [1]})", R"({"other": []})"}) {
    EXPECT_FALSE(SingleInstance::decode(malformed)) << malformed;
  }
}

TEST(SingleInstance, TheSecondClaimHandsItsArgumentsToTheFirst) {
  test::TempDir folder;
  const std::string socket = (folder / "instance").string();
  SingleInstance first(socket);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  std::vector<std::string> received;
  bool arrived = false;
  QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const std::vector<std::string>& arguments) {
    received = arguments;
    arrived = true;
  });
  SingleInstance::Role secondRole = SingleInstance::Role::failed;
  // The second start blocks on its receipt, which the first gives from its event loop.
  std::thread second([&] {
    SingleInstance instance(socket);
    secondRole = instance.claim({"/tmp/A.quillframe", "/tmp/B.quillframe"});
  });
  // Runs the event loop that accepts and answers the second instance. Joining first would block
  // this thread, and the receipt would not be sent.
  ASSERT_TRUE(test::spinUntil([&] { return arrived; }));
  // `secondRole` is written by the thread, so it may be read only after the join.
  second.join();
  EXPECT_EQ(secondRole, SingleInstance::Role::forwarded);
  EXPECT_EQ(received, (std::vector<std::string>{"/tmp/A.quillframe", "/tmp/B.quillframe"}));
}

TEST(SingleInstance, ASocketLeftByAProcessThatDiedIsTakenOver) {
  test::TempDir folder;
  const std::string socket = (folder / "instance").string();
  {
    // Leaving this block destroys the server; the lock file was already released when `claim`
    // returned.
    SingleInstance gone(socket);
    ASSERT_EQ(gone.claim({}), SingleInstance::Role::primary);
  }
  // Nothing listens now, whatever the file system still holds.
  SingleInstance next(socket);
  EXPECT_EQ(next.claim({}, 500), SingleInstance::Role::primary);
}

}  // namespace
}  // namespace qf
