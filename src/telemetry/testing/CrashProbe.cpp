// A separate process for the telemetry tests.
// "segv|abort|bus|fpe <crash folder>": starts crash reporting with its handler, leaves a breadcrumb
// and a scope tag, then crashes that way (a write to an unmapped address, or the raised signal).
// "redact <text>...": prints the standard redaction of each text on a line, with this process's
// environment.
#include "telemetry/CrashReporting.h"
#include "telemetry/PrivacyFilters.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s segv|abort|bus|fpe <crash folder> | redact <text>...\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "redact") == 0) {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", qf::redactSensitiveText(argv[i]).c_str());
    return 0;
  }
  qf::CrashReporting reporting;
  qf::CrashReporting::Configuration configuration;
  configuration.options.releaseName = "com.quillframe.Quillframe@0.1.0+1";
  configuration.crashFolder = argv[2];
  reporting.start(configuration, {{"PATH", "/usr/bin"}});
  reporting.configureScope([](qf::CrashScope& scope) {
    qf::CrashReporting::setRecordingContext(scope, "rec-1", "recording", "display", "no_microphone");
  });
  reporting.addBreadcrumb("probe", "about to crash in /home/ann/secret.mov", qf::TelemetryProperties{{"step", 3}});

  if (std::strcmp(argv[1], "segv") == 0) {
    volatile std::uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
  } else if (std::strcmp(argv[1], "abort") == 0) {
    std::abort();
  } else if (std::strcmp(argv[1], "bus") == 0) {
    std::raise(SIGBUS);
  } else if (std::strcmp(argv[1], "fpe") == 0) {
    std::raise(SIGFPE);
  }
  return 3;
}
