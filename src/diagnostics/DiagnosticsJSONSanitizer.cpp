/*
 * Rewrites JSON so that paths, URLs, e-mail addresses, user names and chosen text fields are
 * replaced before the data goes into a bundle. `sanitize` handles one document and
 * `sanitizeJSONLines` one per line; both walk the tree with `sanitizeValue`, which hands strings
 * to `sanitizeString`. A `Policy` decides by key, and checks on the content follow for strings no
 * key rule has claimed. Counts gather in a `Statistics` passed by reference through the recursion.
 * Output is encoded and parsed again before it is returned, and a failure returns no partial text.
 */
#include "diagnostics/DiagnosticsJSONSanitizer.h"

#include "platform/system/Sha256.h"
#include "telemetry/PrivacyFilters.h"

#include <QChar>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

namespace qf {
namespace {

using Sanitizer = DiagnosticsJSONSanitizer;

// Matches by ending, so one entry covers a family of keys: "title" also catches "windowtitle", and
// "url" catches "fileurl". An empty set matches nothing.
bool endsWithAny(std::string_view key, const auto& entries) {
  return std::ranges::any_of(entries, [&](const auto& entry) { return key.ends_with(entry); });
}

// Changes ASCII letters alone and keeps the byte length, so an offset found in the result is valid
// in the original text. `redactEmbeddedPath` depends on this.
std::string asciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// Where a path or URL begins inside a text: the usual roots of both desktop families and this
// user's own folders, so nothing under a home, a removable volume or the runtime folder gets out.
const std::vector<std::string>& pathMarkers() {
  // The markers have to be lower case because they are searched for in lowered text; an entry with
  // a capital letter would not match.
  static const std::vector<std::string> markers = [] {
    std::vector<std::string> result = {"file://", "smb://", "afp://", "nfs://", "ftp://", "http://", "https://", "~/",
                                       "/users/", "/volumes/", "/network/", "/private/", "/var/", "/tmp/",
                                       "/applications/", "/library/", "/system/", "/usr/", "/opt/", "/home/",
                                       "/root/", "/media/", "/mnt/", "/run/user/", "/run/media/", "/srv/"};
    // The added slash ends the folder name, so a marker for "/data/ada/" does not match
    // "/data/adam/x".
    for (const auto& folder : userPrivacyFolders()) result.push_back(asciiLower(folder) + "/");
    return result;
  }();
  return markers;
}

// Paths under these keep no file name even where the policy keeps file names.
const std::vector<std::string>& userRoots() {
  // These keep their letter case and are compared with the start of a path, unlike the markers,
  // which are lower case and sought anywhere in a text.
  static const std::vector<std::string> roots = [] {
    std::vector<std::string> result = {"/Users/", "/Volumes/", "/home/", "/root/", "/media/", "/mnt/", "/run/user/",
                                       "/run/media/"};
    for (const auto& folder : userPrivacyFolders()) result.push_back(folder + "/");
    return result;
  }();
  return roots;
}

// Keeps the shape of a URL and drops its address. For "/a/Clip.MOV" the summary has the key as
// role, present true, scheme "file" and pathExtension "mov". Empty text yields just the role and
// present false.
Json urlSummary(const std::string& text, std::string_view normalizedKey) {
  Json summary = {{"role", std::string(normalizedKey)}, {"present", !text.empty()}};
  if (text.empty()) return summary;
  const QString value = QString::fromStdString(text);
  // Text without "://" is taken as a local path, which gives it the scheme "file". The strict
  // parser rejects malformed URLs, which then become "unparsed" below.
  const QUrl url = (text.starts_with("file://") || text.find("://") != std::string::npos)
                       ? QUrl(value, QUrl::StrictMode)
                       : QUrl::fromLocalFile(value);
  if (!url.isValid()) {
    summary["scheme"] = "unparsed";
    return summary;
  }
  summary["scheme"] = url.scheme().isEmpty() ? std::string("none") : url.scheme().toStdString();
  const QString extension = QFileInfo(url.path()).suffix();
  if (!extension.isEmpty()) summary["pathExtension"] = extension.toLower().toStdString();
  return summary;
}

// Where the policy keeps file names, "/usr/lib/libz.so" becomes "[path removed]/libz.so", while a
// path under a user root loses its name too.
std::string redactedPath(const std::string& text, const Sanitizer::Policy& policy) {
  if (!policy.keepsPathFileNames) return "[path removed]";
  std::string path = text;
  if (text.starts_with("file://")) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (url.isValid()) path = url.path().toStdString();
  }
  for (const auto& root : userRoots())
    if (path.starts_with(root)) return "[path removed]";
  // Text without a slash counts as a file name in full. A trailing slash leaves an empty name, and
  // then the bare marker is returned.
  const auto slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.empty() ? "[path removed]" : "[path removed]/" + last;
}

// The decoded text is thrown away; what matters is whether the decoder met an error.
bool isValidUtf8(std::string_view text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoder.hasError();
}

bool isDocument(const Json& value) { return value.is_object() || value.is_array(); }

}  // namespace

std::string_view Sanitizer::toString(Failure failure) {
  switch (failure) {
    case Failure::notJSON: return "notJSON";
    case Failure::invalidAfterTransformation: return "invalidAfterTransformation";
    case Failure::encodingFailed: return "encodingFailed";
    case Failure::revalidationFailed: return "revalidationFailed";
    case Failure::empty: return "empty";
  }
  return {};
}

// The entries of a policy are compared with normalized keys, so they must be lower case without
// punctuation: "filepath" matches the key "file_path", but an entry written "file_path" would
// match nothing. The URL, path and text entries match the end of a key, whereas dropped and
// preserved entries must equal the whole key.
const Sanitizer::Policy& Sanitizer::Policy::projectEvidence() {
  static const Policy policy{
      .urlKeySuffixes = {"url", "urls", "uri"},
      .pathKeys = {"path", "paths", "filepath", "directory", "folder", "location", "sourcefile", "fullpath", "executablepath"},
      .textKeys = {"name", "displayname", "title", "windowtitle", "filename", "localizedname", "processname", "username",
                   "user", "owner", "author", "comment", "note"},
      .droppedKeys = {"bookmark", "bookmarkdata", "securityscopedbookmark", "email"},
      .preservedKeys = {},
      .keepsPathFileNames = false};
  return policy;
}

// Preserved keys are tested before the suffix rules. File names are kept because a binary's name
// carries meaning in a crash report, though not under the user roots.
const Sanitizer::Policy& Sanitizer::Policy::crashReport() {
  static const Policy policy{
      .urlKeySuffixes = {"url", "uri"},
      .pathKeys = {"path", "procpath", "executablepath", "sourcefile", "fullpath", "responsiblepath"},
      .textKeys = {"username", "user", "owner"},
      .droppedKeys = {"bookmark", "email"},
      .preservedKeys = {"name", "procname", "appname", "bundleid", "bundleidentifier", "coalitionname", "symbol",
                        "imageindex", "imageoffset", "uuid", "arch", "base", "size", "cfbundleversion",
                        "cfbundleshortversionstring", "cfbundleidentifier", "displayname"},
      .keepsPathFileNames = true};
  return policy;
}

// Names just the keys to drop and leaves the other members at their defaults. Strings that remain
// still go through the content checks.
const Sanitizer::Policy& Sanitizer::Policy::cursorData() {
  static const Policy policy{.droppedKeys = {"keyevents", "characters", "charactersignoringmodifiers", "typedtext",
                                             "keystrokes", "keycharacters"}};
  return policy;
}

Sanitizer::DiagnosticsJSONSanitizer(DiagnosticsUserNames names) : names_(names.searchableNames()) {}

// Makes spellings comparable: "File_Path", "file-path" and "filePath" all become "filepath". A
// byte outside ASCII abandons the first pass, and the key is then processed again by Unicode code
// points.
std::string Sanitizer::normalizedKey(std::string_view key) {
  std::string result;
  bool ascii = true;
  // The unsigned type matters: with a signed `char`, bytes from 0x80 up would be negative and the
  // test below would miss them.
  for (unsigned char c : key) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) result += static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z') result += static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return result;
  QString unicode;
  // Whole code points are needed here, since a letter outside the basic plane takes two `QString`
  // units, neither of which is a letter by itself.
  for (char32_t codePoint : QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toUcs4()) {
    if (!QChar::isLetterOrNumber(codePoint)) continue;
    const char32_t lower = QChar::toLower(codePoint);
    unicode += QString::fromUcs4(&lower, 1);
  }
  return unicode.toStdString();
}

// The text before the first "@" just has to be non-empty, so a sentence ending in an address also
// counts and is replaced as a whole. "a@b" does not count, for want of a dot.
bool Sanitizer::looksLikeEmailAddress(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const auto domain = text.substr(at + 1);
  return domain.find('.') != std::string_view::npos && domain.find(' ') == std::string_view::npos &&
         domain.find('/') == std::string_view::npos;
}

// Cuts from the earliest marker to the end of the text, because a path may contain spaces and its
// end cannot be told. "open /Users/ada/a.mov failed" becomes "open [path removed]".
std::optional<std::string> Sanitizer::redactEmbeddedPath(std::string_view text) {
  const std::string lowered = asciiLower(text);
  std::size_t earliest = std::string::npos;
  // `npos` is the largest `size_t`, so a marker that is not found cannot win the minimum.
  for (const auto& marker : pathMarkers()) earliest = std::min(earliest, lowered.find(marker));
  if (earliest == std::string::npos) return std::nullopt;
  return std::string(text.substr(0, earliest)) + "[path removed]";
}

// Matches inside words and in either case: with the name "ada", "Adam" becomes "[user removed]m".
// The names must not include an empty one, which would be found in every text. No result means
// that nothing matched.
std::optional<std::string> Sanitizer::replaceUserNames(const std::string& text) const {
  // Both names: "Ada Lovelace (ada)" must not keep the login name.
  QString value = QString::fromStdString(text);
  bool changed = false;
  for (const auto& name : names_) {
    const QString pattern = QString::fromStdString(name);
    if (!value.contains(pattern, Qt::CaseInsensitive)) continue;
    value.replace(pattern, QStringLiteral("[user removed]"), Qt::CaseInsensitive);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return value.toStdString();
}

// Expects a key that is already normalized. Key rules come before content checks, so a title is
// removed whatever it says; without a key, the content checks alone apply.
Json Sanitizer::sanitizeString(const std::string& text, std::optional<std::string_view> key, const Policy& policy,
                               Statistics& statistics) const {
  if (key) {
    if (endsWithAny(*key, policy.urlKeySuffixes)) {
      ++statistics.transformedFieldCount;
      return urlSummary(text, *key);
    }
    if (endsWithAny(*key, policy.pathKeys)) {
      ++statistics.transformedFieldCount;
      return redactedPath(text, policy);
    }
    if (endsWithAny(*key, policy.textKeys)) {
      ++statistics.transformedFieldCount;
      return "[text removed]";
    }
  }
  if (looksLikeEmailAddress(text)) {
    ++statistics.transformedFieldCount;
    return "[email removed]";
  }
  if (auto cut = redactEmbeddedPath(text)) {
    ++statistics.transformedFieldCount;
    return *cut;
  }
  if (auto replaced = replaceUserNames(text)) {
    ++statistics.transformedFieldCount;
    return *replaced;
  }
  return text;
}

// A preserved key spares its value the key rules but not the content checks: under `crashReport`,
// a "name" of "/Users/ada/x" still becomes "[path removed]".
Json Sanitizer::sanitizePreservedValue(const Json& value, const Policy& policy, Statistics& statistics) const {
  if (value.is_string()) return sanitizeString(value.get_ref<const std::string&>(), std::nullopt, policy, statistics);
  if (value.is_object()) {
    Json result = Json::object();
    // Members of a nested object have keys of their own, so they return to the ordinary rules,
    // whereas array elements below stay exempt.
    for (const auto& [k, v] : value.items()) result[k] = sanitizeValue(v, k, policy, statistics);
    return result;
  }
  if (value.is_array()) {
    Json result = Json::array();
    for (const auto& element : value) result.push_back(sanitizePreservedValue(element, policy, statistics));
    return result;
  }
  return value;
}

// Takes the key as written in the document and normalizes it for comparison; the output keeps the
// original spelling. Numbers, booleans and nulls pass unchanged unless a parent drops their key.
Json Sanitizer::sanitizeValue(const Json& value, std::optional<std::string_view> key, const Policy& policy,
                              Statistics& statistics) const {
  std::optional<std::string> normalized;
  if (key) normalized = normalizedKey(*key);
  if (normalized && policy.preservedKeys.contains(*normalized)) return sanitizePreservedValue(value, policy, statistics);
  if (value.is_object()) {
    Json result = Json::object();
    for (const auto& [k, v] : value.items()) {
      // Dropping is decided in the parent, since a call for the child could return a value but not
      // remove the key. The whole subtree goes and counts as one field.
      if (policy.droppedKeys.contains(normalizedKey(k))) {
        ++statistics.droppedFieldCount;
        continue;
      }
      result[k] = sanitizeValue(v, k, policy, statistics);
    }
    return result;
  }
  if (value.is_array()) {
    Json result = Json::array();
    // Elements inherit the key of their array, so the strings in "paths": ["/a", "/b"] are treated
    // as paths one by one.
    for (const auto& element : value) result.push_back(sanitizeValue(element, key, policy, statistics));
    return result;
  }
  if (value.is_string())
    return sanitizeString(value.get_ref<const std::string&>(), normalized ? std::optional<std::string_view>(*normalized) : std::nullopt,
                          policy, statistics);
  return value;
}

// The steps run in a fixed order, and the failure names the first one that did not succeed.
std::expected<Sanitizer::Result, Sanitizer::Failure> Sanitizer::sanitize(std::string_view data, const Policy& policy) const {
  if (data.empty()) return std::unexpected(Failure::empty);
  auto parsed = parseJson(data);
  if (!parsed) return std::unexpected(Failure::notJSON);
  Statistics statistics;
  const Json result = sanitizeValue(*parsed, std::nullopt, policy, statistics);
  // A bare value such as 5 parses as JSON but is not a document, so it is refused here instead of
  // as `notJSON`.
  if (!isDocument(result)) return std::unexpected(Failure::invalidAfterTransformation);
  auto encoded = toPrettyJson(result);
  if (!encoded) return std::unexpected(Failure::encodingFailed);
  auto again = parseJson(*encoded);
  if (!again || !isDocument(*again)) return std::unexpected(Failure::revalidationFailed);
  return Result{std::move(*encoded), statistics.transformedFieldCount, statistics.droppedFieldCount, 1};
}

// Blank lines are skipped, but one bad line fails the entire input. Here a bare value counts as
// `notJSON`, unlike in `sanitize`. The counts run across the lines.
std::expected<Sanitizer::Result, Sanitizer::Failure> Sanitizer::sanitizeJSONLines(std::string_view data,
                                                                                   const Policy& policy) const {
  if (data.empty()) return std::unexpected(Failure::empty);
  if (!isValidUtf8(data)) return std::unexpected(Failure::notJSON);
  Statistics statistics;
  std::string output;
  std::size_t start = 0;
  // Equality is allowed, so the piece after a final newline is visited as an empty line. For
  // "{}\n" (3 bytes) `start` goes 0, 3, 4, and the loop ends.
  while (start <= data.size()) {
    auto end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    auto parsed = parseJson(line);
    if (!parsed || !isDocument(*parsed)) return std::unexpected(Failure::notJSON);
    const Json result = sanitizeValue(*parsed, std::nullopt, policy, statistics);
    if (!isDocument(result)) return std::unexpected(Failure::invalidAfterTransformation);
    // Compact encoding keeps a record on one line, which the line format requires; pretty printing
    // would split it.
    auto encoded = toCompactJson(result);
    if (!encoded) return std::unexpected(Failure::encodingFailed);
    if (!parseJson(*encoded)) return std::unexpected(Failure::revalidationFailed);
    output += *encoded;
    output += '\n';
    ++statistics.recordCount;
  }
  // Input made up of blank lines gets past the first emptiness check and is caught here.
  if (statistics.recordCount == 0) return std::unexpected(Failure::empty);
  return Result{std::move(output), statistics.transformedFieldCount, statistics.droppedFieldCount, statistics.recordCount};
}

// The input is parsed here for its shape and event count, and again inside `sanitize`. An array at
// the root, which `sanitize` would accept, is refused.
std::expected<Sanitizer::Result, Sanitizer::Failure> Sanitizer::sanitizeCursorData(std::string_view data) const {
  auto parsed = parseJson(data);
  if (!parsed || !parsed->is_object()) return std::unexpected(Failure::notJSON);
  auto result = sanitize(data, Policy::cursorData());
  if (!result) return result;
  // Replaces the record count of 1 set by `sanitize` with the number of events; a missing or
  // non-array "events" gives 0 and is no failure.
  const auto events = parsed->find("events");
  result->recordCount = (events != parsed->end() && events->is_array()) ? static_cast<std::int64_t>(events->size()) : 0;
  return result;
}

// Keeps 16 hex digits, the first 8 bytes of the hash. That suits comparing contents, but the
// result is not a full SHA-256 value.
std::string Sanitizer::contentDigest(std::string_view data) {
  return "sha256:" + toHex(sha256(data)).substr(0, 16);
}

}  // namespace qf
