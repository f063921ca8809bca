#pragma once
// Test-only: a session bus of the test's own (a real dbus-daemon) on which a stand-in file manager
// owns org.freedesktop.FileManager1 and notes the items it is asked to show. The stand-in answers
// from a thread of its own, so a blocking call from the main thread gets its reply. Make it before
// anything in the process touches the session bus: the bus address is read on first use.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qf::test {

class StandInFileManager {
public:
  // `answering` false: the bus runs but no file manager owns the name.
  explicit StandInFileManager(bool answering = true) {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(10'000)) return;
    while (address_.isEmpty() && daemon_.waitForReadyRead(10'000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    if (!answering) {
      ready_ = true;
      return;
    }
    thread_.reset(QThread::create([this] {
      QEventLoop loop;
      Object object(*this);
      {
        QDBusConnection connection = QDBusConnection::connectToBus(address_, "qf-test-file-manager");
        const bool registered = connection.registerService("org.freedesktop.FileManager1") &&
                                connection.registerVirtualObject("/org/freedesktop/FileManager1", &object);
        std::lock_guard lock(mutex_);
        loop_ = &loop;
        ready_ = registered;
      }
      started_ = true;
      loop.exec();
      QDBusConnection::disconnectFromBus("qf-test-file-manager");
    }));
    thread_->start();
    while (!started_) QThread::msleep(5);
  }
  ~StandInFileManager() {
    if (thread_) {
      {
        std::lock_guard lock(mutex_);
        if (loop_) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
      }
      thread_->wait(10'000);
    }
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool ready() const { return ready_; }
  // The URI lists of every ShowItems call, in order.
  std::vector<QStringList> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  class Object : public QDBusVirtualObject {
  public:
    explicit Object(StandInFileManager& owner) : owner_(owner) {}
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      if (message.member() != "ShowItems" || message.arguments().isEmpty()) return false;
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.shown_.push_back(message.arguments().front().toStringList());
      }
      connection.send(message.createReply());
      return true;
    }
    QString introspect(const QString&) const override { return {}; }

  private:
    StandInFileManager& owner_;
  };

  QProcess daemon_;
  QString address_;
  std::unique_ptr<QThread> thread_;
  mutable std::mutex mutex_;
  QEventLoop* loop_ = nullptr;
  std::atomic<bool> started_ = false;
  bool ready_ = false;
  std::vector<QStringList> shown_;
};

}  // namespace qf::test
