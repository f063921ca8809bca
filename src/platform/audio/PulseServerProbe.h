#pragma once
// Whether a PulseAudio server answers a connection. It connects on a private main loop of its own
// and gives up after `timeout`, so it blocks the calling thread for up to that long: callers on
// the UI thread run it on a worker.
#include <chrono>
#include <optional>
#include <string>

namespace qf {

// `server` none: the default server. Never spawns a server.
bool pulseServerAnswers(const std::optional<std::string>& server, std::chrono::milliseconds timeout);

}  // namespace qf
