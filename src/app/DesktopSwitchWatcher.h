#pragma once
// Tells when the user switches to another virtual desktop: the window manager changes the root
// window's _NET_CURRENT_DESKTOP. Without an EWMH window manager nothing is ever reported.
#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

namespace qf {

class DesktopSwitchWatcher : public QAbstractNativeEventFilter {
public:
  explicit DesktopSwitchWatcher(std::function<void()> switched);
  ~DesktopSwitchWatcher() override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  std::function<void()> switched_;
  std::uint32_t currentDesktopAtom_ = 0;
};

}  // namespace qf
