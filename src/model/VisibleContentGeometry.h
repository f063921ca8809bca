#pragma once
// How the whole captured frame relates to the part of it that shows content. All rectangles and
// points are in capture points (top-left origin, y downwards); `width`/`height` are the
// capture's size.
#include "model/Geometry.h"

#include <optional>

namespace qf {

// The content rectangle clipped to the capture, or the whole capture when there is no usable
// content rectangle (absent, empty, capture empty, or no overlap with the capture).
Rect effectiveVisibleContentRect(const std::optional<Rect>& visible, double width, double height);

// A point over the whole capture placed proportionally inside the content.
Point scalePointIntoVisibleContent(const std::optional<Rect>& visible, Point point, double width, double height);

// A point relative to the content moved into capture coordinates.
Point offsetPointByVisibleContentOrigin(const std::optional<Rect>& visible, Point point, double width, double height);

// The content rectangle expressed in a `targetWidth` × `targetHeight` frame.
Rect scaledVisibleContentRect(const std::optional<Rect>& visible, double width, double height, double targetWidth, double targetHeight);

}  // namespace qf
