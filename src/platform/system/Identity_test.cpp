/*
 * Checks SHA-256 against published digests and a file's digest against that of the same bytes in
 * memory, then checks the text form of UUIDs in both directions.
 */
#include "platform/system/Sha256.h"
#include "platform/system/Uuid.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace qf;

TEST(Sha256, KnownDigestsOfBytesAndFiles) {
  EXPECT_EQ(toHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::TempDir dir;
  const std::string big(200000, 'q');  // spans several read buffers
  std::ofstream(dir / "f", std::ios::binary) << big;
  // Comparing the expected with a plain digest is true only when it holds a value, so this covers
  // success too.
  EXPECT_EQ(sha256OfFile(dir / "f"), sha256(big));
  EXPECT_EQ(sha256OfFile(dir / "missing").error().code, FileError::Code::notFound);
}

TEST(Uuid, RandomVersion4InUpperCaseCanonicalText) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto text = Uuid::random().toString();
    ASSERT_EQ(text.size(), 36u);
    // With groups of 8-4-4-4-12, index 14 (8+1+4+1) starts the third group, the version digit.
    // Index 19 starts the fourth, where variant bits 10 allow 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    seen.insert(text);
  }
  // The set drops duplicates, so a full count means no value repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParsesEitherCaseAndRefusesMalformed) {
  auto uuid = Uuid::fromString("a1b2c3d4-e5f6-47a8-9012-3456789abcde");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->toString(), "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE");
  EXPECT_EQ(uuid->toLowerString(), "a1b2c3d4-e5f6-47a8-9012-3456789abcde");
  // In turn: empty, no hyphens, a non-hex G, one digit short, and braces.
  for (const char* bad : {"", "A1B2C3D4E5F647A890123456789ABCDE", "A1B2C3D4-E5F6-47A8-9012-3456789ABCDG",
                          "A1B2C3D4-E5F6-47A8-9012-3456789ABCD", "{A1B2C3D4-E5F6-47A8-9012-3456789ABCDE}"}) {
    EXPECT_FALSE(Uuid::fromString(bad)) << bad;
  }
}
