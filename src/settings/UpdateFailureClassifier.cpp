/*
 * Sorts a failed update check into fixed words and numbers and packs them into one report. payload
 * drives the rest: it takes the domain category, stage, parse outcome and byte bucket from the
 * helpers and writes them twice, once as typed properties and once as text tags. classify is the
 * base, and appcastParseOutcome builds on its answer. The functions keep no state, and the error's
 * message text goes into neither map.
 */
#include "settings/UpdateFailureClassifier.h"

namespace qf {

std::string_view UpdateFailureClassifier::toString(SoftwareUpdateCheckType type) {
  switch (type) {
    case SoftwareUpdateCheckType::userInitiated: return "user_initiated";
    case SoftwareUpdateCheckType::background: return "background";
    case SoftwareUpdateCheckType::information: return "information";
    case SoftwareUpdateCheckType::unknown: return "unknown";
  }
  // Reached just for a value outside the enumerators, such as one cast from an integer. A new
  // enumerator needs its own case, or it is reported as unknown.
  return "unknown";
}

std::string_view UpdateFailureClassifier::toString(SoftwareUpdateAppcastParseOutcome outcome) {
  switch (outcome) {
    case SoftwareUpdateAppcastParseOutcome::failed: return "failed";
    case SoftwareUpdateAppcastParseOutcome::notParseFailure: return "not_parse_failure";
    case SoftwareUpdateAppcastParseOutcome::notAppcastStage: return "not_appcast_stage";
  }
  return "not_appcast_stage";
}

SoftwareUpdateFailureStage UpdateFailureClassifier::classify(std::string_view domain, std::int64_t code) {
  // The domain decides before the code does: the ranges below belong to the feed's domain, so code
  // 1000 from the network is still a network failure.
  if (domain == UpdateFeedError::kNetworkDomain) return SoftwareUpdateFailureStage::network;
  if (domain != UpdateFeedError::kFeedDomain) return SoftwareUpdateFailureStage::unknown;
  // 1003 lies inside the appcast range, so it has to be caught first: 1003 gives configuration,
  // 1002 gives appcast. Zero, negative codes and 6000 upward fit no range and end as unknown.
  if (code == 1003 || (code >= 1 && code <= 999)) return SoftwareUpdateFailureStage::configuration;
  if (code >= 1000 && code <= 1999) return SoftwareUpdateFailureStage::appcast;
  if (code >= 2000 && code <= 2999) return SoftwareUpdateFailureStage::download;
  if (code >= 3000 && code <= 3999) return SoftwareUpdateFailureStage::extraction;
  if (code >= 4000 && code <= 4999) return SoftwareUpdateFailureStage::installation;
  if (code >= 5000 && code <= 5999) return SoftwareUpdateFailureStage::api;
  return SoftwareUpdateFailureStage::unknown;
}

// classify and payload do not ask this: feed code 1001 still classifies as appcast and 4007 as
// installation. A caller that wants to keep these out of the reports has to ask here first.
bool UpdateFailureClassifier::isExpectedNonFailure(std::string_view domain, std::int64_t code) {
  return domain == UpdateFeedError::kFeedDomain && (code == 1001 || code == 4007 || code == 4008);
}

std::string UpdateFailureClassifier::domainCategory(std::string_view domain) {
  if (domain == UpdateFeedError::kFeedDomain) return std::string(kUpdaterCategory);
  if (domain == UpdateFeedError::kNetworkDomain) return "network";
  return "other";
}

SoftwareUpdateAppcastParseOutcome UpdateFailureClassifier::appcastParseOutcome(std::string_view domain, std::int64_t code) {
  // kFeedUnreadable is also in the appcast range, so it must be tested before the general case, or
  // 1000 would be reported as not_parse_failure.
  if (domain == UpdateFeedError::kFeedDomain && code == UpdateFeedError::kFeedUnreadable)
    return SoftwareUpdateAppcastParseOutcome::failed;
  if (classify(domain, code) == SoftwareUpdateFailureStage::appcast) return SoftwareUpdateAppcastParseOutcome::notParseFailure;
  return SoftwareUpdateAppcastParseOutcome::notAppcastStage;
}

// Upper limits are inclusive: 1024 bytes fall in "1_to_1kb", 1025 in "1kb_to_10kb". An unknown
// count is kept apart from a count of zero and is tested first, because the later lines read the
// value.
std::string UpdateFailureClassifier::responseByteBucket(std::optional<std::size_t> bytes) {
  if (!bytes) return "unavailable";
  if (*bytes == 0) return "0";
  if (*bytes <= 1024) return "1_to_1kb";
  if (*bytes <= 10240) return "1kb_to_10kb";
  if (*bytes <= 102400) return "10kb_to_100kb";
  return "over_100kb";
}

SoftwareUpdateFailureTelemetryPayload UpdateFailureClassifier::payload(SoftwareUpdateCheckType type,
                                                                      const UpdateFeedError& error) {
  SoftwareUpdateFailureTelemetryPayload payload;
  payload.errorDomainCategory = domainCategory(error.domain);
  payload.errorCode = error.code;
  payload.failureStage = classify(error.domain, error.code);
  const auto parse = appcastParseOutcome(error.domain, error.code);
  // Only a real HTTP status counts.
  const std::optional<long> status =
      error.httpStatus && *error.httpStatus >= 100 && *error.httpStatus <= 599 ? error.httpStatus : std::nullopt;
  const std::string bytes = responseByteBucket(error.responseBytes);
  // The qf:: prefix is needed for the stage: inside this class a plain toString finds the static
  // members and hides the namespace's overload.
  payload.properties = {{"update_failure_schema_version", 2},
                        {"update_check_type", std::string(toString(type))},
                        {"error_domain_category", payload.errorDomainCategory},
                        {"error_code", error.code},
                        {"failure_stage", std::string(qf::toString(payload.failureStage))},
                        {"http_status_available", status.has_value()},
                        {"response_byte_bucket", bytes},
                        {"appcast_parse_outcome", std::string(toString(parse))}};
  // The key is left out when there is no usable status, so the map has eight entries without one
  // and nine with it.
  if (status) payload.properties["http_status"] = static_cast<std::int64_t>(*status);
  // The tags hold text and keep the same seven keys in each report, so a missing status is written
  // as "unavailable" instead of being dropped.
  payload.crashReportTags = {{"update_check_type", std::string(toString(type))},
                             {"update_error_domain_category", payload.errorDomainCategory},
                             {"update_error_code", std::to_string(error.code)},
                             {"update_failure_stage", std::string(qf::toString(payload.failureStage))},
                             {"update_http_status", status ? std::to_string(*status) : "unavailable"},
                             {"update_response_byte_bucket", bytes},
                             {"update_appcast_parse_outcome", std::string(toString(parse))}};
  return payload;
}

}  // namespace qf
