// "looks-v1.json": the saved looks library.
#include "FuzzSupport.h"
#include "looks/LookStore.h"

#include <filesystem>

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A damaged library is moved aside; a fresh folder keeps those copies from piling up.
  const auto folder = fuzz::scratchFolder() / "looks";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  fuzz::writeScratchFile("looks/looks-v1.json", data, size);
  LookStore store(folder);
  for (const auto& look : store.looks()) (void)toCompactJson(Json(look));
  (void)store.defaultLook();
  return 0;
}
