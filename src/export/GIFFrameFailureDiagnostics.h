/*
 * Defines a value type that `make` fills once from a failing callback, the functions that flatten
 * and check it, and the enum texts those functions share. Data goes from raw times and error texts
 * to the struct, then to typed properties or text facts, and from the properties to crash tags.
 * The text tables at the end serve both directions: they name the enum values written out and
 * decide which texts are accepted back.
 */
#pragma once
// What the generator callback that ended a failed GIF frame collection looked like, and its flat
// "gif_frame_" facts: typed telemetry properties, the same as texts for the attempt receipt, the
// check the receipt applies to such texts, and the crash-report tags of a GIF conversion failure.
#include "export/GIFFrameCollection.h"
#include "export/ExportAttemptDiagnostics.h"

#include "model/EnumText.h"
#include "platform/media/MediaTime.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// Holds plain values only, with no image and no error objects, so it can be copied, compared and
// kept after the callback is over.
struct GIFFrameFailureDiagnostics {
  // The stage that failed. It is separate from `collectorFailure`, which gives the collection's
  // own verdict when there is one.
  enum class Reason { generatorFailed, missingImage, colorConversionFailed, collectorRejected };
  using CollectorFailure = GIFFrameCollectionFailure::Kind;
  // `errorDomain` returns only `avFoundation`, `posix` or `other`. The sanitiser accepts the texts
  // of the remaining values as well.
  enum class ErrorDomain { avFoundation, coreMedia, osStatus, cocoa, posix, other };

  // A media time split into parts that can be reported. When `from` builds it, the three numbers
  // are set together for a numeric time and are all empty for the other kinds.
  struct Time {
    enum class Kind { numeric, invalid, indefinite, positiveInfinity, negativeInfinity };
    Kind kind = Kind::invalid;
    std::optional<std::int64_t> value;
    std::optional<std::int32_t> timescale;
    std::optional<std::int64_t> epoch;

    static Time from(MediaTime time);
    bool operator==(const Time&) const = default;
  };
  // The reduced form of a `ReportedError`: the domain text is replaced by an enum value, while the
  // code is kept as it came.
  struct NativeError {
    ErrorDomain domain = ErrorDomain::other;
    std::int64_t code = 0;
    bool operator==(const NativeError&) const = default;
  };
  // One error of a chain as the callback reported it: its domain text and code.
  struct ReportedError {
    std::string domain;
    std::int64_t code = 0;
  };

  Reason reason = Reason::collectorRejected;
  // Unset when `make` was given no collection failure.
  std::optional<CollectorFailure> collectorFailure;
  // Never negative when set by `make`; unset when the callback could not be tied to a frame.
  std::optional<std::int64_t> requestIndex;
  Time requestedTime;
  Time actualTime;
  std::int64_t framesPerSecond = 0;
  std::int64_t totalRequestedFrames = 0;
  std::int64_t callbacksReceived = 0;
  std::int64_t framesAppended = 0;
  bool imagePresent = false;
  std::vector<NativeError> nativeErrorChain;  // at most 4, outermost first
  // True when the chain ended early, either at a repeated error or because a fifth one followed
  // the four kept.
  bool nativeErrorChainTruncated = false;

  // `errorChain` lists the callback's error and its underlying errors, outermost first; an entry
  // equal to an earlier one ends the chain as a cycle.
  static GIFFrameFailureDiagnostics make(Reason reason, const std::optional<GIFFrameCollectionFailure>& failure,
                                         std::optional<std::int64_t> requestIndex, MediaTime requestedTime,
                                         MediaTime actualTime, std::int64_t framesPerSecond,
                                         std::int64_t totalRequestedFrames, std::int64_t callbacksReceived,
                                         std::int64_t framesAppended, bool imagePresent,
                                         const std::vector<ReportedError>& errorChain);
  static ErrorDomain errorDomain(std::string_view domainText);
  bool operator==(const GIFFrameFailureDiagnostics&) const = default;
};

TelemetryProperties gifFrameFailureProperties(const GIFFrameFailureDiagnostics& diagnostics);
// Same keys as the typed properties, with each value written as text.
ExportFacts gifFrameFailureStringProperties(const GIFFrameFailureDiagnostics& diagnostics);
// Takes texts of any origin and returns the subset that obeys the rules. Facts built from a record
// made by `make` with a frame total of 0 or more pass unchanged.
ExportFacts sanitizedGIFFrameFacts(const ExportFacts& facts);
// Reads the typed properties, not the text facts: a native error code given as text is not tagged.
TelemetryTags gifFrameFailureCrashTags(const TelemetryProperties& properties);

// These texts are the stored form. Renaming one changes the reported value, and facts saved with
// the old text would no longer pass `sanitizedGIFFrameFacts`.
template <>
struct EnumText<GIFFrameFailureDiagnostics::Reason> {
  using E = GIFFrameFailureDiagnostics::Reason;
  static constexpr std::array cases{std::pair{E::generatorFailed, std::string_view("generator_failed")},
                                    std::pair{E::missingImage, std::string_view("missing_image")},
                                    std::pair{E::colorConversionFailed, std::string_view("color_conversion_failed")},
                                    std::pair{E::collectorRejected, std::string_view("collector_rejected")}};
};
// A kind added to the collection's enum needs an entry here as well, or it has no text to be
// reported with.
template <>
struct EnumText<GIFFrameCollectionFailure::Kind> {
  using E = GIFFrameCollectionFailure::Kind;
  static constexpr std::array cases{
      std::pair{E::callbackCountExceeded, std::string_view("callback_count_exceeded")},
      std::pair{E::duplicateFrame, std::string_view("duplicate_frame")},
      std::pair{E::extractionFailed, std::string_view("extraction_failed")},
      std::pair{E::invalidActualTime, std::string_view("invalid_actual_time")},
      std::pair{E::missingFrameImage, std::string_view("missing_frame_image")},
      std::pair{E::missingFrames, std::string_view("missing_frames")},
      std::pair{E::requestedTimeMismatch, std::string_view("requested_time_mismatch")},
      std::pair{E::actualTimeDrift, std::string_view("actual_time_drift")},
      std::pair{E::unknownRequest, std::string_view("unknown_request")},
      std::pair{E::unknownResult, std::string_view("unknown_result")}};
};
// The texts run words together without underscores, unlike the other tables, so "osstatus" is
// accepted and "os_status" is not.
template <>
struct EnumText<GIFFrameFailureDiagnostics::ErrorDomain> {
  using E = GIFFrameFailureDiagnostics::ErrorDomain;
  static constexpr std::array cases{std::pair{E::avFoundation, std::string_view("avfoundation")},
                                    std::pair{E::coreMedia, std::string_view("coremedia")},
                                    std::pair{E::osStatus, std::string_view("osstatus")},
                                    std::pair{E::cocoa, std::string_view("cocoa")},
                                    std::pair{E::posix, std::string_view("posix")},
                                    std::pair{E::other, std::string_view("other")}};
};
// The sanitiser compares the kept kind with the literal "numeric" before it looks at the numbers,
// so that text has to stay the same in both places.
template <>
struct EnumText<GIFFrameFailureDiagnostics::Time::Kind> {
  using E = GIFFrameFailureDiagnostics::Time::Kind;
  static constexpr std::array cases{std::pair{E::numeric, std::string_view("numeric")},
                                    std::pair{E::invalid, std::string_view("invalid")},
                                    std::pair{E::indefinite, std::string_view("indefinite")},
                                    std::pair{E::positiveInfinity, std::string_view("positive_infinity")},
                                    std::pair{E::negativeInfinity, std::string_view("negative_infinity")}};
};

}  // namespace qf
