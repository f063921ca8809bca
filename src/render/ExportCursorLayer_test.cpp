/*
 * Checks the artwork lookup against real files in temporary folders and in the application's
 * resources, and the pointer decision across a cut in the recording. Pictures of different sizes
 * show which file an answer came from, and the read counter shows whether it came from the cache.
 * The decision test steps one State through a kept part and a cut, then compares a frame played in
 * order with the same frame resolved alone.
 */
#include "render/ExportCursorLayer.h"

#include <gtest/gtest.h>

#include "render/RenderTestSupport.h"
#include "support/TempDir.h"

namespace qf {
namespace {

// A failed ASSERT in a helper leaves only the helper, so the calling test goes on and fails at its
// own checks.
void writeImage(const std::filesystem::path& path, int size, QColor colour) {
  std::filesystem::create_directories(path.parent_path());
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

TEST(ExportCursorImages, TypesLoadOnceAndFallBackToTheDefaultArrow) {
  test::TempDir folder;
  writeImage(folder / "normal.png", 24, Qt::red);
  writeImage(folder / "text.png", 16, Qt::blue);
  ExportCursorImages images(folder.path());
  ASSERT_TRUE(images.defaultCursorImage());
  EXPECT_EQ(images.defaultCursorImage()->width(), 24);
  // Taken after construction, which has already read normal.png, so that later differences count
  // only the lookups.
  const int readsAfterStart = images.fileReads();

  const auto beam = images.cursorImage("iBeam");
  ASSERT_TRUE(beam);
  EXPECT_EQ(beam->bitmap.width(), 16);
  EXPECT_EQ(beam->size, (Size{16, 16}));
  EXPECT_TRUE(images.cursorImage("iBeam"));
  EXPECT_EQ(images.fileReads(), readsAfterStart + 1);  // the second answer came from the cache

  for (const char* name : {"unknown", "no such type", "help"}) {  // "help.png" is missing
    const auto image = images.cursorImage(name);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->bitmap.width(), 24) << name;
  }
  // Taken after the loop, because the failed attempt at "help.png" counts as a read as well.
  const int reads = images.fileReads();
  EXPECT_TRUE(images.cursorImage("help"));
  EXPECT_EQ(images.fileReads(), reads);  // kept the default, not looked up again
}

TEST(ExportCursorImages, TheDefaultComesFromTheSecondPlaceThenFromDrawing) {
  test::TempDir second;
  writeImage(second / "cursors" / "normal.png", 20, Qt::green);
  // The temporary lives to the end of the full expression, so the reference into it is still valid
  // when the width is read.
  EXPECT_EQ(ExportCursorImages(second.path()).defaultCursorImage()->width(), 20);

  test::TempDir empty;
  const ExportCursorImages drawn(empty.path());
  ASSERT_TRUE(drawn.defaultCursorImage());
  EXPECT_EQ(drawn.defaultCursorImage()->size(), QSize(32, 32));
  // The drawn arrow: white inside its outline near the tip, clear in the far corner.
  EXPECT_EQ(drawn.defaultCursorImage()->pixelColor(31, 31).alpha(), 0);
  // At x = 6 the shape spans rows 10 to about 26, so row 14 is well inside the fill and away from
  // the outline.
  EXPECT_GT(drawn.defaultCursorImage()->pixelColor(6, 14).alpha(), 200);
}

// With no folder given (as the application builds its export and preview), each shape draws the
// application's own artwork, not the drawn arrow of last resort.
TEST(ExportCursorImages, NoFolderDrawsEachShapeWithTheApplicationsArtwork) {
  ExportCursorImages images({});
  ASSERT_TRUE(images.defaultCursorImage());
  const QImage normal(QStringLiteral(":/cursors/normal.png"));
  ASSERT_FALSE(normal.isNull());
  EXPECT_EQ(images.defaultCursorImage()->size(), normal.size());
  // The size alone tells the two apart here, so the shipped arrow must not be 32 × 32.
  EXPECT_NE(images.defaultCursorImage()->size(), ExportCursorImages::drawFallbackCursor().size());

  const QImage text(QStringLiteral(":/cursors/text.png"));
  ASSERT_FALSE(text.isNull());
  const auto beam = images.cursorImage("iBeam");
  ASSERT_TRUE(beam);
  EXPECT_EQ(beam->size, (Size{double(text.width()), double(text.height())}));
  const auto arrow = images.cursorImage("arrow");
  ASSERT_TRUE(arrow);
  // A text picture that failed to load would have been replaced by the default, making the two
  // bitmaps equal.
  EXPECT_NE(beam->bitmap, arrow->bitmap);
}

TEST(ResolveCursorFrame, OutsideEveryKeptSourceRunNothingIsDrawnAndSmoothingStartsOver) {
  CursorRenderingData data = testing::plainData(1920, 1080);
  data.enableCursor = true;
  // Events 1/30 s apart from 0 to 4 s, each 5 points further right. They cover the cut as well, so
  // it is the source runs that hide the pointer at 1.5, not a lack of events.
  for (int i = 0; i <= 120; ++i) data.cursorEvents.emplace_back(i / 30.0, 100 + 5 * i, 200, "arrow", true);
  const std::vector<SegmentMapping> mappings{{0, 0, 1, 1, 1}, {2, 1, 2, 2, 1}};
  data.segmentMappings = mappings;
  data.cursorSmoothingTimeline = CursorSmoothingEngine::Timeline::withTrajectory(
      CursorTimeBasedTrajectory::build(data.cursorEvents, data.motionCursorLevel, false, {}, {}, true, mappings));
  CursorSmoothingEngine::State state;
  // The same start resetState gives, set by hand because that helper is local to the
  // implementation.
  state.lastRawTime = -std::numeric_limits<double>::infinity();
  EXPECT_TRUE(resolveCursorFrame(data, state, 0.5).drawn);
  // Must hold before the cut, or the later check that the state was cleared would prove nothing.
  EXPECT_TRUE(state.initialized);
  const auto cut = resolveCursorFrame(data, state, 1.5);  // cut away
  EXPECT_FALSE(cut.drawn);
  EXPECT_EQ(cut.visibility, CursorSmoothingEngine::CursorVisibilityState::noEvents);
  EXPECT_FALSE(state.initialized);
  // A frame resolved alone agrees with the frames played in order.
  CursorSmoothingEngine::State ordered;
  ordered.lastRawTime = -std::numeric_limits<double>::infinity();
  CursorFrameDecision last;
  for (int i = 0; i <= 150; ++i) last = resolveCursorFrame(data, ordered, 2.0 + i / 60.0);
  // Every field is compared exactly, so both sides compute the time with the same expression.
  EXPECT_EQ(resolveCursorFrameAlone(data, 2.0 + 150 / 60.0, 1.0 / 60), last);
}

}  // namespace
}  // namespace qf
