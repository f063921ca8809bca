#pragma once
// Typed user defaults over QSettings (INI in the config folder). The application uses
// `standard()`; tests and tools open a domain of their own so they never touch the user's.
#include <QSettings>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class UserDefaults {
public:
  // A settings file holds a few hundred small entries. One beyond these bounds, one that is not a
  // regular file, or one holding a serialized binary value (which this program never writes) is
  // set aside as "<file>.refused" before it is loaded, and the settings start empty.
  static constexpr std::uintmax_t kMaxFileBytes = 8ull * 1024 * 1024;
  static constexpr std::size_t kMaxEntries = 65536;

  // The domain's INI file under the user's config folder ("quillframe/<domain>.ini").
  explicit UserDefaults(std::string_view domain);
  // An explicit INI file.
  explicit UserDefaults(const std::filesystem::path& iniFile);

  static UserDefaults& standard();

  bool contains(std::string_view key) const;
  void remove(std::string_view key);
  void removeAll();

  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<std::int64_t> integerValue(std::string_view key) const;
  std::optional<double> doubleValue(std::string_view key) const;
  std::optional<std::string> stringValue(std::string_view key) const;
  std::optional<std::vector<std::string>> stringArrayValue(std::string_view key) const;
  // Raw bytes (encoded documents, tokens); kept base64 in the file.
  std::optional<std::string> dataValue(std::string_view key) const;

  void setBool(std::string_view key, bool value);
  void setInteger(std::string_view key, std::int64_t value);
  void setDouble(std::string_view key, double value);
  void setString(std::string_view key, std::string_view value);
  void setStringArray(std::string_view key, const std::vector<std::string>& value);
  void setData(std::string_view key, std::string_view bytes);

  // Writes pending changes to disk.
  void sync();
  std::filesystem::path fileName() const;

private:
  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace qf
