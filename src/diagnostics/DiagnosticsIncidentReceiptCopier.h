#pragma once
// The privacy-reduced copy of "last-recording-incident.json" from the Diagnostics folder into a
// bundle. Never a byte copy: the receipt is parsed, recognised as a stream-stop or a
// recording-termination incident, rebuilt from a fixed list of allowed properties whose values
// must each pass a strict rule, and written anew. One value outside its rule refuses the whole
// receipt. The source is read as a regular file only; a link is not followed.
#include "diagnostics/DiagnosticsBundleManifest.h"

#include <filesystem>
#include <optional>

namespace qf {

class DiagnosticsIncidentReceiptCopier {
public:
  static constexpr std::uintmax_t kMaximumBytes = 65'536;

  // No component when there is nothing at the source; otherwise the included or failed component.
  static std::optional<DiagnosticsComponent> copy(const std::filesystem::path& sourceURL, const std::filesystem::path& bundleFolder);
  // The reduced object, or nothing when the receipt is refused.
  static std::optional<Json> reduce(const Json& object);
};

}  // namespace qf
