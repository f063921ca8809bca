#include "recording/PrivateDiagnosticsFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

namespace qf {
namespace {
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A later start trusts the records it finds, so only a folder of this user's own, closed to
// others, may hold them; a link planted by someone else is refused and what it points at is left as
// it was.
TEST(PrivateDiagnosticsFolder, OnlyAFolderOfThisUsersOwnClosedToOthersHoldsTheRecords) {
  test::TempDir dir;
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::all);
  std::ofstream(dir / "a-file") << "x";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::optional<std::string> refusal;
  };
  std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, std::nullopt},
      {"open to others", [](const fs::path& f) { fs::create_directories(f); fs::permissions(f, fs::perms::all); }, std::nullopt},
      {"a link", [&](const fs::path& f) { fs::create_directory_symlink(elsewhere, f); }, "is a symbolic link"},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "is not a folder"},
  };
  // Only root can hand a folder to another user.
  if (::getuid() == 0)
    cases.push_back({"another user's", [](const fs::path& f) { fs::create_directories(f); ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
                     "belongs to another user"});
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name / "Diagnostics";
    fs::create_directories(folder.parent_path());
    c.plant(folder);
    const auto refused = private_diagnostics_folder::refusal(folder);
    EXPECT_EQ(refused, c.refusal) << c.name;
    if (!refused) { EXPECT_EQ(modeOf(folder), 0700u) << c.name; }
  }
  EXPECT_EQ(modeOf(elsewhere), 0777u) << "the link's target is left as it was";
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Under a regular file no folder can be made, whoever runs the test.
  const auto underAFile = private_diagnostics_folder::refusal(dir / "a-file" / "Diagnostics");
  ASSERT_TRUE(underAFile);
  EXPECT_EQ(underAFile->rfind("cannot be made", 0), 0u) << *underAFile;
}

}  // namespace
}  // namespace qf
