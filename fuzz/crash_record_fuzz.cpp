// A crash record left by the fatal-signal handler, read at the next start.
#include "FuzzSupport.h"
#include "telemetry/CrashHandler.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::writeScratchFile("crash-1-1.json", data, size);
  if (auto record = CrashHandler::readRecord(file)) {
    (void)toCompactJson(record->scope);
    for (const auto& breadcrumb : record->breadcrumbs) (void)toCompactJson(breadcrumb);
  }
  return 0;
}
