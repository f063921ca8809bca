// The message a second start of the program sends to the running one: any local process can send it.
#include "FuzzSupport.h"
#include "app/SingleInstance.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto arguments = SingleInstance::decode(std::string(fuzz::text(data, size)))) {
    // What was read is sent again unchanged: the reading and the writing agree.
    const std::string again = SingleInstance::encode(*arguments);
    if (static_cast<qint64>(again.size()) <= SingleInstance::kMaxMessageBytes && SingleInstance::decode(again) != arguments) __builtin_trap();
  }
  return 0;
}
