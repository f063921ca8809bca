// The settings file (INI), read through the typed accessors the application uses.
#include "FuzzSupport.h"
#include "platform/system/Json.h"
#include "platform/system/UserDefaults.h"

#include <filesystem>

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::writeScratchFile("settings.ini", data, size);
  // Clears a file of this name left by an earlier input, so it cannot carry over into this one.
  std::filesystem::remove(fuzz::scratchFolder() / "settings.ini.refused");
  UserDefaults defaults(file);
  // Each key is read as five types and as raw bytes, whatever the file stores under it, so
  // mismatched conversions run as well as matching ones.
  for (const char* key : {"a", "b", "c", "General/a", "group/key", "showCursor", "frameRate", "blob"}) {
    (void)defaults.boolValue(key);
    (void)defaults.integerValue(key);
    (void)defaults.doubleValue(key);
    (void)defaults.stringValue(key);
    (void)defaults.stringArrayValue(key);
    if (auto bytes = defaults.dataValue(key)) (void)parseJson(*bytes);
  }
  return 0;
}
