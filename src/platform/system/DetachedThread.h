#pragma once
// Work that runs on a thread of its own which nobody joins: a probe that may hang past its
// caller's time-out, a report finished after its caller moved on. Every such thread goes through
// here so that one policy applies to all of them: whatever the work throws is caught, logged with
// the thread's label and counted, and the process goes on.
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace qf {

// Starts `work` at once on a new thread, named after `label` where the system shows thread names.
void startDetachedThread(std::string label, std::function<void()> work);

// The same on a thread its owner joins: destroying the answer asks the work to stop (through the
// token it gets) and waits for it, so work that checks the token between steps ends with its owner.
std::jthread startJoinableThread(std::string label, std::function<void(std::stop_token)> work);

// Detached work that ended by throwing, since the process started.
std::size_t detachedThreadFailureCount();

}  // namespace qf
