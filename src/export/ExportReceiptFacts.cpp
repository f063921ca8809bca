// The facts a receipt may hold: allowed keys, value cleaning and the value rule of each key, and
// the facts of an export's settings.
#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportTelemetryProperties.h"
#include "export/GIFFrameFailureDiagnostics.h"

#include "model/CursorStyle.h"
#include "model/KeyboardOverlaySettings.h"
#include "model/VideoExportSettings.h"
#include "platform/system/Uuid.h"

#include <QChar>
#include <QList>
#include <QString>

#include <charconv>
#include <cmath>

namespace qf {

namespace {

using KeySet = std::set<std::string, std::less<>>;

// Keys held to a non-negative integer. allowedFactKeys() starts from this set, so a key added here
// is both allowed and validated.
const KeySet& sampleCountKeys() {
  static const KeySet keys{"expected_cfr_slot_count", "reader_video_sample_count", "appended_video_sample_count",
                           "unaccepted_video_sample_count"};
  return keys;
}
// Flags whose names don't end in "_enabled", the suffix isValidFactValue recognises by itself. A
// new flag without that suffix belongs here, which also puts it on the allow list.
const KeySet& plainFlagKeys() {
  static const KeySet keys{"software_encoding", "click_ripple",     "cursor_press",     "cursor_smoothing_disabled",
                           "audio_ducking",     "timing_edits",     "gif_intermediate", "capture_size_fallback",
                           "camera_track_present", "layout_authored"};
  return keys;
}
// Ranges that stand in for exact numbers in layout_sections and layout_overrides. "2-4" and "21+"
// survive cleaning because isKeptScalar keeps '-' and '+'.
const KeySet& countBuckets() {
  static const KeySet buckets{"0", "1", "2-4", "5-20", "21+"};
  return buckets;
}

// Unicode letters, marks and digits of any script, and ". _ , + -".
bool isKeptScalar(char32_t c) {
  // Number lists need the comma, point and signs, and the fixed words need '_', '.' and '-'.
  // Blanks, slashes and colons go, so "/a b:c" becomes "abc".
  if (c == U'.' || c == U'_' || c == U',' || c == U'+' || c == U'-') return true;
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    // These two categories reach beyond decimal digits: Roman numeral signs and fractions such as
    // ½ are kept.
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
      return true;
    default:
      return false;
  }
}

// Works on whole code points, so the cut at the maximum length can't split a character. Only kept
// characters count towards the limit, not bytes or dropped ones. Malformed UTF-8 leaves at most
// replacement characters, which are symbols and are dropped too.
std::string cleanValue(std::string_view value) {
  const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  QString kept;
  std::size_t count = 0;
  for (char32_t c : text.toUcs4()) {
    if (!isKeptScalar(c)) continue;
    if (count == ExportAttemptDiagnostics::kMaximumFactValueLength) break;
    kept.append(QString::fromUcs4(&c, 1));
    ++count;
  }
  return kept.toStdString();
}

// Takes one optional sign and then ASCII digits only, so "+5" gives 5 while "", "-", "--5" and "5
// " give nothing. A number beyond 64 bits fails in from_chars and also gives nothing.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars refuses a leading '+', so just the minus is put back. Converting with the sign
  // attached lets the lowest 64-bit value parse, which negating afterwards would not.
  std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

// The whole text as a C-locale floating-point number (no leading blanks, nothing after it);
// from_chars is locale-independent, and the leading '+' strtod would take is allowed too.
std::optional<double> parseDouble(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (text.front() == '-' && text.size() > 1 && text[1] == '+')) return std::nullopt;
  double value = 0;
  // from_chars also reads "inf" and "nan", so callers must test std::isfinite. It stops at the
  // first character it can't use; for "1.5x" the end check below then refuses the text.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isFlag(std::string_view value) { return value == "true" || value == "false"; }

std::string flag(bool value) { return value ? "true" : "false"; }

bool contains(std::string_view key, std::string_view part) { return key.find(part) != std::string_view::npos; }

}  // namespace

// factValueVocabulary() copies these words in, so a stage added here becomes a valid value as
// well.
const std::vector<std::string_view>& ExportAttemptDiagnostics::failureStages() {
  static const std::vector<std::string_view> stages{
      "preparation", "export",     "gif_conversion", "video_processing", "audio_processing",
      "finalization", "destination_commit", "intermediate_mp4", "unknown", "reader_start",
      "writer_start", "compositor_frame", "audio_mux", "timeline_validation"};
  return stages;
}

// Built once, on first use, from the two sets above and the list below. A key added here that
// matches no earlier rule in isValidFactValue is held to the vocabulary, so its possible values
// must be added there or sanitizedFacts drops it.
const std::set<std::string, std::less<>>& ExportAttemptDiagnostics::allowedFactKeys() {
  static const KeySet keys = [] {
    KeySet all = sampleCountKeys();
    all.insert(plainFlagKeys().begin(), plainFlagKeys().end());
    for (std::string_view key :
         {"crop_enabled", "cursor_enabled", "zoom_enabled", "camera_enabled", "keyboard_enabled", "watermark_enabled",
          "system_audio_enabled", "mic_audio_enabled", "layout_smart_enabled", "layout_zoom_sizing_enabled",
          "layout_fade_enabled", "layout_sections", "layout_overrides", "zoom_region_count", "segment_count",
          "cursor_sample_count", "pointer_event_count", "keyboard_event_count", "smart_camera_span_count", "error_code",
          "aspect_ratio", "layout_schema", "frames_written", "progress", "peak_memory_mb", "elapsed_seconds",
          "resolution_preset", "requested_fps", "crop_rect_normalized", "cursor_scale", "system_gain_percent",
          "mic_gain_percent", "capture_size", "canvas_size", "video_card_rect", "visible_source_rect", "source_crop_rect",
          "frame_duration_seconds", "render_size", "format", "codec", "color_mode", "cursor_style", "cursor_pack_variant",
          "touch_dot_look", "keyboard_mode", "keyboard_style", "keyboard_position", "background_type",
          "source_color_profile", "output_color_profile", "error_domain", "failure_stage", "failure_reason",
          "layout_ratio", "layout_default_mode", "project_provenance", "source_output_signal_comparison",
          "audio_comparison_scope"})
      all.emplace(key);
    return all;
  }();
  return keys;
}

// One closed word list for the keys that reach the last line of isValidFactValue. Membership isn't
// tied to a key: the check asks whether the word is known, not whether it suits that key.
const std::set<std::string, std::less<>>& ExportAttemptDiagnostics::factValueVocabulary() {
  static const KeySet vocabulary = [] {
    KeySet words;
    for (std::string_view word :
         {"source", "none", "unavailable", "full_capture", "invalid", "other", "public.mpeg-4", "com.apple.quicktime-movie",
          "h264", "hevc", "automatic", "sRGB", "rec709", "rec2020SDR", "hdr", "displayP3", "unknown", "avc1", "hvc1", "ap4h",
          "apcn", "apcs", "system", "hidden", "touchDot", "solid", "gradient", "wallpaper", "preparing", "export",
          "gif_conversion", "video_processing", "audio_processing", "finalization", "destination_commit",
          "screen_file_missing", "screen_file_too_small", "screen_file_unreadable", "composition_preparation_failed",
          "user_cancelled", "recorded", "imported_or_legacy", "sampled_source_silent", "sampled_source_signal_preserved",
          "sampled_source_signal_lost", "expected_silence", "three_comparable_mixed_pcm_windows",
          // error domain categories
          "avfoundation", "cocoa", "posix", "exportmanager", "gifexporter",
          // layout ratios and modes
          "widescreen16x9", "vertical9x16", "square1x1", "portrait2x3", "landscape3x2", "classic4x3", "portrait4x5",
          "screen", "camera", "floating", "split"})
      words.emplace(word);
    // The argument carries only the enum type. Texts are stored in cleaned form because
    // sanitizedFacts compares values after cleanValue; an enum text with a blank in it would
    // otherwise never match.
    auto addCleaned = [&]<typename E>(E) {
      for (const auto& [value, text] : EnumText<E>::cases) words.insert(cleanValue(text));
    };
    addCleaned(CursorStyle{});
    addCleaned(CursorPackVariant{});
    addCleaned(TouchDotLook{});
    addCleaned(VideoBackgroundType{});
    addCleaned(KeyboardOverlayDisplayMode{});
    addCleaned(KeyboardOverlayStyle{});
    addCleaned(KeyboardOverlayPosition{});
    addCleaned(ExportColorMode{});
    for (auto stage : failureStages()) words.emplace(stage);
    words.insert(countBuckets().begin(), countBuckets().end());
    return words;
  }();
  return vocabulary;
}

// settingsFacts fills all four of these, so a renamed key has to change there, here and in the
// allow list together.
const std::set<std::string, std::less<>>& ExportAttemptDiagnostics::encoderFactKeys() {
  static const KeySet keys{"format", "codec", "software_encoding", "color_mode"};
  return keys;
}

// Filters keys and cleans values but doesn't judge them: a value that is wrong for its key, or
// empty after cleaning, stays in the result. sanitizedFacts adds that judgement.
ExportFacts ExportAttemptDiagnostics::allowListedFacts(const ExportFacts& facts) {
  ExportFacts kept;
  for (const auto& [key, value] : facts)
    if (allowedFactKeys().contains(key)) kept[key] = cleanValue(value);
  return kept;
}

// The first matching rule decides, and several rules match on parts of the key, so their order
// matters. Sample counts come first because the general count rule further down accepts negatives:
// "-1" is refused here but would pass there.
bool ExportAttemptDiagnostics::isValidFactValue(std::string_view key, std::string_view value) {
  if (sampleCountKeys().contains(key)) {
    auto number = parseInteger(value);
    return number && *number >= 0;
  }
  if (key.ends_with("_enabled") || plainFlagKeys().contains(key)) return isFlag(value);
  // These hold a bucket and not a number, so "2-4" passes and "3" doesn't.
  if (key == "layout_sections" || key == "layout_overrides") return countBuckets().contains(value);
  // Any signed 64-bit integer passes. aspect_ratio belongs here because settingsFacts writes the
  // enum's number, not its name.
  if (contains(key, "count") || key == "error_code" || key == "aspect_ratio" || key == "layout_schema")
    return parseInteger(value).has_value();
  if (key == "frames_written" || key == "progress" || key == "peak_memory_mb" || key == "elapsed_seconds") {
    // The finite test is needed because parseDouble lets "inf" through. progress is a fraction
    // from 0 to 1, so "1.5" fails for it but passes for elapsed_seconds.
    auto number = parseDouble(value);
    if (!number || !std::isfinite(*number) || *number < 0) return false;
    return key != "progress" || *number <= 1;
  }
  // Matching by substring covers new size or rect keys without a list. capture_size_fallback
  // contains "size" too, but it is settled as a flag above, so this block has to stay below that
  // test.
  if (contains(key, "size") || contains(key, "rect") || contains(key, "percent") || contains(key, "fps") ||
      contains(key, "scale") || contains(key, "duration") || key == "resolution_preset") {
    if (value == "none" || value == "source" || value == "full_capture") return true;
    // Checks a comma-separated list piece by piece: "1920.0,1080.0" passes as two finite numbers.
    // The number of pieces isn't checked, and empty ones are skipped, so an empty value or "1,,2"
    // passes. The "invalid" that numberListText writes for a non-finite number doesn't parse, so
    // such a list is refused whole.
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (!piece.empty()) {
        auto number = parseDouble(piece);
        if (!number || !std::isfinite(*number)) return false;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return true;
  }
  // Keys without a numeric, flag or bucket rule end here, so free text is refused unless it equals
  // a known word.
  return factValueVocabulary().contains(value);
}

// Allowed keys are cleaned first and validated second, so the rules see the text that would be
// kept. An entry that fails is left out without any marker.
ExportFacts ExportAttemptDiagnostics::sanitizedFacts(const ExportFacts& facts) {
  ExportFacts result;
  for (auto& [key, value] : allowListedFacts(facts))
    if (isValidFactValue(key, value)) result[key] = value;
  // The GIF facts are derived from the unfiltered input and merged last: they don't pass the two
  // checks above, and they replace an entry with the same key.
  for (auto& [key, value] : sanitizedGIFFrameFacts(facts)) result[key] = value;
  return result;
}

// Writes the shortest text that reads back as the same double, whatever the locale. Whole numbers
// get ".0", so {0.5, 1080} gives "0.5,1080.0"; a form with an exponent, such as "1e+20", is left
// alone. An empty list gives an empty string.
std::string ExportAttemptDiagnostics::numberListText(const std::vector<double>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) text += ',';
    const double number = numbers[i];
    if (!std::isfinite(number)) {
      text += "invalid";
      continue;
    }
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string piece(buffer, error == std::errc() ? end : buffer);
    if (piece.find_first_of(".e") == std::string::npos) piece += ".0";
    text += piece;
  }
  return text;
}

// Parsing and printing again gives one lower-case spelling, so ids that differ only in letter case
// compare equal as text.
std::optional<std::string> ExportAttemptDiagnostics::canonicalUUID(std::string_view text) {
  auto uuid = Uuid::fromString(text);
  if (!uuid) return std::nullopt;
  return uuid->toLowerString();
}

// Turns the settings into text in the forms isValidFactValue expects, but doesn't call it; a
// caller that needs validated values has to use sanitizedFacts.
ExportFacts ExportAttemptDiagnostics::settingsFacts(const VideoExportSettings& settings) {
  ExportFacts facts;
  // Both this choice and the codec below are two-way: a format other than mpeg4 is reported as
  // QuickTime, a codec other than HEVC as "avc1".
  facts["format"] = settings.exportFormat == ExportFileType::mpeg4 ? "public.mpeg-4" : "com.apple.quicktime-movie";
  facts["codec"] = settings.outputCodec == VideoCodec::hevc ? "hvc1" : "avc1";
  facts["color_mode"] = std::string(toString(settings.colorMode));
  // Without an output resolution the word "source" is written, one of the three words the size
  // rule accepts in place of numbers.
  facts["resolution_preset"] = settings.outputResolution
                                   ? numberListText({settings.outputResolution->width, settings.outputResolution->height})
                                   : "source";
  facts["requested_fps"] = settings.customFrameRate ? numberListText({*settings.customFrameRate}) : "source";
  facts["software_encoding"] = flag(settings.useSoftwareEncoding);
  facts["aspect_ratio"] = std::to_string(static_cast<int>(settings.aspectRatioOption));
  const auto& crop = settings.sourceCropSettings;
  // An aspect lock alone counts as cropping, so crop_enabled can be "true" while
  // crop_rect_normalized is "none".
  facts["crop_enabled"] = flag(crop.rect().has_value() || crop.aspectLock() != CropAspectLock::free);
  facts["crop_rect_normalized"] =
      crop.rect() ? numberListText({crop.rect()->x, crop.rect()->y, crop.rect()->width, crop.rect()->height}) : "none";
  facts["cursor_enabled"] = flag(settings.enableCursor);
  const auto& cursor = settings.cursorClickEffectsSettings;
  facts["cursor_style"] = std::string(toString(cursor.cursorStyle));
  facts["cursor_pack_variant"] = std::string(cursor.packVariantName());
  facts["touch_dot_look"] = std::string(toString(cursor.touchDotLook));
  facts["cursor_scale"] = numberListText({settings.customCursorScale});
  facts["click_ripple"] = flag(cursor.isClickRippleEnabled);
  facts["cursor_press"] = flag(cursor.isCursorPressEnabled);
  facts["cursor_smoothing_disabled"] = flag(settings.cursorSmoothingDisabled);
  facts["zoom_enabled"] = flag(settings.enableZoom);
  facts["zoom_region_count"] = std::to_string(settings.zoomRegions.size());
  facts["camera_enabled"] = flag(settings.editorCameraSettings.isEnabled);
  const auto& keyboard = settings.keyboardOverlaySettings;
  facts["keyboard_enabled"] = flag(keyboard.isVisible);
  facts["keyboard_mode"] = std::string(toString(keyboard.displayMode));
  facts["keyboard_style"] = std::string(toString(keyboard.style));
  facts["keyboard_position"] = std::string(toString(keyboard.position));
  facts["background_type"] = std::string(toString(settings.backgroundType));
  facts["watermark_enabled"] = flag(settings.isWatermarkEnabled);
  facts["system_audio_enabled"] = flag(settings.isSystemAudioEnabled);
  facts["mic_audio_enabled"] = flag(settings.isMicAudioEnabled);
  facts["audio_ducking"] = flag(settings.autoDuckEnabled);
  facts["system_gain_percent"] = numberListText({settings.systemGainPercent});
  facts["mic_gain_percent"] = numberListText({settings.micGainPercent});

  // Layout properties come last and replace a fact of the same key. Each is written by the type it
  // holds, and one holding none of the four types is skipped.
  for (const auto& [key, value] : exportLayoutProperties(settings)) {
    if (const bool* flagValue = value.boolean()) facts[key] = flag(*flagValue);
    else if (const auto* integer = value.integer()) facts[key] = std::to_string(*integer);
    else if (const double* number = value.floating()) facts[key] = numberListText({*number});
    else if (const std::string* text = value.string()) facts[key] = *text;
  }
  // Layout keys that aren't on the allow list fall away here, and enum texts get the same cleaning
  // as their entries in the vocabulary.
  return allowListedFacts(facts);
}

}  // namespace qf
