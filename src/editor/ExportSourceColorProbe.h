#pragma once
// The colour line of the export sheet: while the screen recording (and the camera movie, when it
// holds a picture) are probed it reads "checking", then the merged colour of the sources. A sheet
// opened again starts a new probe and makes the answers of older ones inert.
//
// The editor session owns one and starts it when the sheet opens. Main thread; the probe runs on
// a worker thread and answers on the main thread while this lives.
#include "platform/system/Uuid.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qf {

class ExportSourceColorProbe {
public:
  enum class Summary { checking, rec709, displayP3, rec2020SDR, hdr, unknown };

  ExportSourceColorProbe() = default;
  ~ExportSourceColorProbe();
  ExportSourceColorProbe(const ExportSourceColorProbe&) = delete;
  ExportSourceColorProbe& operator=(const ExportSourceColorProbe&) = delete;

  // Without a screen recording the summary is unknown at once.
  void start(const std::optional<std::filesystem::path>& screenURL, const std::optional<std::filesystem::path>& cameraURL);
  Summary summary() const { return summary_; }

private:
  Summary summary_ = Summary::unknown;
  Uuid token_ = Uuid::random();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
