#pragma once
// The export audio review as the open project keeps it: read with the package, replaced by each
// finished video export, dismissed by the user, written into the package (or into the new one of
// a Save As), and the exported file it names opened with the desktop's application. A review
// that could not be read or written, or a file that cannot be opened, leaves a message for the
// notice.
//
// The editor session owns one; it asks the session which package is open and whether autosave is
// on. Main thread.
#include "editor/EditorSessionSeams.h"
#include "editor/ExportAudioReview.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qf {

class ExportAudioReviewKeeper {
public:
  struct Context {
    std::function<std::optional<std::filesystem::path>()> packageURL;  // the open package, if any
    std::function<bool()> autosaveEnabled;
    OpenLocalFile openLocalFile;
  };

  explicit ExportAudioReviewKeeper(Context context);

  const std::optional<ExportAudioReview>& review() const { return review_; }
  const std::optional<std::string>& error() const { return error_; }

  // A package was opened: its stored review, or the message that it could not be read.
  void readFrom(const std::filesystem::path& packageURL);
  void clear();
  // A finished video export: its audio verdict becomes the review.
  void exportCompleted(const std::filesystem::path& exportURL, const ExportAudioHealth& health);
  // Writes `review` into `packageURL` (none: the open package). Unless `force`, nothing is
  // written with autosave off.
  void save(const ExportAudioReview& review, const std::optional<std::filesystem::path>& packageURL, bool force);
  // Writes the kept review, if any, into `packageURL` whatever the autosave switch says.
  void saveInto(const std::filesystem::path& packageURL);
  void dismiss();
  // Only a local video or GIF file is handed to the desktop; anything else leaves a message.
  void openExportedFile(const std::string& exportURL);

private:
  Context context_;
  std::optional<ExportAudioReview> review_;
  std::optional<std::string> error_;
};

}  // namespace qf
