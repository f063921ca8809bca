/*
 * Decides which process owns the local socket and passes arguments to that process. `claim` takes
 * a lock file, tries to forward to a running instance, and if that fails clears the socket path
 * and listens itself. A message is one line of JSON, answered by one line, "ok" or "refused". On
 * the primary the Qt event loop drives `acceptConnection` and `readMessage`, so a later start gets
 * its receipt only while that loop runs.
 */
#include "app/SingleInstance.h"

#include "app/AppLog.h"
#include "platform/system/Json.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace qf {

namespace {

// The peer of a local socket runs as this user: another account must not open files through us.
bool peerIsSameUser(QLocalSocket& socket) {
  // The kernel supplies these credentials for the socket; they are not part of what the peer
  // sends. A missing descriptor or a failed call counts as another user.
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  const auto descriptor = socket.socketDescriptor();
  if (descriptor < 0) return false;
  if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::string socketPath)
    : socketPath_(socketPath.empty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::defaultSocketPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A variable that names a missing folder is treated like an unset one.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(folder).filePath(QStringLiteral("quillframe-instance")).toStdString();
}

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
  Json message = {{"arguments", arguments}};
  // The newline ends the message for `canReadLine`. JSON escapes newlines inside an argument, so
  // no other one occurs.
  return message.dump() + "\n";
}

std::optional<std::vector<std::string>> SingleInstance::decode(const std::string& message) {
  // The `false` turns exceptions off: text that is not JSON gives a discarded value.
  Json json = Json::parse(message, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("arguments") || !json["arguments"].is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  for (const auto& value : json["arguments"]) {
    // One wrong element rejects the whole list, so no caller acts on half a message. An empty
    // array is valid.
    if (!value.is_string()) return std::nullopt;
    arguments.push_back(value.get<std::string>());
  }
  return arguments;
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& arguments, int timeoutMs) {
  const Logger& log = appLog(AppLogCategory::appDelegate);
  // Two starts at the same moment must not both become primary.
  QLockFile lock(QString::fromStdString(socketPath_ + ".lock"));
  // Zero means a lock does not go stale by age; one whose process has died can still be taken
  // over.
  lock.setStaleLockTime(0);
  if (!lock.tryLock(timeoutMs)) {
    log.error("[APP_INSTANCE] could not lock the instance socket");
    return Role::failed;
  }
  // Tried under the lock, which is held until `claim` returns. By then a new primary is listening,
  // so a start that waited for the lock finds it here.
  if (forward(arguments, timeoutMs)) {
    log.notice("[APP_INSTANCE] handed arguments to the running instance", {{"count", arguments.size()}});
    return Role::forwarded;
  }
  // A process that died can leave its socket file behind, and listening on an existing path fails.
  QLocalServer::removeServer(QString::fromStdString(socketPath_));
  server_ = std::make_unique<QLocalServer>();
  // Has to come before `listen`, which creates the socket with this access.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(QString::fromStdString(socketPath_))) {
    log.error("[APP_INSTANCE] could not listen", {{"error", server_->errorString().toStdString()}});
    server_.reset();
    return Role::failed;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
  return Role::primary;
}

// Works through blocking waits, so it needs no event loop. The timeout applies to each wait
// separately.
bool SingleInstance::forward(const std::vector<std::string>& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath_));
  if (!socket.waitForConnected(timeoutMs)) return false;
  // Comes before the write, so another account's listener is sent no arguments.
  if (!peerIsSameUser(socket)) return false;
  const std::string message = encode(arguments);
  socket.write(message.data(), static_cast<qint64>(message.size()));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The receipt says the running instance took the arguments.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  return socket.readLine().trimmed() == "ok";
}

void SingleInstance::acceptConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsSameUser(*socket)) {
      appLog(AppLogCategory::appDelegate).error("[APP_INSTANCE] refused a peer of another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes may have arrived before `readyRead` was connected, and no signal would follow for
    // them.
    if (socket->bytesAvailable() > 0) readMessage(socket);
  }
}

void SingleInstance::readMessage(QLocalSocket* socket) {
  // Comes before the search for a newline, so a message that does not end its line is cut off once
  // more than 65536 bytes wait.
  if (socket->bytesAvailable() > kMaxMessageBytes) {
    socket->abort();
    return;
  }
  // An incomplete line stays buffered until the next `readyRead`.
  if (!socket->canReadLine()) return;
  const QByteArray line = socket->readLine(kMaxMessageBytes);
  auto arguments = decode(line.toStdString());
  if (!arguments) {
    socket->write("refused\n");
    socket->flush();
    socket->disconnectFromServer();
    return;
  }
  // Answers before emitting, so the sender does not wait for the slots. The receipt means the
  // message was understood, not that it has been acted on.
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
  emit argumentsReceived(*arguments);
}

}  // namespace qf
