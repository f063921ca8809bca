#include "render/CursorRenderingData.h"

namespace qf {

double CursorRenderingData::sourceTime(double outputTime) const {
  if (!segmentMappings || segmentMappings->empty()) return outputTime;
  return SegmentMapping::sourceTimeForOutputTime(*segmentMappings, outputTime);
}

std::vector<std::int32_t> CursorVideoCompositionInstruction::requiredSourceTrackIDs() const {
  std::vector<std::int32_t> ids{screenTrackID};
  if (cameraTrackID) ids.push_back(*cameraTrackID);
  return ids;
}

}  // namespace qf
