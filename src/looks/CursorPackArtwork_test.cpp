/*
 * Exercises pack loading, notice collection, thumbnail trimming and the laser dot, mostly on small
 * files written to a temporary folder. The helpers write images and manifests with chosen faults,
 * and RecordedReports swaps shared telemetry hooks for ones that fill vectors. Reported failures
 * and loaded packs outlive a single test, so a test that expects a report needs a pack and reason
 * that no earlier test has reported. Most tests call loadManifest directly, which bypasses the
 * per-process table.
 */
#include "looks/CursorPackArtwork.h"
#include "looks/CursorPackPainter.h"
#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qf {
namespace {

namespace Packs = CursorPackArtwork;

// Collects what the artwork code reports, for the length of one test.
struct RecordedReports {
  // The hooks capture this object's address, so it has to stay in place until its destructor
  // clears them.
  RecordedReports() {
    auto& telemetry = LooksTelemetry::shared();
    telemetry.captureEvent = [this](const std::string& event, const auto& properties) {
      events.push_back(event + " " + properties.at("pack") + " " + properties.at("reason"));
    };
    telemetry.captureError = [this](const CursorArtworkResourceError& error) { errors.push_back(error); };
  }
  // Clears all the hooks and does not put the former ones back, so failures in later tests reach
  // no telemetry unless they install hooks again.
  ~RecordedReports() { LooksTelemetry::shared() = {}; }
  std::vector<std::string> events;
  std::vector<CursorArtworkResourceError> errors;
};

// Fills the top visibleRows rows with opaque black across the full width and leaves the rest
// transparent, so the visible height is exactly visibleRows.
void writePng(const std::filesystem::path& path, int width, int height, int visibleRows) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < visibleRows; ++y)
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, Qt::black);
  std::filesystem::create_directories(path.parent_path());
  image.save(QString::fromStdString(path.string()), "PNG");
}

// A failed ASSERT returns from this helper only; the calling test records the failure and carries
// on.
void writeManifest(const std::filesystem::path& folder, const std::string& id, const Json& roles) {
  std::filesystem::create_directories(folder);
  Json manifest{{"id", id}, {"sourceURL", "test"}, {"sourceRevision", "1"}, {"roles", roles}};
  ASSERT_TRUE(writeFileAtomically(folder / "manifest.json", manifest.dump()));
}

// The defaults describe a role that passes the loader's checks, so a test states just the value it
// wants to break.
Json role(const std::string& file, double hotspotX = 0.1, double width = 32, double height = 32) {
  return Json{{"file", file}, {"hotspotX", hotspotX}, {"hotspotY", 0.2}, {"width", width}, {"height", height}};
}

TEST(CursorPackArtwork, BuiltInPacksLoadWithEveryKindAndANormalisedArrow) {
  test::TempDir dir;
  ASSERT_TRUE(CursorPackPainter::writeBuiltInPacks(dir.path()));
  RecordedReports reports;
  for (const auto& id : CursorPackPainter::builtInPackIdentifiers()) {
    auto table = Packs::loadManifest(id, dir.path());
    EXPECT_EQ(table.size(), 16u) << id;  // every kind but unknown, which uses the arrow
    const auto& arrow = table.at(InferredCursorType::arrow);
    auto bounds = visibleBounds(arrow.image.bitmap);
    ASSERT_TRUE(bounds);
    // The stored size is already scaled, so the share of it that the visible rows take up must
    // come to 138 units.
    EXPECT_NEAR(arrow.image.size.height * bounds->height() / arrow.image.bitmap.height(), 138, 1e-9) << id;
  }
  EXPECT_TRUE(reports.events.empty());
  auto text = Packs::noticeText(dir.path());
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text->rfind("===== NOTICE.md =====\n\n# Cursor artwork", 0), 0u);
}

TEST(CursorPackArtwork, ScaleComesFromTheVisibleArrow) {
  test::TempDir dir;
  auto folder = dir / "CursorPacks" / "scaled";
  writePng(folder / "arrow.png", 64, 64, 48);
  writeManifest(folder, "scaled", Json{{"arrow", role("arrow.png")}});
  auto table = Packs::loadManifest("scaled", dir.path());
  ASSERT_EQ(table.size(), 1u);
  // 48 of 64 rows are visible, so the 32-unit arrow shows 32 * 48 / 64 = 24 units. The factor is
  // 138 / 24 = 5.75, and 32 * 5.75 = 184.
  EXPECT_DOUBLE_EQ(table.at(InferredCursorType::arrow).image.size.width, 184);
  EXPECT_DOUBLE_EQ(table.at(InferredCursorType::arrow).image.size.height, 184);
  EXPECT_EQ(table.at(InferredCursorType::arrow).hotspot, (Point{0.1, 0.2}));

  // With no arrow to measure, the factor is 1 and the beam keeps its 20 by 30 units.
  auto noArrow = dir / "CursorPacks" / "noArrow";
  writePng(noArrow / "beam.png", 16, 16, 16);
  writeManifest(noArrow, "noArrow", Json{{"iBeam", role("beam.png", 0.5, 20, 30)}});
  auto unscaled = Packs::loadManifest("noArrow", dir.path());
  EXPECT_EQ(unscaled.at(InferredCursorType::iBeam).image.size, (Size{20, 30}));
  EXPECT_FALSE(unscaled.contains(InferredCursorType::arrow));
}

TEST(CursorPackArtwork, BadRolesAreSkippedAndReportedOnce) {
  test::TempDir dir;
  RecordedReports reports;
  auto folder = dir / "CursorPacks" / "partial";
  writePng(folder / "arrow.png", 32, 32, 32);
  // This image really exists, so the role that names it can fail only because its path leaves the
  // pack's own folder level.
  writePng(folder / "nested" / "beam.png", 32, 32, 32);
  writeManifest(folder, "partial",
                Json{{"arrow", role("arrow.png", 1.0)},
                     {"iBeam", role("nested/beam.png")},
                     {"Arrow", role("arrow.png")},
                     {"help", role("arrow.png", 1.01)},
                     {"move", role("arrow.png", -0.1)},
                     {"zoomIn", role("../partial/arrow.png")},
                     {"zoomOut", role("missing.png")}});
  auto table = Packs::loadManifest("partial", dir.path());
  // The surviving arrow has its hotspot at 1.0, the inclusive end of the range. The others fail on
  // a path separator, a capitalised kind name, a hotspot of 1.01 or -0.1, a parent path and an
  // absent file.
  EXPECT_EQ(table.size(), 1u);
  // The second load meets the same faults, but its pack and reason are already in the reported
  // set, so the lists below stay at one entry.
  Packs::loadManifest("partial", dir.path());
  EXPECT_EQ(reports.events, std::vector<std::string>{"cursor_pack_resource_failure partial incomplete-roles"});
  ASSERT_EQ(reports.errors.size(), 1u);
  EXPECT_EQ(reports.errors[0].errorUserInfo().at("stage"), "pack_load");
  EXPECT_EQ(reports.errors[0].role, "pack");
}

// The folder is called windowsDark while its manifest says windowsLight. Loading it twice gives
// one event, and a load without any folder fails earlier, with its own reason.
TEST(CursorPackArtwork, AManifestForAnotherPackIsInvalid) {
  test::TempDir dir;
  RecordedReports reports;
  auto folder = dir / "CursorPacks" / "windowsDark";
  writePng(folder / "arrow.png", 32, 32, 32);
  writeManifest(folder, "windowsLight", Json{{"arrow", role("arrow.png")}});
  EXPECT_TRUE(Packs::loadManifest("windowsDark", dir.path()).empty());
  EXPECT_TRUE(Packs::loadManifest("windowsDark", dir.path()).empty());
  EXPECT_TRUE(Packs::loadManifest("elsewhere", std::nullopt).empty());
  EXPECT_EQ(reports.events, (std::vector<std::string>{"cursor_pack_resource_failure windowsDark invalid-manifest",
                                                      "cursor_pack_resource_failure elsewhere missing-resource"}));
}

TEST(CursorPackArtwork, ConcurrentFirstLoadsReadThePackOnce) {
  test::TempDir dir;
  ASSERT_TRUE(CursorPackPainter::writeBuiltInPacks(dir.path()));
  Packs::setResourceFolder(dir.path());
  std::atomic<int> found = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // The unknown kind is answered by the arrow, so a hit also shows that the arrow was loaded.
      if (Packs::entry("sorelaAmber", InferredCursorType::unknown)) ++found;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(found, 8);
  // The count covers loads through the per-process table only; direct loadManifest calls, as in
  // the first test, do not add to it.
  EXPECT_EQ(Packs::loadCount("sorelaAmber"), 1);
  // None counts as a chosen folder, so later code in this process neither uses the temporary
  // folder nor draws packs into the application's own.
  Packs::setResourceFolder(std::nullopt);
}

TEST(CursorPackArtwork, NoticeFilesAreOrderedAndFiltered) {
  test::TempDir dir;
  auto notices = dir / "CursorPacks" / "Notices";
  std::filesystem::create_directories(notices / "pack" / "Sources");
  for (auto [path, text] : std::vector<std::pair<std::string, std::string>>{{"A-CREDITS.txt", "a"},
                                                                             {"pack/NOTICE.md", "  inner  \n"},
                                                                             {"NOTICE.md", "top"},
                                                                             {"CREDITS", "plain"},
                                                                             {"credits.rtf", "no"},
                                                                             {".hidden.md", "no"},
                                                                             {"pack/Sources/skip.md", "no"}})
    ASSERT_TRUE(writeFileAtomically(notices / path, text));
  auto files = Packs::noticeFiles(notices);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.lexically_relative(notices).string());
  // Both notice.md files lead although "A-CREDITS.txt" sorts before them by name. The .rtf file,
  // the hidden file and the contents of "Sources" are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"NOTICE.md", "pack/NOTICE.md", "A-CREDITS.txt", "CREDITS"}));
  EXPECT_EQ(*Packs::noticeText(dir.path()),
            "===== NOTICE.md =====\n\ntop\n\n===== pack/NOTICE.md =====\n\ninner\n\n===== A-CREDITS.txt =====\n\na\n\n"
            "===== CREDITS =====\n\nplain");
}

TEST(CursorThumbnailArtwork, TrimsToPixelsAboveTheAlphaThreshold) {
  QImage faint(8, 8, QImage::Format_ARGB32);
  faint.fill(QColor(0, 0, 0, 32));
  auto none = CursorThumbnailArtwork::render(faint);
  EXPECT_FALSE(none.visibleBounds);
  // With nothing visible the thumbnail is the source itself, which the equal cache keys show.
  EXPECT_EQ(none.thumbnail.cacheKey(), faint.cacheKey());
  QImage one(8, 8, QImage::Format_ARGB32);
  one.fill(Qt::transparent);
  // Alpha 33 is the lowest value that counts as visible; the 32 used above just misses.
  one.setPixelColor(5, 2, QColor(0, 0, 0, 33));
  auto single = CursorThumbnailArtwork::render(one);
  EXPECT_EQ(single.visibleBounds, QRect(5, 2, 1, 1));
  EXPECT_EQ(single.thumbnail.size(), QSize(1, 1));
  // A deep copy has a new cache key, so this result cannot come from the entry made for the first
  // image.
  QImage copy = one.copy();
  EXPECT_NE(copy.cacheKey(), one.cacheKey());
  EXPECT_EQ(CursorThumbnailArtwork::render(copy).visibleBounds, QRect(5, 2, 1, 1));
}

TEST(CursorImage, LaserDotIsMadeOnce) {
  const auto& dot = laserDotImage();
  EXPECT_EQ(dot.bitmap.size(), QSize(256, 256));
  EXPECT_EQ(dot.size, (Size{36, 36}));
  // Equal addresses show that both calls return the same object.
  EXPECT_EQ(&dot, &laserDotImage());
  QColor centre = dot.bitmap.pixelColor(128, 128);
  EXPECT_GT(centre.alpha(), 250);
  EXPECT_GT(centre.red(), 200);
  EXPECT_EQ(dot.bitmap.pixelColor(2, 2).alpha(), 0);
}

}  // namespace
}  // namespace qf
