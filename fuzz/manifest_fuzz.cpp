// The package manifest: decoded alone, then as the manifest of a package that is opened.
#include "FuzzSupport.h"
#include "project/PackageManifest.h"
#include "project/QuillframeDocument.h"

#include <filesystem>
#include <fstream>

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto json = parseJson(fuzz::text(data, size))) {
    if (auto manifest = PackageManifest::decode(*json)) {
      (void)PackageManifest::isSupportedByCurrentApp(*manifest);
      const auto copy = PackageManifest::savedAsCopy(*manifest, "P", "Copy");
      (void)toPrettyJson(Json(copy));
    }
  }
  // Built once per process: the folder and its movie stay in place between inputs, while
  // manifest.json is replaced each time.
  static const auto package = [] {
    const auto url = fuzz::scratchFolder() / "Fuzz.quillframe";
    std::filesystem::create_directories(url / "media");
    std::ofstream(url / "media" / "screen.mov") << "movie";
    return url;
  }();
  // The static above must come first, since it creates the folder this name points into. The raw
  // bytes are written even when they failed to decode, so open meets unparsable manifests too.
  fuzz::writeScratchFile("Fuzz.quillframe/manifest.json", data, size);
  (void)QuillframeDocument::open(package);
  return 0;
}
