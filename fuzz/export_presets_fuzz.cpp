// The remembered export settings: the stored bytes of both presets, read back as the export sheet
// reads them and stored again.
#include "FuzzSupport.h"
#include "export/ExportPresetManager.h"
#include "platform/system/UserDefaults.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static UserDefaults defaults(fuzz::scratchFolder() / "defaults.ini");
  const std::string_view bytes = fuzz::text(data, size);
  defaults.setData(ExportPresetManager::videoKey, bytes);
  defaults.setData(ExportPresetManager::gifKey, bytes);
  const ExportPresetManager presets(&defaults);
  const ExportSettings video = presets.loadPresets();
  const ExportSettings gif = presets.loadGifPreset();
  presets.saveVideoPreset(video);
  presets.saveGifPreset(gif);
  return 0;
}
