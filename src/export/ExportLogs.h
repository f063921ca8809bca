#pragma once
// The log categories the export engine writes to, and the "unknown" stand-in for an absent
// correlation identifier. Internal to the export layer.
#include <optional>
#include <string>

#include "platform/system/Log.h"

namespace qf::exportlog {

const Logger& app();          // "AppDelegate": state refusals, commit size and bit rate
const Logger& ux();           // "ExportUX"
const Logger& diagnostics();  // "ExportDiagnostics"
const Logger& audio();        // "Audio"

inline std::string orUnknown(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : "unknown";
}

}  // namespace qf::exportlog
