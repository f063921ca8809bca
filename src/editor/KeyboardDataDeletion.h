#pragma once
// Removes the keys typed during a recording from its project for good: the "keyEvents" member of
// the package's cursor data file goes, every other member stays as it was, and the file is
// written again (sorted keys, pretty) in one atomic replace. The file is edited as a plain JSON
// object, not through the typed cursor data, so members this version does not know survive.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qf {

class KeyboardDataDeletion {
public:
  enum class Outcome {
    deleted,
    noFile,  // the project has no cursor data: nothing to delete, nothing to tell
  };

  // The error's text is what the user is shown; on any error the file is left untouched.
  static std::expected<Outcome, std::string> deleteKeyEvents(const std::optional<std::filesystem::path>& cursorDataURL);
};

}  // namespace qf
