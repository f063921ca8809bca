/*
 * Wraps `work` in a functor that the application object's thread runs from its event loop.
 */
#include "platform/system/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qf {

void postToMainThread(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace qf
