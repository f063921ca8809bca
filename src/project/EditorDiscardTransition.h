#pragma once
// The hand-over when the recording controller discards the package the editor shows: the
// transition it announces, the editor's memory of it, and the decision on each later project-URL
// callback (apply it, swallow it as the expected clearing, or ignore it as stale). Main thread only.
#include "platform/system/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf {

struct EditorDiscardTransitionTracker;

enum class EditorProjectURLDisposition { apply, discardClearConsumed, stale };

struct EditorDiscardTransition {
  std::filesystem::path packageURL;
  std::filesystem::path screenURL;
  std::string projectID;

  bool operator==(const EditorDiscardTransition&) const = default;

  static EditorProjectURLDisposition matches(EditorDiscardTransitionTracker& tracker, const std::optional<std::filesystem::path>& callbackURL,
                                             const std::optional<std::filesystem::path>& currentURL);
};

struct EditorDiscardTransitionTracker {
  // The matched transition whose clearing callback is still expected.
  std::optional<EditorDiscardTransition> pendingClear;
};

struct EditorDiscardInvalidation {
  Uuid discardedLoadID;
  Uuid replacementLoadID;
  bool operator==(const EditorDiscardInvalidation&) const = default;
};

// The process's notification "com.quillframe.editorRecordingPackageWillBeDiscarded", posted and
// observed on the main thread with the transition as its object.
class EditorDiscardNotifications {
public:
  static constexpr std::string_view kName = "com.quillframe.editorRecordingPackageWillBeDiscarded";
  using Observer = std::function<void(const EditorDiscardTransition&)>;

  static EditorDiscardNotifications& shared();
  // Returns a token for `removeObserver`.
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);
  void post(const EditorDiscardTransition& transition);

private:
  std::uint64_t nextToken_ = 0;
  std::map<std::uint64_t, Observer> observers_;
};

// A URL with "." and ".." resolved and no trailing separator, as both sides of a comparison use.
std::filesystem::path standardizedURL(const std::filesystem::path& url);

}  // namespace qf
