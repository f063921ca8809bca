#pragma once
// Test-only: sources and outputs loaded into the test PulseAudio daemon for one test and unloaded
// after it, and the server's default input put back as it was.
#include "support/Command.h"

#include <cstdlib>
#include <string>

namespace qf::test {

// One loaded module; unloaded when destroyed (or by `unload`, to unplug it mid-test).
class PulseModule {
public:
  explicit PulseModule(const std::string& arguments) {
    const std::string output = runCommand("pactl load-module " + arguments + " 2>/dev/null");
    index_ = std::atoi(output.c_str());
    if (output.empty()) index_ = -1;
  }
  ~PulseModule() { unload(); }
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;

  bool isLoaded() const { return index_ >= 0; }
  void unload() {
    if (index_ < 0) return;
    runCommand("pactl unload-module " + std::to_string(index_) + " 2>/dev/null");
    index_ = -1;
  }

private:
  int index_ = -1;
};

// A generated microphone: a sine of `frequency` at the source's fixed level.
inline std::string sineSourceArguments(const std::string& name, int frequency = 440) {
  return "module-sine-source source_name=" + name + " rate=48000 frequency=" + std::to_string(frequency) +
         " source_properties=device.description=" + name;
}

// An output nobody hears; its monitor records what is played into it.
inline std::string nullSinkArguments(const std::string& name) {
  return "module-null-sink sink_name=" + name + " rate=48000 sink_properties=device.description=" + name;
}

inline std::string currentDefaultSource() {
  std::string name = runCommand("pactl get-default-source 2>/dev/null");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

inline void setDefaultSource(const std::string& name) { runCommand("pactl set-default-source " + name); }

// Puts the server's default input back when the test ends.
class DefaultSourceRestorer {
public:
  DefaultSourceRestorer() : previous_(currentDefaultSource()) {}
  ~DefaultSourceRestorer() {
    if (!previous_.empty()) setDefaultSource(previous_);
  }

private:
  std::string previous_;
};

}  // namespace qf::test
