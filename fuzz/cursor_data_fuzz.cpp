// "cursor.json": the recording's pointer and keyboard track.
#include "FuzzSupport.h"
#include "model/CursorDataPackage.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = parseJson(fuzz::text(data, size));
  // Input that does not parse or decode is an ordinary outcome and ends the run with 0; the calls
  // below need a decoded package.
  if (!json) return 0;
  auto package = CursorDataPackage::decode(*json);
  if (!package) return 0;
  (void)package->pointerEventCapability();
  (void)package->clean();
  (void)toCompactJson(Json(*package));
  return 0;
}
