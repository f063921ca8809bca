/*
 * Runs the log end to end: each file test points the process-wide log at a temporary folder,
 * writes through real Logger objects and reads the JSON lines back with parseJson. Because that
 * configuration is global, LogFolder saves the earlier one and puts it back, and tests using it
 * must not overlap in one process. Line formatting is tested directly, without a file.
 */
#include "platform/system/Log.h"

#include "platform/system/Clock.h"
#include "platform/system/Json.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qf;
namespace fs = std::filesystem;

namespace {

// Points the log at a private folder for one test and restores the previous configuration.
class LogFolder {
public:
  explicit LogFolder(std::size_t maxFileBytes = 1 << 20, std::size_t rotated = 2) : previous_(LogSystem::configuration()) {
    LogConfiguration configuration;
    configuration.folder = dir_.path();
    configuration.maxFileBytes = maxFileBytes;
    configuration.maxRotatedFiles = rotated;
    LogSystem::configure(configuration);
  }
  // The body runs before the members are destroyed, so the log has left the folder by the time
  // dir_ goes away.
  ~LogFolder() { LogSystem::configure(previous_); }
  const fs::path& path() const { return dir_.path(); }

  std::vector<Json> lines() const {
    // Lines below error may still sit in a buffer, and reading without a flush could miss them.
    // Rotated files are not read.
    LogSystem::flush();
    std::vector<Json> result;
    std::ifstream in(dir_.path() / std::string(LogSystem::kFileName));
    for (std::string line; std::getline(in, line);) result.push_back(*parseJson(line));
    return result;
  }

private:
  test::TempDir dir_;
  LogConfiguration previous_;
};

}  // namespace

TEST(Log, FormatsTagAndFieldsAndQuotesWhereNeeded) {
  EXPECT_EQ(formatLogLine("[Recorder]", {{"state", "recording"}, {"fps", 30}, {"ok", true}, {"ratio", 0.5}}),
            "[Recorder] state=recording fps=30 ok=true ratio=0.5");
  EXPECT_EQ(formatLogLine("[T]", {{"title", "My \"doc\" a=b"}, {"empty", ""}}),
            "[T] title=\"My \\\"doc\\\" a=b\" empty=\"\"");
  EXPECT_EQ(formatLogLine("[T]", {privateField("path", "/home/ann/secret.mov")}), "[T] path=<private>");
}

TEST(Log, WritesJsonLinesWithLevelSubsystemAndCategory) {
  LogFolder folder;
  Logger logger("com.quillframe.capture", "ScreenRecorder");
  logger.notice("[Start]", {{"fps", 60}, privateField("window", "Bank statement")});
  logger.fault("[Stop]", {{"reason", "display removed"}});
  logger.debug("[Noise]");  // below the level of a non-verbose log
  const auto lines = folder.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "default");
  EXPECT_EQ(lines[0]["subsystem"], "com.quillframe.capture");
  EXPECT_EQ(lines[0]["category"], "ScreenRecorder");
  EXPECT_EQ(lines[0]["message"], "[Start] fps=60 window=<private>");
  EXPECT_EQ(lines[1]["level"], "fault");
  EXPECT_EQ(lines[1]["message"], "[Stop] reason=\"display removed\"");
  const std::string time = lines[0]["time"];
  ASSERT_EQ(time.size(), 24u);  // milliseconds keep lines of one second in order
  // Characters 0 to 18 are the date and time down to the second; the milliseconds are dropped and
  // the Z put back.
  EXPECT_TRUE(parseIsoDate(time.substr(0, 19) + "Z").has_value()) << time;
}

TEST(Log, AVeryLongMessageIsCutAtACharacterBoundary) {
  LogFolder folder;
  Logger logger("test", "long");
  // "é" is two bytes; the cut must not split one.
  logger.info("[Long]", {{"text", std::string(3, 'a') + [] {
                            std::string text;
                            // "[Long] text=aaa" takes 15 bytes, so these characters start at odd
                            // offsets and byte 8192 is the second half of one. The cut has to step
                            // back to 8191, which leaves 11824 of 20015 bytes to report.
                            for (int i = 0; i < 10'000; ++i) text += "\xc3\xa9";
                            return text;
                          }()}});
  logger.info("[Short]", {{"n", 1}});
  const auto lines = folder.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string message = lines[0]["message"];
  EXPECT_LE(message.size(), 8192u + 40u);
  EXPECT_TRUE(message.starts_with("[Long] text=aaa"));
  EXPECT_NE(message.find(" [truncated "), std::string::npos);
  // The formatter would have put U+FFFD in place of half a character.
  EXPECT_EQ(message.find("\xef\xbf\xbd"), std::string::npos);  // no replacement character from a split
  EXPECT_EQ(lines[1]["message"], "[Short] n=1");
}

TEST(Log, FilesStayWithinTheirBounds) {
  constexpr std::size_t kMaxBytes = 16 * 1024;
  LogFolder folder(kMaxBytes, 2);
  Logger logger("test", "volume");
  // 2000 lines of over 100 bytes exceed 200000 bytes, far more than three files of 16 KiB hold, so
  // rotation must also discard old files.
  for (int i = 0; i < 2000; ++i) logger.info("[Fill]", {{"i", i}, {"payload", std::string(100, 'x')}});
  LogSystem::flush();
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    ++files;
    EXPECT_LE(entry.file_size(), kMaxBytes) << entry.path();
  }
  EXPECT_EQ(files, 3u);  // the current file and two rotated ones
  EXPECT_EQ(LogSystem::logFiles().size(), 3u);
}
