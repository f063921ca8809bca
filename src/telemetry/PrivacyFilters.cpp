/*
 * Removes private data from telemetry in two layers: the key decides whether a property is kept,
 * and the values that remain are walked recursively with a redactor applied to their strings. Both
 * redactors draw on one set of regular expressions, built on first use from fixed prefixes and
 * this user's folders. A cheap byte scan runs ahead of them and returns a text unchanged when
 * nothing in it could match. Dictionary and value sanitisers call each other with a growing depth,
 * which bounds the recursion.
 */
#include "telemetry/PrivacyFilters.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <mutex>
#include <vector>

namespace qf {

namespace {

// Prefixes of our services' project keys, personal keys and organisation tokens.
constexpr std::array<std::string_view, 3> kAccessTokenPrefixes = {"qfk_", "qfpk_", "qfot_"};

using Pattern = std::unique_ptr<QRegularExpression>;

// An invalid pattern becomes a null pointer, which replaceAll() skips. The Unicode option makes
// classes such as \s and \b follow Unicode properties instead of ASCII, and optimize() moves the
// compilation cost here from the first match.
Pattern makeRegularExpression(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
  auto expression = std::make_unique<QRegularExpression>(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
  if (!expression->isValid()) return nullptr;
  expression->optimize();
  return expression;
}

QString userFolderAlternatives() {
  QString alternatives;
  // Each folder brings its own leading "|", so the result can be appended inside an open group,
  // and no folders means nothing is added. Escaping keeps a dot or plus sign in a folder name
  // literal.
  for (const auto& folder : userPrivacyFolders())
    alternatives += "|" + QRegularExpression::escape(QString::fromStdString(folder));
  return alternatives;
}

// Filled completely by the constructor and handed out as const, which is what lets threads share
// it without a lock.
struct Patterns {
  Pattern localPath;
  Pattern pathOrUrl;
  Pattern quotedItemName;
  Pattern quotedText;
  std::vector<Pattern> sensitiveText;  // e-mail, token, quoted file name

  Patterns() {
    const QString userFolders = userFolderAlternatives();
    // The match runs from the prefix to the end of the line, because a path may contain spaces and
    // its end cannot be told: "saved /home/ann/my file.txt ok" becomes "saved [redacted]".
    // Following lines are kept.
    localPath = makeRegularExpression(
        QString::fromUtf8(R"re((?i)(?:file://|/Users/|/Volumes/|/private/var/|/var/folders/|/tmp/)re"
                          R"re(|/home/|/root/|/media/|/mnt/|/run/user/|/run/media/|/var/tmp/|/dev/shm/|~/)re") +
        userFolders + QStringLiteral(R"re()[^\r\n]*)re"));
    // Wider than localPath: it adds web and network URLs and system folders such as /usr and /opt.
    // Only strict redaction uses it.
    pathOrUrl = makeRegularExpression(
        QString::fromUtf8(R"re((?i)(?:(?:file|smb|afp|nfs|ftp|https?)://|~/)re"
                          R"re(|/(?:Users|Volumes|Network|private|var|tmp|Applications|Library|System|usr|opt)re"
                          R"re(|home|root|media|mnt|run|srv|dev/shm)/)re") +
        userFolders + QStringLiteral(R"re()[^\r\n]*)re"));
    // Group 1 holds the describing word and the space after it, so the replacement can put them
    // back and the message stays readable.
    quotedItemName = makeRegularExpression(QString::fromUtf8(
        R"re((?i)((?:the\s+)?(?:file|folder|document|item|application|app|window|project|workspace|volume|disk)\s+)[“「‘\"']+[^”」’\"']+[”」’\"']+)re"));
    quotedText = makeRegularExpression(QString::fromUtf8(R"re("[^"]*"|“[^”]*”|‘[^’]*’|「[^」]*」|'[^']*')re"));
    sensitiveText.push_back(makeRegularExpression(QStringLiteral(R"re([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})re"),
                                                  QRegularExpression::CaseInsensitiveOption));
    QString prefixes;
    // The prefixes enter the expression unescaped, so they must contain no regular-expression
    // metacharacters. They must also be lower case, because containsIgnoringCase() folds only the
    // text.
    for (auto prefix : kAccessTokenPrefixes) {
      if (!prefixes.isEmpty()) prefixes += '|';
      prefixes += QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size()));
    }
    sensitiveText.push_back(makeRegularExpression(
        QStringLiteral(R"re(\b(?:Bearer\s+|(?:)re") + prefixes + QStringLiteral(R"re())[\p{L}\p{N}._~+/-]+)re"),
        QRegularExpression::CaseInsensitiveOption));
    // Quoted text counts as a file name when it ends in a dot and 1 to 12 letters or digits, or
    // contains a slash or backslash: "notes.txt" in quotes is redacted, "hello" in quotes stays.
    sensitiveText.push_back(makeRegularExpression(
        QString::fromUtf8(
            R"re([“「][^”」]*(?:\.[A-Za-z0-9]{1,12}|[/\\][^”」]*)[”」]|\"[^\"]*(?:\.[A-Za-z0-9]{1,12}|[/\\][^\"]*)\")re"),
        QRegularExpression::CaseInsensitiveOption));
  }
};

// Initialisation of a local static is thread-safe, so callers arriving at the same time wait for
// one construction. The user's folders are read at that moment; later changes to the environment
// have no effect on the patterns.
const Patterns& patterns() {
  static const Patterns instance;
  return instance;
}

// Used as a replacement string, where a backslash and digit would mean a captured group, so it
// must contain no such sequence. It has no slash or quote either, which leaves later steps nothing
// to match inside it.
const QString kRedacted = QStringLiteral("[redacted]");

void replaceAll(QString& text, const Pattern& pattern, const QString& replacement) {
  if (pattern) text.replace(*pattern, replacement);
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` must already be lower case. Only ASCII letters are folded; other bytes are compared as
// they are.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && asciiLower(text[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// No pattern can match a text without a slash, a quote, an at sign, a non-ASCII character (the
// typographic quotes), "bearer" or a token prefix: most telemetry values are such words and numbers,
// and skip the regular-expression engine entirely.
bool mayHoldSensitiveText(std::string_view text) {
  // The loop variable is unsigned because plain char may be signed, and then no byte would reach
  // 0x80. A new pattern needs a character or word it depends on in this function, or both
  // redactors return before trying it.
  for (unsigned char c : text) {
    if (c == '/' || c == '"' || c == '\'' || c == '@' || c == '~' || c >= 0x80) return true;
  }
  if (containsIgnoringCase(text, "bearer")) return true;
  for (auto prefix : kAccessTokenPrefixes)
    if (containsIgnoringCase(text, prefix)) return true;
  return false;
}

// Paths go first and take the rest of their line with them. The describing-word step then turns:
// open the file "a.txt" into: open the file [redacted]. E-mail addresses, tokens and other quoted
// file names follow.
void applyStandard(QString& text) {
  const auto& all = patterns();
  replaceAll(text, all.localPath, kRedacted);
  replaceAll(text, all.quotedItemName, QStringLiteral("\\1[redacted]"));
  for (const auto& pattern : all.sensitiveText) replaceAll(text, pattern, kRedacted);
}

// The key lower-cased and reduced to letters and numbers (in the Unicode sense). ASCII keys that
// fit are normalised into `buffer` without allocating: the gate runs this for every property.
std::string_view normalizedKey(std::string_view key, std::span<char> buffer, std::string& storage) {
  std::size_t length = 0;
  // A key longer than the buffer takes the Unicode route even when it is pure ASCII. A non-ASCII
  // byte ends the loop, and what was written to the buffer so far is ignored.
  bool ascii = key.size() <= buffer.size();
  for (std::size_t i = 0; ascii && i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 0x80) ascii = false;
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) buffer[length++] = static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z') buffer[length++] = static_cast<char>(c - 'A' + 'a');
  }
  // The returned view points into `buffer` or `storage`, so both must outlive it. Separators are
  // gone by now: "Access-Token" gives "accesstoken".
  if (ascii) return {buffer.data(), length};
  QString result;
  // Works on whole code points, since a letter outside the basic plane takes two UTF-16 units and
  // would not be recognised from either half.
  for (char32_t codePoint : QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).toUcs4()) {
    if (!QChar::isLetterOrNumber(codePoint)) continue;
    const char32_t lower = QChar::toLower(codePoint);
    result += QString::fromUcs4(&lower, 1);
  }
  storage = result.toStdString();
  return storage;
}

}  // namespace

std::vector<std::string> userPrivacyFolders() {
  std::vector<std::string> folders;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "TMPDIR"}) {
    if (const char* value = std::getenv(name); value) folders.emplace_back(value);
  }
  for (auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::DesktopLocation,
                        QStandardPaths::DownloadLocation, QStandardPaths::MoviesLocation,
                        QStandardPaths::PicturesLocation, QStandardPaths::MusicLocation}) {
    // Qt returns an empty string for a location it cannot determine; the length check below drops
    // it.
    folders.push_back(QStandardPaths::writableLocation(location).toStdString());
  }
  std::vector<std::string> result;
  for (auto folder : folders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A relative value or the root itself would redact every path; those are left to the fixed prefixes.
    if (folder.size() < 2 || folder.front() != '/') continue;
    // Trailing slashes are already trimmed, so "/srv/ann/" and "/srv/ann" count as the same
    // folder. The first occurrence keeps its place.
    if (std::find(result.begin(), result.end(), folder) == result.end()) result.push_back(std::move(folder));
  }
  return result;
}

std::string redactSensitiveText(std::string_view text) {
  if (!mayHoldSensitiveText(text)) return std::string(text);
  QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  applyStandard(value);
  return value.toStdString();
}

// Quoted text must be replaced before paths, whose match runs to the end of the line. For "/opt/a
// b" failed, with the path in quotes, this order gives [redacted] failed; the reverse would
// swallow the closing quote and "failed" too.
std::string redactSensitiveTextStrict(std::string_view text) {
  if (!mayHoldSensitiveText(text)) return std::string(text);
  QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const auto& all = patterns();
  replaceAll(value, all.quotedText, kRedacted);
  replaceAll(value, all.pathOrUrl, kRedacted);
  applyStandard(value);
  return value.toStdString();
}

// Entries must be written in normalised form, lower-case letters and digits without a leading
// "ns", or no lookup finds them. The transparent comparator lets a string_view be looked up
// without building a string.
const std::set<std::string, std::less<>>& blockedPropertyKeys() {
  static const std::set<std::string, std::less<>> keys = {
      "authorization", "cookie", "cookies", "password", "token", "accesstoken", "refreshtoken", "apikey",
      "email", "username", "devicename", "windowtitle", "filename", "projectname", "script", "scripttext",
      "notes", "notestext", "text", "typedtext", "characters", "keystrokes", "keycharacters", "clipboard",
      "content", "body", "requestbody", "responsebody", "errordescription", "underlyingerrordescription",
      "localizeddescription", "localizedfailurereason", "localizedrecoveryoptions", "debugdescription",
      "underlyingerror", "recoveryattempter"};
  return keys;
}

bool isBlockedPropertyKey(std::string_view key) {
  std::array<char, 64> buffer;
  std::string storage;
  const std::string_view full = normalizedKey(key, buffer, storage);
  // Covers Cocoa-style keys: "NSLocalizedDescription" becomes "nslocalizeddescription" and is then
  // found as "localizeddescription".
  const std::string_view stripped = full.starts_with("ns") ? full.substr(2) : full;
  // The comparison uses the raw key, so "device_name" without the dollar sign stays blocked. Both
  // spellings normalise to "devicename", which is in the set.
  if (key != "$device_name") {
    const auto& blocked = blockedPropertyKeys();
    if (blocked.contains(full) || blocked.contains(stripped)) return true;
  }
  for (auto form : {full, stripped}) {
    if (form.ends_with("path") || form.ends_with("url")) return true;
  }
  return false;
}

// `redactor` is called for every string and must not be null. Refused values become null instead
// of vanishing, so an array keeps its length and positions: [1, NaN, 2] gives [1, null, 2].
TelemetryValue sanitizeTelemetryValue(const TelemetryValue& value, int depth, TextRedactor redactor) {
  switch (value.kind()) {
    case TelemetryValue::Kind::dictionary:
      if (depth > kTelemetryMaxDepth) return TelemetryProperties{};
      // The depth is passed on unchanged because the dictionary function adds one for its entries;
      // arrays add it here themselves.
      return sanitizeTelemetryDictionary(*value.dictionary(), depth, redactor);
    case TelemetryValue::Kind::array: {
      if (depth > kTelemetryMaxDepth) return TelemetryArray{};
      TelemetryArray array;
      array.reserve(value.array()->size());
      for (const auto& element : *value.array()) array.push_back(sanitizeTelemetryValue(element, depth + 1, redactor));
      return array;
    }
    case TelemetryValue::Kind::string: return redactor(*value.string());
    case TelemetryValue::Kind::boolean:
    case TelemetryValue::Kind::integer: return value;
    case TelemetryValue::Kind::floating:
      if (!std::isfinite(*value.floating())) return nullptr;
      return value;
    case TelemetryValue::Kind::url:
    case TelemetryValue::Kind::object:
    case TelemetryValue::Kind::null: return nullptr;
  }
  return nullptr;
}

TelemetryProperties sanitizeTelemetryDictionary(const TelemetryProperties& dictionary, int depth,
                                                TextRedactor redactor) {
  TelemetryProperties result;
  // Repeats the limit for callers that enter here directly with a depth of their own.
  if (depth > kTelemetryMaxDepth) return result;
  for (const auto& [key, value] : dictionary) {
    // The key is tested before its value is visited, so a blocked key drops everything nested
    // below it.
    if (isBlockedPropertyKey(key)) continue;
    // The position is only a hint: it can save a search when keys arrive in order and does not
    // change the result.
    result.emplace_hint(result.end(), key, sanitizeTelemetryValue(value, depth + 1, redactor));
  }
  return result;
}

TelemetryProperties redactProperties(const TelemetryProperties& dictionary, int depth) {
  return sanitizeTelemetryDictionary(dictionary, depth, &redactSensitiveText);
}

TelemetryProperties redactPropertiesStrict(const TelemetryProperties& dictionary, int depth) {
  return sanitizeTelemetryDictionary(dictionary, depth, &redactSensitiveTextStrict);
}

// Top-level values start at depth 1, the same as redactProperties() with its default depth. A
// dictionary nested seven levels below the top is still filtered and kept; one at the eighth level
// arrives empty.
TelemetryProperties filterCapturedProperties(const TelemetryProperties& properties) {
  TelemetryProperties result;
  for (const auto& [key, value] : properties) {
    if (isBlockedPropertyKey(key)) continue;
    result.emplace_hint(result.end(), key, sanitizeTelemetryValue(value, 1, &redactSensitiveText));
  }
  return result;
}

// When every key is blocked the result is present but empty, so it can still be told apart from
// properties that were absent.
std::optional<TelemetryProperties> sanitizedTelemetryProperties(const std::optional<TelemetryProperties>& properties) {
  if (!properties) return std::nullopt;
  return filterCapturedProperties(*properties);
}

// The sample contains a quoted path, an e-mail address and a bearer token, so it passes the byte
// scan and goes through the whole strict sequence, leaving: warm up the file [redacted] for
// [redacted] with [redacted].
void warmUpPrivacyFilters() {
  (void)patterns();
  (void)blockedPropertyKeys();
  (void)redactSensitiveTextStrict("warm up the file \"/tmp/x.txt\" for a@b.co with Bearer abc");
}

}  // namespace qf
