/*
 * Feeds hand-made deliveries to the frame collection and made-up error chains to the failure
 * diagnostics, then checks the updates, texts, delays and facts that come back. The collection
 * tests write to a GIF in a temporary directory: `solid` paints the frame number into the red
 * channel, and `writtenOrder` decodes the file to recover the sequence. `Collection` ties plan,
 * state, signal and writer together, so a test supplies only the answers. The writer has to be
 * finished before the file is read back.
 */
#include "export/GIFFrameCollection.h"
#include "export/GIFFrameFailureDiagnostics.h"

#include "support/TempDir.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace qf;
using Kind = GIFFrameCollectionFailure::Kind;

namespace {

// A solid frame whose colour names its index, so the file shows the order frames were written in.
GIFFrame solid(int index) {
  std::vector<std::uint8_t> rgba(4 * 4 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Steps of 40 fit a byte up to index 6 (240). Index 7 would give 280, wrap to 24 and read back
    // as frame 0.
    rgba[i] = static_cast<std::uint8_t>(40 * index);
    rgba[i + 1] = 0;
    rgba[i + 2] = 0;
    rgba[i + 3] = 255;
  }
  return *GIFFrame::quantize(rgba.data(), 4, 4, 16, {});
}

// Builds the answer a well-behaved generator would give: index 1 at 12 fps asks for 1/12 s and
// gets it. `fps` has to be the collection's own rate, or a frame after the first would fail the
// requested-time check.
GIFFrameDelivery succeeded(std::size_t index, std::int64_t fps, double actualOffset = 0) {
  const double t = static_cast<double>(index) / static_cast<double>(fps);
  return {GIFFrameDelivery::Succeeded{index, t, t + actualOffset, solid(static_cast<int>(index))}};
}

// The red value of each image's first pixel, read back with giflib.
std::vector<int> writtenOrder(const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  std::vector<int> order;
  // An unreadable file yields an empty list, so the caller's comparison with the expected order
  // fails.
  if (!gif || DGifSlurp(gif) != GIF_OK) return order;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    // The frame has one colour, so its first pixel stands for the whole image. Dividing by 40
    // undoes the scaling in `solid`. This reads the image's own colour table, so each image must
    // carry one.
    order.push_back(image.ImageDesc.ColorMap->Colors[image.RasterBits[0]].Red / 40);
  }
  DGifCloseFile(gif, &error);
  return order;
}

// Member order matters: `state` is built from `plan`, so `plan` is declared before it. Destruction
// runs in reverse, so the writer goes before the directory that holds its file.
struct Collection {
  test::TempDir dir;
  std::int64_t fps;
  GIFFrameRequestPlan plan;
  GIFFrameCollectionState state;
  GIFFrameCancellationSignal signal;
  std::unique_ptr<GIFFileWriter> writer;

  Collection(std::int64_t frames, std::int64_t fps)
      : fps(fps), plan(frames, fps), state(plan, fps), writer(*GIFFileWriter::create(dir / "out.gif", 4, 4, 0)) {}
  GIFFrameCollectionUpdate apply(GIFFrameDelivery delivery) { return state.apply(std::move(delivery), signal, fps, *writer); }
};

}  // namespace

TEST(GIFFrameCollection, FramesArrivingOutOfOrderAreWrittenInOrder) {
  Collection c(3, 12);
  // Frame 2 comes first and is held back, so one callback is counted and nothing is appended.
  EXPECT_EQ(c.apply(succeeded(2, 12)), (GIFFrameCollectionUpdate{1, 0, std::nullopt}));
  // Frame 0 is the next index due and is appended at once. Frame 2 still waits for frame 1.
  EXPECT_EQ(c.apply(succeeded(0, 12)), (GIFFrameCollectionUpdate{2, 1, std::nullopt}));
  // Frame 1 closes the gap and releases the held frame 2 too, so the appended count jumps from 1
  // to 3 in one call.
  const auto last = c.apply(succeeded(1, 12));
  EXPECT_EQ(last.framesAppended, 3);
  ASSERT_TRUE(last.terminal);
  EXPECT_EQ(last.terminal->kind, GIFFrameCollectionTerminal::Kind::completed);
  // A fourth answer changes nothing; a set signal still turns the ending into a cancellation.
  EXPECT_EQ(c.apply(succeeded(1, 12)), last);
  c.signal.set();
  // The signal wins even over a collection that has already completed.
  EXPECT_EQ(c.apply(succeeded(1, 12)).terminal->kind, GIFFrameCollectionTerminal::Kind::cancelled);
  ASSERT_TRUE(c.writer->finish());
  EXPECT_EQ(writtenOrder(c.dir / "out.gif"), (std::vector<int>{0, 1, 2}));
}

TEST(GIFFrameCollection, EachFailureEndsTheCollectionWithItsText) {
  struct Case {
    std::string name;
    // Applied in order to a fresh collection. Only the update returned for the last one is
    // checked.
    std::vector<GIFFrameDelivery> deliveries;
    std::int64_t frames;
    std::string text;
  };
  const double nan = std::nan("");
  // At 12 fps frame 6 is due at 0.5 s and the allowed drift is half a frame, 1/24 s or 0.041667.
  // An actual time of 0.55 is 0.05 away and is refused. In the duplicate case frame 0 never came,
  // so the repeat is caught while the first copy of frame 1 is still held back. The empty plan
  // expects no callbacks, so its very first answer is one too many.
  const std::vector<Case> cases{
      {"duplicate", {succeeded(1, 12), succeeded(1, 12)}, 3, "Frame 1 was delivered more than once"},
      {"drift accepted then refused", {succeeded(0, 12), {GIFFrameDelivery::Succeeded{6, 0.5, 0.55, solid(0)}}}, 12,
       "Frame 6 actual time 0.550000 drifted from 0.500000 by more than 0.041667 seconds"},
      {"unknown request", {{GIFFrameDelivery::UnknownRequest{0.123456}}}, 3,
       "Received a callback for unknown requested time 0.123456"},
      {"invalid actual", {{GIFFrameDelivery::Succeeded{0, 0, nan, solid(0)}}}, 3, "Frame 0 returned an invalid actual time"},
      {"no image", {{GIFFrameDelivery::Succeeded{0, 0, 0, std::nullopt}}}, 3, "Frame 0 succeeded without an image"},
      {"requested time", {{GIFFrameDelivery::Succeeded{1, 0.2, 0.2, solid(0)}}}, 3,
       "Frame 1 callback requested time 0.200000 did not match 0.083333"},
      {"generator error", {{GIFFrameDelivery::Failed{2, "decoder gave up"}}}, 3, "Extraction failed for frame 2: decoder gave up"},
      {"unknown result", {{GIFFrameDelivery::UnknownResult{std::nullopt}}}, 3, "An unknown frame returned an unknown extraction result"},
      {"empty plan", {succeeded(0, 12)}, 0, "Received more than the expected 0 frame callbacks"},
  };
  for (const Case& test : cases) {
    Collection c(test.frames, 12);
    GIFFrameCollectionUpdate update;
    // Each delivery is copied out of the const table first, because `apply` takes it over by move.
    for (auto delivery : test.deliveries) update = c.apply(std::move(delivery));
    ASSERT_TRUE(update.terminal) << test.name;
    ASSERT_TRUE(update.terminal->failure) << test.name;
    EXPECT_EQ(update.terminal->failure->description(), test.text) << test.name;
  }
  {
    Collection c(12, 12);
    // 0.54 is 0.04 away from 0.5, just under the 0.041667 limit.
    EXPECT_FALSE(c.apply({GIFFrameDelivery::Succeeded{6, 0.5, 0.54, solid(0)}}).terminal);  // within the drift
  }
  GIFFrameCollectionFailure missing{.kind = Kind::missingFrames};
  // Twelve indices are more than the text lists: it names the first eight and then ends in dots,
  // while the count still says 12.
  for (int i = 0; i < 12; ++i) missing.indices.push_back(i);
  EXPECT_EQ(missing.description(), "Missing 12 requested frame(s): 0, 1, 2, 3, 4, 5, 6, 7, ...");
}

TEST(GIFFrameCollection, PlanTimesAndDelays) {
  const GIFFrameRequestPlan plan(24, 12);
  ASSERT_EQ(plan.frameCount(), 24u);
  // Frame 23, the last of 24, lies at exactly 23/12 s, with no rounding to a decimal time.
  EXPECT_EQ(plan.requestedTimes[23], MediaTime(23, 12));
  EXPECT_EQ(plan.requestIndex(MediaTime(1, 12)), 1u);
  EXPECT_EQ(plan.requestIndex(MediaTime(2, 24)), 1u);  // the same time on another timescale
  EXPECT_EQ(plan.requestIndex(MediaTime::fromSeconds(1.0 / 12, 1000)), std::nullopt);  // 83/1000 s
  EXPECT_EQ(plan.requestIndex(MediaTime(-1, 12)), std::nullopt);
  EXPECT_EQ(GIFFrameRequestPlan(0, 12).frameCount(), 0u);
  EXPECT_EQ(GIFFrameRequestPlan(5, 0).frameCount(), 0u);

  auto delays = [](std::int64_t fps, int count) {
    std::vector<int> result;
    for (int i = 0; i < count; ++i) result.push_back(gifFrameDelayCentiseconds(i, fps));
    return result;
  };
  // The running totals at 12 fps are 8.33, 16.67, 25, 33.33, 41.67 and 50 centiseconds, rounded to
  // 8, 17, 25, 33, 42 and 50. The delays are the differences between them.
  EXPECT_EQ(delays(12, 6), (std::vector<int>{8, 9, 8, 8, 9, 8}));
  // The third total, 12.5, rounds up to 13, which gives the 5.
  EXPECT_EQ(delays(24, 4), (std::vector<int>{4, 4, 5, 4}));
  EXPECT_EQ(delays(10, 3), (std::vector<int>{10, 10, 10}));
  // Rounded totals of 1, 1 and 2 would give the second frame no delay, so each delay here is held
  // at 1 centisecond or more.
  EXPECT_EQ(delays(150, 3), (std::vector<int>{1, 1, 1}));
  const auto twelve = delays(12, 120);
  // 120 frames at 12 fps last 10 seconds, and the rounding leaves no error in the sum.
  EXPECT_EQ(std::accumulate(twelve.begin(), twelve.end(), 0), 1000);
  EXPECT_EQ(gifFrameDelay(-1, 12), 0);
}

TEST(GIFFrameFailureDiagnostics, FactsPropertiesAndTags) {
  using D = GIFFrameFailureDiagnostics;
  const auto diagnostics = D::make(D::Reason::generatorFailed, GIFFrameCollectionFailure{.kind = Kind::extractionFailed}, 3,
                                   MediaTime(3, 12), MediaTime::invalid(), 12, 24, 4, 3, false,
                                   {{"QuillframeMediaErrorDomain", -11800}, {"POSIX", 5}, {"POSIX", 5}});
  EXPECT_EQ(diagnostics.nativeErrorChain.size(), 2u);
  EXPECT_TRUE(diagnostics.nativeErrorChainTruncated);  // the repeated error ends the chain
  const auto properties = gifFrameFailureProperties(diagnostics);
  EXPECT_EQ(properties.at("gif_frame_native_0_domain"), TelemetryValue("avfoundation"));
  EXPECT_EQ(properties.at("gif_frame_native_0_code"), TelemetryValue(-11800));
  EXPECT_EQ(properties.at("gif_frame_actual_time_kind"), TelemetryValue("invalid"));
  // A time that is not numeric reports only its kind; its value, timescale and epoch are left out.
  EXPECT_FALSE(properties.contains("gif_frame_actual_time_value"));
  EXPECT_EQ(properties.at("gif_frame_requested_time_timescale"), TelemetryValue(12));

  // The receipt keeps these facts through its own check.
  const auto strings = gifFrameFailureStringProperties(diagnostics);
  // A property added to the diagnostics without a matching rule in the check would be dropped here
  // and break the equality.
  EXPECT_EQ(ExportAttemptDiagnostics::sanitizedFacts(strings), strings);
  EXPECT_EQ(gifFrameFailureCrashTags(properties),
            (TelemetryTags{{"gif_frame_native_0_code", "-11800"}, {"gif_frame_native_0_domain", "avfoundation"},
                           {"gif_frame_reason", "generator_failed"}}));

  struct Case {
    std::string key, value;
    bool kept;
  };
  // These probe the edges of the rules: a plus sign is allowed, a fraction or an empty text is
  // not, 33 characters pass the 32 limit by one, and the error count stops at 4.
  for (const Case& c : {Case{"gif_frame_fps", "12", true}, Case{"gif_frame_fps", "+12", true}, Case{"gif_frame_fps", "-1", false},
                        Case{"gif_frame_fps", "12.0", false}, Case{"gif_frame_fps", "", false},
                        Case{"gif_frame_fps", std::string(33, '1'), false}, Case{"gif_frame_native_error_count", "4", true},
                        Case{"gif_frame_native_error_count", "5", false}, Case{"gif_frame_schema", "2", false}})
    EXPECT_EQ(sanitizedGIFFrameFacts({{c.key, c.value}}).contains(c.key), c.kept) << c.key << "=" << c.value;
  EXPECT_TRUE(sanitizedGIFFrameFacts({{"gif_frame_requested_time_kind", "invalid"}, {"gif_frame_requested_time_value", "-3"}})
                  .count("gif_frame_requested_time_value") == 0);
  // A numeric time may be negative, unlike the counts and the timescale.
  EXPECT_EQ(sanitizedGIFFrameFacts({{"gif_frame_requested_time_kind", "numeric"}, {"gif_frame_requested_time_value", "-3"}})
                .at("gif_frame_requested_time_value"),
            "-3");
  // A count of 1 admits only entry 0, so entry 1 is dropped even though its domain is a known one.
  EXPECT_FALSE(sanitizedGIFFrameFacts({{"gif_frame_native_error_count", "1"}, {"gif_frame_native_1_domain", "posix"}})
                   .contains("gif_frame_native_1_domain"));
  // The code is text here, not an integer, so neither of the two native error tags is set.
  EXPECT_EQ(gifFrameFailureCrashTags({{"gif_frame_reason", "missing_image"}, {"gif_frame_native_0_domain", "posix"},
                                      {"gif_frame_native_0_code", "5"}}),
            (TelemetryTags{{"gif_frame_reason", "missing_image"}}));
}
