/*
 * Runs MovieReader against a generated 60-frame movie at 30 fps whose pictures encode their own
 * index, so a frame is identified by its pixels as well as by its timestamp. The fixture builds a
 * fresh movie in a temporary folder for each test, and two tests make further movies with the
 * ffmpeg command. Reads return two layers, an error outside and the end of the track inside, and
 * the reading loops check them in that order. Between them the tests cover frame order, seeking,
 * conversion, buffer ownership, audio continuity and refusals.
 */
#include "platform/media/MovieReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/Command.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

namespace qf {
namespace {

using test::makeCountingMovie;
int frameIndexOf(const PixelBuffer& bgra) { return test::countingFrameIndexOf(bgra); }

class MovieReaderTest : public ::testing::Test {
protected:
  // Must stay declared before `movie`: members are initialised in declaration order, and the movie
  // is written into this folder.
  test::TempDir folder;
  std::filesystem::path movie = makeCountingMovie(folder.path());
};

TEST_F(MovieReaderTest, EveryFrameComesOnceInOrderWithExactTimes) {
  auto reader = MovieReader::open(movie);
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(reader->videoTrack());
  EXPECT_EQ(reader->videoTrack()->codecName, "h264");
  EXPECT_EQ(reader->videoTrack()->width, 64);
  EXPECT_DOUBLE_EQ(reader->videoTrack()->nominalFrameRate, 30.0);
  int count = 0;
  for (;;) {
    auto frame = reader->nextVideoFrame();
    // The outer result is checked before `*frame` is touched; only a successful read can then mean
    // the end of the track by being empty.
    ASSERT_TRUE(frame) << frame.error().message;
    if (!*frame) break;
    // Compared as rationals, with no tolerance: frame 45 must be exactly 45/30, so a time that
    // passed through a rounded double could fail here.
    EXPECT_EQ((*frame)->presentationTime, MediaTime(count, 30)) << count;
    EXPECT_EQ((*frame)->duration, MediaTime(1, 30)) << count;
    EXPECT_EQ((*frame)->pixels.format(), PixelFormat::bgra);
    EXPECT_EQ(frameIndexOf((*frame)->pixels), count);
    ++count;
  }
  EXPECT_EQ(count, 60);
}

TEST_F(MovieReaderTest, ASeekShowsTheFrameOnScreenAtThatTime) {
  auto reader = MovieReader::open(movie);
  ASSERT_TRUE(reader);
  struct Case {
    MediaTime time;
    int frame;
  };
  // Out of order on purpose: a seek backwards must work as well as forwards.
  for (Case c : {Case{MediaTime(12, 10), 36}, Case{MediaTime(1, 1), 30}, Case{MediaTime(101, 100), 30},
                 Case{MediaTime(0, 1), 0}, Case{MediaTime(59, 30), 59}, Case{MediaTime(5, 1), 59}}) {
    // At 30 fps, 12/10 s is frame 36. 101/100 s falls at 30.3 and so still shows frame 30, and 5 s
    // lies past the 2 s movie, which gives the last frame, 59.
    ASSERT_TRUE(reader->seek(c.time));
    auto frame = reader->nextVideoFrame();
    ASSERT_TRUE(frame && *frame) << c.time.description();
    EXPECT_EQ((*frame)->presentationTime, MediaTime(c.frame, 30)) << c.time.description();
    EXPECT_EQ(frameIndexOf((*frame)->pixels), c.frame) << c.time.description();
  }
}

TEST_F(MovieReaderTest, FramesAreScaledIntoTheRequestedFormat) {
  for (PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12, PixelFormat::i420}) {
    auto reader = MovieReader::open(movie, {.videoPixelFormat = format, .videoWidth = 32, .videoHeight = 24});
    ASSERT_TRUE(reader);
    auto frame = reader->nextVideoFrame();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->pixels.format(), format);
    EXPECT_EQ((*frame)->pixels.width(), 32);
    EXPECT_EQ((*frame)->pixels.height(), 24);
  }
  // 33 pixels cannot be halved into whole chroma columns, so the size has to be refused by open
  // itself, before any frame is read.
  EXPECT_FALSE(MovieReader::open(movie, {.videoPixelFormat = PixelFormat::nv12, .videoWidth = 33, .videoHeight = 24}));
}

// NV12 frames of a 4:2:0 movie at its own size keep the decoder's luma plane: every frame held while
// the read goes on still shows its own picture, and none can be written into (the decoder may
// still predict from it).
TEST_F(MovieReaderTest, HeldNv12FramesKeepTheirPicturesAndCannotBeWritten) {
  auto reader = MovieReader::open(movie, {.videoPixelFormat = PixelFormat::nv12});
  ASSERT_TRUE(reader);
  std::vector<PixelBuffer> frames;
  while (auto frame = reader->nextVideoFrame()) {
    ASSERT_TRUE(frame) << frame.error().message;
    if (!*frame) break;
    frames.push_back((*frame)->pixels);
  }
  // Fatal on purpose: `frames.back()` below needs a vector that is not empty.
  ASSERT_EQ(frames.size(), 60u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const PixelBuffer& f = frames[i];
    ASSERT_EQ(f.format(), PixelFormat::nv12);
    // Grey 4·N in video range at the centre.
    const int luma = f.planeData(0)[f.bytesPerRow(0) * (f.height() / 2) + f.width() / 2];
    // Inverts the video-range scaling and the factor 4. Frame 30 is grey 120, stored as luma 119,
    // and (119 - 16) * 255 / 219 / 4 is 29.98, which rounds to 30. One luma level of coding error
    // moves the result by about 0.29, too little to reach a neighbouring index.
    EXPECT_EQ(std::lround((luma - 16) * 255.0 / 219.0 / 4.0), static_cast<long>(i)) << i;
  }
  // Moved out before the others are cleared, so the test holds no second handle to this picture
  // that could explain why writing is refused.
  PixelBuffer last = std::move(frames.back());
  frames.clear();
  EXPECT_EQ(last.mutablePlaneData(0), nullptr);
  EXPECT_EQ(last.mutablePlaneData(1), nullptr);
  EXPECT_FALSE(last.fillBlack());
}

// The chroma of such a frame is the movie's U and V planes interleaved, sample for sample, at a
// width whose rows end between whole blocks of sixteen pairs.
TEST_F(MovieReaderTest, Nv12ChromaIsTheMoviesPlanesInterleaved) {
  // 72 pixels give 36 chroma pairs a row, two blocks of sixteen and four left over, so both a
  // block loop and its remainder would be exercised.
  const auto colourful = folder.path() / "colourful.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=72x48:rate=30:duration=0.2 -c:v libx264 -pix_fmt yuv420p '" +
                   colourful.string() + "' 2>&1");
  auto nv12 = MovieReader::open(colourful, {.videoPixelFormat = PixelFormat::nv12});
  auto i420 = MovieReader::open(colourful, {.videoPixelFormat = PixelFormat::i420});
  ASSERT_TRUE(nv12 && i420);
  auto a = nv12->nextVideoFrame();
  auto b = i420->nextVideoFrame();
  ASSERT_TRUE(a && *a && b && *b);
  const PixelBuffer& n = (*a)->pixels;
  const PixelBuffer& p = (*b)->pixels;
  ASSERT_EQ(n.width(), 72);
  // Mismatches are counted and checked once at the end, so a broken plane gives one failure, not
  // thousands.
  int wrong = 0, coloured = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 72; ++x) wrong += n.planeData(0)[y * n.bytesPerRow(0) + x] != p.planeData(0)[y * p.bytesPerRow(0) + x];
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 36; ++x) {
      // Each plane is stepped by its own bytesPerRow, because rows may be padded and the two
      // readers' buffers need not share a stride.
      const int u = p.planeData(1)[y * p.bytesPerRow(1) + x], v = p.planeData(2)[y * p.bytesPerRow(2) + x];
      wrong += n.planeData(1)[y * n.bytesPerRow(1) + 2 * x] != u;
      wrong += n.planeData(1)[y * n.bytesPerRow(1) + 2 * x + 1] != v;
      // Where U equals V, swapped bytes would go unnoticed. More than 432 of the 864 pairs must
      // differ for the comparison to prove the order.
      coloured += u != v;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(coloured, 24 * 36 / 2);
}

TEST_F(MovieReaderTest, AudioIsResampledIntoOneContinuousRun) {
  auto reader = MovieReader::open(movie, {.readsVideo = false, .readsAudio = true, .audioSampleRate = 44100,
                                          .audioChannelCount = 2});
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(reader->audioTrack());
  // The track info keeps the file's own rate, although 44100 was requested for the output.
  EXPECT_EQ(reader->audioTrack()->sampleRate, 48000);
  EXPECT_EQ(reader->audioFormat().channelCount, 2);
  // Invalid until the first block has been read, so that block may start anywhere; each later one
  // must begin exactly where its predecessor ended, which exposes gaps and overlaps.
  MediaTime expected = MediaTime::invalid();
  std::int64_t frames = 0;
  float peak = 0;
  for (;;) {
    auto block = reader->nextAudioBuffer();
    ASSERT_TRUE(block) << block.error().message;
    if (!*block) break;
    if (expected.isValid()) {
      EXPECT_EQ((*block)->presentationTime(), expected);
    }
    expected = (*block)->endTime();
    frames += (*block)->frameCount();
    for (std::int64_t i = 0; i < (*block)->frameCount(); i += 7) peak = std::max(peak, std::fabs((*block)->sampleAt(i, 1)));
  }
  // 2 s at 44.1 kHz, give or take the encoder's last partial frame.
  EXPECT_NEAR(static_cast<double>(frames), 88200, 1200);
  EXPECT_GT(peak, 0.05f);  // the 1/8-scale mono tone reaches the second channel too
}

TEST_F(MovieReaderTest, AudioAfterASeekStartsExactlyAtTheTarget) {
  auto reader = MovieReader::open(movie, {.readsVideo = true, .readsAudio = true});
  ASSERT_TRUE(reader);
  // One seek positions both tracks: 3/2 s is audio time 1.5 and, at 30 fps, frame 45. Audio is
  // pulled first, and the video must still start at the target afterwards.
  ASSERT_TRUE(reader->seek(MediaTime(3, 2)));
  auto block = reader->nextAudioBuffer();
  ASSERT_TRUE(block && *block);
  EXPECT_NEAR((*block)->presentationTime().seconds(), 1.5, 1.0 / 48000);
  auto frame = reader->nextVideoFrame();  // both tracks of one reader are read side by side
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ(frameIndexOf((*frame)->pixels), 45);
}

TEST(MovieReader, RefusesWhatItCannotRead) {
  test::TempDir folder;
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // open looks at it.
  std::ofstream(folder.path() / "notes.txt") << "not a movie";
  auto text = MovieReader::open(folder.path() / "notes.txt");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is(MediaError::Code::cannotOpen)) << text.error().message;

  auto missing = MovieReader::open(folder.path() / "missing.mov");
  ASSERT_FALSE(missing);
  // A missing file keeps its errno and POSIX domain, so callers can tell it from a file that
  // exists but is no movie.
  EXPECT_EQ(missing.error().domain, MediaError::posixDomain);
  EXPECT_EQ(missing.error().code, ENOENT);

  auto silent = folder.path() / "silent.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i color=red:s=32x32:r=10:d=1 -c:v libx264 '" + silent.string() + "'");
  // Video is switched off, so the missing audio track is the only reason left for open to fail.
  auto noAudio = MovieReader::open(silent, {.readsVideo = false, .readsAudio = true});
  ASSERT_FALSE(noAudio);
  EXPECT_TRUE(noAudio.error().is(MediaError::Code::cannotOpen));
}

}  // namespace
}  // namespace qf
