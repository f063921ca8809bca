#include "platform/system/UserDefaults.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <cmath>

namespace qf {

namespace {
QString key(std::string_view k) { return QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size())); }
}  // namespace

UserDefaults::UserDefaults(std::string_view domain) {
  auto folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  if (folder.empty()) folder = std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  const auto file = std::filesystem::path(folder) / "quillframe" / (std::string(domain) + ".ini");
  settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

UserDefaults::UserDefaults(const std::filesystem::path& iniFile)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(iniFile.string()), QSettings::IniFormat)) {}

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(std::string_view("Quillframe"));
  return defaults;
}

bool UserDefaults::contains(std::string_view k) const {
  std::lock_guard lock(mutex_);
  return settings_->contains(key(k));
}

void UserDefaults::remove(std::string_view k) {
  std::lock_guard lock(mutex_);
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
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string> UserDefaults::stringValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid() || value.typeId() == QMetaType::QStringList) return std::nullopt;
  return value.toString().toStdString();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  std::vector<std::string> result;
  for (const QString& item : value.toStringList()) result.push_back(item.toStdString());
  return result;
}

std::optional<std::string> UserDefaults::dataValue(std::string_view k) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(key(k));
  if (!value.isValid()) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded.toStdString();
}

void UserDefaults::setBool(std::string_view k, bool value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(key(k), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void UserDefaults::setInteger(std::string_view k, std::int64_t value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(key(k), QString::number(static_cast<qlonglong>(value)));
}

void UserDefaults::setDouble(std::string_view k, double value) {
  std::lock_guard lock(mutex_);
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
  settings_->setValue(key(k), list);
}

void UserDefaults::setData(std::string_view k, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  settings_->setValue(key(k), QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64()));
}

void UserDefaults::sync() {
  std::lock_guard lock(mutex_);
  settings_->sync();
}

std::filesystem::path UserDefaults::fileName() const {
  std::lock_guard lock(mutex_);
  return settings_->fileName().toStdString();
}

}  // namespace qf
