#pragma once
// The sanitiser every JSON document copied into a diagnostics bundle passes: project files, cursor
// data and this program's crash records. It parses the document, walks every value, rewrites or
// removes what could identify the user or their content (paths, URLs, e-mail addresses, names and
// titles, typed keys, the user's names), counts what it changed, encodes the result with sorted
// keys and checks that the output parses again.
//
// What happens to a value depends on the key it stands under; three fixed policies say which keys
// get which treatment. The value rules (e-mail addresses, paths inside text, the user's names)
// apply under every policy. Pure functions: any thread, several at once.
#include "diagnostics/DiagnosticsUserNames.h"
#include "platform/system/Json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class DiagnosticsJSONSanitizer {
public:
  struct Policy {
    std::vector<std::string> urlKeySuffixes;
    std::set<std::string, std::less<>> pathKeys;
    std::set<std::string, std::less<>> textKeys;
    std::set<std::string, std::less<>> droppedKeys;
    std::set<std::string, std::less<>> preservedKeys;
    bool keepsPathFileNames = false;

    static const Policy& projectEvidence();
    static const Policy& crashReport();
    static const Policy& cursorData();
  };

  struct Statistics {
    std::int64_t transformedFieldCount = 0;
    std::int64_t droppedFieldCount = 0;
    std::int64_t recordCount = 0;
  };

  struct Result {
    std::string data;
    std::int64_t transformedFieldCount = 0;
    std::int64_t droppedFieldCount = 0;
    std::int64_t recordCount = 0;
  };

  enum class Failure { notJSON, invalidAfterTransformation, encodingFailed, revalidationFailed, empty };
  static std::string_view toString(Failure failure);  // the case name

  // The names replaced by "[user removed]" are this account's unless given.
  explicit DiagnosticsJSONSanitizer(DiagnosticsUserNames names = DiagnosticsUserNames::current());

  // One value standing under `key` (none at a document's top level). Never fails.
  Json sanitizeValue(const Json& value, std::optional<std::string_view> key, const Policy& policy, Statistics& statistics) const;
  // One document, pretty-printed with sorted keys; recordCount 1.
  std::expected<Result, Failure> sanitize(std::string_view data, const Policy& policy) const;
  // One object or array per line, each written compactly with sorted keys and a line feed.
  std::expected<Result, Failure> sanitizeJSONLines(std::string_view data, const Policy& policy) const;
  // The cursor data document (an object); recordCount = entries of its "events" array.
  std::expected<Result, Failure> sanitizeCursorData(std::string_view data) const;

  // "sha256:" + the first 8 bytes of the SHA-256 digest in lower-case hexadecimal.
  static std::string contentDigest(std::string_view data);
  // Lower-cased, letters and numbers only.
  static std::string normalizedKey(std::string_view key);
  static bool looksLikeEmailAddress(std::string_view text);
  // The text before the earliest path or URL marker + "[path removed]"; nothing without a marker.
  static std::optional<std::string> redactEmbeddedPath(std::string_view text);

private:
  Json sanitizePreservedValue(const Json& value, const Policy& policy, Statistics& statistics) const;
  Json sanitizeString(const std::string& text, std::optional<std::string_view> normalizedKey, const Policy& policy,
                      Statistics& statistics) const;
  std::optional<std::string> replaceUserNames(const std::string& text) const;

  std::vector<std::string> names_;  // the searchable names, found once
};

}  // namespace qf
