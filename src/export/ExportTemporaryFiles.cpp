#include "export/ExportTemporaryFiles.h"

#include "platform/system/Uuid.h"

namespace qf {

std::filesystem::path makeWriterTempURL(const std::filesystem::path& temporaryFolder, const char* extension) {
  return temporaryFolder / ("export-" + Uuid::random().toString() + "." + extension);
}

}  // namespace qf
