/*
 * Reduces the camera's state to the first reason it cannot be used, and turns that reason into a
 * sentence.
 */
#include "recording/CameraResourcePreparationError.h"

namespace qf {

std::string_view errorDescription(CameraResourcePreparationError error) {
  switch (error) {
    case CameraResourcePreparationError::disabled: return "Camera capture is disabled.";
    case CameraResourcePreparationError::permissionDenied: return "Camera permission is not granted.";
    case CameraResourcePreparationError::preferredDeviceUnavailable: return "The preferred camera is unavailable.";
    case CameraResourcePreparationError::passiveSurface: return "This surface does not request camera resources.";
  }
  // Reached only by a value outside the enum.
  return "The preferred camera is unavailable.";
}

// The order decides which error is reported when several checks fail: a passive surface with the
// camera disabled yields `passiveSurface`. The first and last checks share one error, so the
// result does not tell them apart.
std::optional<CameraResourcePreparationError> cameraPreparationError(const CameraResolutionFacts& facts) {
  if (!facts.deviceManagerAvailable) return CameraResourcePreparationError::preferredDeviceUnavailable;
  if (!facts.surfaceRequestsCamera) return CameraResourcePreparationError::passiveSurface;
  if (!facts.cameraEnabled) return CameraResourcePreparationError::disabled;
  if (!facts.permissionAuthorized) return CameraResourcePreparationError::permissionDenied;
  if (!facts.resolvedCameraAvailable) return CameraResourcePreparationError::preferredDeviceUnavailable;
  return std::nullopt;
}

}  // namespace qf
