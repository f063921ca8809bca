/*
 * Turns the audio verdict of an export into a notice sentence and moves the review to and from its
 * JSON file. The sentence comes from a ranked table of reason codes, with a fallback text for an
 * unknown status. Encoding and decoding mirror each other, and decoding accepts a review whole or
 * not at all. Reading from a package builds on decoding and keeps a missing file apart from one
 * that cannot be used, so a caller can stay quiet about the first and warn about the second.
 */
#include "editor/ExportAudioReview.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qf {

namespace {

using Status = ExportAudioHealth::Status;

// Priority order: the first reason present decides the sentence.
const std::array<std::pair<std::string_view, std::string_view>, 9> kReasonMessages{{
    {"expected_audio_track_missing",
     "This export has no audio track, although audio was expected. Review your audio settings and listen to the recording before "
     "sharing."},
    {"export_audio_incomplete_coverage", "The exported audio does not cover the full video. Listen to the export before sharing."},
    {"sampled_export_signal_dropout",
     "Some sampled sections contain sound and others are silent. This may be intentional. Listen to the export before sharing."},
    {"source_signal_lost_in_export", "The selected source contains sound, but the sampled export is silent. Listen to the export before sharing."},
    {"sampled_source_and_export_silent",
     "Little or no sound was found in the sampled parts of the recording or this export. This may be intentional. Listen to the export "
     "before sharing."},
    {"sampled_export_digital_zero", "The sampled audio is silent or very quiet. This may be intentional. Listen to the export before sharing."},
    {"sampled_export_near_silent", "The sampled audio is silent or very quiet. This may be intentional. Listen to the export before sharing."},
    {"source_audio_issue_output_impact_unknown",
     "The source recording has an audio warning. Sampled export checks cannot confirm whether it affects this export or was removed by "
     "your edits. Listen to the export before sharing."},
    {"source_audio_health_unavailable",
     "Source audio diagnostics are unavailable. The export was sampled, but its full audio continuity could not be confirmed. Listen "
     "before sharing."},
}};

// Used when the status is unknown and no reason in the table matches.
constexpr std::string_view kInconclusive =
    "Audio checking was inconclusive. This does not mean the audio is damaged. Listen to the export before sharing.";

// Compares against the same toString that encode() writes with, so the two spellings cannot drift
// apart. The match is exact: "Anomalous" with a capital yields nothing.
std::optional<Status> statusFromString(std::string_view text) {
  for (Status status : {Status::verified, Status::anomalous, Status::unknown, Status::notApplicable})
    if (toString(status) == text) return status;
  return std::nullopt;
}

}  // namespace

// The outer loop walks the table, not the list, so the order of `reasons` does not matter:
// near-silent followed by incomplete coverage still gives the coverage sentence. Codes missing
// from the table are passed over. A matching reason decides whatever the status is.
std::string exportAudioHealthUserMessage(Status status, const std::vector<std::string>& reasons) {
  // The two silence codes share one sentence and one rank, so either one found first wins it.
  for (const auto& [code, message] : kReasonMessages)
    if (std::find(reasons.begin(), reasons.end(), code) != reasons.end()) return std::string(message);
  return status == Status::unknown ? std::string(kInconclusive) : std::string();
}

bool needsReview(Status status) { return status == Status::anomalous || status == Status::unknown; }

// Follows the status alone, so a dismissed review still reports a failed save.
std::optional<std::string> ExportAudioReview::saveFailureMessage() const {
  if (!needsReview(health.status)) return std::nullopt;
  return "The audio review could not be saved. Your review choice is kept for this session.";
}

std::string ExportAudioReview::encode() const {
  // Written by hand so the keys keep the order readers of the file expect.
  nlohmann::ordered_json healthJson;
  healthJson["status"] = std::string(toString(health.status));
  healthJson["reasons"] = health.reasons;
  nlohmann::ordered_json json;
  json["exportURL"] = exportURL;
  json["health"] = std::move(healthJson);
  json["dismissed"] = dismissed;
  return json.dump();
}

std::optional<ExportAudioReview> ExportAudioReview::decode(std::string_view text) {
  auto json = parseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto url = json->find("exportURL");
  const auto health = json->find("health");
  const auto dismissed = json->find("dismissed");
  // Each end() test must stand before the type test of the same key, because the iterator may not
  // be dereferenced when the key is absent.
  if (url == json->end() || !url->is_string() || health == json->end() || !health->is_object() || dismissed == json->end() ||
      !dismissed->is_boolean())
    return std::nullopt;
  const auto status = health->find("status");
  const auto reasons = health->find("reasons");
  if (status == health->end() || !status->is_string() || reasons == health->end() || !reasons->is_array()) return std::nullopt;
  ExportAudioReview review;
  const auto parsedStatus = statusFromString(status->get<std::string>());
  if (!parsedStatus) return std::nullopt;
  review.exportURL = url->get<std::string>();
  review.health.status = *parsedStatus;
  // One entry that is not a string rejects the whole review. The stored order is kept, since
  // equality compares the lists in order.
  for (const auto& reason : *reasons) {
    if (!reason.is_string()) return std::nullopt;
    review.health.reasons.push_back(reason.get<std::string>());
  }
  review.dismissed = dismissed->get<bool>();
  return review;
}

// Three outcomes: no file gives neither review nor flag, a failed read or decode gives only the
// flag, and success gives only the review.
StoredExportAudioReview readExportAudioReview(const std::filesystem::path& packageURL) {
  const auto url = packageURL / kExportAudioReviewFileName;
  std::error_code ec;
  // Looks at the entry itself without following a link, so a dangling link does not pass for a
  // package that has no review.
  if (!std::filesystem::exists(std::filesystem::symlink_status(url, ec))) return {};
  // A review is a few hundred bytes; anything far larger is not one.
  auto bytes = readFile(url, 1024 * 1024, ReadOptions::noFinalSymlink);
  if (!bytes) return {std::nullopt, true};
  auto review = ExportAudioReview::decode(*bytes);
  if (!review) return {std::nullopt, true};
  return {std::move(review), false};
}

std::expected<void, FileError> writeExportAudioReview(const ExportAudioReview& review, const std::filesystem::path& packageURL) {
  return writeFileAtomically(packageURL / kExportAudioReviewFileName, review.encode());
}

}  // namespace qf
