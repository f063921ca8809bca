#include "project/PackageEditLock.h"

#include "support/FileLocks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

TEST(PackageEditLock, OneProcessHoldsAPackageUntilItsLastClaimGoes) {
  test::TempDir dir;
  const fs::path package = dir / "Demo.quillframe";
  fs::create_directory(package);
  fs::create_directory_symlink(package, dir / "Alias.quillframe");

  auto acquired = PackageEditLock::acquire(package);
  ASSERT_TRUE(acquired);
  std::optional<PackageEditLock> first = std::move(*acquired);
  EXPECT_TRUE(test::lockedByAnotherProcess(package));
  {
    // The same package again in this process, by another path, shares the claim.
    auto again = PackageEditLock::acquire(dir / "Alias.quillframe");
    ASSERT_TRUE(again);
  }
  EXPECT_TRUE(test::lockedByAnotherProcess(package)) << "one claim still holds it";
  first.reset();
  EXPECT_FALSE(test::lockedByAnotherProcess(package)) << "released with the last claim";

  EXPECT_EQ(PackageEditLock::acquire(dir / "Missing.quillframe").error(), PackageEditLock::Refusal::cannotOpen);
  EXPECT_EQ(PackageEditLock::openElsewhereMessage(package),
            "\u201cDemo\u201d is open in another Quillframe window. Close it there, or switch to that window to keep working on it.");
}

}  // namespace
}  // namespace qf
