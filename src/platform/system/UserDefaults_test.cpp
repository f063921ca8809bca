#include "platform/system/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(UserDefaults, TypedValuesSurviveAReopen) {
  test::TempDir dir;
  const auto file = dir / "defaults.ini";
  {
    UserDefaults defaults(file);
    defaults.setBool("showCursor", true);
    defaults.setInteger("frameRate", 60);
    defaults.setDouble("zoomScale", 1.0 / 3.0);
    defaults.setString("lastProject", "Demo, take 2 = best");
    defaults.setStringArray("recentDevices", {"mic one", "mic, two"});
    defaults.setData("blob", std::string("\0\x01\xFFgz", 5));
    defaults.sync();
  }
  UserDefaults reopened(file);
  EXPECT_EQ(reopened.boolValue("showCursor"), true);
  EXPECT_EQ(reopened.integerValue("frameRate"), 60);
  EXPECT_EQ(reopened.doubleValue("zoomScale"), 1.0 / 3.0);
  EXPECT_EQ(reopened.stringValue("lastProject"), "Demo, take 2 = best");
  EXPECT_EQ(reopened.stringArrayValue("recentDevices"), (std::vector<std::string>{"mic one", "mic, two"}));
  EXPECT_EQ(reopened.dataValue("blob"), std::string("\0\x01\xFFgz", 5));
}

TEST(UserDefaults, MissingAndMistypedValuesAreAbsent) {
  test::TempDir dir;
  UserDefaults defaults(dir / "d.ini");
  EXPECT_FALSE(defaults.boolValue("nothing"));
  defaults.setString("word", "hello");
  EXPECT_FALSE(defaults.integerValue("word"));
  EXPECT_FALSE(defaults.doubleValue("word"));
  EXPECT_FALSE(defaults.boolValue("word"));
  defaults.setString("nan", "nan");
  EXPECT_FALSE(defaults.doubleValue("nan"));
  defaults.remove("word");
  EXPECT_FALSE(defaults.contains("word"));
}
