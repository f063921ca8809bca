/*
 * Checks how a package's files are read when the file on disk is sound, linked from elsewhere,
 * oversized or damaged. The first test puts one cursor file after another at the same path and
 * compares the full refusal text; the damaged file is handled apart because only the start of its
 * message is fixed. The second test covers how a path splits into its containing folder and the
 * name inside it, then reads through a link that leaves a folder which is no package.
 */
#include "project/PackageFile.h"

#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

// Cursor data as a received package may carry it: whole, linked out of the package, far too
// large (a sparse file that costs nothing on disk), or damaged. Each is read or refused with the
// one message the editor and the export both log.
TEST(PackageFile, CursorDataIsReadOnlyFromARegularFileOfBoundedSizeInsideThePackage) {
  test::TempDir dir;
  const fs::path package = dir / "Received.quillframe";
  const fs::path cursor = package / "media" / "cursor.json";
  fs::create_directories(cursor.parent_path());
  CursorDataPackage data;
  data.originalCaptureWidth_points = 320;
  data.originalCaptureHeight_points = 180;
  // The link's target holds valid cursor data, so that case can fail only because of the link.
  ASSERT_TRUE(writeFileAtomically(dir / "outside.json", Json(data).dump()));

  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;  // empty: read
  };
  const Case cases[] = {
      {"whole", [&] { ASSERT_TRUE(writeFileAtomically(cursor, Json(data).dump())); }, ""},
      {"link out", [&] { fs::create_symlink(dir / "outside.json", cursor); },
       "The cursor data media/cursor.json is a symbolic link, so the cursor is left out."},
      {"sparse 2 GiB",
       [&] {
         const int fd = ::open(cursor.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         ASSERT_GE(fd, 0);
         // The ll suffix matters: 2 * 1024 * 1024 * 1024 is 2147483648, one more than a 32-bit int
         // holds.
         ASSERT_EQ(::ftruncate(fd, 2ll * 1024 * 1024 * 1024), 0);
         ::close(fd);
       },
       "The cursor data " + cursor.string() + " is larger than 256 MB, so the cursor is left out."},
      {"just over the limit",
       [&] {
         ASSERT_TRUE(writeFileAtomically(cursor, Json(data).dump()));
         // One byte past the limit is enough to be refused, and the size is reported rather than
         // the zero bytes now trailing the JSON.
         ASSERT_EQ(::truncate(cursor.c_str(), static_cast<off_t>(PackageFile::kMaxCursorDataBytes + 1)), 0);
       },
       "The cursor data " + cursor.string() + " is larger than 256 MB, so the cursor is left out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Every case needs a free path, since create_symlink fails on an existing name. Removing a
    // link leaves its target in place.
    fs::remove(cursor, ec);
    c.make();
    const auto read = PackageFile::readCursorData(cursor);
    if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->originalCaptureWidth_points, 320);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.message);
    }
  }

  // Damage is named as such, with the decoder's reason.
  fs::remove(cursor);
  // This is well-formed JSON, so the refusal has to come from decoding the value, not from parsing
  // the text.
  ASSERT_TRUE(writeFileAtomically(cursor, "{\"events\": 7}"));
  const auto damaged = PackageFile::readCursorData(cursor);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("The cursor data " + cursor.string() + " is damaged, so the cursor is left out: ")) << damaged.error();
}

TEST(PackageFile, FilesOutsideAnyPackageAreHeldToTheirOwnFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "Demo.quillframe" / "media");
  EXPECT_EQ(PackageFile::containingFolder(dir / "Demo.quillframe" / "media" / "cursor.json"), dir / "Demo.quillframe");
  EXPECT_EQ(PackageFile::nameInPackage(dir / "Demo.quillframe" / "media" / "cursor.json"), "media/cursor.json");
  EXPECT_EQ(PackageFile::containingFolder(dir / "recorder" / "cursor.json"), dir / "recorder");

  fs::create_directories(dir / "recorder");
  ASSERT_TRUE(writeFileAtomically(dir / "secret.json", "{}"));
  fs::create_symlink(dir / "secret.json", dir / "recorder" / "cursor.json");
  // The link's target is 2 bytes long, so the limit of 100 cannot be what refuses it.
  const auto read = PackageFile::read(dir / "recorder" / "cursor.json", 100);
  ASSERT_FALSE(read);
  EXPECT_TRUE(ContainedFile::isLink(read.error()));
}

}  // namespace
}  // namespace qf
