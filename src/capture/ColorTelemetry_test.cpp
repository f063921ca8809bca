/*
 * Checks the telemetry builders against exact maps and labels, then the whole preview path against
 * real files. The first tests feed hand-made diagnostics, display facts and tag lists to the
 * builders. The preview tests write a short tagged movie, or a text file posing as one, and let
 * reportPreviewColorObserved load it. reportAndWait ties the asynchronous report to the test by
 * running the event loop until the event arrives. The test display and a QGuiApplication must
 * exist.
 */
#include "capture/ColorTelemetry.h"

#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/system/Clock.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

// Spells out the conversion to std::string, which is explicit from a string_view and so would not
// happen inside the braced tag lists.
std::optional<std::string> tag(std::string_view text) { return std::string(text); }

// Compares the whole map, so an added, dropped or renamed key fails here. The writer's own colours
// are still reported without a frame, since they come from the writer's settings and not from the
// diagnostic.
TEST(ColorTelemetry, CapturePropertiesWithoutAFrame) {
  EXPECT_EQ(screenCaptureColorTelemetryProperties(std::nullopt),
            (TelemetryProperties{{"color_telemetry_schema_version", 1},
                                 {"capture_requested_color_space", "srgb"},
                                 {"sck_color_space", "none"},
                                 {"sck_color_primaries", "none"},
                                 {"sck_transfer_function", "none"},
                                 {"sck_ycbcr_matrix", "none"},
                                 {"capture_color_observed", "none"},
                                 {"capture_color_metadata", "none"},
                                 {"capture_color_disposition", "none"},
                                 {"recorded_color_primaries", "none"},
                                 {"recorded_transfer_function", "none"},
                                 {"writer_color_primaries", "BT.709"},
                                 {"writer_transfer_function", "sRGB"},
                                 {"writer_color_conversion", "no_frames"}}));
}

TEST(ColorTelemetry, CapturePropertiesOfAnObservedFrame) {
  PixelBuffer frame = PixelBuffer::create(32, 32, PixelFormat::nv12);
  // Sets primaries and transfer but no matrix, which is why the matrix reads "none" and the
  // metadata "partial" below.
  frame.setColorAttachments({tag(ColorTag::primariesBT709), tag(ColorTag::transferBT709), {}, {}});
  auto diagnostic = ScreenCaptureColorDiagnostic::observeFrame(frame, false);
  auto properties = screenCaptureColorTelemetryProperties(diagnostic);
  // A frame changes values only; the count of keys is the same as without one.
  EXPECT_EQ(properties.size(), 14u);
  EXPECT_EQ(properties.at("sck_color_primaries"), TelemetryValue("BT.709"));
  EXPECT_EQ(properties.at("sck_ycbcr_matrix"), TelemetryValue("none"));
  EXPECT_EQ(properties.at("capture_color_observed"), TelemetryValue("rec709"));
  EXPECT_EQ(properties.at("capture_color_metadata"), TelemetryValue("partial"));
  EXPECT_EQ(properties.at("capture_color_disposition"), TelemetryValue("assumed_requested_srgb"));
  EXPECT_EQ(properties.at("recorded_color_primaries"), TelemetryValue("BT.709"));
  EXPECT_EQ(properties.at("writer_color_conversion"), TelemetryValue("converts"));
}

// Changes one field at a time on the same diagnostic, so each expectation depends on the steps
// before it.
TEST(ColorTelemetry, WriterColorConversion) {
  ScreenCaptureColorDiagnostic diagnostic;
  diagnostic.recordedPrimaries = ColorTag::primariesBT709;
  diagnostic.recordedTransferFunction = ColorTag::transferSRGB;
  EXPECT_EQ(writerColorConversion(diagnostic), "none");
  diagnostic.recordedTransferFunction = ColorTag::transferBT709;
  EXPECT_EQ(writerColorConversion(diagnostic), "converts");
  diagnostic.disposition = ScreenCaptureColorDisposition::preservedUnsupportedHDRMetadata;
  EXPECT_EQ(writerColorConversion(diagnostic), "hdr_untouched");
  // The recorded tags are again those that gave "none" at the start, yet the HDR disposition still
  // decides the answer.
  diagnostic.recordedTransferFunction = ColorTag::transferSRGB;
  EXPECT_EQ(writerColorConversion(diagnostic), "hdr_untouched");
}

TEST(ColorTelemetry, DisplayProperties) {
  struct Case {
    std::optional<DisplayColorFacts> facts;
    std::string gamut, kind, space;
  };
  // The rows cover, in order, no screen at all, a listed profile name, a profile named after its
  // screen, an unlisted name, and an empty name. The empty one must read as "unknown", not
  // "custom", and its absent built-in flag must give an unknown kind.
  const Case cases[] = {
      {std::nullopt, "unknown", "unknown", "unknown"},
      {DisplayColorFacts{true, true, "Display P3", "eDP-1"}, "p3", "built_in", "Display P3"},
      {DisplayColorFacts{false, false, "DELL U2720Q", "DELL U2720Q"}, "srgb", "external", "display_default"},
      {DisplayColorFacts{false, false, "My Calibration", "HDMI-1"}, "srgb", "external", "custom"},
      {DisplayColorFacts{false, std::nullopt, "", "screen"}, "srgb", "unknown", "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(displayColorTelemetryProperties(c.facts),
              (TelemetryProperties{{"display_gamut", c.gamut}, {"display_kind", c.kind}, {"display_color_space", c.space}}))
        << c.space;
  // Guards the size of the list, because a name added to it would be sent as plain text instead of
  // "custom".
  EXPECT_EQ(defaultDisplayProfileNames().size(), 7u);

  // The test display: a screen Qt knows, whose colour space X does not tell.
  auto facts = displayColorFacts(QGuiApplication::primaryScreen());
  // Fatal on failure, because the next lines dereference the facts.
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->colorSpaceName);
  EXPECT_EQ(displayColorTelemetryProperties(facts).at("display_color_space"), TelemetryValue("unknown"));
  EXPECT_FALSE(displayColorFacts(nullptr));
}

TEST(ColorTelemetry, TrackTagProperties) {
  // A track that lacks some tags still yields its three keys, each carrying the given prefix.
  EXPECT_EQ(colorMetadataTelemetryProperties(ExportVideoColorTags{tag("P3-D65"), {}, {}}, "screen_source"),
            (TelemetryProperties{{"screen_source_color_primaries", "P3-D65"},
                                 {"screen_source_transfer_function", "none"},
                                 {"screen_source_ycbcr_matrix", "none"}}));
  EXPECT_EQ(colorMetadataTelemetryProperties(std::nullopt, "source").at("source_ycbcr_matrix"), TelemetryValue("none"));
}

TEST(ColorTelemetry, SourceColorProfile) {
  using P = ExportSourceColorProfile;
  const ExportVideoColorTags p3{tag("P3-D65"), tag("sRGB"), tag("BT.709")};
  struct Case {
    std::vector<ExportVideoColorTags> tags;
    P profile;
  };
  // Pairs of rows mark the borders between profiles. A repeated triple keeps its profile, while a
  // second, different one makes the list unknown; a missing matrix does the same. PQ or HLG gives
  // hdr only with a matching pair, so the last row, HLG with BT.2020 primaries but a BT.709
  // matrix, is unknown.
  const Case cases[] = {
      {{}, P::unknown},
      {{p3}, P::displayP3},
      {{p3, p3}, P::displayP3},
      {{p3, {tag("BT.709"), tag("BT.709"), tag("BT.709")}}, P::unknown},
      {{{tag("P3-D65"), tag("sRGB"), {}}}, P::unknown},
      {{{tag("BT.709"), tag("sRGB"), tag("BT.709")}}, P::rec709},
      {{{tag("BT.2020"), tag("BT.2020"), tag("BT.2020")}}, P::rec2020SDR},
      {{{tag("BT.2020"), tag("PQ"), tag("BT.2020")}}, P::hdr},
      {{{tag("P3-D65"), tag("HLG"), tag("BT.709")}}, P::hdr},
      {{{tag("BT.2020"), tag("HLG"), tag("BT.709")}}, P::unknown},
  };
  // The index is printed on failure because the rows carry no name of their own.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(exportSourceColorProfile(cases[i].tags), cases[i].profile) << "case " << i;
}

// A real movie: three frames, tagged as the capture's writer tags them.
void writeMovie(const std::filesystem::path& path, const ColorAttachments& color) {
  // The ASSERT macros return only from this helper, so a failed write is recorded and the calling
  // test still runs on.
  auto writer = MovieWriter::create(path);
  ASSERT_TRUE(writer);
  auto video = MovieWriterInput::makeVideo({.width = 64, .height = 48, .frameRate = 30, .colorProperties = color});
  ASSERT_TRUE((*writer)->add(video));
  // The adaptor is made before writing starts, and its size repeats that of the input, 64 by 48.
  PixelBufferAdaptor adaptor(video, {.width = 64, .height = 48, .format = PixelFormat::nv12});
  ASSERT_TRUE((*writer)->startWriting());
  ASSERT_TRUE((*writer)->startSession(MediaTime::zero()));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(video->waitUntilReadyForMoreMediaData(10s));
    // Times are in thirtieths of a second, so the frames sit at 0, 1/30 and 2/30, in step with the
    // input's frame rate of 30. The pictures are left unfilled, as only the track's tags are read
    // back.
    ASSERT_TRUE(adaptor.append(adaptor.pixelBufferPool().createPixelBuffer(), MediaTime(i, 30)));
  }
  // finishWriting reports its end through a callback, so the promise holds the helper until the
  // file is complete; reading it earlier could miss the track.
  std::promise<void> done;
  ASSERT_TRUE((*writer)->finishWriting([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
}

struct Sent {
  std::string name;
  TelemetryProperties properties;
};

// Returns the event that was sent, or nothing if none arrives within 20 seconds.
std::optional<Sent> reportAndWait(const std::filesystem::path& movie, TelemetryProperties extra,
                                  std::optional<std::string> session, std::optional<std::string> project) {
  std::optional<Sent> sent;
  reportPreviewColorObserved(movie, std::move(extra), std::move(session), std::move(project),
                             [&](std::string_view name, const TelemetryProperties& properties) {
                               // Pins the promise that the event is sent on the application's
                               // thread, although the tags are loaded on another.
                               EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                               sent = Sent{std::string(name), properties};
                             });
  const double deadline = hostTimeSeconds() + 20;
  // The report is queued to this very thread, so blocking here would keep it from ever arriving.
  // The loop handles events itself and sleeps briefly between rounds.
  while (!sent && hostTimeSeconds() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return sent;
}

TEST(ColorTelemetry, PreviewColorObservedReadsTheMoviesTags) {
  test::TempDir dir;
  const auto movie = dir / "screen.mov";
  writeMovie(movie, captureWriterColorProperties());
  // Checks the loader alone first, so a wrong tag in the file can be told from a fault in the
  // event.
  EXPECT_EQ(loadExportVideoColorTags(movie),
            (std::vector<ExportVideoColorTags>{{tag("BT.709"), tag("sRGB"), tag("BT.709")}}));

  // The extra "project_id" must lose to the argument: with no project given, the event says
  // "unknown" and not "overridden". The other extra property passes through unchanged.
  auto sent = reportAndWait(movie, {{"preview_path_kind", "gpu"}, {"project_id", "overridden"}}, "S1", std::nullopt);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->name, "preview_color_observed");
  EXPECT_EQ(sent->properties, (TelemetryProperties{{"source_color_primaries", "BT.709"},
                                                   {"source_transfer_function", "sRGB"},
                                                   {"source_ycbcr_matrix", "BT.709"},
                                                   {"preview_path_kind", "gpu"},
                                                   {"color_telemetry_schema_version", 1},
                                                   {"recording_session_id", "S1"},
                                                   {"project_id", "unknown"},
                                                   {"source_color_profile", "rec709"}}));
}

TEST(ColorTelemetry, PreviewColorObservedWithoutAVideoTrack) {
  test::TempDir dir;
  const auto notAMovie = dir / "screen.mov";
  {
    // The file exists but holds plain text, so opening succeeds and reading its tracks has to
    // fail.
    std::FILE* file = std::fopen(notAMovie.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("not a movie", file);
    std::fclose(file);
  }
  EXPECT_TRUE(loadExportVideoColorTags(dir / "missing.mov").empty());
  // The event is still sent when no tags can be read, with "none" for each tag. Here the project
  // is given and the session is not, the reverse of the test above.
  auto sent = reportAndWait(notAMovie, {}, std::nullopt, "P1");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->properties.at("source_color_primaries"), TelemetryValue("none"));
  EXPECT_EQ(sent->properties.at("source_transfer_function"), TelemetryValue("none"));
  EXPECT_EQ(sent->properties.at("source_ycbcr_matrix"), TelemetryValue("none"));
  EXPECT_EQ(sent->properties.at("source_color_profile"), TelemetryValue("unknown"));
  EXPECT_EQ(sent->properties.at("recording_session_id"), TelemetryValue("unknown"));
  EXPECT_EQ(sent->properties.at("project_id"), TelemetryValue("P1"));
}

}  // namespace
}  // namespace qf
