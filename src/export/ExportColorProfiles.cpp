/*
 * Merges source profiles into one and translates an output profile into colour tags, and back
 * again. Two small helpers choose primaries and transfer for a profile, so frame stamps and writer
 * properties agree on them. The reverse lookup compares against the writer properties themselves
 * and therefore follows changes made there.
 */
#include "export/ExportColorProfiles.h"

#include <algorithm>

namespace qf {

ExportSourceColorProfile mergedExportColorProfile(const std::vector<ExportSourceColorProfile>& profiles) {
  using P = ExportSourceColorProfile;
  auto any = [&](P profile) { return std::find(profiles.begin(), profiles.end(), profile) != profiles.end(); };
  // Must come before the ranking: one unclassified source makes the whole result unknown, even
  // beside an HDR one.
  if (profiles.empty() || any(P::unknown)) return P::unknown;
  // The order of this list is the priority. For {rec709, displayP3} the first two find nothing and
  // displayP3 is returned.
  for (P profile : {P::hdr, P::rec2020SDR, P::displayP3})
    if (any(profile)) return profile;
  return P::rec709;
}

namespace {

std::string_view primariesOf(ExportOutputColorProfile profile) {
  return profile == ExportOutputColorProfile::displayP3 ? ColorTag::primariesP3D65 : ColorTag::primariesBT709;
}

// Display P3 and sRGB output share the sRGB transfer and differ in their primaries.
std::string_view transferOf(ExportOutputColorProfile profile) {
  return profile == ExportOutputColorProfile::rec709 ? ColorTag::transferBT709 : ColorTag::transferSRGB;
}

}  // namespace

ColorAttachments exportPixelBufferColorAttachments(ExportOutputColorProfile profile) {
  // Display P3 is described by a colour space name and no matrix, the other profiles by a matrix
  // and no name.
  if (profile == ExportOutputColorProfile::displayP3)
    return {.colorPrimaries = std::string(ColorTag::primariesP3D65), .transferFunction = std::string(ColorTag::transferSRGB),
            .yCbCrMatrix = std::nullopt, .colorSpaceName = std::string(ColorTag::colorSpaceDisplayP3)};
  return {.colorPrimaries = std::string(ColorTag::primariesBT709), .transferFunction = std::string(transferOf(profile)),
          .yCbCrMatrix = std::string(ColorTag::matrixBT709), .colorSpaceName = std::nullopt};
}

// Takes just the name from `colorSpace`; primaries and transfer come from `profile`, so the caller
// must pass a pair that belongs together.
void applyExportColorAttachments(PixelBuffer& frame, const ColorAttachments& colorSpace, ExportOutputColorProfile profile) {
  frame.setColorAttachments({.colorPrimaries = std::string(primariesOf(profile)),
                             .transferFunction = std::string(transferOf(profile)),
                             .yCbCrMatrix = std::nullopt,
                             .colorSpaceName = colorSpace.colorSpaceName});
}

ColorAttachments exportWriterColorProperties(ExportOutputColorProfile profile) {
  return {.colorPrimaries = std::string(primariesOf(profile)),
          .transferFunction = std::string(transferOf(profile)),
          .yCbCrMatrix = std::string(ColorTag::matrixBT709),
          .colorSpaceName = std::nullopt};
}

bool isDisplayP3WriterColorTags(const std::optional<std::string>& primaries, const std::optional<std::string>& transfer,
                                const std::optional<std::string>& matrix) {
  // An absent tag compares unequal to a value, so a missing one gives false.
  return primaries == ColorTag::primariesP3D65 && transfer == ColorTag::transferSRGB && matrix == ColorTag::matrixBT709;
}

ExportOutputColorProfile exportOutputColorProfileOfWriterTags(const std::optional<std::string>& primaries,
                                                              const std::optional<std::string>& transfer,
                                                              const std::optional<std::string>& matrix) {
  // Rec. 709 needs no test since it is the fallback. BT.709 primaries with sRGB transfer and
  // BT.709 matrix fail Display P3 on the primaries and match sRGB; without the matrix they fall
  // through to Rec. 709.
  for (const auto profile : {ExportOutputColorProfile::displayP3, ExportOutputColorProfile::sRGB}) {
    const ColorAttachments tags = exportWriterColorProperties(profile);
    if (primaries == tags.colorPrimaries && transfer == tags.transferFunction && matrix == tags.yCbCrMatrix) return profile;
  }
  return ExportOutputColorProfile::rec709;
}

}  // namespace qf
