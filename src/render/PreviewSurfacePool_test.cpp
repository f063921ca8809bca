/*
 * Tests the surface pool, the placement arithmetic and the presenter that joins them. The pool
 * tests pass their own times to acquire and release, so resting periods are exact and nothing
 * sleeps. The presenter tests render real frames and then check pixels, object identity and
 * reservation flags. Several tests keep their own shared pointer to a surface, which lets them
 * inspect it after the pool has taken it back or dropped it.
 */
#include "render/PreviewSurfacePool.h"

#include <gtest/gtest.h>

#include "render/RenderTestSupport.h"

namespace qf {
namespace {

// A 16:9 size; the pool tests ask for it unless a case needs a change of size.
const QSize kView(64, 36);

// Tags that differ from an untagged surface; two calls give equal values, which the case with the
// same tags relies on.
ColorAttachments displayP3() {
  ColorAttachments tags;
  tags.colorPrimaries = std::string(ColorTag::primariesP3D65);
  tags.transferFunction = std::string(ColorTag::transferSRGB);
  return tags;
}

TEST(PreviewVideoSurfacePoolTest, SevenReservedSurfacesInARowLeaveTheSeventhWithout) {
  PreviewVideoSurfacePool pool;
  std::vector<std::shared_ptr<PreviewVideoSurface>> taken;
  // Nothing is given back in this loop, so each call has to make a surface until the limit stops
  // it.
  for (int i = 0; i < 7; ++i) taken.push_back(pool.acquire(kView, std::nullopt, 10.0));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(taken[i]) << i;
    EXPECT_TRUE(taken[i]->isReserved);
    EXPECT_EQ(taken[i]->pixelSize, kView);
  }
  EXPECT_FALSE(taken[6]) << "the pool never holds more than six";
  EXPECT_EQ(pool.surfaceCount(), 6);
  // One given back is handed out again at once: the pool is full.
  pool.release(taken[2], 10.0);
  // Only 0.01 s has passed, less than the 0.05 s rest, so this works only because a full pool
  // skips the rest.
  EXPECT_EQ(pool.acquire(kView, std::nullopt, 10.01).get(), taken[2].get());
}

TEST(PreviewVideoSurfacePoolTest, ASurfaceGivenBackRestsUnlessThePoolIsFull) {
  struct Case {
    const char* name;
    int poolSize;
    double sinceRelease;
    // True when the surface given back must be the very one handed out next.
    bool reused;
  };
  const Case cases[] = {
      {"five in the pool, given back 0.03 s ago: a sixth is made", 5, 0.03, false},
      {"five in the pool, given back 0.06 s ago: reused", 5, 0.06, true},
      {"six in the pool, given back 0.03 s ago: reused at once", 6, 0.03, true},
  };
  for (const auto& c : cases) {
    PreviewVideoSurfacePool pool;
    std::vector<std::shared_ptr<PreviewVideoSurface>> taken;
    for (int i = 0; i < c.poolSize; ++i) taken.push_back(pool.acquire(kView, std::nullopt, 1.0));
    // The others stay reserved, so this is the only candidate for reuse and the case depends on
    // its rest alone.
    pool.release(taken[0], 2.0);
    const auto next = pool.acquire(kView, std::nullopt, 2.0 + c.sinceRelease);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next.get() == taken[0].get(), c.reused) << c.name;
    // A surface that is not reused shows as one more in the pool: five become six in the first
    // case.
    EXPECT_EQ(pool.surfaceCount(), c.reused ? c.poolSize : c.poolSize + 1) << c.name;
  }
}

TEST(PreviewVideoSurfacePoolTest, TheLongestRestingFreeSurfaceIsTakenAndOneStillReadIsNot) {
  PreviewVideoSurfacePool pool;
  auto a = pool.acquire(kView, std::nullopt, 1.0), b = pool.acquire(kView, std::nullopt, 1.0), c = pool.acquire(kView, std::nullopt, 1.0);
  pool.release(b, 2.0);
  pool.release(a, 3.0);
  pool.release(c, 2.5);
  // At 5.0 all three have rested long enough. b came back first, at 2.0, so it wins over c at 2.5
  // and a at 3.0, whatever their order in the pool.
  EXPECT_EQ(pool.acquire(kView, std::nullopt, 5.0).get(), b.get());
  // A canvas still paints c's pixels: it is not handed out while that lasts.
  const PixelBuffer reader = c->pixels;
  EXPECT_TRUE(c->isInUse());
  // c has rested longer than a, but its reader rules it out, so a is next.
  EXPECT_EQ(pool.acquire(kView, std::nullopt, 5.0).get(), a.get());
  // Now a and b are reserved and c is still being read, so a fourth surface has to be made.
  const auto next = pool.acquire(kView, std::nullopt, 5.0);
  EXPECT_NE(next.get(), c.get());
  EXPECT_EQ(pool.surfaceCount(), 4);
}

TEST(PreviewVideoSurfacePoolTest, AChangeOfSizeOrColourSpaceDropsOnlyTheIdleSurfaces) {
  struct Case {
    const char* name;
    std::optional<ColorAttachments> first, second;
    QSize secondSize;
    // Whether the idle surface survives the second request; when it does, it must also be the one
    // returned.
    bool keepsIdle;
  };
  const Case cases[] = {
      {"same size, no colour space: reused", std::nullopt, std::nullopt, kView, true},
      {"a new size drops the idle ones", std::nullopt, std::nullopt, QSize(32, 18), false},
      {"tagged surfaces go when an untagged one is asked", displayP3(), std::nullopt, kView, false},
      {"untagged surfaces go when a tagged one is asked", std::nullopt, displayP3(), kView, false},
      {"the same tags: reused", displayP3(), displayP3(), kView, true},
  };
  for (const auto& c : cases) {
    PreviewVideoSurfacePool pool;
    auto idle = pool.acquire(kView, c.first, 1.0);
    // Taken while the first is still reserved, so these are two separate surfaces: one to go idle
    // and one to stay out.
    auto reserved = pool.acquire(kView, c.first, 1.0);
    pool.release(idle, 1.0);
    // Four seconds after the give-back the rest is long over, so only size and colour space decide
    // the outcome.
    const auto next = pool.acquire(c.secondSize, c.second, 5.0);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->pixelSize, c.secondSize) << c.name;
    EXPECT_EQ(next->colorSpace, c.second) << c.name;
    EXPECT_EQ(pool.holds(idle.get()), c.keepsIdle) << c.name;
    EXPECT_EQ(next.get() == idle.get(), c.keepsIdle) << c.name;
    EXPECT_TRUE(pool.holds(reserved.get())) << c.name << ": a reserved surface stays until it comes back";
  }
}

TEST(PreviewVideoSurfacePoolTest, PurgeKeepsOnlyTheReservedSurfaces) {
  PreviewVideoSurfacePool pool;
  auto kept = pool.acquire(kView, std::nullopt, 1.0), dropped = pool.acquire(kView, std::nullopt, 1.0);
  pool.release(dropped, 1.0);
  pool.purge();
  EXPECT_EQ(pool.surfaceCount(), 1);
  EXPECT_TRUE(pool.holds(kept.get()));
  // The test's own pointer keeps the dropped surface alive, so its address cannot be reused and
  // the comparison is meaningful.
  EXPECT_FALSE(pool.holds(dropped.get()));
}

TEST(PreviewVideoPlacementTest, TheCanvasIsFittedIntoTheViewInWholePixels) {
  struct Case {
    QSize canvas, host;
    // No value means that no placement is expected.
    std::optional<QRect> card;
  };
  // In the 800 x 600 view the wide canvas gets 800 * 1080 / 1920 = 450 rows, leaving (600 - 450) /
  // 2 = 75 above it. The tall one gets 600 * 1080 / 1920 = 337 columns, rounded down, and starts
  // at 231.
  const Case cases[] = {
      {{1920, 1080}, {1920, 1080}, QRect(0, 0, 1920, 1080)},
      {{1920, 1080}, {960, 540}, QRect(0, 0, 960, 540)},
      {{1920, 1080}, {800, 600}, QRect(0, 75, 800, 450)},
      {{1080, 1920}, {800, 600}, QRect(231, 0, 337, 600)},
      {{1920, 1080}, {0, 600}, std::nullopt},
      {{0, 1080}, {800, 600}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto placement = PreviewVideoPlacement::make(c.canvas, c.host);
    ASSERT_EQ(placement.has_value(), c.card.has_value());
    if (!placement) continue;
    EXPECT_EQ(placement->cardInSurface, *c.card);
    EXPECT_EQ(placement->surfacePixelSize, c.host);
  }
}

TEST(PreviewSurfacePresenterTest, ARenderedFrameFillsItsPlaceAndBlackSurroundsIt) {
  PreviewVideoSurfacePool pool;
  const PixelBuffer frame = testing::solidFrame(160, 90, QColor(200, 120, 40));
  // The card is 80 x 45 and starts at row (80 - 45) / 2 = 17, so it covers rows 17 to 61, with
  // black from row 16 upwards and from row 62 downwards.
  const auto placement = PreviewVideoPlacement::make({160, 90}, {80, 80});
  ASSERT_TRUE(placement);
  const auto made = renderPreviewPresentation(pool, frame, 7, *placement, 1.0);
  ASSERT_TRUE(made);
  const QImage image = made->image();
  ASSERT_EQ(image.size(), QSize(80, 80));
  EXPECT_EQ(made->key, (PreviewVideoRenderKey{7, *placement}));
  const QRect card = placement->cardInSurface;
  // Scaling may shift a channel slightly, hence the tolerance of 2; the margin is filled directly
  // and must be exact.
  EXPECT_TRUE(testing::near(image.pixelColor(card.center()), QColor(200, 120, 40), 2));
  EXPECT_EQ(image.pixelColor(40, card.top() - 1), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(40, card.bottom() + 1), QColor(Qt::black));
  // At the view's own size the surface is the frame, pixel for pixel.
  QImage coded(160, 90, QImage::Format_ARGB32);
  // Red follows the column and green the row, so a shifted, mirrored or swapped copy would show up
  // as differing pixels.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) coded.setPixelColor(x, y, QColor(x, y, (x * y) % 256));
  const auto same = renderPreviewPresentation(pool, testing::bgraFrom(coded), 8, *PreviewVideoPlacement::make({160, 90}, {160, 90}), 1.0);
  ASSERT_TRUE(same);
  const QImage copy = same->image();
  int differing = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) differing += copy.pixel(x, y) != coded.pixel(x, y);
  EXPECT_EQ(differing, 0);
}

// A flat opaque colour is that colour in the view at every size the view scales it to.
TEST(PreviewSurfacePresenterTest, AFlatGreyFrameKeepsItsLevelInEveryViewSize) {
  const PixelBuffer frame = testing::solidFrame(320, 180, QColor(200, 200, 200));
  // The sizes mix enlarging, reducing and no scaling. At 300 x 170 the card is 300 x 168 and
  // starts at row 1, so the loops below stay within the card and skip the black rows.
  for (const QSize view : {QSize(640, 360), QSize(1000, 563), QSize(320, 180), QSize(300, 170), QSize(160, 90), QSize(97, 55), QSize(33, 19)}) {
    PreviewVideoSurfacePool pool;
    const auto placement = PreviewVideoPlacement::make({320, 180}, view);
    ASSERT_TRUE(placement);
    const auto made = renderPreviewPresentation(pool, frame, 1, *placement, 1.0);
    ASSERT_TRUE(made);
    const PixelBuffer& pixels = made->surface->pixels;
    const QRect card = placement->cardInSurface;
    // Counts pixels that are not exactly the colour, alpha included; there is no tolerance, so a
    // drift of one level fails.
    int off = 0;
    for (int y = card.top(); y <= card.bottom(); ++y)
      for (int x = card.left(); x <= card.right(); ++x) off += testing::pixelAt(pixels, x, y) != QColor(200, 200, 200, 255);
    const QColor centre = testing::pixelAt(pixels, card.center().x(), card.center().y());
    EXPECT_EQ(off, 0) << view.width() << "x" << view.height() << ": " << centre.red() << "," << centre.alpha();
  }
}

TEST(PreviewSurfacePresenterTest, APaintTakesTheSurfaceRenderedAheadWhenItsKeyMatches) {
  auto pool = std::make_shared<PreviewVideoSurfacePool>();
  PreviewSurfacePresenter presenter(pool);
  int hits = 0, misses = 0;
  std::vector<double> encodes;
  // The true and false answers are counted apart, so a paint reported from the wrong source is
  // noticed.
  presenter.setEvents({.presented = [&](bool ahead) { ++(ahead ? hits : misses); },
                       .renderedAhead = [&](double ms) { encodes.push_back(ms); },
                       .renderFailed = {}});
  const PixelBuffer frame = testing::solidFrame(160, 90, QColor(30, 160, 90));
  presenter.setCurrent(frame, 1);
  const QSize view(80, 45), other(120, 90);
  auto ahead = renderPreviewPresentation(*pool, frame, 1, *PreviewVideoPlacement::make({160, 90}, view), 1.0);
  ASSERT_TRUE(ahead);
  // Noted before the move below empties the presentation; it is only compared, never read through.
  const PreviewVideoSurface* aheadSurface = ahead->surface.get();
  presenter.offerAhead(std::move(*ahead), 1.5);
  EXPECT_EQ(encodes, std::vector<double>{1.5});

  // The key matches: the very surface rendered ahead, nothing rendered now.
  auto shown = presenter.makePresentation(view, std::nullopt);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->surface.get(), aheadSurface);
  EXPECT_FALSE(presenter.speculative());
  EXPECT_EQ(hits, 1);
  // The same frame in the same place again: nothing to do.
  EXPECT_FALSE(presenter.makePresentation(view, shown->key));

  // Rendered ahead for one size, asked for another: the ahead surface goes back, one is made now.
  presenter.setCurrent(frame, 2);
  auto second = renderPreviewPresentation(*pool, frame, 2, *PreviewVideoPlacement::make({160, 90}, view), 1.0);
  // This copy keeps the surface readable once the presenter has let it go.
  const auto secondSurface = second->surface;
  presenter.offerAhead(std::move(*second), 1.0);
  // The serial is current but the placement is not: 160 x 90 in 120 x 90 gives a card of 120 x 67,
  // so the keys differ.
  auto resized = presenter.makePresentation(other, shown->key);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->surface->pixelSize, other);
  EXPECT_FALSE(secondSurface->isReserved) << "the unused ahead surface was not given back";
  EXPECT_EQ(misses, 1);
  presenter.releasePresentation(*shown);
  presenter.releasePresentation(*resized);
  // Both shown surfaces were released here and the unused one by the presenter, so a count above
  // zero would mean a lost reservation.
  EXPECT_EQ(pool->reservedCount(), 0);
}

TEST(PreviewSurfacePresenterTest, StaleAheadFramesGoBackToThePool) {
  auto pool = std::make_shared<PreviewVideoSurfacePool>();
  PreviewSurfacePresenter presenter(pool);
  const PixelBuffer frame = testing::solidFrame(160, 90, QColor(30, 160, 90));
  const auto placement = *PreviewVideoPlacement::make({160, 90}, {80, 45});
  presenter.setCurrent(frame, 5);
  // Finished for a frame older than the one now current: straight back.
  auto old = renderPreviewPresentation(*pool, frame, 4, placement, 1.0);
  const auto oldSurface = old->surface;
  presenter.offerAhead(std::move(*old), 1.0);
  EXPECT_FALSE(presenter.speculative());
  EXPECT_FALSE(oldSurface->isReserved);
  // A newer one replaces the one waiting, which goes back.
  auto first = renderPreviewPresentation(*pool, frame, 5, placement, 1.0);
  const auto firstSurface = first->surface;
  presenter.offerAhead(std::move(*first), 1.0);
  // Serial 6 is ahead of the current frame, which is allowed: it waits until setCurrent reaches
  // it.
  auto newer = renderPreviewPresentation(*pool, frame, 6, placement, 1.0);
  presenter.offerAhead(std::move(*newer), 1.0);
  EXPECT_FALSE(firstSurface->isReserved);
  ASSERT_TRUE(presenter.speculative());
  EXPECT_EQ(presenter.speculative()->key.frameSerial, 6u);
  // A seek: what waits is given back.
  presenter.releaseSpeculative();
  EXPECT_FALSE(presenter.speculative());
  EXPECT_EQ(pool->reservedCount(), 0);
}

}  // namespace
}  // namespace qf
