/*
 * Converts export settings to JSON and back. Enum values travel as text through name tables that
 * both directions share, and small typed readers turn a missing or mistyped key into an empty
 * optional. fromJson gathers all of these before it judges them, so a document is accepted as a
 * whole or refused as a whole; the colour mode alone may be absent.
 */
#include "export/ExportSettings.h"

#include <array>
#include <string_view>
#include <utility>

namespace qf {

namespace {

template <class E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// The texts in these tables are the stored format: changing one makes presets saved with the old
// text fail to decode.
constexpr Names<ExportSettings::Mode, 2> kModes{{{ExportSettings::Mode::video, "video"}, {ExportSettings::Mode::gif, "gif"}}};
// Serves both resolutionPreset and gifSize, so a new row becomes valid for both keys.
constexpr Names<ExportSettings::ResolutionPreset, 4> kResolutions{{{ExportSettings::ResolutionPreset::original, "original"},
                                                                   {ExportSettings::ResolutionPreset::p720, "p720"},
                                                                   {ExportSettings::ResolutionPreset::p1080, "p1080"},
                                                                   {ExportSettings::ResolutionPreset::p4k, "p4k"}}};
constexpr Names<ExportSettings::Codec, 3> kCodecs{{{ExportSettings::Codec::h264, "h264"},
                                                   {ExportSettings::Codec::hevc, "hevc"},
                                                   {ExportSettings::Codec::proresPlaceholder, "proresPlaceholder"}}};
constexpr Names<ExportSettings::ColorMode, 3> kColorModes{{{ExportSettings::ColorMode::automatic, "automatic"},
                                                           {ExportSettings::ColorMode::standard, "standard"},
                                                           {ExportSettings::ColorMode::displayP3, "displayP3"}}};

template <class E, std::size_t N>
std::string_view nameOf(const Names<E, N>& names, E value) {
  // A value without a row gives an empty name, which caseOf refuses on reading, so a new enum case
  // needs its row here.
  for (const auto& [c, name] : names)
    if (c == value) return name;
  return {};
}

template <class E, std::size_t N>
std::optional<E> caseOf(const Names<E, N>& names, const Json& json, const char* key) {
  auto it = json.find(key);
  // A missing key, a value that isn't text and an unknown name all give the same empty result, so
  // the caller can't tell them apart.
  if (it == json.end() || !it->is_string()) return std::nullopt;
  for (const auto& [c, name] : names)
    if (name == it->get<std::string>()) return c;
  return std::nullopt;
}

std::optional<int> integer(const Json& json, const char* key) {
  auto it = json.find(key);
  // Only JSON integers count: 30 is read, while 30.0 and "30" are refused.
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

std::optional<bool> boolean(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

nlohmann::ordered_json ExportSettings::toJson() const {
  nlohmann::ordered_json json;
  json["mode"] = nameOf(kModes, mode);
  json["formatString"] = formatString;
  json["resolutionPreset"] = nameOf(kResolutions, resolutionPreset);
  json["frameRatePreset"] = frameRatePreset;
  json["qualityLevel"] = qualityLevel;
  json["includeAudio"] = includeAudio;
  json["audioBitrate"] = audioBitrate;
  json["codec"] = nameOf(kCodecs, codec);
  json["colorMode"] = nameOf(kColorModes, colorMode);
  // fromJson reads colorMode only beside this exact number, so the two places must change
  // together.
  json["colorModeVersion"] = 1;
  json["gifSize"] = nameOf(kResolutions, gifSize);
  json["gifFPS"] = gifFPS;
  json["gifLoop"] = gifLoop;
  json["gifDithering"] = gifDithering;
  json["gifColors"] = gifColors;
  return json;
}

std::optional<ExportSettings> ExportSettings::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  ExportSettings s;
  auto mode = caseOf(kModes, json, "mode");
  auto resolution = caseOf(kResolutions, json, "resolutionPreset");
  auto codec = caseOf(kCodecs, json, "codec");
  auto gifSize = caseOf(kResolutions, json, "gifSize");
  auto frameRate = integer(json, "frameRatePreset");
  auto quality = integer(json, "qualityLevel");
  auto audioBitrate = integer(json, "audioBitrate");
  auto gifFPS = integer(json, "gifFPS");
  auto gifColors = integer(json, "gifColors");
  auto includeAudio = boolean(json, "includeAudio");
  auto gifLoop = boolean(json, "gifLoop");
  auto gifDithering = boolean(json, "gifDithering");
  auto format = json.find("formatString");
  // One missing or mistyped key refuses the whole document, so a new required key would make
  // presets saved earlier load as defaults. Unknown extra keys are ignored.
  if (!mode || !resolution || !codec || !gifSize || !frameRate || !quality || !audioBitrate || !gifFPS || !gifColors ||
      !includeAudio || !gifLoop || !gifDithering || format == json.end() || !format->is_string())
    return std::nullopt;
  // The right type isn't enough: a frame rate of 25 or a quality of 6 refuses the document;
  // nothing is moved to the nearest allowed value.
  if (*frameRate != 24 && *frameRate != 30 && *frameRate != 60) return std::nullopt;
  if (*quality < 1 || *quality > 5) return std::nullopt;
  if (*audioBitrate != 128 && *audioBitrate != 192 && *audioBitrate != 256) return std::nullopt;
  s.mode = *mode;
  s.formatString = format->get<std::string>();
  s.resolutionPreset = *resolution;
  s.frameRatePreset = *frameRate;
  s.qualityLevel = *quality;
  s.includeAudio = *includeAudio;
  s.audioBitrate = *audioBitrate;
  s.codec = *codec;
  s.gifSize = *gifSize;
  s.gifFPS = *gifFPS;
  s.gifLoop = *gifLoop;
  s.gifDithering = *gifDithering;
  s.gifColors = *gifColors;
  // The colour mode counts only when written by a version that stores it with its version.
  if (integer(json, "colorModeVersion") == 1) {
    if (json.contains("colorMode")) {
      auto colorMode = caseOf(kColorModes, json, "colorMode");
      if (!colorMode) return std::nullopt;
      s.colorMode = *colorMode;
    }
  }
  return s;
}

}  // namespace qf
