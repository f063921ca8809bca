/*
 * Runs a LookStore on a temporary folder and checks both its answers and the bytes it leaves on
 * disk. The cases are ordinary edits followed by a reload, a version 1 file, a file with a newer
 * schema and damaged files. Where a starting file matters, it is written before the store is
 * constructed, since the load error and the Looks are expected right after construction.
 */
#include "looks/LookStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qf {
namespace {

// Binary mode keeps line endings as stored, so a comparison with the planted text is byte for
// byte.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts from the built-in settings, so only the padding tells one test Look from another.
LookSettings customSettings(double padding) {
  LookSettings s = SavedLook::builtInDefault().settings;
  s.paddingPercent = padding;
  return s;
}

TEST(LookStore, CreateUpdateDuplicateDeleteAndReload) {
  test::TempDir dir;
  LookStore store(dir.path());
  EXPECT_TRUE(store.looks().empty());
  EXPECT_FALSE(store.loadError());
  int notifications = 0;
  store.addObserver([&] { ++notifications; });

  // Surrounding spaces and line breaks are trimmed before the name is stored, so a name made only
  // of them counts as empty below.
  auto intro = store.create("  Intro \n", customSettings(8));
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->name, "Intro");
  EXPECT_FALSE(intro->isModified);
  EXPECT_EQ(describe(store.create(" \n ", customSettings(1)).error()), "A Look needs a name.");
  // Names clash regardless of case, yet a Look may change the case of its own name, as the rename
  // shows.
  EXPECT_EQ(describe(store.create("INTRO", customSettings(1)).error()), "A Look with that name already exists.");
  EXPECT_TRUE(store.rename(intro->id, "intro"));

  auto copy = store.duplicate(intro->id, std::nullopt);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "intro Copy");
  EXPECT_NE(copy->id, intro->id);
  // The derived name is not numbered: "intro Copy" is taken by now, so a second copy without a
  // name fails.
  EXPECT_EQ(describe(store.duplicate(intro->id, std::nullopt).error()), "A Look with that name already exists.");

  ASSERT_TRUE(store.setDefaultLook(copy->id));
  EXPECT_EQ(store.defaultLook().id, copy->id);
  EXPECT_EQ(store.look(std::nullopt)->id, copy->id);
  ASSERT_TRUE(store.remove(copy->id));
  // Removing the default Look also clears the default, and defaultLook falls back to the built-in
  // one.
  EXPECT_FALSE(store.defaultLookID());
  EXPECT_EQ(store.defaultLook(), SavedLook::builtInDefault());
  // Create, rename, duplicate, set default and remove give one notification each; the three
  // refused calls add none.
  EXPECT_EQ(notifications, 5);

  // The plus turns each lambda into a plain function pointer, which gives the list a single
  // element type.
  for (auto* failing : {+[](LookStore& s) { return s.rename(SavedLook::builtInDefaultID(), "x").has_value(); },
                        +[](LookStore& s) { return s.setDefaultLook(SavedLook::builtInDefaultID()).has_value(); },
                        +[](LookStore& s) { return s.duplicate(SavedLook::builtInDefaultID(), std::nullopt).has_value(); }})
    EXPECT_FALSE(failing(store));
  EXPECT_EQ(describe(store.look(Uuid::random()).error()), "That Look is no longer available.");

  auto json = parseJson(contents(store.fileURL()));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["schemaVersion"], 2);
  EXPECT_FALSE(json->contains("defaultLookID"));

  LookStore reopened(dir.path());
  ASSERT_EQ(reopened.looks().size(), 1u);
  EXPECT_EQ(reopened.looks()[0], store.looks()[0]);
}

TEST(LookStore, VersionOneFileIsRewrittenAsTwo) {
  test::TempDir dir;
  Json oldLook = SavedLook{Uuid::random(), "Old", customSettings(3), 10, 20, true};
  oldLook["settings"]["schemaVersion"] = 1;
  Json file{{"schemaVersion", 1}, {"looks", Json::array({oldLook})}, {"unknown", true}};
  // The temporary stream is flushed and closed at the end of this statement, before the store
  // opens the file.
  std::ofstream(dir / "looks-v1.json") << file.dump();
  LookStore store(dir.path());
  ASSERT_FALSE(store.loadError());
  ASSERT_EQ(store.looks().size(), 1u);
  // Loading alone does not raise the version. It is checked directly because LookSettings equality
  // ignores it.
  EXPECT_EQ(store.looks()[0].settings.schemaVersion, 1);
  ASSERT_TRUE(store.create("New", customSettings(4)));
  EXPECT_EQ(store.looks()[0].settings.schemaVersion, 2);
  auto written = *parseJson(contents(store.fileURL()));
  EXPECT_EQ(written["schemaVersion"], 2);
  EXPECT_EQ(written["looks"][0]["settings"]["schemaVersion"], 2);
}

TEST(LookStore, NewerFileIsKeptAndNeverWritten) {
  test::TempDir dir;
  std::string newer = R"({"schemaVersion":3,"looks":[{"future":true}]})";
  std::ofstream(dir / "looks-v1.json") << newer;
  LookStore store(dir.path());
  ASSERT_TRUE(store.loadError());
  EXPECT_EQ(describe(*store.loadError()), "This Look requires a newer Quillframe version (schema 3).");
  EXPECT_TRUE(store.looks().empty());
  EXPECT_EQ(store.defaultLook(), SavedLook::builtInDefault());
  EXPECT_EQ(store.look(SavedLook::builtInDefaultID())->name, "Quillframe Default");
  // Asking for no particular Look fails after a load error, while the built-in ID and defaultLook
  // still answer.
  EXPECT_FALSE(store.look(std::nullopt));
  EXPECT_FALSE(store.create("Anything", customSettings(1)));
  // Name checks still come first.
  EXPECT_EQ(describe(store.create("", customSettings(1)).error()), "A Look needs a name.");
  EXPECT_EQ(contents(dir / "looks-v1.json"), newer);
  EXPECT_FALSE(store.movedAsidePath());
}

TEST(LookStore, CorruptFileIsMovedAsideNotOverwritten) {
  test::TempDir dir;
  std::string damaged = R"({"looks": [)";
  std::ofstream(dir / "looks-v1.json") << damaged;
  LookStore store(dir.path());
  ASSERT_TRUE(store.loadError());
  EXPECT_FALSE(store.create("Anything", customSettings(1)));
  ASSERT_TRUE(store.movedAsidePath());
  EXPECT_EQ(contents(*store.movedAsidePath()), damaged);
  // With the original name free again, the next store finds no file and loads without an error.
  EXPECT_FALSE(std::filesystem::exists(dir / "looks-v1.json"));

  // The next launch starts with an empty library and keeps the damaged copy.
  LookStore next(dir.path());
  EXPECT_FALSE(next.loadError());
  ASSERT_TRUE(next.create("Fresh", customSettings(2)));
  EXPECT_EQ(contents(*store.movedAsidePath()), damaged);

  // Valid JSON without a schemaVersion is treated like damage: it gives a load error and is moved
  // aside.
  test::TempDir missingKey;
  std::ofstream(missingKey / "looks-v1.json") << R"({"looks": []})";
  LookStore withoutVersion(missingKey.path());
  EXPECT_TRUE(withoutVersion.loadError());
  EXPECT_TRUE(withoutVersion.movedAsidePath());
}

}  // namespace
}  // namespace qf
