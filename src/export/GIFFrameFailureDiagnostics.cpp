/*
 * Condenses one failed frame callback into a bounded record and turns that record into flat facts.
 * `make` normalises the inputs, and `forEachProperty` is the one place that names the keys, so the
 * typed properties and the text facts can't differ in what they contain. `sanitizedGIFFrameFacts`
 * works the other way: it takes texts from outside and keeps only known keys whose values pass
 * their rule. The crash tags are picked from the typed properties. A new property therefore needs
 * both a `put` line and a rule in the sanitiser.
 */
#include "export/GIFFrameFailureDiagnostics.h"

#include "platform/media/MediaError.h"

#include <charconv>
#include <limits>

namespace qf {

using Diagnostics = GIFFrameFailureDiagnostics;

// The number fields are filled only for a numeric time with a timescale of at least 1, always with
// epoch 0. Any time that matches none of the tests, including a numeric one with a timescale below
// 1, ends up as the default kind, invalid.
Diagnostics::Time Diagnostics::Time::from(MediaTime time) {
  if (time.isNumeric() && time.timescale() >= 1) return {Kind::numeric, time.value(), time.timescale(), 0};
  if (time.isIndefinite()) return {Kind::indefinite, {}, {}, {}};
  if (time.isPositiveInfinity()) return {Kind::positiveInfinity, {}, {}, {}};
  if (time.isNegativeInfinity()) return {Kind::negativeInfinity, {}, {}, {}};
  return {};
}

// Only the media and POSIX domains are told apart; any other text becomes `other`, so a foreign
// domain string never reaches the facts.
Diagnostics::ErrorDomain Diagnostics::errorDomain(std::string_view domainText) {
  if (domainText == MediaError::mediaDomain) return ErrorDomain::avFoundation;
  if (domainText == MediaError::posixDomain) return ErrorDomain::posix;
  return ErrorDomain::other;
}

Diagnostics Diagnostics::make(Reason reason, const std::optional<GIFFrameCollectionFailure>& failure,
                              std::optional<std::int64_t> requestIndex, MediaTime requestedTime, MediaTime actualTime,
                              std::int64_t framesPerSecond, std::int64_t totalRequestedFrames,
                              std::int64_t callbacksReceived, std::int64_t framesAppended, bool imagePresent,
                              const std::vector<ReportedError>& errorChain) {
  Diagnostics d;
  d.reason = reason;
  if (failure) d.collectorFailure = failure->kind;
  // A negative index names no frame and is left unset, so its property is absent.
  if (requestIndex && *requestIndex >= 0) d.requestIndex = requestIndex;
  d.requestedTime = Time::from(requestedTime);
  d.actualTime = Time::from(actualTime);
  // Negative counts are raised to 0, because the sanitiser drops negative numbers.
  d.framesPerSecond = std::max<std::int64_t>(framesPerSecond, 0);
  d.totalRequestedFrames = totalRequestedFrames;
  d.callbacksReceived = std::max<std::int64_t>(callbacksReceived, 0);
  d.framesAppended = std::max<std::int64_t>(framesAppended, 0);
  d.imagePresent = imagePresent;
  // Walks the chain from the outermost error and stops at the first repeat or at a fifth entry, so
  // the search through earlier entries stays short however long the chain is. A chain of exactly
  // four distinct errors is kept whole and not marked as truncated.
  for (std::size_t i = 0; i < errorChain.size(); ++i) {
    bool seen = false;
    // The raw domain texts are compared, not the mapped ones. Two unknown domains with the same
    // code are different errors, though both are stored as `other`.
    for (std::size_t j = 0; j < i; ++j)
      seen = seen || (errorChain[j].domain == errorChain[i].domain && errorChain[j].code == errorChain[i].code);
    if (seen || d.nativeErrorChain.size() == 4) {
      d.nativeErrorChainTruncated = true;
      break;
    }
    d.nativeErrorChain.push_back({errorDomain(errorChain[i].domain), errorChain[i].code});
  }
  return d;
}

namespace {

// Calls `put` with a key and a typed value for each fact the record holds. Optional facts that are
// unset produce no key at all, not an empty value.
template <class Put>
void forEachProperty(const Diagnostics& d, Put&& put) {
  put("gif_frame_schema", TelemetryValue(1));
  put("gif_frame_reason", TelemetryValue(std::string(toString(d.reason))));
  put("gif_frame_fps", TelemetryValue(d.framesPerSecond));
  put("gif_frame_requested_count", TelemetryValue(d.totalRequestedFrames));
  put("gif_frame_callback_count", TelemetryValue(d.callbacksReceived));
  put("gif_frame_appended_count", TelemetryValue(d.framesAppended));
  put("gif_frame_image_present", TelemetryValue(d.imagePresent));
  put("gif_frame_native_error_count", TelemetryValue(static_cast<std::int64_t>(d.nativeErrorChain.size())));
  put("gif_frame_native_chain_truncated", TelemetryValue(d.nativeErrorChainTruncated));
  if (d.collectorFailure) put("gif_frame_collector_failure", TelemetryValue(std::string(toString(*d.collectorFailure))));
  if (d.requestIndex) put("gif_frame_request_index", TelemetryValue(*d.requestIndex));
  // Pointers spare a copy of the two times. The keys come out as, for example,
  // "gif_frame_requested_time_kind".
  for (auto [label, time] : {std::pair{"requested", &d.requestedTime}, std::pair{"actual", &d.actualTime}}) {
    const std::string prefix = std::string("gif_frame_") + label + "_time_";
    put(prefix + "kind", TelemetryValue(std::string(toString(time->kind))));
    if (time->value) put(prefix + "value", TelemetryValue(*time->value));
    if (time->timescale) put(prefix + "timescale", TelemetryValue(*time->timescale));
    if (time->epoch) put(prefix + "epoch", TelemetryValue(*time->epoch));
  }
  // Entries are numbered from 0, the outermost error. The sanitiser relies on this numbering
  // together with the error count above.
  for (std::size_t i = 0; i < d.nativeErrorChain.size(); ++i) {
    const std::string prefix = "gif_frame_native_" + std::to_string(i) + "_";
    put(prefix + "domain", TelemetryValue(std::string(toString(d.nativeErrorChain[i].domain))));
    put(prefix + "code", TelemetryValue(d.nativeErrorChain[i].code));
  }
}

// Parses a whole text as a decimal integer, or gives nothing. Spaces, fractions, trailing
// characters and numbers too big for `Integer` are refused: "2147483648" fails for 32 bits and
// parses for 64.
template <class Integer>
std::optional<Integer> decimal(std::string_view text) {
  // `std::from_chars` does not accept a leading plus sign, so one is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  Integer value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TelemetryProperties gifFrameFailureProperties(const Diagnostics& diagnostics) {
  TelemetryProperties properties;
  forEachProperty(diagnostics, [&](std::string key, TelemetryValue value) { properties[key] = std::move(value); });
  return properties;
}

// Writes booleans as "true" or "false" and integers in decimal, the forms the sanitiser accepts. A
// value of another type would be left out.
ExportFacts gifFrameFailureStringProperties(const Diagnostics& diagnostics) {
  ExportFacts facts;
  forEachProperty(diagnostics, [&](std::string key, const TelemetryValue& value) {
    if (auto* text = value.string()) facts[key] = *text;
    else if (auto* flag = value.boolean()) facts[key] = *flag ? "true" : "false";
    else if (auto* integer = value.integer()) facts[key] = std::to_string(*integer);
  });
  return facts;
}

// Builds the result from nothing, so an unknown key is dropped without needing a rule. A value
// that fails its rule is left out and does not affect unrelated facts.
ExportFacts sanitizedGIFFrameFacts(const ExportFacts& facts) {
  ExportFacts kept;
  auto value = [&](const std::string& key) -> std::optional<std::string_view> {
    auto it = facts.find(key);
    // 32 characters are enough for each valid value: the longest enum texts have 23, and a 64-bit
    // integer has at most 20 with its sign.
    if (it == facts.end() || it->second.size() > 32) return std::nullopt;
    return std::string_view(it->second);
  };
  // Keeps the original text, not the parsed number, so "+12" stays "+12".
  auto keepIf = [&](const std::string& key, auto&& rule) {
    if (auto text = value(key); text && rule(*text)) kept[key] = std::string(*text);
  };
  auto nonNegative = [](std::string_view t) { auto n = decimal<std::int64_t>(t); return n && *n >= 0; };
  keepIf("gif_frame_schema", [](std::string_view t) { return t == "1"; });
  keepIf("gif_frame_reason", [](std::string_view t) { return fromString<Diagnostics::Reason>(t).has_value(); });
  keepIf("gif_frame_collector_failure", [](std::string_view t) { return fromString<Diagnostics::CollectorFailure>(t).has_value(); });
  for (const char* key : {"gif_frame_request_index", "gif_frame_fps", "gif_frame_requested_count", "gif_frame_callback_count",
                          "gif_frame_appended_count"})
    keepIf(key, nonNegative);
  for (const char* key : {"gif_frame_image_present", "gif_frame_native_chain_truncated"})
    keepIf(key, [](std::string_view t) { return t == "true" || t == "false"; });
  keepIf("gif_frame_native_error_count", [](std::string_view t) { auto n = decimal<std::int64_t>(t); return n && *n >= 0 && *n <= 4; });
  for (const char* label : {"requested", "actual"}) {
    const std::string prefix = std::string("gif_frame_") + label + "_time_";
    keepIf(prefix + "kind", [](std::string_view t) { return fromString<Diagnostics::Time::Kind>(t).has_value(); });
    // The kind is looked up among the kept facts, so a missing or unknown kind also drops the
    // value, epoch and timescale that depend on it.
    auto kind = kept.find(prefix + "kind");
    if (kind == kept.end() || kind->second != "numeric") continue;
    keepIf(prefix + "value", [](std::string_view t) { return decimal<std::int64_t>(t).has_value(); });
    keepIf(prefix + "epoch", [](std::string_view t) { return decimal<std::int64_t>(t).has_value(); });
    keepIf(prefix + "timescale", [](std::string_view t) { auto n = decimal<std::int32_t>(t); return n && *n > 0; });
  }
  // The count is taken from the kept facts too. Without an accepted count it is 0 and no native
  // error entry survives; with 2, only entries 0 and 1 are looked at.
  const auto count = kept.contains("gif_frame_native_error_count") ? std::stoll(kept["gif_frame_native_error_count"]) : 0;
  for (long long i = 0; i < count; ++i) {
    const std::string prefix = "gif_frame_native_" + std::to_string(i) + "_";
    keepIf(prefix + "domain", [](std::string_view t) { return fromString<Diagnostics::ErrorDomain>(t).has_value(); });
    keepIf(prefix + "code", [](std::string_view t) { return decimal<std::int64_t>(t).has_value(); });
  }
  return kept;
}

// Tags only the reason and the outermost native error. The text is checked against the enum names
// again, since the properties may come from elsewhere than `gifFrameFailureProperties`.
TelemetryTags gifFrameFailureCrashTags(const TelemetryProperties& properties) {
  TelemetryTags tags;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = properties.find(key);
    if (it == properties.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
  };
  if (auto reason = text("gif_frame_reason"); reason && fromString<Diagnostics::Reason>(*reason))
    tags["gif_frame_reason"] = *reason;
  auto domain = text("gif_frame_native_0_domain");
  auto code = properties.find("gif_frame_native_0_code");
  // Domain and code are set together or not at all, because a code means nothing without its
  // domain.
  if (domain && fromString<Diagnostics::ErrorDomain>(*domain) && code != properties.end() && code->second.integer()) {
    tags["gif_frame_native_0_domain"] = *domain;
    tags["gif_frame_native_0_code"] = std::to_string(*code->second.integer());
  }
  return tags;
}

}  // namespace qf
