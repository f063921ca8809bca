#pragma once
// Runs the main thread's event loop (timers, queued calls) until a condition holds or time runs out.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <functional>

namespace qf::test {

inline bool spinUntil(const std::function<bool()>& done, double seconds = 15.0) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(5000);
  }
  return true;
}

inline void spinFor(double seconds) {
  spinUntil([] { return false; }, seconds);
}

}  // namespace qf::test
