#pragma once
// The seventeen cursor shape kinds, stored by raw name with every cursor sample, and the
// built-in artwork each kind is drawn with (file name among the application's cursor images and
// the hotspot as fractions of the image from its top-left corner).
#include "model/EnumText.h"
#include "model/Geometry.h"

#include <optional>
#include <string>

namespace qf {

enum class InferredCursorType {
  unknown,
  arrow,
  iBeam,
  crosshair,
  waiting,
  handOpen,
  handClosed,
  pan,
  resizeNS,
  resizeEW,
  resizeNESW,
  resizeNWSE,
  move,
  notAllowed,
  help,
  zoomIn,
  zoomOut,
};

template <>
struct EnumText<InferredCursorType> {
  using E = InferredCursorType;
  static constexpr std::array cases{
      std::pair{E::unknown, std::string_view("unknown")},       std::pair{E::arrow, std::string_view("arrow")},
      std::pair{E::iBeam, std::string_view("iBeam")},           std::pair{E::crosshair, std::string_view("crosshair")},
      std::pair{E::waiting, std::string_view("waiting")},       std::pair{E::handOpen, std::string_view("handOpen")},
      std::pair{E::handClosed, std::string_view("handClosed")}, std::pair{E::pan, std::string_view("pan")},
      std::pair{E::resizeNS, std::string_view("resizeNS")},     std::pair{E::resizeEW, std::string_view("resizeEW")},
      std::pair{E::resizeNESW, std::string_view("resizeNESW")}, std::pair{E::resizeNWSE, std::string_view("resizeNWSE")},
      std::pair{E::move, std::string_view("move")},             std::pair{E::notAllowed, std::string_view("notAllowed")},
      std::pair{E::help, std::string_view("help")},             std::pair{E::zoomIn, std::string_view("zoomIn")},
      std::pair{E::zoomOut, std::string_view("zoomOut")},
  };
};

std::string_view displayName(InferredCursorType type);
std::string_view usageDescription(InferredCursorType type);

struct CursorHotspotModel {
  Point unitPointTopLeft;

  // The hotspot in the image's own units, from its top-left corner.
  Point hotspotPoint(double imageWidth, double imageHeight) const {
    return {unitPointTopLeft.x * imageWidth, unitPointTopLeft.y * imageHeight};
  }
  bool operator==(const CursorHotspotModel&) const = default;
};

struct CursorAssetDescriptor {
  std::optional<std::string> filename;  // absent when the kind has no built-in image
  CursorHotspotModel hotspotModel;
  bool operator==(const CursorAssetDescriptor&) const = default;
};

CursorAssetDescriptor assetDescriptor(InferredCursorType type);
inline Point hotspotUnitPoint(InferredCursorType type) { return assetDescriptor(type).hotspotModel.unitPointTopLeft; }

}  // namespace qf
