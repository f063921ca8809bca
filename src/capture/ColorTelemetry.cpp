/*
 * Turns colour metadata into flat property maps and a few coarse labels. Missing values become
 * words such as "none" or "unknown" instead of missing keys, so each map builder returns the same
 * set of keys whatever its input. loadExportVideoColorTags reads a movie file and
 * displayColorFacts reads a live QScreen; the builders work only on what they are handed.
 * reportPreviewColorObserved chains the pieces: it loads the tags on a detached thread, then
 * builds and sends the event on the application object's thread.
 */
#include "capture/ColorTelemetry.h"

#include "platform/media/MovieAsset.h"
#include "platform/system/DetachedThread.h"
#include "telemetry/ProductAnalytics.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScreen>

#include <thread>

namespace qf {

namespace {

constexpr std::string_view kSchemaKey = "color_telemetry_schema_version";

// The member pointer picks which tag to read, so one helper serves each writer property.
std::string textOrNone(const ColorAttachments& attachments, std::optional<std::string> ColorAttachments::*field) {
  const auto& value = attachments.*field;
  return value ? *value : "none";
}

}  // namespace

ExportSourceColorProfile exportSourceColorProfile(const std::vector<ExportVideoColorTags>& tags) {
  using P = ExportSourceColorProfile;
  if (tags.empty()) return P::unknown;
  // Entries are compared as whole triples, so a list that mixes two known profiles is unknown, not
  // the profile of its first entry.
  for (const auto& other : tags)
    if (other != tags.front()) return P::unknown;
  const auto& [primaries, transfer, matrix] = tags.front();
  // An incomplete triple stops here, which also makes the dereferences below valid.
  if (!primaries || !transfer || !matrix) return P::unknown;
  const bool hdrTransfer = *transfer == ColorTag::transferHLG || *transfer == ColorTag::transferPQ;
  // The HDR transfer alone is not enough; primaries and matrix must also form one of these pairs.
  // PQ with BT.2020 primaries and a BT.2020 matrix is hdr, while HLG with BT.2020 primaries and a
  // BT.709 matrix falls through to unknown.
  const bool hdrPair = (*primaries == ColorTag::primariesBT2020 && *matrix == ColorTag::matrixBT2020) ||
                       (*primaries == ColorTag::primariesP3D65 && *matrix == ColorTag::matrixBT709) ||
                       (*primaries == ColorTag::primariesBT709 && *matrix == ColorTag::matrixBT709);
  if (hdrTransfer && hdrPair) return P::hdr;
  const bool sRGBOr709 = *transfer == ColorTag::transferSRGB || *transfer == ColorTag::transferBT709;
  if (*primaries == ColorTag::primariesP3D65 && sRGBOr709 && *matrix == ColorTag::matrixBT709) return P::displayP3;
  if (*primaries == ColorTag::primariesBT709 && sRGBOr709 && *matrix == ColorTag::matrixBT709) return P::rec709;
  // BT.2020 primaries count as SDR with either of these two transfers; an sRGB transfer ends up
  // unknown.
  if (*primaries == ColorTag::primariesBT2020 &&
      (*transfer == CaptureColorName::transferBT2020 || *transfer == ColorTag::transferBT709) &&
      *matrix == ColorTag::matrixBT2020)
    return P::rec2020SDR;
  return P::unknown;
}

std::vector<ExportVideoColorTags> loadExportVideoColorTags(const std::filesystem::path& movie) {
  auto tracks = MovieAsset(movie).loadTracks();
  if (!tracks) return {};
  // Holds pointers into `tracks`, so they are valid only while that local lives; the tags are
  // copied out on return.
  std::vector<const MovieAsset::Track*> video;
  for (const auto& track : *tracks)
    if (track.mediaType == MediaType::video) video.push_back(&track);
  if (video.size() != 1) return {};
  const ColorAttachments& color = video.front()->colorTags;
  // A single track without tags still gives one entry, with its three fields empty, whereas an
  // unreadable movie gives an empty list. Both are later reported as "none" tags and an unknown
  // profile.
  return {{color.colorPrimaries, color.transferFunction, color.yCbCrMatrix}};
}

std::string writerColorConversion(const ScreenCaptureColorDiagnostic& diagnostic) {
  // Tested first, so preserved HDR metadata is reported as untouched even when the recorded tags
  // match the writer's.
  if (diagnostic.disposition == ScreenCaptureColorDisposition::preservedUnsupportedHDRMetadata) return "hdr_untouched";
  if (diagnostic.recordedAsWritten()) return "none";
  return "converts";
}

TelemetryProperties screenCaptureColorTelemetryProperties(const std::optional<ScreenCaptureColorDiagnostic>& diagnostic) {
  // Covers the no-frame case for each diagnostic value in one place; the std::string copy lets the
  // readers return different text types.
  auto value = [&](auto read) -> std::string { return diagnostic ? std::string(read(*diagnostic)) : "none"; };
  const ColorAttachments writer = captureWriterColorProperties();
  using D = ScreenCaptureColorDiagnostic;
  return {
      {std::string(kSchemaKey), 1},
      {"capture_requested_color_space", "srgb"},
      {"sck_color_space", value([](const D& d) { return d.sourceColorSpace; })},
      {"sck_color_primaries", value([](const D& d) { return d.sourcePrimaries; })},
      {"sck_transfer_function", value([](const D& d) { return d.sourceTransferFunction; })},
      {"sck_ycbcr_matrix", value([](const D& d) { return d.sourceYCbCrMatrix; })},
      {"capture_color_observed", value([](const D& d) { return toString(d.observedColorSpace); })},
      {"capture_color_metadata", value([](const D& d) { return toString(d.metadataState); })},
      {"capture_color_disposition", value([](const D& d) { return toString(d.disposition); })},
      {"recorded_color_primaries", value([](const D& d) { return d.recordedPrimaries; })},
      {"recorded_transfer_function", value([](const D& d) { return d.recordedTransferFunction; })},
      {"writer_color_primaries", textOrNone(writer, &ColorAttachments::colorPrimaries)},
      {"writer_transfer_function", textOrNone(writer, &ColorAttachments::transferFunction)},
      {"writer_color_conversion", diagnostic ? writerColorConversion(*diagnostic) : "no_frames"},
  };
}

const std::set<std::string, std::less<>>& defaultDisplayProfileNames() {
  static const std::set<std::string, std::less<>> names{
      "Color LCD",        "Display P3",          "sRGB IEC61966-2.1",    "Generic RGB Profile",
      "Adobe RGB (1998)", "Rec. ITU-R BT.709-5", "Rec. ITU-R BT.2020-1"};
  return names;
}

std::optional<DisplayColorFacts> displayColorFacts(const QScreen* screen) {
  if (!screen) return std::nullopt;
  DisplayColorFacts facts;
  facts.screenName = screen->name().toStdString();
  const QString connector = screen->name();
  // With an empty name isBuiltIn stays absent, which is later reported as "unknown" rather than
  // "external".
  if (!connector.isEmpty())
    facts.isBuiltIn = connector.startsWith("eDP") || connector.startsWith("LVDS") || connector.startsWith("DSI");
  return facts;
}

TelemetryProperties displayColorTelemetryProperties(const std::optional<DisplayColorFacts>& screen) {
  if (!screen) return {{"display_gamut", "unknown"}, {"display_kind", "unknown"}, {"display_color_space", "unknown"}};
  std::string kind = !screen->isBuiltIn ? "unknown" : *screen->isBuiltIn ? "built_in" : "external";
  std::string space = "unknown";
  if (screen->colorSpaceName && !screen->colorSpaceName->empty()) {
    const std::string& name = *screen->colorSpaceName;
    // The order matters: a listed name is sent as it is, even if it equals the screen's name.
    // Other names are never sent; "My Calibration" on HDMI-1 becomes "custom".
    if (defaultDisplayProfileNames().contains(name)) space = name;
    else if (name == screen->screenName) space = "display_default";
    else space = "custom";
  }
  return {{"display_gamut", screen->canRepresentDisplayP3 ? "p3" : "srgb"},
          {"display_kind", std::move(kind)},
          {"display_color_space", std::move(space)}};
}

TelemetryProperties colorMetadataTelemetryProperties(const std::optional<ExportVideoColorTags>& tags,
                                                     std::string_view prefix) {
  auto text = [](const std::optional<std::string>& value) { return value ? *value : std::string("none"); };
  const std::string p(prefix);
  return {{p + "_color_primaries", tags ? text(tags->primaries) : "none"},
          {p + "_transfer_function", tags ? text(tags->transferFunction) : "none"},
          {p + "_ycbcr_matrix", tags ? text(tags->yCbCrMatrix) : "none"}};
}

void reportPreviewColorObserved(const std::filesystem::path& movie, TelemetryProperties extraProperties,
                                std::optional<std::string> recordingSessionID, std::optional<std::string> projectID,
                                std::function<void(std::string_view, const TelemetryProperties&)> capture) {
  if (!capture)
    capture = [](std::string_view name, const TelemetryProperties& properties) {
      ProductAnalytics::shared().capture(name, properties);
    };
  // The lambda copies its arguments because the caller returns at once and its references may be
  // gone before the thread runs.
  startDetachedThread("color telemetry", [=]() mutable {
    auto tags = loadExportVideoColorTags(movie);
    // Queued on the application object, so the inner lambda runs from that thread's event loop;
    // without a running loop nothing is sent.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [=]() mutable {
          std::optional<ExportVideoColorTags> first;
          if (!tags.empty()) first = tags.front();
          TelemetryProperties properties = colorMetadataTelemetryProperties(first, "source");
          // The order of writes sets who wins: extra properties may replace the source colour
          // tags, but the schema version, both ids and the profile are written afterwards and
          // override extras of the same name.
          for (auto& [key, value] : extraProperties) properties[key] = value;
          properties[std::string(kSchemaKey)] = 1;
          properties["recording_session_id"] = recordingSessionID.value_or("unknown");
          properties["project_id"] = projectID.value_or("unknown");
          properties["source_color_profile"] = toString(exportSourceColorProfile(tags));
          capture("preview_color_observed", properties);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace qf
