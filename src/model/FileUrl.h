#pragma once
// A URL that names a local file, written as absolute URL text ("file:///home/me/a%20b.png").
// Image references read from project files and settings are taken only in this form: any other
// scheme (a web address, a data URL, a relative path) is not a file the application may open
// and reads as absent.
#include "model/JsonCoding.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct FileUrl {
  std::filesystem::path path;  // absolute, lexically normal

  // Nothing unless `path` is absolute.
  static std::optional<FileUrl> fromPath(const std::filesystem::path& path);
  // Nothing unless `text` is a valid file URL of an absolute local path.
  static std::optional<FileUrl> fromString(std::string_view text);
  std::string toString() const;

  // The file name without its extension ("Logo" for ".../Logo.png").
  std::string stem() const { return path.stem().string(); }

  bool operator==(const FileUrl&) const = default;
};

void to_json(Json& json, const FileUrl& url);

template <>
struct JsonDecoder<FileUrl> {
  // A string that is no file URL fails with a data-corruption error; callers that treat such a
  // reference as absent use `JsonObjectReader::lenient`.
  static Decoded<FileUrl> decode(const Json& json);
};

}  // namespace qf
