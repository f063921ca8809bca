#pragma once
// The errors of preparing the camera for the surface that asks for it, and the order in which
// the controller's camera resolution checks them.
#include <optional>
#include <string_view>

namespace qf {

enum class CameraResourcePreparationError { disabled, permissionDenied, preferredDeviceUnavailable, passiveSurface };

std::string_view errorDescription(CameraResourcePreparationError error);

// What the camera resolution looks at, in the order it checks it.
struct CameraResolutionFacts {
  bool deviceManagerAvailable = false;
  bool surfaceRequestsCamera = false;
  bool cameraEnabled = false;
  bool permissionAuthorized = false;
  bool resolvedCameraAvailable = false;
};

// The first failing check, or nothing when a camera can be used.
std::optional<CameraResourcePreparationError> cameraPreparationError(const CameraResolutionFacts& facts);

}  // namespace qf
