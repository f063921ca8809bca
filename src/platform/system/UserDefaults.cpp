/*
 * Stores typed settings as plain text in an INI file through QSettings. Each setter turns its
 * value into text or a list of texts, and the matching getter parses it back, returning nothing
 * when the key is absent or, for the parsed types, when the text does not fit. Every public method
 * takes the mutex for its whole access, so one object can serve several threads. Before QSettings
 * first opens a file, its size, entry count and content are checked, and a refused file is renamed
 * out of the way.
 */
#include "platform/system/UserDefaults.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include "platform/system/Files.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {
// Passes the length along because a string_view need not end in a zero byte.
QString key(std::string_view k) { return QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size())); }

// Why the file at `path` must not be loaded, or nothing when it may (a missing file may: it is made
// on the first write).
std::optional<std::string> refusalOf(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link with a missing target counts as present and
  // goes on to the read below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
  auto text = readFile(path, UserDefaults::kMaxFileBytes);
  if (!text) return text.error().message();
  // Every entry is one "key=value" line; counting lines bounds the entries without parsing.
  if (static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) > UserDefaults::kMaxEntries)
    return "more than " + std::to_string(UserDefaults::kMaxEntries) + " entries";
  // QSettings reads such a value as a binary stream whose lengths it trusts (a few bytes can ask for
  // gigabytes); this program never writes one, so a file holding one was written by something else.
  if (text->find("@Variant(") != std::string::npos) return "a serialized value";
  return std::nullopt;
}

// The settings over `path`; a file that is too large, holds too many entries or is not a regular
// file is set aside first, so loading it can neither block nor take the memory a huge file would.
std::unique_ptr<QSettings> openBounded(const std::filesystem::path& path) {
  if (auto refusal = refusalOf(path)) {
    auto setAside = path;
    // Appends to the whole name, so "Quillframe.ini" becomes "Quillframe.ini.refused". A file left
    // there by an earlier refusal is replaced.
    setAside += ".refused";
    std::error_code error;
    std::filesystem::rename(path, setAside, error);
    static const Logger logger("com.quillframe", "Settings");
    logger.error("[SETTINGS] Set aside a settings file that cannot be loaded",
                 {{"reason", *refusal}, privateField("path", path.string()), {"set_aside", !error}});
  }
  return std::make_unique<QSettings>(QString::fromStdString(path.string()), QSettings::IniFormat);
}
}  // namespace

UserDefaults::UserDefaults(std::string_view domain) {
  auto folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  // Used when Qt names no folder: ".config" under HOME, or under the working directory when HOME
  // is not set.
  if (folder.empty()) folder = std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  // The domain becomes the file name: "Quillframe" gives quillframe/Quillframe.ini in the
  // configuration folder.
  settings_ = openBounded(std::filesystem::path(folder) / "quillframe" / (std::string(domain) + ".ini"));
}

UserDefaults::UserDefaults(const std::filesystem::path& iniFile) : settings_(openBounded(iniFile)) {}

UserDefaults& UserDefaults::standard() {
  // The explicit string_view picks the domain constructor, as a bare literal would convert to a
  // path just as well. The object is made on first use, and C++ guarantees that happens once even
  // with several threads.
  static UserDefaults defaults(std::string_view("Quillframe"));
  return defaults;
}

bool UserDefaults::contains(std::string_view k) const {
  std::lock_guard lock(mutex_);
  return settings_->contains(key(k));
}

void UserDefaults::remove(std::string_view k) {
  std::lock_guard lock(mutex_);
  // QSettings also removes the keys below this one: removing "a" takes "a/b" with it.
  settings_->remove(key(k));
}

void UserDefaults::removeAll() {
  std::lock_guard lock(mutex_);
  settings_->clear();
}

std::optional<bool> UserDefaults::boolValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  // Compared as text, because a value read from an INI file comes back as a string. The match is
  // exact, so "TRUE" or "yes" gives nothing rather than false.
  const QString text = value.toString();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integerValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  // The whole text must be a decimal integer in the 64-bit range; "12.5" is refused, not rounded.
  const qlonglong number = value.toString().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return number;
}

std::optional<double> UserDefaults::doubleValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const double number = value.toString().toDouble(&ok);
  // Qt parses "inf" and "nan" as valid numbers, so they are filtered out here and callers only get
  // finite values.
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string> UserDefaults::stringValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  // QSettings reads an unquoted value with commas as a list. Such a value is refused here, since
  // turning a list of several items into a string would give an empty one.
  if (!value.isValid() || value.typeId() == QMetaType::QStringList) return std::nullopt;
  return value.toString().toStdString();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  std::vector<std::string> result;
  // A list of one item is written like a plain string and comes back as one; toStringList() makes
  // it a list of one again.
  for (const QString& item : value.toStringList()) result.push_back(item.toStdString());
  return result;
}

std::optional<std::string> UserDefaults::dataValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  // Strict decoding: a damaged value gives nothing. By default Qt would skip the bad characters
  // and return wrong bytes.
  auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded.toStdString();
}

void UserDefaults::setBool(std::string_view k, bool value) {
  std::lock_guard lock(mutex_);
  // Written as the words that boolValue() looks for, so the two must change together.
  settings_->setValue(key(k), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void UserDefaults::setInteger(std::string_view k, std::int64_t value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(key(k), QString::number(static_cast<qlonglong>(value)));
}

void UserDefaults::setDouble(std::string_view k, double value) {
  std::lock_guard lock(mutex_);
  // 17 significant digits are enough to get any finite double back exactly; 0.1 is stored as
  // 0.10000000000000001.
  settings_->setValue(key(k), QString::number(value, 'g', 17));
}

void UserDefaults::setString(std::string_view k, std::string_view value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(key(k), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void UserDefaults::setStringArray(std::string_view k, const std::vector<std::string>& value) {
  std::lock_guard lock(mutex_);
  QStringList list;
  for (const auto& item : value) list.push_back(QString::fromStdString(item));
  // Stored as a real list, leaving QSettings to separate and quote the items, so an item may
  // itself contain a comma.
  settings_->setValue(key(k), list);
}

void UserDefaults::setData(std::string_view k, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // Base64 keeps arbitrary bytes, zeros and line breaks included, within one line of plain text.
  // The explicit length stops the copy from ending at the first zero byte.
  settings_->setValue(key(k), QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64()));
}

void UserDefaults::sync() {
  std::lock_guard lock(mutex_);
  // Writes pending changes to the file and also picks up changes another process has made to it.
  settings_->sync();
}

std::filesystem::path UserDefaults::fileName() const {
  std::lock_guard lock(mutex_);
  return settings_->fileName().toStdString();
}

}  // namespace qf
