/*
 * Converts between absolute local paths and file URL text, and stores that text in JSON. Parsed
 * text ends in the same path check as a direct path, so both give an absolute, normalised result.
 */
#include "model/FileUrl.h"

#include <QString>
#include <QUrl>

namespace qf {

std::optional<FileUrl> FileUrl::fromPath(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  // Works on the text alone: "/a/../b" becomes "/b" without touching the disk or resolving links.
  return FileUrl{path.lexically_normal()};
}

std::optional<FileUrl> FileUrl::fromString(std::string_view text) {
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("file")) return std::nullopt;
  // An empty host and "localhost" both mean this machine.
  if (!url.host().isEmpty() && url.host() != QStringLiteral("localhost")) return std::nullopt;
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  // Decoding turns "%20" back into a space, the reverse of the encoding in toString.
  const QByteArray local = url.path(QUrl::FullyDecoded).toUtf8();
  return fromPath(std::filesystem::path(std::string(local.constData(), static_cast<std::size_t>(local.size()))));
}

std::string FileUrl::toString() const {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

void to_json(Json& json, const FileUrl& url) { json = url.toString(); }

Decoded<FileUrl> JsonDecoder<FileUrl>::decode(const Json& json) {
  if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
  if (auto url = FileUrl::fromString(json.get_ref<const std::string&>())) return *url;
  return std::unexpected(DecodingError::dataCorrupted("Expected a file URL."));
}

}  // namespace qf
