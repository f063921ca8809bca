#pragma once
// The records of the edit history: one `EditOperation` per undoable change (what the edit left
// behind: the "after" side is what replay applies, the "before" side is kept for the record),
// the `OperationRecord` that stamps it into the history, and the `CursorCheckpoint` line that
// says how much of the history is in effect.
//
// Their JSON is the history file's format: an operation is {"<case>": {"_0": <payload>}},
// payload and record keys are written in declaration order, compact, and a number that is not
// finite refuses the whole line rather than turning into null.
#include "editing/EditorFunnelTelemetryContext.h"
#include "project/EditorDocument.h"
#include "platform/system/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qf {

struct SegmentSplitPayload {
  Uuid originalSegmentId;
  double splitSourceTime = 0;
  Uuid leftSegmentId;
  Uuid rightSegmentId;
  VideoSegment leftSegment;
  VideoSegment rightSegment;
  bool operator==(const SegmentSplitPayload&) const = default;
};

struct SegmentDeletePayload {
  Uuid segmentId;
  bool operator==(const SegmentDeletePayload&) const = default;
};

struct SegmentRestorePayload {
  Uuid segmentId;
  bool operator==(const SegmentRestorePayload&) const = default;
};

struct SegmentSpeedPayload {
  Uuid segmentId;
  float previousSpeed = 1;
  float newSpeed = 1;
  bool operator==(const SegmentSpeedPayload&) const = default;
};

struct ZoomCreatePayload {
  ZoomRegion region;
  bool operator==(const ZoomCreatePayload&) const = default;
};

struct ZoomDeletePayload {
  Uuid regionId;
  ZoomRegion deletedRegion;
  bool operator==(const ZoomDeletePayload&) const = default;
};

struct ZoomUpdatePayload {
  Uuid regionId;
  ZoomRegion previousRegion;
  ZoomRegion updatedRegion;
  bool operator==(const ZoomUpdatePayload&) const = default;
};

struct ZoomStateReplacePayload {
  std::vector<ZoomRegion> previousRegions;
  std::vector<ZoomRegion> updatedRegions;
  bool previousEffectsEnabled = true;
  bool updatedEffectsEnabled = true;
  bool operator==(const ZoomStateReplacePayload&) const = default;
};

struct LookApplyPayload {
  SettingsSnapshot settings;
  bool zoomEffectsEnabled = true;
  SavedLook appliedLook;
  std::optional<LayoutDocumentState> previousLayoutState;
  std::optional<LayoutDocumentState> updatedLayoutState;
  bool operator==(const LookApplyPayload&) const = default;
};

struct LayoutStateReplacePayload {
  std::optional<LayoutDocumentState> previousState;
  LayoutDocumentState updatedState;
  bool operator==(const LayoutStateReplacePayload&) const = default;
};

// A failure to write a record: the offending value and why.
struct EncodingError {
  std::string description;
  bool operator==(const EncodingError&) const = default;
};

class EditOperation {
public:
  // Case order is the stored order of the cases; "settingsUpdate" carries the snapshot itself.
  using Payload = std::variant<SegmentSplitPayload, SegmentDeletePayload, SegmentRestorePayload, SegmentSpeedPayload, ZoomCreatePayload,
                               ZoomDeletePayload, ZoomUpdatePayload, ZoomStateReplacePayload, SettingsSnapshot, LookApplyPayload,
                               LayoutStateReplacePayload>;
  static constexpr std::string_view kCaseNames[] = {"segmentSplit",   "segmentDelete", "segmentRestore",   "segmentSpeedChange",
                                                    "zoomCreate",     "zoomDelete",    "zoomUpdate",       "zoomStateReplace",
                                                    "settingsUpdate", "lookApply",     "layoutStateReplace"};

  EditOperation(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: every payload is an operation

  const Payload& payload() const { return payload_; }
  std::size_t caseIndex() const { return payload_.index(); }
  std::string_view caseName() const { return kCaseNames[payload_.index()]; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&payload_);
  }

  // A short text for log lines ("segmentSplit at 2.00s").
  std::string logDescription() const;

  std::expected<std::string, EncodingError> encodeCompact() const;
  static Decoded<EditOperation> decode(const Json& json);

  bool operator==(const EditOperation&) const = default;

private:
  Payload payload_;
};

// One entry of the history; told apart by `id`, so it has no equality.
struct OperationRecord {
  Uuid id;
  Date timestamp;
  EditOperation operation;

  std::expected<std::string, EncodingError> encodeCompact() const;
  static Decoded<OperationRecord> decode(const Json& json);
};

// The history file's last line: how many records are in effect, and from which document replay
// starts when it is not the package's base document.
struct CursorCheckpoint {
  static constexpr std::int64_t kVersion = 1;

  std::int64_t historyCursorVersion = kVersion;
  std::int64_t cursor = 0;
  std::vector<Uuid> operationIDs;
  std::optional<EditorDocument> replayBaseDocument;

  std::expected<std::string, EncodingError> encodeCompact() const;
  static Decoded<CursorCheckpoint> decode(const Json& json);
  bool operator==(const CursorCheckpoint&) const = default;
};

// Ids in log lines: the first eight characters of the upper-case form.
std::string shortId(const Uuid& id);

}  // namespace qf
