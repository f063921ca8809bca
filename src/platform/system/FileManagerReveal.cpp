/*
 * Sends the files as encoded URIs in one blocking D-Bus call and turns the reply into success or
 * an error text.
 */
#include "platform/system/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace qf {

std::expected<void, std::string> showItemsInFileManager(const std::vector<std::filesystem::path>& files) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  QStringList uris;
  // File managers take URIs: spaces and other reserved characters percent-encoded.
  for (const auto& file : files)
    uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
  // ShowItems takes the URI list and then a startup id, so both arguments must be present in this
  // order.
  call << uris << QString();
  // Waits at most 5000 ms; a time-out comes back as an error message and takes the failure path
  // below.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ReplyMessage) return {};
  return std::unexpected(reply.errorMessage().toStdString());
}

}  // namespace qf
