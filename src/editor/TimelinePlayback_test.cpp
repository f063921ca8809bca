// Plays edits of a real movie through the real preview, driven by the timeline pane in a real
// window: the movie's frames tell their index, so what the preview shows tells where it played.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "editor/PreviewTimelinePlayers.h"
#include "editor/TimelinePane.h"
#include "render/RenderTestSupport.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

namespace qf {
namespace {

// A low rate makes each frame last 0.2 s and keeps the counting greys within 8 bits: 12 s give 60
// frames, whose greys run from 0 to 236. A source second times kFps is the frame index expected
// there.
constexpr int kFps = 5;

// The preview's players, counting the seeks the timeline asks of them.
class CountingPreviewPlayers : public PreviewTimelinePlayers {
public:
  using PreviewTimelinePlayers::PreviewTimelinePlayers;
  // Counts the request when it is made, before forwarding it, so a seek that is later replaced
  // still counts.
  void seek(double sourceTime, std::function<void()> completion) override {
    ++seeks;
    PreviewTimelinePlayers::seek(sourceTime, std::move(completion));
  }
  int seeks = 0;
};

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Returns false once the time is up, leaving the caller to report it.
bool spinUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The counting movie's frame index in a composed picture (grey 4·N at its centre).
int frameIndexOf(const QImage& image) { return static_cast<int>(std::lround(image.pixelColor(image.width() / 2, image.height() / 2).green() / 4.0)); }

// Builds the chain from the bottom up: movie, preview, players on the preview, model on the
// players, pane on the model. Each one keeps or uses the one before it, so the members are
// declared in the same order and torn down in reverse.
struct PlaybackFixture {
  explicit PlaybackFixture(std::vector<VideoSegment> edit, int seconds = 12, int fps = kFps)
      : movie(test::makeCountingMovie(folder.path(), seconds, fps)) {
    // Has to come before segmentMappings() is read below, or the preview would start out with the
    // mappings of an empty edit.
    segments.replaceSegments(std::move(edit));
    auto data = std::make_shared<CursorRenderingData>(testing::plainData(64, 48));
    data->segmentMappings = segments.segmentMappings();
    preview = std::make_unique<VideoPreviewArea>(VideoPreviewArea::Options{
        .screenMovie = movie, .renderingData = data, .cursorArtworkFolder = folder.path(), .mode = PreviewRendererMode::performance,
        // As in the preview's own tests: the picture runs on the wall clock, not on what a loaded
        // machine's sound server has played so far.
        .playsSound = false});
    players = std::make_unique<CountingPreviewPlayers>(*preview);
    // The model gets the counting players, so its seeks pass through the counter on their way to
    // the preview.
    model = std::make_unique<TimelineViewModel>(TimelineProject::forRecording("counting.mov", seconds),
                                                TimelineViewModel::Options{.players = players.get(),
                                                                           .captureEvent = [this](std::string_view name, const TelemetryProperties& p) {
                                                                             events.emplace_back(name, p);
                                                                           }});
    model->setSegmentManager(&segments);
    pane = std::make_unique<TimelinePane>(*model, segments);
    window.resize(1366, 500);
    auto* layout = new QVBoxLayout(&window);
    // The stretch of 1 gives the spare height to the preview; the pane keeps its preferred one.
    layout->addWidget(preview.get(), 1);
    layout->addWidget(pane.get());
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->zoomToFit();
    // Opening the movie takes time, so the tests start once a frame is on screen.
    EXPECT_TRUE(spinUntil([&] { return preview->shownFrame().has_value(); }, 20)) << "no first frame";
  }

  // -1 stands for no frame yet, which no expected index can match.
  int shownIndex() const { return preview->shownFrame() ? frameIndexOf(preview->shownFrame()->image) : -1; }
  QWidget* viewport() const { return pane->scrollHost()->viewport(); }
  // The ruler's point at output time `t`, rounded up so that the time under it is not below `t`.
  QPoint rulerAt(double t) const { return {static_cast<int>(std::ceil(pane->scrollHost()->xForTime(t))), TimelineScrollHost::kRulerHeight / 2}; }

  test::TempDir folder;
  std::filesystem::path movie;
  SegmentManager segments{[](std::string_view, const Json&) {}};
  // The layout makes the preview and the pane children of this window, while the unique_ptrs below
  // own them. Declaring the window first means they are deleted first and detach themselves; the
  // other way round the window would delete them too.
  QWidget window;
  std::unique_ptr<VideoPreviewArea> preview;
  std::unique_ptr<CountingPreviewPlayers> players;
  std::unique_ptr<TimelineViewModel> model;
  std::unique_ptr<TimelinePane> pane;
  std::vector<std::pair<std::string, TelemetryProperties>> events;
};

TEST(TimelinePlayback, PlaysTheEditSkippingTheCutWithEachSegmentsSpeed) {
  // Expected length: 5 s at normal speed, nothing for the cut from 5 to 8, and 4 s at double speed
  // in 2 s, 7 s in all.
  PlaybackFixture f({{Uuid::random(), 0, 5, true, 1}, {Uuid::random(), 5, 8, false, 1}, {Uuid::random(), 8, 12, true, 2}});
  auto* play = f.pane->controls()->playButton();
  EXPECT_EQ(play->property("symbol").toString(), "play.fill");
  QElapsedTimer wall;
  wall.start();
  QTest::mouseClick(play, Qt::LeftButton);
  ASSERT_TRUE(f.model->isPlaying());
  EXPECT_EQ(play->property("symbol").toString(), "pause.fill");
  std::set<int> shown;
  double rateInSecondSegment = 0;
  // The 12 s limit ends the loop if playback never stops by itself; the checks below then fail.
  while (f.model->isPlaying() && wall.elapsed() < 12000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int index = f.shownIndex();
    shown.insert(index);
    // Sampled for indexes 43 to 55, away from the segment's first frame at 40 and its last at 59,
    // so a picture lagging behind a rate change isn't taken for the wrong speed.
    if (index >= 8 * kFps + 3 && index <= 11 * kFps) rateInSecondSegment = f.preview->player()->rate();
  }
  const double seconds = wall.elapsed() / 1000.0;
  EXPECT_NEAR(seconds, 7.0, 0.3);
  EXPECT_FALSE(f.model->isPlaying());
  EXPECT_EQ(f.preview->player()->rate(), 0);
  EXPECT_EQ(play->property("symbol").toString(), "play.fill");
  EXPECT_EQ(rateInSecondSegment, 2);
  EXPECT_TRUE(shown.contains(4 * kFps));
  EXPECT_TRUE(shown.contains(9 * kFps));
  // The cut covers frames 25 to 39. Indexes 27 to 38 are checked, which leaves a margin at the
  // edges for a frame shown while the skip is under way.
  for (int index = 5 * kFps + 2; index <= 8 * kFps - 2; ++index) EXPECT_FALSE(shown.contains(index)) << "deleted frame " << index << " shown";
}

TEST(TimelinePlayback, PlayAtTheEndOfACutTailStartsOver) {
  PlaybackFixture f({{Uuid::random(), 0, 10, true, 1}, {Uuid::random(), 10, 12, false, 1}});
  // With the last 2 s cut, the output ends at 10 s, so this is the end of the edit though not of
  // the movie.
  f.model->seek(10);
  // Accepts frame 49, the last one kept, as well as 50.
  ASSERT_TRUE(spinUntil([&] { return f.shownIndex() >= 10 * kFps - 1; }, 5));
  QTest::mouseClick(f.pane->controls()->playButton(), Qt::LeftButton);
  ASSERT_TRUE(f.model->isPlaying());
  EXPECT_LT(f.model->currentTime(), 0.5);
  // The picture has to go back as well as the model's time: an index from 0 to 5 lies in the
  // movie's first second.
  EXPECT_TRUE(spinUntil([&] { return f.shownIndex() >= 0 && f.shownIndex() <= kFps; }, 3)) << f.shownIndex();
  QTest::qWait(500);
  // Having started over, playback must keep running and not stop again at the end it just left.
  EXPECT_TRUE(f.model->isPlaying());
  f.model->togglePlayback();
  EXPECT_FALSE(f.model->isPlaying());
  // Plays a second time and then pauses, so the count below shows that a repeated play adds no
  // event.
  f.model->togglePlayback();
  f.model->togglePlayback();

  // The first play of the model is counted once, with the identifiers it knows.
  int played = 0;
  for (const auto& [name, properties] : f.events) {
    if (name != "preview_played") continue;
    ++played;
    EXPECT_EQ(properties.at("playback_evidence"), TelemetryValue("play_requested"));
    EXPECT_EQ(properties.at("editor_session_id"), TelemetryValue("unknown"));
  }
  EXPECT_EQ(played, 1);
}

TEST(TimelinePlayback, PlayingKeepsThePlayheadCentredUntilTheUserScrollsAway) {
  // Two frames a second are enough because this test measures pixels, not frame indexes. Starting
  // in the middle of 120 s leaves room on both sides to centre the playhead.
  PlaybackFixture f({{Uuid::random(), 0, 120, true, 1}}, 120, 2);
  f.model->setZoomLevel(86400 / 30.0);
  f.model->seek(60);
  QTest::mouseClick(f.pane->controls()->playButton(), Qt::LeftButton);
  ASSERT_TRUE(f.model->isPlaying());
  QTest::qWait(500);  // the animated scroll to the playhead
  const double centre = f.viewport()->width() / 2.0;
  QElapsedTimer wall;
  wall.start();
  double worst = 0;
  while (wall.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Keeps the largest distance seen, so a single jump of the view during the 2 s fails the test.
    worst = std::max(worst, std::abs(f.pane->scrollHost()->xForTime(f.model->currentTime()) - centre));
  }
  EXPECT_LE(worst, 2);
  // Shows that the playhead really moved while centred: about 2.5 s have passed since 60, with a
  // second allowed for a slow start.
  EXPECT_GT(f.model->currentTime(), 61.5);

  QWheelEvent wheel(QPointF(200, 60), f.viewport()->mapToGlobal(QPointF(200, 60)), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::ShiftModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.viewport(), &wheel);
  EXPECT_EQ(f.model->followState(), TimelineFollowState::suspendedByUser);
  ASSERT_FALSE(f.events.empty());
  EXPECT_EQ(f.events.back().first, "follow_suspended");
  EXPECT_EQ(f.events.back().second.at("cause"), TelemetryValue("scroll_wheel"));
  QTest::qWait(300);
  // Playback goes on after the scroll, so the view must not be pulled back to the moving playhead.
  EXPECT_GT(std::abs(f.pane->scrollHost()->xForTime(f.model->currentTime()) - centre), 50);
  ASSERT_TRUE(f.pane->followPill()->isVisible());
  // Compares the end of the text, as the label may have something in front of the word.
  EXPECT_EQ(f.pane->followPill()->text().right(6), "Follow");

  QTest::mouseClick(f.pane->followPill(), Qt::LeftButton);
  EXPECT_TRUE(f.pane->followPill()->text().endsWith("Following"));
  QTest::qWait(500);
  EXPECT_LE(std::abs(f.pane->scrollHost()->xForTime(f.model->currentTime()) - centre), 2);
  f.model->togglePlayback();
}

TEST(TimelinePlayback, ScrubbingSeeksAtMostFifteenTimesASecondAndHoverPreviewsThenReturns) {
  PlaybackFixture f({{Uuid::random(), 0, 12, true, 1}});
  const int before = f.players->seeks;
  QElapsedTimer wall;
  wall.start();
  QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.rulerAt(2));
  for (int step = 1; step <= 60; ++step) {
    QTest::mouseMove(f.viewport(), f.rulerAt(2 + 4.0 * step / 60));
    // The model's time follows every move at once; it is the seeks on the players that are
    // limited.
    EXPECT_NEAR(f.model->currentTime(), 2 + 4.0 * step / 60, 0.05);
    QTest::qWait(16);
  }
  const double dragSeconds = wall.elapsed() / 1000.0;
  const int dragSeeks = f.players->seeks - before;
  // One seek may go out at once and then at most 15 a second: a drag of 1.0 s allows 16, far fewer
  // than its 60 moves.
  EXPECT_LE(dragSeeks, std::floor(dragSeconds * 15) + 1);
  // Guards against the opposite extreme, a drag that doesn't update the picture until the release.
  EXPECT_GE(dragSeeks, 3);
  QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, f.rulerAt(6));
  // The final position must be reached even if the limit held back the last move: 6 s is frame 30,
  // give or take one.
  EXPECT_TRUE(spinUntil([&] { return std::abs(f.shownIndex() - 6 * kFps) <= 1; }, 5)) << f.shownIndex();

  QTest::mouseMove(f.viewport(), f.rulerAt(4));
  QTest::qWait(200);
  // One pixel lower at the same x, so this is a new move event for the same time.
  QTest::mouseMove(f.viewport(), f.rulerAt(4) + QPoint(0, 1));
  auto* ghost = f.viewport()->findChild<QLabel*>("timeline.ghostLabel");
  EXPECT_EQ(ghost->text(), "00:04:00");
  EXPECT_TRUE(spinUntil([&] { return std::abs(f.shownIndex() - 4 * kFps) <= 1; }, 5)) << f.shownIndex();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(f.viewport(), &leave);
  // The hover showed frame 20 without moving the playhead, so leaving brings back frame 30.
  EXPECT_TRUE(spinUntil([&] { return std::abs(f.shownIndex() - 6 * kFps) <= 1; }, 5)) << f.shownIndex();

  // Collapsed, the bar's slider moves the shown frame too.
  f.pane->controls()->setExpanded(false);
  auto* slider = f.pane->controls()->scrubSlider();
  ASSERT_TRUE(slider->isVisible());
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_PageUp);
  QTest::keyClick(slider, Qt::Key_PageUp);
  // Each Page Up moves one second, so two take the playhead from 6 to 8 s, which is frame 40.
  EXPECT_TRUE(spinUntil([&] { return std::abs(f.shownIndex() - 8 * kFps) <= 1; }, 5)) << f.shownIndex();
  EXPECT_NEAR(f.model->currentTime(), 8, 0.01);
}

}  // namespace
}  // namespace qf
