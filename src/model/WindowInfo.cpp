/*
 * Builds the label shown for a window and decides when two window records count as the same one.
 * The label comes from the application name and the trimmed title. Equality and the hash both work
 * on the frame after integral(), so they have to be changed together, or equal windows could land
 * in different hash buckets.
 */
#include "model/WindowInfo.h"

#include <bit>
#include <functional>

namespace qf {

namespace {

// White space and line breaks at either end: ASCII ones and the Unicode spaces and separators
// (no-break, en/em and the like, line and paragraph separators, ideographic space, next line).
constexpr std::string_view kUnicodeSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  // Each pass removes one space from one end and starts over, so mixed runs of ASCII and Unicode
  // spaces go too. The loop ends after a pass that removes nothing, or when the text is empty.
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    if (isAsciiSpace(text.front())) { text.remove_prefix(1); changed = true; continue; }
    if (isAsciiSpace(text.back())) { text.remove_suffix(1); changed = true; continue; }
    for (auto space : kUnicodeSpaces) {
      if (text.starts_with(space)) { text.remove_prefix(space.size()); changed = true; break; }
      if (text.ends_with(space)) { text.remove_suffix(space.size()); changed = true; break; }
    }
  }
  return text;
}

}  // namespace

std::string WindowInfo::displayName() const {
  const std::string app = appName.value_or("Unknown App");
  if (!windowName) return app;
  const auto title = trim(*windowName);
  if (title.empty()) return app;
  // The trimmed title is compared, so " Notes " in the application "Notes" gives "Notes", not
  // "Notes - Notes".
  if (appName && title == *appName) return *appName;
  return app + " - " + std::string(title);
}

// Title, owner, layer and display are left out, so a window stays equal to itself when its title
// changes.
bool WindowInfo::operator==(const WindowInfo& other) const {
  return id == other.id && captureKind == other.captureKind && memberWindowIDs == other.memberWindowIDs &&
         frame.integral() == other.frame.integral();
}

}  // namespace qf

std::size_t std::hash<qf::WindowInfo>::operator()(const qf::WindowInfo& info) const noexcept {
  auto mix = [](std::size_t seed, std::size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); };
  std::size_t seed = std::hash<std::uint32_t>{}(info.id);
  seed = mix(seed, std::hash<std::string_view>{}(qf::toString(info.captureKind)));
  seed = mix(seed, info.memberWindowIDs.size());
  for (auto member : info.memberWindowIDs) seed = mix(seed, member);
  const auto frame = info.frame.integral().standardized();
  // Adding 0.0 turns -0.0 into 0.0; the two compare equal but differ in their bits, which are what
  // is hashed here.
  for (double value : {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height})
    seed = mix(seed, std::bit_cast<std::uint64_t>(value + 0.0));
  return seed;
}
