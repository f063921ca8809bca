#pragma once
// The verdict on an export's audio: the mixed audio handed to the writer is sampled on the way,
// the delivered file is analysed afterwards, and the two are compared.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/ExportAudioHealth.h"
#include "capture/AudioAssetSignalAnalysis.h"

namespace qf {

enum class SourceOutputSignalComparison {
  expectedSilence,
  sampledSourceSilent,
  sampledSourceSignalPreserved,
  sampledSourceSignalLost,
  inconclusive,
};
std::string_view toString(SourceOutputSignalComparison value);
SourceOutputSignalComparison compareSourceOutputSignal(bool audioExpected,
                                                       const std::vector<AudioSignalSliceReport>& sourceSlices,
                                                       const AudioSignalHealthReport& exported, bool allowsSignalLost);
SourceOutputSignalComparison compareSourceReportWithOutput(bool audioExpected, const AudioSignalHealthReport& source,
                                                           const AudioSignalHealthReport& exported);

// The verdict on the delivered file's audio from its analysis and the comparison.
ExportAudioHealth sampledExportAudioHealth(bool audioExpected, const std::optional<AudioSignalHealthReport>& report,
                                           SourceOutputSignalComparison comparison);

}  // namespace qf
