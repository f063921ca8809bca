/*
 * Exercises typed settings storage against real INI files in a temporary folder. One test writes a
 * value of each type, syncs, then reads through a second instance on the same file. Another checks
 * that missing or mistyped keys give an empty optional. The last plants files that must be refused
 * before loading, then checks the move aside, the empty start and that saving still works.
 */
#include "platform/system/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace qf;

TEST(UserDefaults, TypedValuesSurviveAReopen) {
  test::TempDir dir;
  const auto file = dir / "defaults.ini";
  {
    UserDefaults defaults(file);
    defaults.setBool("showCursor", true);
    defaults.setInteger("frameRate", 60);
    // One third has no exact decimal form and is compared with plain equality below, so the stored
    // text must keep enough digits to restore the identical double.
    defaults.setDouble("zoomScale", 1.0 / 3.0);
    // Commas and equals signs have a meaning in INI syntax, so this string and the array below
    // only survive if they are escaped.
    defaults.setString("lastProject", "Demo, take 2 = best");
    defaults.setStringArray("recentDevices", {"mic one", "mic, two"});
    // The explicit length 5 matters: the bytes begin with a zero, and a plain C string conversion
    // would stop there.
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
  // This tests the optional itself, so it demands absence, not a stored false.
  EXPECT_FALSE(defaults.boolValue("nothing"));
  defaults.setString("word", "hello");
  EXPECT_FALSE(defaults.integerValue("word"));
  EXPECT_FALSE(defaults.doubleValue("word"));
  EXPECT_FALSE(defaults.boolValue("word"));
  // Number parsers commonly accept this word, so it needs its own check that doubleValue reports
  // it as absent.
  defaults.setString("nan", "nan");
  EXPECT_FALSE(defaults.doubleValue("nan"));
  defaults.remove("word");
  EXPECT_FALSE(defaults.contains("word"));
}

// Settings are read at every launch: a file that is huge, holds millions of keys or is a FIFO must
// neither hang nor fill memory. It is set aside (not deleted) and the settings start empty.
TEST(UserDefaults, AnUnboundedSettingsFileIsSetAsideAndTheSettingsStartEmpty) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
  };
  // Produces count + 1 lines, the section header included; with kMaxEntries (65536) that is 65537
  // lines.
  auto keys = [](std::size_t count) {
    std::string text = "[General]\n";
    for (std::size_t i = 0; i < count; ++i) text += "k" + std::to_string(i) + "=1\n";
    return text;
  };
  const Case cases[] = {
      {"a 200 MiB value",
       [](const std::filesystem::path& file) {
         std::ofstream(file) << "[General]\nbig=";
         std::filesystem::resize_file(file, 200ull * 1024 * 1024);  // sparse: nothing is written
       }},
      {"two million keys", [&](const std::filesystem::path& file) { std::ofstream(file) << keys(2'000'000); }},
      {"one entry too many", [&](const std::filesystem::path& file) { std::ofstream(file) << keys(UserDefaults::kMaxEntries); }},
      {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      // A binary stream whose stated length asks for 13 GB when the value is read.
      {"a serialized value",
       [](const std::filesystem::path& file) {
         std::ofstream(file) << "[General]\nk0=1\nb=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x10\\x32\\xb6\\x5f\\xa2)\n";
       }},
  };
  for (const auto& [name, plant] : cases) {
    const auto file = dir / (std::string(name) + ".ini");
    plant(file);
    const auto setAside = dir / (std::string(name) + ".ini.refused");
    {
      UserDefaults defaults(file);
      // The planted files that hold entries use k0 or big, so finding either would mean the
      // refused file was loaded.
      EXPECT_FALSE(defaults.contains("k0")) << name;
      EXPECT_FALSE(defaults.contains("big")) << name;
      // symlink_status looks at the directory entry without opening it, which would block on the
      // FIFO.
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(setAside))) << name;
      defaults.setString("fresh", "yes");
      defaults.sync();
    }
    EXPECT_EQ(UserDefaults(file).stringValue("fresh"), "yes") << name;
  }

  // At the bound the file loads (comment lines count as entries here and are quick to skip).
  const auto full = dir / "full.ini";
  std::string text = "[General]\n";
  // Header, 65534 comment lines and the final entry make 65536 lines, exactly kMaxEntries and one
  // fewer than the refused case above.
  for (std::size_t i = 0; i < UserDefaults::kMaxEntries - 2; ++i) text += ";\n";
  std::ofstream(full) << text + "last=1\n";
  UserDefaults defaults(full);
  EXPECT_EQ(defaults.integerValue("last"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "full.ini.refused"));
}
