/*
 * Turns edit-history entries into compact JSON lines, reads them back, and words operations for
 * the log. Writing goes from the inside out: std::visit picks the encodePayload overload for the
 * held type, and its text is wrapped under "_0", then under the case name, then in the record.
 * Reading goes the other way: EditOperation::decode finds the case by its key, and decodeCase
 * turns that index into a type and calls the matching decodePayload. The position in kCaseNames
 * and in the Payload variant is the only link between a name and a type, so both lists must keep
 * the same order. Failures travel as returned values, and each layer puts its own key in front of
 * the error.
 */
#include "editing/EditOperation.h"

#include <charconv>
#include <cstdio>

namespace qf {

namespace {

// Writes an object's keys in the order they are added (the project's Json sorts its keys).
class OrderedObjectWriter {
public:
  // The first failure sticks: once error_ is set, later adds leave the text alone and finish()
  // returns that error. Callers can therefore chain adds without checking each one. Only the keys
  // added here keep their order; an object passed in as a Json value is written with Json's sorted
  // keys.
  OrderedObjectWriter& add(std::string_view key, const Json& value) {
    if (error_) return *this;
    auto text = toCompactJson(value);
    if (!text) {
      error_ = EncodingError{std::string(key) + text.error().path + ": " + text.error().message()};
      return *this;
    }
    return addText(key, *text);
  }
  // Appends text that is already JSON, without checking or quoting it, so callers must pass a
  // complete value. The key is not escaped either; that holds as long as keys are plain literals
  // or case names.
  OrderedObjectWriter& addText(std::string_view key, std::string_view encoded) {
    if (error_) return *this;
    // No comma before the first member: adding a and b gives {"a":1,"b":2}.
    text_ += first_ ? "" : ",";
    first_ = false;
    text_ += '"';
    text_ += key;
    text_ += "\":";
    text_ += encoded;
    return *this;
  }
  // Takes the result of a nested encode, so a failure inside becomes a failure of this object. The
  // key goes in front of the inner description, and a bad newSpeed is reported under
  // segmentSpeedChange/_0/newSpeed. An error already held wins over the new one.
  OrderedObjectWriter& addEncoded(std::string_view key, const std::expected<std::string, EncodingError>& encoded) {
    if (!encoded) {
      if (!error_) error_ = EncodingError{std::string(key) + "/" + encoded.error().description};
      return *this;
    }
    return addText(key, *encoded);
  }
  std::expected<std::string, EncodingError> finish() {
    if (error_) return std::unexpected(*error_);
    // The closing brace goes on a copy, so the writer's own text stays open. With nothing added
    // the result is {}.
    return text_ + "}";
  }

private:
  std::string text_ = "{";
  bool first_ = true;
  std::optional<EncodingError> error_;
};

// Settings refuse to encode by throwing (an invalid crop rectangle); the record is then refused.
template <class Encode>
auto encodingSettings(Encode encode) -> decltype(encode()) {
  // The throw comes while a Json is being built from settings, before any writer has seen the
  // value, so the writer's sticky error cannot catch it. The whole encode call has to run inside
  // this try.
  try {
    return encode();
  } catch (const SettingsEncodingError& error) {
    return std::unexpected(EncodingError{error.what()});
  }
}

Json uuidJson(const Uuid& id) { return id.toString(); }
Json floatJson(float value) { return jsonFloat(value); }

// The overloads from here on write keys in the order of the struct's fields. A key must be spelled
// the same in the decodePayload for that type, or a written line will not read back.
std::expected<std::string, EncodingError> encodePayload(const SegmentSplitPayload& p) {
  return OrderedObjectWriter()
      .add("originalSegmentId", uuidJson(p.originalSegmentId))
      .add("splitSourceTime", p.splitSourceTime)
      .add("leftSegmentId", uuidJson(p.leftSegmentId))
      .add("rightSegmentId", uuidJson(p.rightSegmentId))
      .add("leftSegment", Json(p.leftSegment))
      .add("rightSegment", Json(p.rightSegment))
      .finish();
}
std::expected<std::string, EncodingError> encodePayload(const SegmentDeletePayload& p) {
  return OrderedObjectWriter().add("segmentId", uuidJson(p.segmentId)).finish();
}
std::expected<std::string, EncodingError> encodePayload(const SegmentRestorePayload& p) {
  return OrderedObjectWriter().add("segmentId", uuidJson(p.segmentId)).finish();
}
std::expected<std::string, EncodingError> encodePayload(const SegmentSpeedPayload& p) {
  return OrderedObjectWriter()
      .add("segmentId", uuidJson(p.segmentId))
      .add("previousSpeed", floatJson(p.previousSpeed))
      .add("newSpeed", floatJson(p.newSpeed))
      .finish();
}
std::expected<std::string, EncodingError> encodePayload(const ZoomCreatePayload& p) {
  return OrderedObjectWriter().add("region", Json(p.region)).finish();
}
std::expected<std::string, EncodingError> encodePayload(const ZoomDeletePayload& p) {
  return OrderedObjectWriter().add("regionId", uuidJson(p.regionId)).add("deletedRegion", Json(p.deletedRegion)).finish();
}
std::expected<std::string, EncodingError> encodePayload(const ZoomUpdatePayload& p) {
  return OrderedObjectWriter()
      .add("regionId", uuidJson(p.regionId))
      .add("previousRegion", Json(p.previousRegion))
      .add("updatedRegion", Json(p.updatedRegion))
      .finish();
}
std::expected<std::string, EncodingError> encodePayload(const ZoomStateReplacePayload& p) {
  return OrderedObjectWriter()
      .add("previousRegions", Json(p.previousRegions))
      .add("updatedRegions", Json(p.updatedRegions))
      .add("previousEffectsEnabled", p.previousEffectsEnabled)
      .add("updatedEffectsEnabled", p.updatedEffectsEnabled)
      .finish();
}
// The snapshot is itself the payload, with no field name around it, so it is encoded whole and its
// keys come out sorted.
std::expected<std::string, EncodingError> encodePayload(const SettingsSnapshot& p) {
  auto text = toCompactJson(Json(p));
  if (!text) return std::unexpected(EncodingError{text.error().path + ": " + text.error().message()});
  return *text;
}
std::expected<std::string, EncodingError> encodePayload(const LookApplyPayload& p) {
  OrderedObjectWriter writer;
  writer.add("settings", Json(p.settings)).add("zoomEffectsEnabled", p.zoomEffectsEnabled).add("appliedLook", Json(p.appliedLook));
  // An absent layout state leaves its key out instead of writing null. The reader takes these two
  // keys as optional, so the state comes back absent.
  if (p.previousLayoutState) writer.add("previousLayoutState", Json(*p.previousLayoutState));
  if (p.updatedLayoutState) writer.add("updatedLayoutState", Json(*p.updatedLayoutState));
  return writer.finish();
}
std::expected<std::string, EncodingError> encodePayload(const LayoutStateReplacePayload& p) {
  OrderedObjectWriter writer;
  if (p.previousState) writer.add("previousState", Json(*p.previousState));
  writer.add("updatedState", Json(p.updatedState));
  return writer.finish();
}

// Declared without a general body: each type in the Payload variant needs its own specialization
// below.
template <class T>
Decoded<T> decodePayload(const Json& json);

template <>
Decoded<SegmentSplitPayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // The initializers follow the struct's field order, not the key names. Two ids swapped here
    // would still compile, since they share a type. The split time goes through requiredFinite
    // because a Json value built in memory can hold an infinity, though JSON text cannot.
    return SegmentSplitPayload{r.required<Uuid>("originalSegmentId"), r.requiredFinite("splitSourceTime"),
                               r.required<Uuid>("leftSegmentId"),     r.required<Uuid>("rightSegmentId"),
                               r.required<VideoSegment>("leftSegment"), r.required<VideoSegment>("rightSegment")};
  });
}
template <>
Decoded<SegmentDeletePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) { return SegmentDeletePayload{r.required<Uuid>("segmentId")}; });
}
template <>
Decoded<SegmentRestorePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) { return SegmentRestorePayload{r.required<Uuid>("segmentId")}; });
}
template <>
Decoded<SegmentSpeedPayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // Both speeds are read first and checked afterwards, so that a refusal can name the key at
    // fault. With previousSpeed 0 and newSpeed 2, the loop fails "previousSpeed".
    SegmentSpeedPayload payload{r.required<Uuid>("segmentId"), r.required<float>("previousSpeed"), r.required<float>("newSpeed")};
    // Undo and redo apply these speeds, so they follow the segments' own rule.
    for (auto [key, speed] : {std::pair{"previousSpeed", payload.previousSpeed}, std::pair{"newSpeed", payload.newSpeed}})
      if (!VideoSegment::isValidPlaybackSpeed(speed))
        r.fail(key, DecodingError::dataCorrupted("Playback speed must be a finite number above zero."));
    return payload;
  });
}
template <>
Decoded<ZoomCreatePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) { return ZoomCreatePayload{r.required<ZoomRegion>("region")}; });
}
template <>
Decoded<ZoomDeletePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return ZoomDeletePayload{r.required<Uuid>("regionId"), r.required<ZoomRegion>("deletedRegion")};
  });
}
template <>
Decoded<ZoomUpdatePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return ZoomUpdatePayload{r.required<Uuid>("regionId"), r.required<ZoomRegion>("previousRegion"), r.required<ZoomRegion>("updatedRegion")};
  });
}
template <>
Decoded<ZoomStateReplacePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return ZoomStateReplacePayload{r.required<std::vector<ZoomRegion>>("previousRegions"), r.required<std::vector<ZoomRegion>>("updatedRegions"),
                                   r.required<bool>("previousEffectsEnabled"), r.required<bool>("updatedEffectsEnabled")};
  });
}
template <>
Decoded<SettingsSnapshot> decodePayload(const Json& json) {
  return SettingsSnapshot::decode(json);
}
template <>
Decoded<LookApplyPayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return LookApplyPayload{r.required<SettingsSnapshot>("settings"), r.required<bool>("zoomEffectsEnabled"), r.required<SavedLook>("appliedLook"),
                            r.optional<LayoutDocumentState>("previousLayoutState"), r.optional<LayoutDocumentState>("updatedLayoutState")};
  });
}
template <>
Decoded<LayoutStateReplacePayload> decodePayload(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // Only the earlier state may be missing; without updatedState there would be nothing for
    // replay to apply.
    return LayoutStateReplacePayload{r.optional<LayoutDocumentState>("previousState"), r.required<LayoutDocumentState>("updatedState")};
  });
}

template <std::size_t I>
Decoded<EditOperation> decodeCase(std::size_t index, const Json& json) {
  if constexpr (I < std::variant_size_v<EditOperation::Payload>) {
    if (index != I) return decodeCase<I + 1>(index, json);
    using T = std::variant_alternative_t<I, EditOperation::Payload>;
    auto payload = decodePayload<T>(json);
    if (!payload) return std::unexpected(payload.error());
    // Building by position keeps the stored case even if two alternatives were ever to share a
    // type.
    return EditOperation(EditOperation::Payload(std::in_place_index<I>, std::move(*payload)));
  } else {
    return std::unexpected(DecodingError::dataCorrupted("Unknown case"));
  }
}

// Fixed two decimals, so 2.5 reads "2.50". A number too long for the buffer is cut short by
// snprintf, which still ends the string.
std::string twoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// to_chars gives the shortest digits that read back as the same float, so 1.1f prints as 1.1 and
// not as its longer double expansion.
std::string speedText(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A whole number gets ".0", so 1 becomes "1.0" while 1.5 stays. The letters keep the suffix off
  // other forms: "e" marks an exponent, and "n" occurs in both "inf" and "nan".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string shortId(const Uuid& id) { return id.toString().substr(0, 8); }

std::string EditOperation::logDescription() const {
  // The last branch has no type test and serves LayoutStateReplacePayload. A new payload type
  // needs a branch before it, or it lands there and fails to compile for want of those fields. An
  // absent previous state counts as 0 variants.
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, SegmentSplitPayload>) return "segmentSplit at " + twoDecimals(p.splitSourceTime) + "s";
        else if constexpr (std::is_same_v<T, SegmentDeletePayload>) return "segmentDelete " + shortId(p.segmentId);
        else if constexpr (std::is_same_v<T, SegmentRestorePayload>) return "segmentRestore " + shortId(p.segmentId);
        else if constexpr (std::is_same_v<T, SegmentSpeedPayload>)
          return "segmentSpeedChange " + speedText(p.previousSpeed) + "x \u2192 " + speedText(p.newSpeed) + "x";
        else if constexpr (std::is_same_v<T, ZoomCreatePayload>) return "zoomCreate at " + twoDecimals(p.region.startTime) + "s";
        else if constexpr (std::is_same_v<T, ZoomDeletePayload>) return "zoomDelete " + shortId(p.regionId);
        else if constexpr (std::is_same_v<T, ZoomUpdatePayload>) return "zoomUpdate " + shortId(p.regionId);
        else if constexpr (std::is_same_v<T, ZoomStateReplacePayload>)
          return "zoomStateReplace regions " + std::to_string(p.previousRegions.size()) + " \u2192 " + std::to_string(p.updatedRegions.size()) +
                 ", enabled " + (p.previousEffectsEnabled ? "on" : "off") + " \u2192 " + (p.updatedEffectsEnabled ? "on" : "off");
        else if constexpr (std::is_same_v<T, SettingsSnapshot>) return "settingsUpdate";
        else if constexpr (std::is_same_v<T, LookApplyPayload>) return "lookApply";
        else
          return "layoutStateReplace variants " + std::to_string(p.previousState ? p.previousState->variants.size() : 0) + " \u2192 " +
                 std::to_string(p.updatedState.variants.size());
      },
      payload_);
}

std::expected<std::string, EncodingError> EditOperation::encodeCompact() const {
  // The visit runs inside encodingSettings because any payload that carries settings may throw
  // while it is converted.
  auto payload = encodingSettings([&] { return std::visit([](const auto& p) { return encodePayload(p); }, payload_); });
  auto inner = OrderedObjectWriter().addEncoded("_0", payload).finish();
  return OrderedObjectWriter().addEncoded(caseName(), inner).finish();
}

Decoded<EditOperation> EditOperation::decode(const Json& json) {
  if (!json.is_object()) return std::unexpected(detail::wrongType("an object", json));
  std::optional<std::size_t> recognized;
  int count = 0;
  // Looks for known names only, matched exactly, so unknown keys beside the case are ignored. All
  // names are tried without stopping at the first hit, because a second known case makes the line
  // ambiguous.
  for (std::size_t i = 0; i < std::size(kCaseNames); ++i) {
    if (json.contains(kCaseNames[i])) {
      recognized = i;
      ++count;
    }
  }
  // No known case and more than one give the same error. Past this point recognized is certain to
  // hold a value.
  if (count != 1) return std::unexpected(DecodingError::typeMismatch("Invalid number of keys found, expected one."));
  const std::string name(kCaseNames[*recognized]);
  const Json& caseObject = json.at(name);
  if (!caseObject.is_object()) {
    auto error = detail::wrongType("an object", caseObject);
    // The error is created without knowing where the value sat, so the path is added here.
    error.codingPath = name;
    return std::unexpected(error);
  }
  auto payload = caseObject.find("_0");
  if (payload == caseObject.end())
    return std::unexpected(DecodingError{DecodingError::Kind::keyNotFound, name, "No value associated with key \"_0\"."});
  auto decoded = decodeCase<0>(*recognized, *payload);
  if (!decoded) {
    auto error = decoded.error();
    // The payload decoder knows only the path inside the payload; joining adds the case and "_0"
    // so that the error points from the operation's root.
    error.codingPath = detail::joinCodingPath(name + "/_0", error.codingPath);
    return std::unexpected(error);
  }
  return decoded;
}

std::expected<std::string, EncodingError> OperationRecord::encodeCompact() const {
  // The operation goes in through addEncoded because it is already ordered text; passing it
  // through Json would sort its keys.
  return OrderedObjectWriter()
      .add("id", id.toString())
      .add("timestamp", formatIsoDate(timestamp))
      .addEncoded("operation", operation.encodeCompact())
      .finish();
}

namespace {
// A wrapper type, so that the timestamp can have a JsonDecoder of its own and be read with
// required like the other fields. The unnamed namespace closes right after it because a
// specialization has to be declared in a namespace that encloses the template.
struct IsoDate {
  Date value;
};
}  // namespace

template <>
struct JsonDecoder<IsoDate> {
  static Decoded<IsoDate> decode(const Json& json) {
    if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
    auto date = parseIsoDate(json.get_ref<const std::string&>());
    if (!date) return std::unexpected(DecodingError::dataCorrupted("Expected date string to be ISO8601-formatted."));
    return IsoDate{*date};
  }
};
// Lets required<EditOperation> call EditOperation::decode. It must stand before
// OperationRecord::decode, which is the first to use it.
template <>
struct JsonDecoder<EditOperation> {
  static Decoded<EditOperation> decode(const Json& json) { return EditOperation::decode(json); }
};

Decoded<OperationRecord> OperationRecord::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return OperationRecord{r.required<Uuid>("id"), r.required<IsoDate>("timestamp").value, r.required<EditOperation>("operation")};
  });
}

std::expected<std::string, EncodingError> CursorCheckpoint::encodeCompact() const {
  Json ids = Json::array();
  for (const auto& id : operationIDs) ids.push_back(id.toString());
  OrderedObjectWriter writer;
  writer.add("historyCursorVersion", historyCursorVersion).add("cursor", cursor).add("operationIDs", ids);
  if (replayBaseDocument) {
    // Building the Json may throw for the document's settings, so it gets the same guard as the
    // payloads. The lambda spells out its return type because encodingSettings returns that same
    // type and needs room in it for the error.
    auto document = encodingSettings([&]() -> std::expected<Json, EncodingError> { return Json(*replayBaseDocument); });
    if (!document) return std::unexpected(EncodingError{"replayBaseDocument/" + document.error().description});
    writer.add("replayBaseDocument", *document);
  }
  return writer.finish();
}

Decoded<CursorCheckpoint> CursorCheckpoint::decode(const Json& json) {
  // The version has no fallback to kVersion: a line without it is refused. Only the replay
  // document may be absent.
  return decodeObject(json, [](const JsonObjectReader& r) {
    return CursorCheckpoint{r.required<std::int64_t>("historyCursorVersion"), r.required<std::int64_t>("cursor"),
                            r.required<std::vector<Uuid>>("operationIDs"), r.optional<EditorDocument>("replayBaseDocument")};
  });
}

}  // namespace qf
