#pragma once
// The writer's temporary file. An export never writes into its destination: the writer's file
// lives in the temporary folder, the second audio pass writes a hidden file beside the
// destination (`makeExportTempURL`), and every one of them is removed when the run ends
// (`removeExportTemporaryFiles`), never the destination itself.
#include <filesystem>

#include "export/ExportDestinationProtection.h"

namespace qf {

// The temporary folder, "export-" + a new upper-case UUID + "." + extension. Creates nothing.
std::filesystem::path makeWriterTempURL(const std::filesystem::path& temporaryFolder, const char* extension);

}  // namespace qf
