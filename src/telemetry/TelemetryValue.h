#pragma once
// The values that analytics events, breadcrumb data and crash-report contexts carry. A value keeps
// the kind the caller gave it (a URL stays a URL, a date stays "some other object") so that the
// privacy filters can refuse what must not leave the machine instead of sending its text.
#include "platform/system/Json.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qf {

class TelemetryValue;

// String keys to telemetry values: the argument of every analytics event, breadcrumb data and
// crash-report context.
using TelemetryProperties = std::map<std::string, TelemetryValue, std::less<>>;
using TelemetryArray = std::vector<TelemetryValue>;
// String keys to string values: the tags of one crash-report event or of the process-wide scope.
using TelemetryTags = std::map<std::string, std::string, std::less<>>;

// A URL (file or web). Never sent: the sanitiser turns it into null.
struct TelemetryUrl {
  std::string text;
  bool operator==(const TelemetryUrl&) const = default;
};

// A value of any other kind (a date, an identifier object, a structure). Never sent.
struct TelemetryObject {
  std::string kind;
  bool operator==(const TelemetryObject&) const = default;
};

class TelemetryValue {
public:
  enum class Kind { null, boolean, integer, floating, string, url, object, array, dictionary };

  TelemetryValue() = default;
  TelemetryValue(std::nullptr_t) {}
  TelemetryValue(bool value) : value_(value) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  TelemetryValue(T value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::floating_point T>
  TelemetryValue(T value) : value_(static_cast<double>(value)) {}
  TelemetryValue(const char* value) : value_(std::string(value ? value : "")) {}
  TelemetryValue(std::string value) : value_(std::move(value)) {}
  TelemetryValue(std::string_view value) : value_(std::string(value)) {}
  TelemetryValue(TelemetryUrl value) : value_(std::move(value)) {}
  TelemetryValue(TelemetryObject value) : value_(std::move(value)) {}
  TelemetryValue(TelemetryArray value) : value_(std::move(value)) {}
  TelemetryValue(TelemetryProperties value) : value_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  // Integers, floating point and Booleans all count as numbers.
  bool isNumber() const { return kind() == Kind::boolean || kind() == Kind::integer || kind() == Kind::floating; }

  const bool* boolean() const { return std::get_if<bool>(&value_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
  const double* floating() const { return std::get_if<double>(&value_); }
  // The number as a double; nothing for other kinds.
  std::optional<double> number() const;
  const std::string* string() const { return std::get_if<std::string>(&value_); }
  const TelemetryUrl* url() const { return std::get_if<TelemetryUrl>(&value_); }
  const TelemetryObject* object() const { return std::get_if<TelemetryObject>(&value_); }
  const TelemetryArray* array() const { return std::get_if<TelemetryArray>(&value_); }
  const TelemetryProperties* dictionary() const { return std::get_if<TelemetryProperties>(&value_); }

  bool operator==(const TelemetryValue& other) const;

private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, TelemetryUrl, TelemetryObject, TelemetryArray,
               TelemetryProperties>
      value_;
};

// JSON of a value as it stands: a URL as its text, another object and a non-finite number as
// null. Values pass the privacy filters before they are encoded for sending.
Json toJson(const TelemetryValue& value);
Json toJson(const TelemetryProperties& properties);
Json toJson(const TelemetryTags& tags);
// The reverse, for records read back from disk (numbers keep their integer or floating kind).
TelemetryValue telemetryValueFromJson(const Json& json);
TelemetryProperties telemetryPropertiesFromJson(const Json& json);

}  // namespace qf
