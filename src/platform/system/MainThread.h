#pragma once
// The hop back to the Qt main thread that work done elsewhere takes to report.
#include <functional>

namespace qf {

// Queues `work` on the main thread's event loop, also when called from the main thread, so the
// caller's current step always finishes first. Any thread.
void postToMainThread(std::function<void()> work);

}  // namespace qf
