#pragma once
// What colour an export writes, and the tags that choice stamps on frames and the writer. The
// source side (a movie's tags and their classification) is `exportSourceColorProfile` and
// `loadExportVideoColorTags` of the capture colour telemetry; here the sources are merged and the
// output profile becomes the frame attachments and the writer's colour properties.
//
//   auto source = mergedExportColorProfile({exportSourceColorProfile(loadExportVideoColorTags(screen))});
//   settings.colorProperties = exportWriterColorProperties(ExportOutputColorProfile::rec709);
#include "capture/ColorTelemetry.h"

#include "model/EnumText.h"
#include "platform/media/PixelBuffer.h"
#include "render/CursorRenderingData.h"

#include <optional>
#include <string>
#include <vector>

namespace qf {

// The profile itself belongs to the compositor's render data, which draws in it.
template <>
struct EnumText<ExportOutputColorProfile> {
  static constexpr std::array cases{std::pair{ExportOutputColorProfile::rec709, std::string_view("rec709")},
                                    std::pair{ExportOutputColorProfile::displayP3, std::string_view("displayP3")},
                                    std::pair{ExportOutputColorProfile::sRGB, std::string_view("sRGB")}};
};

// Unknown wins over everything, then HDR, Rec. 2020 SDR, Display P3, Rec. 709; empty is unknown.
ExportSourceColorProfile mergedExportColorProfile(const std::vector<ExportSourceColorProfile>& profiles);

// The colour space rendered frames carry (its name and the tags it is built from).
ColorAttachments exportPixelBufferColorAttachments(ExportOutputColorProfile profile);
// Stamps a rendered frame: colour space, primaries and transfer function; never a matrix.
void applyExportColorAttachments(PixelBuffer& frame, const ColorAttachments& colorSpace, ExportOutputColorProfile profile);
// The writer's colour properties: Display P3 is P3-D65 primaries with the sRGB transfer function,
// Rec. 709 is BT.709 throughout, sRGB is BT.709 primaries with the sRGB transfer; the matrix is
// BT.709 in all.
ColorAttachments exportWriterColorProperties(ExportOutputColorProfile profile);
bool isDisplayP3WriterColorTags(const std::optional<std::string>& primaries, const std::optional<std::string>& transfer,
                                const std::optional<std::string>& matrix);
// The profile whose writer properties these are; Rec. 709 for any other tags.
ExportOutputColorProfile exportOutputColorProfileOfWriterTags(const std::optional<std::string>& primaries,
                                                              const std::optional<std::string>& transfer,
                                                              const std::optional<std::string>& matrix);

}  // namespace qf
