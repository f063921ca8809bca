/*
 * Runs the collector against temporary crash folders and checks the files, the index, the
 * components and the notes it produces. One test mixes recent, old and unrelated files and looks
 * for the user's paths in the copies; the other gives it folders that do not exist. Modification
 * times are set by hand because they decide both which records are taken and their order.
 */
#include "diagnostics/DiagnosticsCrashReportCollector.h"

#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qf {
namespace {

using test::TempDir;

// A record as the crash handler writes it, with the user's home folder in a breadcrumb.
std::string crashRecord(int signal) {
  // The same fallback is used in the search for the home folder further down, so both must name
  // the same path.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  return Json{{"schema", 1},
              {"signal", signal},
              {"signalName", signal == 11 ? "SIGSEGV" : "SIGABRT"},
              {"code", 1},
              {"crashedAt", 1797500000},
              {"processId", 4242},
              {"backtrace", {"0x55d0c0de", "0x55d0c0f0"}},
              {"scope", {{"tags", {{"recording_phase", "recording"}}}}},
              {"breadcrumbs", Json::array({{{"category", "project"}, {"message", "opened " + home + "/Videos/My talk.quillframe"}},
                                           {{"category", "files"}, {"data", {{"path", home + "/Videos/a.mov"}}}}})}}
      .dump();
}

TEST(DiagnosticsCrashReportCollector, CopiesThisProgramsRecentCrashRecordsWithoutTheUsersPaths) {
  TempDir temp;
  const auto crashes = temp / "Crashes";
  std::filesystem::create_directories(crashes / "pending");
  std::filesystem::create_directories(crashes / "sent");
  // Keeps its fresh modification time, which makes it the newest record and so "00.json". Its
  // signal differs from the other two, so the checks can tell which record came first.
  ASSERT_TRUE(writeFileAtomically(crashes / "pending" / "crash-1-100.json", crashRecord(11)).has_value());
  ASSERT_TRUE(writeFileAtomically(crashes / "sent" / "crash-1-50.json", crashRecord(6)).has_value());
  ASSERT_TRUE(writeFileAtomically(crashes / "sent" / "crash-1-10.json", crashRecord(6)).has_value());
  // Eight days old: outside the week.
  std::filesystem::last_write_time(crashes / "sent" / "crash-1-10.json",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  // Sets this record clearly behind the pending one. The collector compares whole seconds, so two
  // files written in a row could otherwise tie.
  std::filesystem::last_write_time(crashes / "sent" / "crash-1-50.json",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // A regular file whose name is not that of a record; it must not show up in the scanned count.
  ASSERT_TRUE(writeFileAtomically(crashes / "notes.txt", "not a record").has_value());

  const auto bundle = temp / "bundle";
  std::filesystem::create_directories(bundle);
  // The collector holds a reference to the sanitizer, so the sanitizer has to live at least as
  // long.
  const DiagnosticsJSONSanitizer sanitizer(DiagnosticsUserNames{"Ada Lovelace", "ada"});
  const auto output = DiagnosticsCrashReportCollector(sanitizer).collect(DiagnosticsCrashReportCollector::reportFolders(crashes), bundle,
                                                                         currentDate());

  const auto newest = readFile(bundle / "crash-reports" / "00.json").value();
  const auto json = parseJson(newest).value();
  EXPECT_EQ(json["signal"], 11);
  EXPECT_EQ(json["signalName"], "SIGSEGV");
  // Searches the raw text and not single fields, so the home folder is caught wherever it might
  // remain.
  EXPECT_EQ(newest.find(std::getenv("HOME") ? std::getenv("HOME") : "/root"), std::string::npos);
  // Only the path goes and the words before it stay. The file name has a space in it, so removal
  // must not stop at the first blank.
  EXPECT_EQ(json["breadcrumbs"][0]["message"], "opened [path removed]");
  EXPECT_EQ(json["breadcrumbs"][1]["data"]["path"], "[path removed]");
  EXPECT_TRUE(std::filesystem::exists(bundle / "crash-reports" / "01.json"));
  EXPECT_FALSE(std::filesystem::exists(bundle / "crash-reports" / "02.json"));

  const auto index = parseJson(readFile(bundle / "crash-reports" / "index.json").value()).value();
  // Four files were written, but the eight-day-old record and the text file are dropped before
  // counting, which leaves two.
  EXPECT_EQ(index["scannedFileCount"], 2);
  EXPECT_EQ(index["includedFileCount"], 2);
  EXPECT_EQ(index["reports"][0]["source"], "pending");
  // Two copies and the index; no omitted or failed entry, as nothing was oversized or unparsable.
  ASSERT_EQ(output.components.size(), 3u);
  EXPECT_EQ(output.components[0].identifier, "crash-report-0");
  EXPECT_EQ(output.components[2].identifier, "crash-reports-index");
  // Read by position, so this depends on the fixed order of the first notes.
  EXPECT_EQ(output.notes[2], "crashReportsIncluded=2");
  EXPECT_EQ(output.notes.back(), "crashReportIndexWritten=YES");
}

// The crash folder and both folders below it are missing. That is not an error: the five standing
// notes are still given, with none about unreadable folders, and the bundle is left untouched.
TEST(DiagnosticsCrashReportCollector, NoRecordsLeaveNoFolder) {
  TempDir temp;
  const DiagnosticsJSONSanitizer sanitizer(DiagnosticsUserNames{});
  const auto output =
      DiagnosticsCrashReportCollector(sanitizer).collect(DiagnosticsCrashReportCollector::reportFolders(temp / "none"), temp.path(), currentDate());
  EXPECT_TRUE(output.components.empty());
  EXPECT_EQ(output.notes.size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(temp / "crash-reports"));
}

}  // namespace
}  // namespace qf
