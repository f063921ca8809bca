/*
 * Makes the bundle identifier from random UUID digits and the system text from the distribution
 * name and kernel release.
 */
#include "diagnostics/DiagnosticsMetadataSnapshot.h"

#include "platform/system/Uuid.h"
#include "telemetry/SystemFacts.h"

#include <sys/utsname.h>

namespace qf {

std::string DiagnosticsMetadataSnapshot::makeDiagnosticsID() {
  std::string hex;
  for (char c : Uuid::random().toLowerString())
    if (c != '-') hex += c;
  return "qfdiag-" + hex.substr(0, 12);
}

std::string DiagnosticsMetadataSnapshot::operatingSystemVersionText() {
  std::string text = SystemFacts::operatingSystemName();
  utsname name{};
  // If uname fails, the distribution name stands alone; the space is added only after a non-empty
  // name.
  if (::uname(&name) == 0) text += (text.empty() ? "" : " ") + std::string(name.release);
  return text;
}

}  // namespace qf
