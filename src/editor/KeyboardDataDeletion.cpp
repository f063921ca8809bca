/*
 * Reads the cursor data file, drops one member and writes the rest back. Every failure returns
 * before or from the single write at the end, so no half-edited state is stored.
 */
#include "editor/KeyboardDataDeletion.h"

#include "editor/EditorLog.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"

#include <fmt/format.h>

namespace qf {

namespace fs = std::filesystem;

std::expected<KeyboardDataDeletion::Outcome, std::string> KeyboardDataDeletion::deleteKeyEvents(const std::optional<fs::path>& cursorDataURL) {
  if (!cursorDataURL) return std::unexpected(std::string("Could not find this project's cursor metadata file."));
  std::error_code ec;
  if (!fs::exists(*cursorDataURL, ec)) return Outcome::noFile;
  auto bytes = readFile(*cursorDataURL);
  if (!bytes) return std::unexpected(bytes.error().message());
  const std::string corrupt =
      fmt::format("The file \u201c{}\u201d couldn\u2019t be opened because it isn\u2019t in the correct format.", cursorDataURL->filename().string());
  auto json = parseJson(*bytes);
  // Valid JSON such as 42 or an array is refused like unparsable text, since a member can only be
  // erased from an object.
  if (!json || !json->is_object()) return std::unexpected(corrupt);
  // Erasing an absent member does nothing, so a repeated call rewrites the file and reports
  // deleted again.
  json->erase("keyEvents");
  auto text = toPrettyJson(*json);
  if (!text) return std::unexpected(text.error().message());
  if (auto written = writeFileAtomically(*cursorDataURL, *text); !written) return std::unexpected(written.error().message());
  EditorLog::project().info(fmt::format("[KEYBOARD_DATA] Deleted keyEvents from cursor metadata at {}", cursorDataURL->string()));
  return Outcome::deleted;
}

}  // namespace qf
