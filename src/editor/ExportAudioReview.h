#pragma once
// The audio verdict of the project's last export as the editor keeps it: which file, what the
// check of its audio found, and whether the user dismissed the notice. Stored as
// "export-audio-review.json" at the package root so the notice survives reopening the project.
#include "export/ExportAudioHealth.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

inline constexpr std::string_view kExportAudioReviewFileName = "export-audio-review.json";

// The sentence the notice shows for a verdict: the text of the first known reason in priority
// order; the inconclusive text for an unknown status without one; empty otherwise.
std::string exportAudioHealthUserMessage(ExportAudioHealth::Status status, const std::vector<std::string>& reasons);
bool needsReview(ExportAudioHealth::Status status);  // anomalous or unknown

struct ExportAudioReview {
  // The exported file as absolute URL text, kept as written: a value that names no local file
  // is still a review, but the editor never opens it.
  std::string exportURL;
  ExportAudioHealth health;
  bool dismissed = false;

  bool needsAttention() const { return needsReview(health.status) && !dismissed; }
  // For a verdict that needs review: the text shown when the review could not be written.
  std::optional<std::string> saveFailureMessage() const;
  std::string userMessage() const { return exportAudioHealthUserMessage(health.status, health.reasons); }

  bool operator==(const ExportAudioReview&) const = default;

  // Compact, keys "exportURL", "health" ({"status", "reasons"}), "dismissed".
  std::string encode() const;
  // Every key required; a status outside the four fails.
  static std::optional<ExportAudioReview> decode(std::string_view text);
};

// Reads the package's review: none when there is no file; an error text when it is unreadable.
struct StoredExportAudioReview {
  std::optional<ExportAudioReview> review;
  bool unreadable = false;
};
StoredExportAudioReview readExportAudioReview(const std::filesystem::path& packageURL);
// Atomic write into the package root.
std::expected<void, FileError> writeExportAudioReview(const ExportAudioReview& review, const std::filesystem::path& packageURL);

}  // namespace qf
