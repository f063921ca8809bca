/*
 * Checks colour tag classification and retagging with a table of frames given chosen tags, a few
 * direct tests of names, settings and enum texts, and a live capture. A table case holds the tags
 * going in and those expected on the frame afterwards, so one run checks both the report and the
 * edit. The live test makes the same call from the stream's callback and hands the results to the
 * test thread under a mutex.
 */
#include "capture/ScreenCaptureColorDiagnostic.h"

#include "capture/CaptureGuardTestStreams.h"
#include "platform/system/SerialQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace qf {
namespace {

using Observed = ScreenCaptureObservedColorSpace;
using State = ScreenCaptureColorMetadataState;
using Disposition = ScreenCaptureColorDisposition;

std::optional<std::string> tag(std::string_view text) { return std::string(text); }
const std::optional<std::string> none;

struct Case {
  const char* name;
  PixelFormat format;
  // The brace lists for the tags before and after are in the order primaries, transfer, matrix,
  // colour space name.
  ColorAttachments given;
  // Affects NV12 frames alone; other formats take the same path for either value.
  bool tagAsRequested;
  Observed observed;
  State state;
  Disposition disposition;
  ColorAttachments after;
};

class ColorDiagnosticCases : public ::testing::TestWithParam<Case> {};

TEST_P(ColorDiagnosticCases, ClassifiesAndRetagsARealFrame) {
  const Case& c = GetParam();
  PixelBuffer frame = PixelBuffer::create(64, 36, c.format);
  ASSERT_TRUE(frame);
  frame.setColorAttachments(c.given);
  auto diagnostic = ScreenCaptureColorDiagnostic::observeFrame(frame, c.tagAsRequested);
  EXPECT_EQ(diagnostic.observedColorSpace, c.observed) << toString(diagnostic.observedColorSpace);
  EXPECT_EQ(diagnostic.metadataState, c.state) << toString(diagnostic.metadataState);
  EXPECT_EQ(diagnostic.disposition, c.disposition) << toString(diagnostic.disposition);
  // Compares the whole set of tags, which also covers the matrix and colour space name, for which
  // the diagnostic has no recorded text.
  EXPECT_EQ(frame.colorAttachments(), c.after);
  // Source texts are what came in, recorded texts what goes out.
  EXPECT_EQ(diagnostic.sourcePrimaries, c.given.colorPrimaries.value_or("none"));
  EXPECT_EQ(diagnostic.sourceTransferFunction, c.given.transferFunction.value_or("none"));
  EXPECT_EQ(diagnostic.sourceYCbCrMatrix, c.given.yCbCrMatrix.value_or("none"));
  EXPECT_EQ(diagnostic.recordedPrimaries, c.after.colorPrimaries.value_or("none"));
  EXPECT_EQ(diagnostic.recordedTransferFunction, c.after.transferFunction.value_or("none"));
  EXPECT_EQ(diagnostic.requestedOutput, "srgb_sdr");
  EXPECT_FALSE(diagnostic.hdrCaptureSupported);
}

const auto P3 = tag(ColorTag::primariesP3D65);
const auto B709 = tag(ColorTag::primariesBT709);
const auto sRGB = tag(ColorTag::transferSRGB);
const auto T709 = tag(ColorTag::transferBT709);
const auto PQ = tag(ColorTag::transferPQ);
const auto M709 = tag(ColorTag::matrixBT709);
const auto spaceP3 = tag(ColorTag::colorSpaceDisplayP3);
const auto spaceSRGB = tag(ColorTag::colorSpaceSRGB);

// nv12_rec709_retagged and nv12_rec709_left start from the same tags and get the same diagnosis:
// with the flag the BT.709 transfer becomes sRGB and the matrix is added, without it nothing
// changes. nv12_only_srgb_transfer is filled without the flag because its one tag agrees with the
// request. The two PQ cases show HDR left alone for either flag. The last argument names each test
// after its case, so case names must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ScreenCaptureColorDiagnostic, ColorDiagnosticCases,
    ::testing::Values(
        Case{"bgra_untagged", PixelFormat::bgra, {}, true, Observed::unknown, State::missing,
             Disposition::filledMissingRequestedMetadata, {B709, sRGB, none, spaceSRGB}},
        Case{"bgra_srgb_space", PixelFormat::bgra, {none, none, none, spaceSRGB}, true, Observed::sRGB, State::complete,
             Disposition::matchesRequestedSRGB, {B709, sRGB, none, spaceSRGB}},
        // A picture that says it is P3 stays P3.
        Case{"bgra_p3_space", PixelFormat::bgra, {none, none, none, spaceP3}, true, Observed::p3SDR, State::complete,
             Disposition::preservedUnexpectedSDRMetadata, {P3, sRGB, none, spaceP3}},
        Case{"bgra_conflicting", PixelFormat::bgra, {P3, sRGB, none, spaceSRGB}, true, Observed::unknown,
             State::conflicting, Disposition::preservedUnknownMetadata, {P3, sRGB, none, spaceSRGB}},
        Case{"bgra_only_primaries", PixelFormat::bgra, {P3, none, none, none}, true, Observed::partial, State::partial,
             Disposition::preservedUnknownMetadata, {P3, none, none, none}},
        Case{"bgra_unclassified_name", PixelFormat::bgra, {none, none, none, tag("Custom Profile")}, true,
             Observed::unknown, State::complete, Disposition::preservedUnknownMetadata,
             {none, none, none, tag("Custom Profile")}},
        Case{"bgra_rec709_tags", PixelFormat::bgra, {B709, T709, none, none}, true, Observed::rec709, State::complete,
             Disposition::preservedUnexpectedSDRMetadata, {B709, T709, none, none}},
        Case{"nv12_matches", PixelFormat::nv12, {B709, sRGB, M709, none}, true, Observed::sRGB, State::complete,
             Disposition::matchesRequestedSRGB, {B709, sRGB, M709, none}},
        Case{"nv12_rec709_retagged", PixelFormat::nv12, {B709, T709, none, none}, true, Observed::rec709,
             State::partial, Disposition::assumedRequestedSRGB, {B709, sRGB, M709, none}},
        Case{"nv12_rec709_left", PixelFormat::nv12, {B709, T709, none, none}, false, Observed::rec709, State::partial,
             Disposition::assumedRequestedSRGB, {B709, T709, none, none}},
        Case{"nv12_pq_untouched", PixelFormat::nv12FullRange, {P3, PQ, none, none}, true, Observed::hdrPQ,
             State::partial, Disposition::preservedUnsupportedHDRMetadata, {P3, PQ, none, none}},
        Case{"nv12_pq_untouched_either_way", PixelFormat::nv12, {P3, PQ, none, none}, false, Observed::hdrPQ,
             State::partial, Disposition::preservedUnsupportedHDRMetadata, {P3, PQ, none, none}},
        Case{"nv12_only_srgb_transfer", PixelFormat::nv12, {none, sRGB, none, none}, false, Observed::partial,
             State::partial, Disposition::filledMissingRequestedMetadata, {B709, sRGB, M709, none}},
        Case{"nv12_srgb_space_wrong_components", PixelFormat::nv12, {P3, sRGB, M709, spaceSRGB}, true, Observed::unknown,
             State::conflicting, Disposition::correctedComponentsFromColorSpace, {B709, sRGB, M709, spaceSRGB}},
        Case{"nv12_hlg_space", PixelFormat::nv12, {none, none, none, tag(CaptureColorName::itur2100HLG)}, true,
             Observed::hdrHLG, State::complete, Disposition::preservedUnsupportedHDRMetadata,
             {none, none, none, tag(CaptureColorName::itur2100HLG)}},
        Case{"bgra_unnamed_space", PixelFormat::bgra, {none, none, none, tag("")}, true, Observed::unknown,
             State::missing, Disposition::filledMissingRequestedMetadata, {none, none, none, tag("")}}),
    [](const auto& info) { return std::string(info.param.name); });

// One frame is looked at repeatedly, and the order matters: the first look reports that it found
// no colour space and then tags the frame, which is what the second look finds.
TEST(ScreenCaptureColorDiagnostic, SourceColorSpaceNames) {
  PixelBuffer frame = PixelBuffer::create(16, 16, PixelFormat::bgra);
  EXPECT_EQ(ScreenCaptureColorDiagnostic::observeFrame(frame, true).sourceColorSpace, "none");
  // The frame now carries sRGB, which a second look reports as found.
  EXPECT_EQ(ScreenCaptureColorDiagnostic::observeFrame(frame, true).sourceColorSpace, "sRGB");
  // A colour space that is present but nameless is reported differently from having none.
  frame.setColorAttachments({.colorSpaceName = ""});
  EXPECT_EQ(ScreenCaptureColorDiagnostic::observeFrame(frame, true).sourceColorSpace, "unnamed");
}

TEST(ScreenCaptureColorDiagnostic, RequestAndWriterProperties) {
  // BGRA asks for no matrix, since a matrix belongs to YCbCr pictures.
  EXPECT_EQ(captureColorSettings(PixelFormat::bgra), (CaptureColorSettings{true, "sRGB", std::nullopt}));
  EXPECT_EQ(captureColorSettings(PixelFormat::nv12).yCbCrMatrix, "BT.709");
  EXPECT_FALSE(isCaptureFourTwoZero(PixelFormat::i420));
  // The writer's properties carry no colour space name, hence the last none.
  EXPECT_EQ(captureWriterColorProperties(), (ColorAttachments{B709, sRGB, M709, none}));
  EXPECT_EQ(fromString<Disposition>("preserved_unsupported_hdr_metadata"), Disposition::preservedUnsupportedHDRMetadata);
  // Text lookup is case-sensitive: the text for this value is p3_sdr.
  EXPECT_FALSE(fromString<Observed>("P3_SDR"));
  EXPECT_TRUE(isHighDynamicRange(Observed::hdrHLG));
  EXPECT_FALSE(isHighDynamicRange(Observed::rec2020SDR));
}

// The frames the test display's capture delivers come untagged (a still screen sends one complete
// frame, then idle ones); each is tagged as requested before it would be written.
TEST(ScreenCaptureColorDiagnostic, CapturedFramesAreTaggedAsRequested) {
  // Callbacks store results while the test thread waits for them, so both vectors are used under
  // the mutex until the stream has stopped.
  struct Observer : ScreenStreamOutput {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.color.video");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ScreenCaptureColorDiagnostic> diagnostics;
    std::vector<PixelBuffer> frames;
    void streamDidOutputSample(std::uint64_t, const StreamSample& sample, StreamOutputType) override {
      // A sample can come without a picture; skipping it means each diagnostic stands for a real
      // frame.
      if (!sample.pixelBuffer) return;
      PixelBuffer frame = sample.pixelBuffer;
      // Done before the lock is taken, as it touches this frame alone; the mutex guards the
      // vectors.
      auto diagnostic = ScreenCaptureColorDiagnostic::observeFrame(frame, true);
      std::lock_guard lock(mutex);
      diagnostics.push_back(diagnostic);
      // Keeps at most two frames however many arrive, while each still leaves a diagnostic.
      if (frames.size() < 2) frames.push_back(frame);
      changed.notify_all();
    }
  };
  auto observer = std::make_shared<Observer>();
  auto stream = test::makeCornerStream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->addStreamOutput(observer, StreamOutputType::screen, observer->queue));
  ASSERT_TRUE(stream->startCapture());
  {
    std::unique_lock lock(observer->mutex);
    // The predicate is tested before waiting, so a frame that has already arrived is not missed,
    // and after ten seconds without one the test fails instead of hanging. The lock ends with this
    // block; held longer, it would block a callback trying to store its result.
    ASSERT_TRUE(observer->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !observer->diagnostics.empty(); }));
  }
  stream->stopCapture();
  // Comes after the stop and before the loops below, because they read the vectors without the
  // mutex.
  observer->queue->drain();
  for (const auto& diagnostic : observer->diagnostics) {
    EXPECT_EQ(diagnostic.metadataState, State::missing);
    EXPECT_EQ(diagnostic.disposition, Disposition::filledMissingRequestedMetadata);
    EXPECT_EQ(diagnostic.recordedPrimaries, ColorTag::primariesBT709);
    EXPECT_EQ(diagnostic.recordedTransferFunction, ColorTag::transferSRGB);
  }
  // A name and no matrix is the result for an untagged frame outside the NV12 forms. An untagged
  // NV12 frame would instead gain the BT.709 matrix and no name.
  for (const auto& frame : observer->frames) EXPECT_EQ(frame.colorAttachments(), (ColorAttachments{B709, sRGB, none, spaceSRGB}));
}

}  // namespace
}  // namespace qf
