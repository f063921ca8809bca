/*
 * Converts telemetry values to JSON and back, recursing through arrays and dictionaries. The way
 * back does not restore each kind: a URL is written as plain text and returns as a string, and
 * what JSON cannot hold becomes null. Neither direction reports an error.
 */
#include "telemetry/TelemetryValue.h"

#include <cmath>

namespace qf {

// Tries the kinds in turn, so true gives 1.0 and the integer 7 gives 7.0. Strings are not parsed:
// "7" gives nothing. Integers beyond 2^53 may lose their last digits as a double.
std::optional<double> TelemetryValue::number() const {
  if (auto value = boolean()) return *value ? 1.0 : 0.0;
  if (auto value = integer()) return static_cast<double>(*value);
  if (auto value = floating()) return *value;
  return std::nullopt;
}

bool TelemetryValue::operator==(const TelemetryValue& other) const { return value_ == other.value_; }

Json toJson(const TelemetryValue& value) {
  switch (value.kind()) {
    case TelemetryValue::Kind::null: return nullptr;
    case TelemetryValue::Kind::boolean: return *value.boolean();
    case TelemetryValue::Kind::integer: return *value.integer();
    case TelemetryValue::Kind::floating: {
      double number = *value.floating();
      // JSON has no NaN or infinity, so these are written as null.
      if (!std::isfinite(number)) return nullptr;
      return number;
    }
    case TelemetryValue::Kind::string: return *value.string();
    case TelemetryValue::Kind::url: return value.url()->text;
    // This kind has no JSON form here; the key or array position stays, holding null.
    case TelemetryValue::Kind::object: return nullptr;
    case TelemetryValue::Kind::array: {
      Json array = Json::array();
      for (const auto& element : *value.array()) array.push_back(toJson(element));
      return array;
    }
    case TelemetryValue::Kind::dictionary: return toJson(*value.dictionary());
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case.
  return nullptr;
}

Json toJson(const TelemetryProperties& properties) {
  Json object = Json::object();
  for (const auto& [key, value] : properties) object[key] = toJson(value);
  return object;
}

Json toJson(const TelemetryTags& tags) {
  Json object = Json::object();
  for (const auto& [key, value] : tags) object[key] = value;
  return object;
}

TelemetryValue telemetryValueFromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return json.get<std::int64_t>();
    // The JSON parser stores non-negative whole numbers as unsigned, so a plain 5 arrives here and
    // only negatives reach the case above.
    case Json::value_t::number_unsigned: return static_cast<std::int64_t>(json.get<std::uint64_t>());
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return json.get<std::string>();
    case Json::value_t::array: {
      TelemetryArray array;
      for (const auto& element : json) array.push_back(telemetryValueFromJson(element));
      return array;
    }
    case Json::value_t::object: return telemetryPropertiesFromJson(json);
    default: return nullptr;
  }
}

TelemetryProperties telemetryPropertiesFromJson(const Json& json) {
  TelemetryProperties properties;
  // Needed because items() also walks arrays, where it would yield the indexes "0", "1" as keys.
  if (!json.is_object()) return properties;
  for (const auto& [key, value] : json.items()) properties.emplace(key, telemetryValueFromJson(value));
  return properties;
}

}  // namespace qf
