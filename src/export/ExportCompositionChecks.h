#pragma once
// What an export checks in its composition before reading it: the problems of the edit list
// itself (tracks without segments, empty ranges, gaps and overlaps, missing source files, a
// screen or camera track the instructions name but the composition lacks), gathered by a
// validator that keeps the first ten; the track summaries its log lines and failure reports
// carry; and the frame cadence facts of a finished pump.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/ExportDiagnosticsTracker.h"
#include "export/ExportVideoComposition.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaTime.h"

namespace qf {

// Checks the composition and its instructions, reporting each problem to the validator. True when
// nothing was found.
bool validateExportComposition(const MediaComposition& composition, const ExportVideoComposition& videoComposition,
                               ExportVideoCompositionValidator& validator);

// Facts of one video or audio track of the composition, read from its first source file.
struct ExportTrackFacts {
  std::int32_t trackID = 0;
  double startSeconds = 0;
  double durationSeconds = 0;
  double width = 0;
  double height = 0;
  double nominalFrameRate = 0;
};
std::vector<ExportTrackFacts> exportTrackFacts(const MediaComposition& composition, MediaType type);
// "id=%d start=%.3f dur=%.3f size=%@ fps=%.2f" (size as "{W, H}").
std::vector<std::string> exportVideoTrackSummaries(const std::vector<ExportTrackFacts>& tracks);
// "id=%d start=%.3f dur=%.3f".
std::vector<std::string> exportAudioTrackSummaries(const std::vector<ExportTrackFacts>& tracks);
// "{W, H}", the way sizes are written in the export's log lines.
std::string exportSizeText(double width, double height);
// The shortest decimal text that reads back as the same double, with ".0" for whole numbers.
std::string shortestDecimalText(double value);

}  // namespace qf
