/*
 * Keeps one review and one message in memory and matches them with the open package. Opening a
 * package replaces both, while a finished export or a dismissal changes the review first and then
 * tries to save it. The message is shared by reading, saving and opening the exported file, so the
 * latest of these to set it wins.
 */
#include "editor/ExportAudioReviewKeeper.h"

#include "editor/EditorLog.h"
#include "model/FileUrl.h"

#include <algorithm>

namespace qf {

namespace fs = std::filesystem;

namespace {

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

ExportAudioReviewKeeper::ExportAudioReviewKeeper(Context context) : context_(std::move(context)) {}

void ExportAudioReviewKeeper::readFrom(const fs::path& packageURL) {
  const auto stored = readExportAudioReview(packageURL);
  review_ = stored.review;
  error_ = stored.unreadable ? std::optional<std::string>("The saved audio review could not be read. Listen to your export before sharing.")
                             : std::nullopt;
}

void ExportAudioReviewKeeper::clear() {
  review_.reset();
  error_.reset();
}

// The new review starts undismissed, so an earlier dismissal does not hide a fresh verdict. It is
// kept before saving and therefore outlives a failed write.
void ExportAudioReviewKeeper::exportCompleted(const fs::path& exportURL, const ExportAudioHealth& health) {
  const auto url = FileUrl::fromPath(fs::absolute(exportURL));
  ExportAudioReview review{url ? url->toString() : exportURL.string(), health, false};
  review_ = review;
  save(review, std::nullopt, false);
}

void ExportAudioReviewKeeper::save(const ExportAudioReview& review, const std::optional<fs::path>& packageURL, bool force) {
  // An explicit package wins over the open one; without a callback there is no package.
  const auto package = packageURL ? packageURL : context_.packageURL ? context_.packageURL() : std::nullopt;
  // A missing autosave callback counts as autosave off.
  if (!force && !(context_.autosaveEnabled && context_.autosaveEnabled())) {
    error_.reset();
    return;
  }
  // Having no package counts as a failed write, but a message appears only if the verdict needs
  // review.
  const bool written = package && writeExportAudioReview(review, *package).has_value();
  error_ = written ? std::nullopt : review.saveFailureMessage();
}

void ExportAudioReviewKeeper::saveInto(const fs::path& packageURL) {
  if (review_) save(*review_, packageURL, true);
}

void ExportAudioReviewKeeper::dismiss() {
  if (!review_) return;
  auto review = *review_;
  review.dismissed = true;
  review_ = review;
  save(review, std::nullopt, false);
}

void ExportAudioReviewKeeper::openExportedFile(const std::string& exportURL) {
  constexpr std::string_view kUnsupported = "The saved export location is not a supported local video file.";
  constexpr std::string_view kGone = "The exported file could not be opened. It may have been moved or removed.";
  // The review file is outside input: only a local file with a video or GIF extension is handed
  // to the desktop, never a folder, a link, a device or another scheme.
  const auto url = FileUrl::fromString(exportURL);
  const std::string extension = url ? lowercase(url->path.extension().string()) : std::string();
  if (!url || (extension != ".mp4" && extension != ".mov" && extension != ".m4v" && extension != ".gif")) {
    EditorLog::exportUX().error("[EXPORT_REVIEW] Ignored an export location that is not a local video file.");
    error_ = std::string(kUnsupported);
    return;
  }
  std::error_code ec;
  // Does not follow a link, so a link to a video fails the regular file test below.
  const auto status = fs::symlink_status(url->path, ec);
  if (!fs::exists(status)) {
    error_ = std::string(kGone);
    return;
  }
  if (!fs::is_regular_file(status)) {
    EditorLog::exportUX().error("[EXPORT_REVIEW] Ignored an export location that is not a regular file.");
    error_ = std::string(kUnsupported);
    return;
  }
  // A missing opener is reported like a failed one.
  if (!context_.openLocalFile || !context_.openLocalFile(url->path)) error_ = std::string(kGone);
}

}  // namespace qf
