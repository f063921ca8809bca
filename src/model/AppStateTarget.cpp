/*
 * Derives the kind, size and text of a recording target from the variant alternative it holds.
 * Each function tests for display and window and takes the rest as an area, so a fourth
 * alternative needs a branch in all three.
 */
#include "model/AppStateTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qf {

std::string_view AppStateTarget::kindName() const {
  if (std::holds_alternative<FullDisplay>(value)) return "display";
  if (std::holds_alternative<Window>(value)) return "window";
  return "area";
}

Size AppStateTarget::size() const {
  if (const auto* display = std::get_if<FullDisplay>(&value)) return display->screen.frame.size;
  if (const auto* window = std::get_if<Window>(&value)) return window->info.frame.size;
  return std::get<Area>(value).rect.size;
}

std::string AppStateTarget::description() const {
  if (const auto* display = std::get_if<FullDisplay>(&value)) return "Display: " + display->screen.localizedName;
  if (const auto* window = std::get_if<Window>(&value)) return "Window: " + window->info.displayName();
  const Rect& rect = std::get<Area>(value).rect;
  auto integer = [](double number) {
    // Truncation toward zero; numbers beyond the integer range print at its limit.
    if (!std::isfinite(number)) return std::string("0");
    // The bound stays just inside the 64-bit limit of about 9.22e18, which keeps the cast defined.
    const double clamped = std::clamp(std::trunc(number), -9.2e18, 9.2e18);
    return std::to_string(static_cast<std::int64_t>(clamped));
  };
  // A width of -30.9 prints as 30, because width() and height() are standardised, unlike size().
  return "Area: " + integer(rect.width()) + "x" + integer(rect.height()) + " at (" + integer(rect.origin.x) + ", " + integer(rect.origin.y) + ")";
}

}  // namespace qf
