// "project.json": the base and current editor documents with their settings, looks and layouts.
#include "FuzzSupport.h"
#include "project/PackageManifest.h"
#include "project/ProjectDocument.h"
#include "project/ProjectStore.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = parseJson(fuzz::text(data, size));
  if (!json) return 0;
  auto document = ProjectStore::ProjectDocument::read(*json);
  if (!document) return 0;
  (void)PackageManifest::requiredProjectSchemaVersion(*document);
  (void)ProjectStore::documentFitsSchema(PackageManifest::kHighestSchemaVersion, *document);
  (void)toPrettyJson(Json(*document));
  return 0;
}
