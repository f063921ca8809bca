/*
 * Chooses the title, detail and warning flag for an export from two nested switches, first on the
 * mode and then on the recording's colour. HDR and Rec. 2020 sources warn in each mode, while an
 * unknown source warns in all but standard mode.
 */
#include "model/ExportColorMode.h"

namespace qf {

ExportColorExplanation explanation(ExportColorMode mode, ExportColorSourceSummary source) {
  using S = ExportColorSourceSummary;
  // The views refer to string literals, which live as long as the program, so returning them from
  // these locals is sound.
  constexpr std::string_view kStandardTitle = "Output: Standard Color (Rec. 709)";
  constexpr std::string_view kWideSdrTitle = "Output: Wide Color (Display P3, SDR)";
  constexpr std::string_view kHdrAsSdr = "HDR recording detected. This version exports SDR and cannot preserve HDR brightness.";
  switch (mode) {
    case ExportColorMode::automatic:
      // Each source is named here without a default, so a new enumerator would fall through to the
      // empty explanation at the end until it gets its own text.
      switch (source) {
        case S::checking: return {"Checking recording color\u2026", "Quillframe will choose the safest output automatically.", false};
        case S::rec709: return {kStandardTitle, "This recording uses standard color, so no wider conversion is needed.", false};
        case S::displayP3: return {"Output: Wide Color (Display P3)", "Quillframe found wide color in this recording and will keep it.", false};
        case S::rec2020SDR:
          return {kWideSdrTitle, "This Rec. 2020 recording will be converted to Display P3. Some colors outside Display P3 may be reduced.", true};
        case S::hdr: return {"Output: Standard Color (Rec. 709, SDR)", kHdrAsSdr, true};
        case S::unknown:
          return {kStandardTitle,
                  "Quillframe could not reliably identify the recording\u2019s color. Automatic will use Standard Color. HDR is exported as SDR.", true};
      }
      break;
    case ExportColorMode::standard:
      switch (source) {
        case S::rec2020SDR: return {kStandardTitle, "Converts Rec. 2020 to Standard Color for broad compatibility. Some colors may be reduced.", true};
        case S::hdr: return {kStandardTitle, kHdrAsSdr, true};
        // Takes in checking, rec709, displayP3 and unknown, so a source added later would silently
        // get this text without a warning.
        default: return {kStandardTitle, "Best for reliable playback across apps and browsers. HDR is exported as SDR.", false};
      }
    case ExportColorMode::displayP3:
      switch (source) {
        case S::rec2020SDR: return {kWideSdrTitle, "Converts Rec. 2020 to Display P3. Some colors outside Display P3 may be reduced.", true};
        case S::hdr: return {kWideSdrTitle, "HDR recording detected. This version exports Display P3 SDR and cannot preserve HDR brightness.", true};
        case S::unknown:
          return {kWideSdrTitle,
                  "Quillframe could not reliably identify the recording\u2019s color. This will still convert it to Display P3, but it will not add "
                  "missing color or preserve HDR.",
                  true};
        // Here only checking, rec709 and displayP3 arrive, as unknown has its own case above.
        default:
          return {kWideSdrTitle, "Converts the export to Display P3. This does not add color that was not in the recording, and HDR is not preserved.",
                  false};
      }
  }
  // Reached when no case returned, and gives empty texts with no warning.
  return {};
}

}  // namespace qf
