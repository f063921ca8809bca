#pragma once
// One running application per user. The first start listens on a local socket in the user's
// runtime folder; a later start hands its arguments (packages to open) to it and exits. Only a
// peer of the same user is listened to, and a message is bounded in size.
#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace qf {

class SingleInstance : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kMaxMessageBytes = 64 * 1024;

  // `socketPath` empty: "quillframe-instance" in $XDG_RUNTIME_DIR (else the runtime location Qt gives).
  explicit SingleInstance(std::string socketPath = {});
  ~SingleInstance() override;

  enum class Role { primary, forwarded, failed };
  // Becomes the primary instance, or hands `arguments` to the running one (waiting up to
  // `timeoutMs` for its receipt) and answers `forwarded`.
  Role claim(const std::vector<std::string>& arguments, int timeoutMs = 5000);
  const std::string& socketPath() const { return socketPath_; }

  static std::string defaultSocketPath();
  // The message a second start sends, and its reading (none when malformed).
  static std::string encode(const std::vector<std::string>& arguments);
  static std::optional<std::vector<std::string>> decode(const std::string& message);

signals:
  void argumentsReceived(const std::vector<std::string>& arguments);

private:
  bool forward(const std::vector<std::string>& arguments, int timeoutMs);
  void acceptConnection();
  void readMessage(QLocalSocket* socket);

  std::string socketPath_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace qf
