// Deleting the recorded keys from a project's cursor data file: only "keyEvents" goes, the rest is
// kept exactly, and a file that is not a JSON object is refused without being touched.
#include "editor/KeyboardDataDeletion.h"

#include "platform/system/Files.h"
#include "platform/system/Json.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

TEST(KeyboardDataDeletion, RemovesOnlyTheKeyEventsAndWritesTheRestSortedAndPretty) {
  test::TempDir dir;
  const fs::path file = dir.path() / "cursor.json";
  // Keys out of order, one this version does not know, and keys typed twice.
  const std::string original =
      R"({"zeta":{"b":2,"a":1},"keyEvents":[{"t":0.5,"k":"a"}],"schemaVersion":2,"futureMember":[1,2,3],"clickTimestamps":[0.3]})";
  ASSERT_TRUE(writeFileAtomically(file, original));
  Json expected = *parseJson(original);
  expected.erase("keyEvents");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto outcome = KeyboardDataDeletion::deleteKeyEvents(file);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, KeyboardDataDeletion::Outcome::deleted);
    const std::string written = readFile(file).value_or("");
    EXPECT_EQ(*parseJson(written), expected);
    EXPECT_EQ(written, *toPrettyJson(expected)) << "sorted keys, two-space indentation";
    EXPECT_EQ(written.find("keyEvents"), std::string::npos);
  }
}

TEST(KeyboardDataDeletion, AFileThatIsNoObjectIsRefusedAndLeftAsItWas) {
  test::TempDir dir;
  const fs::path file = dir.path() / "cursor.json";
  for (const std::string& bytes : {std::string(R"([{"keyEvents":[]}])"), std::string("not json at all"), std::string("42")}) {
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(writeFileAtomically(file, bytes));
    const auto outcome = KeyboardDataDeletion::deleteKeyEvents(file);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "The file \u201ccursor.json\u201d couldn\u2019t be opened because it isn\u2019t in the correct format.");
    EXPECT_EQ(readFile(file).value_or(""), bytes);
  }
}

TEST(KeyboardDataDeletion, NoFileIsNothingToDoAndNoProjectIsAnError) {
  test::TempDir dir;
  const auto missing = KeyboardDataDeletion::deleteKeyEvents(dir.path() / "cursor.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, KeyboardDataDeletion::Outcome::noFile);
  EXPECT_FALSE(fs::exists(dir.path() / "cursor.json"));
  const auto noProject = KeyboardDataDeletion::deleteKeyEvents(std::nullopt);
  ASSERT_FALSE(noProject);
  EXPECT_EQ(noProject.error(), "Could not find this project's cursor metadata file.");
}

}  // namespace
}  // namespace qf
