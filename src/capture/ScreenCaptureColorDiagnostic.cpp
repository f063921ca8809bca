/*
 * Reads a captured picture's colour tags, classifies them, and fills or overwrites those that may
 * change. The tags are read into a small value that is interpreted twice, once by colour space
 * name and once by primaries and transfer; the two readings together give the state, the observed
 * colour and the disposition. Classifying changes nothing. Observing a frame classifies the tags
 * as found, edits a copy of them, writes it back if it differs, and then reads the frame again for
 * the recorded values.
 */
#include "capture/ScreenCaptureColorDiagnostic.h"

namespace qf {

namespace {

using Observed = ScreenCaptureObservedColorSpace;
using State = ScreenCaptureColorMetadataState;
using Disposition = ScreenCaptureColorDisposition;

// What the capture asks for and the writer tags: the sRGB of an X11 screen.
constexpr std::string_view kRequestedName = ColorTag::colorSpaceSRGB;
constexpr std::string_view kRequestedPrimaries = ColorTag::primariesBT709;
constexpr std::string_view kRequestedTransfer = ColorTag::transferSRGB;

// The colour facts of one picture; a colour space attached without a name has no `name`.
struct Metadata {
  bool isFourTwoZero = false;
  // True for an empty name too, which lets the report say "unnamed" rather than "none".
  bool hasColorSpace = false;
  std::optional<std::string> name;
  std::optional<std::string> primaries;
  std::optional<std::string> transfer;
  std::optional<std::string> matrix;

  bool hasNoComponents() const { return !primaries && !transfer && !matrix; }
};

Metadata readMetadata(const ColorAttachments& tags, PixelFormat format) {
  Metadata m;
  m.isFourTwoZero = isCaptureFourTwoZero(format);
  m.hasColorSpace = tags.colorSpaceName.has_value();
  // An empty name is dropped here, so the rules below treat such a picture as having no name at
  // all.
  if (tags.colorSpaceName && !tags.colorSpaceName->empty()) m.name = tags.colorSpaceName;
  m.primaries = tags.colorPrimaries;
  m.transfer = tags.transferFunction;
  m.matrix = tags.yCbCrMatrix;
  return m;
}

bool is(const std::optional<std::string>& value, std::string_view text) { return value && *value == text; }

// HLG and PQ are decided by the transfer alone, so a PQ picture without primaries is still HDR.
// The other results need a listed pair: P3 primaries with a BT.709 transfer read as P3, but with a
// BT.2020 transfer they give no value.
std::optional<Observed> fromComponents(const Metadata& m) {
  if (!m.transfer) return std::nullopt;
  if (is(m.transfer, ColorTag::transferHLG)) return Observed::hdrHLG;
  if (is(m.transfer, ColorTag::transferPQ)) return Observed::hdrPQ;
  if (!m.primaries) return std::nullopt;
  const bool sRGBTransfer = is(m.transfer, ColorTag::transferSRGB);
  const bool bt709Transfer = is(m.transfer, ColorTag::transferBT709);
  if (is(m.primaries, ColorTag::primariesP3D65) && (sRGBTransfer || bt709Transfer)) return Observed::p3SDR;
  if (is(m.primaries, ColorTag::primariesBT2020) && (bt709Transfer || is(m.transfer, CaptureColorName::transferBT2020)))
    return Observed::rec2020SDR;
  if (is(m.primaries, ColorTag::primariesBT709) && sRGBTransfer) return Observed::sRGB;
  if (is(m.primaries, ColorTag::primariesBT709) && bt709Transfer) return Observed::rec709;
  return std::nullopt;
}

// No value means either no name or an unlisted one; classifyState tells the two apart by looking
// at the name itself.
std::optional<Observed> fromName(const Metadata& m) {
  if (!m.name) return std::nullopt;
  const std::string& n = *m.name;
  if (n == ColorTag::colorSpaceSRGB) return Observed::sRGB;
  if (n == CaptureColorName::itur709) return Observed::rec709;
  if (n == ColorTag::colorSpaceDisplayP3) return Observed::p3SDR;
  if (n == CaptureColorName::itur2020) return Observed::rec2020SDR;
  if (n == CaptureColorName::itur2100HLG || n == CaptureColorName::displayP3HLG || n == CaptureColorName::itur709HLG)
    return Observed::hdrHLG;
  if (n == CaptureColorName::itur2100PQ || n == CaptureColorName::displayP3PQ || n == CaptureColorName::itur709PQ)
    return Observed::hdrPQ;
  return std::nullopt;
}

// The order of the tests decides: disagreement comes before completeness, and an unlisted name
// counts as complete whatever components come with it. A 4:2:0 picture also needs its matrix, so
// BT.709 primaries and transfer alone are partial in NV12 but complete in BGRA.
State classifyState(const Metadata& m, std::optional<Observed> byName, std::optional<Observed> byComponents) {
  if (!m.name && m.hasNoComponents()) return State::missing;
  if (byName && byComponents && *byName != *byComponents) return State::conflicting;
  if (m.name && !byName) return State::complete;
  if (m.hasNoComponents()) return State::complete;
  if (m.isFourTwoZero ? (m.primaries && m.transfer && m.matrix) : (m.primaries && m.transfer)) return State::complete;
  return State::partial;
}

// Looks at transfer and name separately, because when they contradict each other, as with an sRGB
// name and a PQ transfer, the observed colour is unknown and would hide the HDR claim.
bool isHDR(const Metadata& m, std::optional<Observed> byName) {
  return is(m.transfer, ColorTag::transferHLG) || is(m.transfer, ColorTag::transferPQ) ||
         (byName && isHighDynamicRange(*byName));
}

// The condition for filling gaps without contradicting a tag. A 4:2:0 picture may already carry
// components if each equals the requested one; other formats must have neither a usable name nor a
// component.
bool missingOrCompatible(const Metadata& m) {
  if (!m.isFourTwoZero) return !m.name && m.hasNoComponents();
  if (m.name) return false;
  if (m.primaries && *m.primaries != kRequestedPrimaries) return false;
  if (m.transfer && *m.transfer != kRequestedTransfer) return false;
  if (m.matrix && *m.matrix != ColorTag::matrixBT709) return false;
  return true;
}

// Leaves the matrix out, so an NV12 picture with the requested primaries and transfer matches even
// when its matrix is absent.
bool componentsMatch(const Metadata& m) {
  return is(m.primaries, kRequestedPrimaries) && is(m.transfer, kRequestedTransfer);
}

bool componentsMatchRequest(const Metadata& m) {
  return componentsMatch(m) && (!m.isFourTwoZero || is(m.matrix, ColorTag::matrixBT709));
}

bool matchesRequested(const Metadata& m) {
  if (!m.name) return componentsMatchRequest(m);
  if (*m.name != kRequestedName) return false;
  if (m.primaries) return componentsMatchRequest(m);
  return !m.transfer && !m.matrix;
}

// HDR comes first, so no later rule can report such a picture as corrected or assumed sRGB. A
// 4:2:0 picture is then judged without its state: unnamed NV12 with BT.709 primaries and transfer
// fails componentsMatch, fails missingOrCompatible on the transfer, and ends as
// assumedRequestedSRGB. For other formats the state decides, and a complete, recognised one is
// compared with the request.
Disposition chooseDisposition(const Metadata& m, Observed observed, State state, std::optional<Observed> byName) {
  if (isHighDynamicRange(observed) || isHDR(m, byName)) return Disposition::preservedUnsupportedHDRMetadata;
  if (m.isFourTwoZero) {
    if (componentsMatch(m)) return Disposition::matchesRequestedSRGB;
    if (!m.name) return missingOrCompatible(m) ? Disposition::filledMissingRequestedMetadata : Disposition::assumedRequestedSRGB;
    return *m.name == kRequestedName ? Disposition::correctedComponentsFromColorSpace : Disposition::assumedRequestedSRGB;
  }
  switch (state) {
    case State::missing: return Disposition::filledMissingRequestedMetadata;
    case State::partial:
    case State::conflicting: return Disposition::preservedUnknownMetadata;
    case State::complete: break;
  }
  if (observed == Observed::unknown) return Disposition::preservedUnknownMetadata;
  return matchesRequested(m) ? Disposition::matchesRequestedSRGB : Disposition::preservedUnexpectedSDRMetadata;
}

std::string orNone(const std::optional<std::string>& value) { return value ? *value : "none"; }

void setIfAbsent(std::optional<std::string>& field, std::string_view value) {
  if (!field) field = std::string(value);
}

}  // namespace

bool isCaptureFourTwoZero(PixelFormat format) {
  return format == PixelFormat::nv12 || format == PixelFormat::nv12FullRange;
}

CaptureColorSettings captureColorSettings(PixelFormat pixelFormat) {
  CaptureColorSettings settings{.colorSpaceName = std::string(kRequestedName)};
  if (isCaptureFourTwoZero(pixelFormat)) settings.yCbCrMatrix = std::string(ColorTag::matrixBT709);
  return settings;
}

ColorAttachments captureWriterColorProperties() {
  return {.colorPrimaries = std::string(kRequestedPrimaries),
          .transferFunction = std::string(kRequestedTransfer),
          .yCbCrMatrix = std::string(ColorTag::matrixBT709)};
}

bool ScreenCaptureColorDiagnostic::recordedAsWritten() const {
  const ColorAttachments writer = captureWriterColorProperties();
  return recordedPrimaries == writer.colorPrimaries && recordedTransferFunction == writer.transferFunction;
}

namespace {

ScreenCaptureColorDiagnostic classifyMetadata(const Metadata& m) {
  const auto byName = fromName(m);
  const auto byComponents = fromComponents(m);
  const State state = classifyState(m, byName, byComponents);
  Observed observed;
  // A name outranks components, but if both are recognised and differ, neither is believed.
  // Partial is reported when neither gives a colour, so NV12 with BT.709 primaries and transfer
  // but no matrix still reads as rec709.
  if (byName) observed = byComponents && *byComponents != *byName ? Observed::unknown : *byName;
  else if (byComponents) observed = *byComponents;
  else observed = state == State::partial ? Observed::partial : Observed::unknown;

  ScreenCaptureColorDiagnostic diagnostic;
  diagnostic.observedColorSpace = observed;
  diagnostic.metadataState = state;
  diagnostic.disposition = chooseDisposition(m, observed, state, byName);
  diagnostic.sourceColorSpace = m.name ? *m.name : m.hasColorSpace ? "unnamed" : "none";
  diagnostic.sourcePrimaries = orNone(m.primaries);
  diagnostic.sourceTransferFunction = orNone(m.transfer);
  diagnostic.sourceYCbCrMatrix = orNone(m.matrix);
  diagnostic.recordedPrimaries = diagnostic.sourcePrimaries;
  diagnostic.recordedTransferFunction = diagnostic.sourceTransferFunction;
  return diagnostic;
}

}  // namespace

ScreenCaptureColorDiagnostic ScreenCaptureColorDiagnostic::classify(const ColorAttachments& tags, PixelFormat format) {
  return classifyMetadata(readMetadata(tags, format));
}

ScreenCaptureColorDiagnostic ScreenCaptureColorDiagnostic::observeFrame(PixelBuffer& frame, bool tagFramesAsRequested) {
  const ColorAttachments found = frame.colorAttachments();
  const Metadata m0 = readMetadata(found, frame.format());
  // Taken before any edit, so the source texts, state and disposition describe the frame as it
  // arrived.
  ScreenCaptureColorDiagnostic diagnostic = classifyMetadata(m0);

  ColorAttachments tags = found;
  if (!m0.isFourTwoZero) {
    // Naming an untagged frame sRGB lets the next step derive its components from that name. A
    // space attached with an empty name is already present, so it stays and no components follow.
    if (missingOrCompatible(m0)) setIfAbsent(tags.colorSpaceName, kRequestedName);
    const Metadata m1 = readMetadata(tags, frame.format());
    // Components are derived only where none exist, so a frame with P3 primaries alone is left as
    // it is. Display P3 shares the sRGB transfer curve and differs in its primaries.
    if (m1.hasNoComponents() && m1.name) {
      std::optional<std::string_view> primaries;
      if (*m1.name == ColorTag::colorSpaceDisplayP3) primaries = ColorTag::primariesP3D65;
      else if (*m1.name == ColorTag::colorSpaceSRGB) primaries = ColorTag::primariesBT709;
      if (primaries) {
        setIfAbsent(tags.colorPrimaries, *primaries);
        setIfAbsent(tags.transferFunction, ColorTag::transferSRGB);
      }
    }
  } else if (!tagFramesAsRequested) {
    // Here existing values are kept. A lone sRGB transfer gains primaries and matrix, while a
    // BT.709 transfer differs from the request and stops the fill.
    if (missingOrCompatible(m0)) {
      setIfAbsent(tags.colorPrimaries, kRequestedPrimaries);
      setIfAbsent(tags.transferFunction, kRequestedTransfer);
      setIfAbsent(tags.yCbCrMatrix, ColorTag::matrixBT709);
    }
  } else if (!isHDR(m0, fromName(m0))) {
    // Primaries and transfer are replaced even when they differ from the request, but a matrix
    // already present is kept. HDR frames do not get here.
    tags.colorPrimaries = std::string(kRequestedPrimaries);
    tags.transferFunction = std::string(kRequestedTransfer);
    setIfAbsent(tags.yCbCrMatrix, ColorTag::matrixBT709);
  }
  if (tags != found) frame.setColorAttachments(tags);

  // Read back from the frame rather than from the edited copy, so the recorded texts are what it
  // carries now.
  const ColorAttachments recorded = frame.colorAttachments();
  diagnostic.recordedPrimaries = orNone(recorded.colorPrimaries);
  diagnostic.recordedTransferFunction = orNone(recorded.transferFunction);
  return diagnostic;
}

}  // namespace qf
