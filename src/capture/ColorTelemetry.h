#pragma once
// Colour facts as flat telemetry properties, so the colour of recording, preview and export can be
// followed in analytics: what the capture delivered and what was recorded (from a
// ScreenCaptureColorDiagnostic), what the display is, what a video track is tagged with, and, as
// one event, what colour the editor's preview source carries.
//
//   capture set-up:  auto context = displayColorTelemetryProperties(displayColorFacts(screen));
//                    context["capture_pixel_format"] = …; context["capture_color_tagging"] = …;
//   after the stop:  auto properties = screenCaptureColorTelemetryProperties(diagnostic);  merge context in,
//                    add session, attempt and mode, send "recording_color_resolved".
// Every value is text except "color_telemetry_schema_version", the integer 1. Pure functions,
// any thread, except where a comment says otherwise.
#include "capture/ScreenCaptureColorDiagnostic.h"

#include "telemetry/TelemetryValue.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QScreen;

namespace qf {

// One video format description's colour tags; an absent tag is empty.
struct ExportVideoColorTags {
  std::optional<std::string> primaries;
  std::optional<std::string> transferFunction;
  std::optional<std::string> yCbCrMatrix;
  bool operator==(const ExportVideoColorTags&) const = default;
};

enum class ExportSourceColorProfile { rec709, displayP3, rec2020SDR, hdr, unknown };
template <>
struct EnumText<ExportSourceColorProfile> {
  using E = ExportSourceColorProfile;
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{{E::rec709, "rec709"},
                                                                         {E::displayP3, "displayP3"},
                                                                         {E::rec2020SDR, "rec2020SDR"},
                                                                         {E::hdr, "hdr"},
                                                                         {E::unknown, "unknown"}}};
};

// The source colour of a whole list: unknown unless every entry has the same complete tags.
ExportSourceColorProfile exportSourceColorProfile(const std::vector<ExportVideoColorTags>& tags);
// The tags of the movie's video track when it has exactly one, else nothing; never fails.
// Reads the file: off the main thread.
std::vector<ExportVideoColorTags> loadExportVideoColorTags(const std::filesystem::path& movie);

// "none" when the recorded tags are P3-D65 with sRGB, "hdr_untouched" for HDR, else "converts".
std::string writerColorConversion(const ScreenCaptureColorDiagnostic& diagnostic);
// Fourteen properties; without a diagnostic (no frame was seen) the diagnostic's values are "none".
TelemetryProperties screenCaptureColorTelemetryProperties(const std::optional<ScreenCaptureColorDiagnostic>& diagnostic);

// What can be learnt of a screen's colour here.
struct DisplayColorFacts {
  bool canRepresentDisplayP3 = false;
  std::optional<bool> isBuiltIn;          // absent when the output cannot be told
  std::optional<std::string> colorSpaceName;
  std::string screenName;
  bool operator==(const DisplayColorFacts&) const = default;
};
// Main thread. X11 gives Qt no colour space of a screen, so its name is absent and the gamut is
// taken as sRGB; an output is built in when its connector is a laptop panel (eDP, LVDS, DSI).
std::optional<DisplayColorFacts> displayColorFacts(const QScreen* screen);
// "display_gamut", "display_kind", "display_color_space"; all "unknown" without a screen.
TelemetryProperties displayColorTelemetryProperties(const std::optional<DisplayColorFacts>& screen);
const std::set<std::string, std::less<>>& defaultDisplayProfileNames();

// "<prefix>_color_primaries", "<prefix>_transfer_function", "<prefix>_ycbcr_matrix".
TelemetryProperties colorMetadataTelemetryProperties(const std::optional<ExportVideoColorTags>& tags,
                                                     std::string_view prefix);

// Loads the movie's colour tags off the main thread, then on the main thread sends
// "preview_color_observed" through `capture` (the shared analytics when not given). The caller
// does not wait.
void reportPreviewColorObserved(const std::filesystem::path& movie, TelemetryProperties extraProperties,
                                std::optional<std::string> recordingSessionID, std::optional<std::string> projectID,
                                std::function<void(std::string_view, const TelemetryProperties&)> capture = {});

}  // namespace qf
