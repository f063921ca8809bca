#pragma once
// An X11 screen's pixels are sRGB: every recording asks for standard-dynamic-range sRGB pictures and
// writes its movie tagged BT.709 primaries with the sRGB transfer function. Captured frames do not always carry complete
// colour tags, and sometimes carry tags that contradict the request; this inspects each frame's
// tags, classifies them (what colour space they say, how complete they are, what was done about
// it), fills or corrects them before the frame is written, and reports the facts as a value.
//
// How the engine uses it:
//   stream set-up     captureColorSettings(configuration.pixelFormat) → what to ask of the capture
//   writer set-up     videoInput.colorProperties = captureWriterColorProperties();
//   every frame, before it is appended, on the video queue:
//                     diagnostic = ScreenCaptureColorDiagnostic::observeFrame(frame, tagsFramesAsRequested);
// A colour space attached with an empty name stands for a colour space that has no name.
#include "model/EnumText.h"
#include "platform/media/PixelBuffer.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

enum class ScreenCaptureObservedColorSpace { sRGB, rec709, p3SDR, rec2020SDR, hdrHLG, hdrPQ, partial, unknown };
enum class ScreenCaptureColorMetadataState { complete, partial, missing, conflicting };
enum class ScreenCaptureColorDisposition {
  matchesRequestedSRGB,
  filledMissingRequestedMetadata,
  correctedComponentsFromColorSpace,
  assumedRequestedSRGB,
  preservedUnexpectedSDRMetadata,
  preservedUnsupportedHDRMetadata,
  preservedUnknownMetadata,
};

template <>
struct EnumText<ScreenCaptureObservedColorSpace> {
  using E = ScreenCaptureObservedColorSpace;
  static constexpr std::array<std::pair<E, std::string_view>, 8> cases{{{E::sRGB, "srgb"},
                                                                         {E::rec709, "rec709"},
                                                                         {E::p3SDR, "p3_sdr"},
                                                                         {E::rec2020SDR, "rec2020_sdr"},
                                                                         {E::hdrHLG, "hdr_hlg"},
                                                                         {E::hdrPQ, "hdr_pq"},
                                                                         {E::partial, "partial"},
                                                                         {E::unknown, "unknown"}}};
};
template <>
struct EnumText<ScreenCaptureColorMetadataState> {
  using E = ScreenCaptureColorMetadataState;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{
      {{E::complete, "complete"}, {E::partial, "partial"}, {E::missing, "missing"}, {E::conflicting, "conflicting"}}};
};
template <>
struct EnumText<ScreenCaptureColorDisposition> {
  using E = ScreenCaptureColorDisposition;
  static constexpr std::array<std::pair<E, std::string_view>, 7> cases{
      {{E::matchesRequestedSRGB, "matches_requested_srgb"},
       {E::filledMissingRequestedMetadata, "filled_missing_requested_metadata"},
       {E::correctedComponentsFromColorSpace, "corrected_components_from_color_space"},
       {E::assumedRequestedSRGB, "assumed_requested_srgb"},
       {E::preservedUnexpectedSDRMetadata, "preserved_unexpected_sdr_metadata"},
       {E::preservedUnsupportedHDRMetadata, "preserved_unsupported_hdr_metadata"},
       {E::preservedUnknownMetadata, "preserved_unknown_metadata"}}};
};

inline bool isHighDynamicRange(ScreenCaptureObservedColorSpace space) {
  return space == ScreenCaptureObservedColorSpace::hdrHLG || space == ScreenCaptureObservedColorSpace::hdrPQ;
}

// Colour-space names and tags beyond the ones the pixel buffers define.
namespace CaptureColorName {
inline constexpr std::string_view itur709 = "ITU-R BT.709";
inline constexpr std::string_view itur2020 = "ITU-R BT.2020";
inline constexpr std::string_view itur2100HLG = "ITU-R BT.2100 HLG";
inline constexpr std::string_view displayP3HLG = "Display P3 HLG";
inline constexpr std::string_view itur709HLG = "ITU-R BT.709 HLG";
inline constexpr std::string_view itur2100PQ = "ITU-R BT.2100 PQ";
inline constexpr std::string_view displayP3PQ = "Display P3 PQ";
inline constexpr std::string_view itur709PQ = "ITU-R BT.709 PQ";
inline constexpr std::string_view transferBT2020 = "BT.2020";
}  // namespace CaptureColorName

// What the capture is asked to deliver: standard dynamic range, sRGB, and for a 4:2:0 picture the
// BT.709 matrix.
struct CaptureColorSettings {
  bool standardDynamicRange = true;
  std::string colorSpaceName;
  std::optional<std::string> yCbCrMatrix;
  bool operator==(const CaptureColorSettings&) const = default;
};
CaptureColorSettings captureColorSettings(PixelFormat pixelFormat);

// The movie's video colour, what the screen's pixels are: BT.709 primaries, sRGB transfer, BT.709 matrix.
ColorAttachments captureWriterColorProperties();

// Only the two NV12 forms count as 4:2:0 here: they are what a capture hands on.
bool isCaptureFourTwoZero(PixelFormat format);

struct ScreenCaptureColorDiagnostic {
  ScreenCaptureObservedColorSpace observedColorSpace = ScreenCaptureObservedColorSpace::unknown;
  ScreenCaptureColorMetadataState metadataState = ScreenCaptureColorMetadataState::missing;
  ScreenCaptureColorDisposition disposition = ScreenCaptureColorDisposition::filledMissingRequestedMetadata;
  std::string requestedOutput = "srgb_sdr";
  bool hdrCaptureSupported = false;
  std::string sourceColorSpace = "none";  // "unnamed" for a colour space without a name
  std::string sourcePrimaries = "none";
  std::string sourceTransferFunction = "none";
  std::string sourceYCbCrMatrix = "none";
  std::string recordedPrimaries = "none";  // as tagged after this frame's changes
  std::string recordedTransferFunction = "none";

  bool operator==(const ScreenCaptureColorDiagnostic&) const = default;

  // Whether the frame's recorded primaries and transfer are the writer's, so nothing is converted.
  bool recordedAsWritten() const;

  // Reads, classifies and, where the rules say so, changes the frame's colour tags. The video
  // queue, before the frame is appended; touches only this frame.
  static ScreenCaptureColorDiagnostic observeFrame(PixelBuffer& frame, bool tagFramesAsRequested);
  // The classification alone, of tags as they are found.
  static ScreenCaptureColorDiagnostic classify(const ColorAttachments& tags, PixelFormat format);
};

}  // namespace qf
