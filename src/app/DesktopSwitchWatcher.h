#pragma once
// Tells when the user switches to another virtual desktop, from the X events the application's
// own display connection receives. Without an EWMH window manager nothing is ever reported.
#include <QAbstractNativeEventFilter>

#include <functional>
#include <memory>

namespace qf {

class CurrentDesktopWatch;

class DesktopSwitchWatcher : public QAbstractNativeEventFilter {
public:
  explicit DesktopSwitchWatcher(std::function<void()> switched);
  ~DesktopSwitchWatcher() override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  std::function<void()> switched_;
  std::unique_ptr<CurrentDesktopWatch> watch_;
};

}  // namespace qf
