// A recording's audio health record, as the editor and the diagnostics read it from a package.
#include "FuzzSupport.h"
#include "model/RecordingAudioHealthSnapshot.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto json = parseJson(fuzz::text(data, size))) {
    if (auto snapshot = RecordingAudioHealthSnapshot::decode(*json)) (void)toPrettyJson(Json(*snapshot));
  }
  return 0;
}
