#pragma once
// Turns a failed update check (its kind, the error's domain and code, what is known of the HTTP
// exchange) into the report sent as "software_update_failed" and to crash reporting.
#include "settings/UpdateFeed.h"
#include "telemetry/SoftwareUpdateFailureTelemetryPayload.h"

#include <string>
#include <string_view>

namespace qf {

enum class SoftwareUpdateCheckType { userInitiated, background, information, unknown };
enum class SoftwareUpdateAppcastParseOutcome { failed, notParseFailure, notAppcastStage };

struct UpdateFailureClassifier {
  // The category word of the feed's own domain.
  static constexpr std::string_view kUpdaterCategory = "updater";

  static std::string_view toString(SoftwareUpdateCheckType type);            // "user_initiated", …
  static std::string_view toString(SoftwareUpdateAppcastParseOutcome outcome);  // "failed", …
  static SoftwareUpdateFailureStage classify(std::string_view domain, std::int64_t code);
  // "no newer version" is an outcome, not a failure: only logged.
  static bool isExpectedNonFailure(std::string_view domain, std::int64_t code);
  static std::string domainCategory(std::string_view domain);
  static SoftwareUpdateAppcastParseOutcome appcastParseOutcome(std::string_view domain, std::int64_t code);
  // "unavailable", "0", "1_to_1kb", "1kb_to_10kb", "10kb_to_100kb", "over_100kb".
  static std::string responseByteBucket(std::optional<std::size_t> bytes);
  static SoftwareUpdateFailureTelemetryPayload payload(SoftwareUpdateCheckType type, const UpdateFeedError& error);
};

}  // namespace qf
