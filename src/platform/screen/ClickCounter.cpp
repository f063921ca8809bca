/*
 * Counts successive presses of a button at nearly the same place and time, and reads the limits
 * for this from the desktop's XSETTINGS over XCB. The press counter compares each press with the
 * one before it alone. The settings reader finds the window that owns the XSETTINGS selection,
 * fetches its property and walks the entries by name, keeping the defaults wherever something is
 * missing.
 */
#include "platform/screen/ClickCounter.h"

#include <cmath>
#include <cstring>
#include <string>

namespace qf {

int ClickCounter::press(int64_t button, double timeSeconds, double x, double y) {
  int count = 1;
  if (last_ && last_->button == button) {
    const double elapsed = timeSeconds - last_->timeSeconds;
    if (elapsed >= 0 && elapsed <= settings_.intervalSeconds && std::abs(x - last_->x) <= settings_.distancePixels &&
        std::abs(y - last_->y) <= settings_.distancePixels)
      count = last_->count + 1;
  }
  last_ = Press{button, timeSeconds, x, y, count};
  return count;
}

namespace {

// The XSETTINGS property: byte order, 3 pad, serial, count, then settings each with a type byte,
// a pad byte, a name (length + padded bytes), a serial and the value. Only integers are read.
std::optional<int32_t> findIntegerSetting(const uint8_t* data, size_t size, const std::string& wanted) {
  if (size < 12) return std::nullopt;
  const bool bigEndian = data[0] == 1;
  // Neither reader checks bounds, so the offset must be tested against the size first.
  auto read32 = [&](size_t offset) -> uint32_t {
    const uint8_t* p = data + offset;
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  };
  auto read16 = [&](size_t offset) -> uint16_t {
    const uint8_t* p = data + offset;
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  };
  // Rounds up to a multiple of four: 19 gives 20, and 20 stays 20.
  auto padded = [](size_t length) { return (length + 3) & ~size_t(3); };
  const uint32_t count = read32(8);
  size_t offset = 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + 4 > size) return std::nullopt;
    const uint8_t type = data[offset];
    const size_t nameLength = read16(offset + 2);
    const size_t nameOffset = offset + 4;
    if (nameOffset + padded(nameLength) + 4 > size) return std::nullopt;
    const std::string name(reinterpret_cast<const char*>(data + nameOffset), nameLength);
    // For the 19-byte name "Net/DoubleClickTime" at offset 12, the name starts at 16, the value at
    // 16 + 20 + 4 = 40 and the next setting at 44.
    size_t valueOffset = nameOffset + padded(nameLength) + 4;  // past the serial
    switch (type) {
      case 0:  // integer
        if (valueOffset + 4 > size) return std::nullopt;
        if (name == wanted) return static_cast<int32_t>(read32(valueOffset));
        offset = valueOffset + 4;
        break;
      case 1: {  // string
        if (valueOffset + 4 > size) return std::nullopt;
        const size_t length = read32(valueOffset);
        // An overlong length needs no check here, as the test at the top of the loop stops the
        // walk.
        offset = valueOffset + 4 + padded(length);
        break;
      }
      case 2:  // colour: four 16-bit channels
        offset = valueOffset + 8;
        break;
      default:
        // An unknown type has an unknown length, so the next setting cannot be found.
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

DoubleClickSettings DoubleClickSettings::fromSession(const InputDisplayConnection& connection) {
  DoubleClickSettings settings;
  xcb_connection_t* c = connection.get();
  const xcb_atom_t selection = connection.atom("_XSETTINGS_S0", true);
  if (selection == XCB_ATOM_NONE) return settings;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return settings;
  const xcb_atom_t property = connection.atom("_XSETTINGS_SETTINGS", true);
  if (property == XCB_ATOM_NONE) return settings;
  // The length is in 4-byte units, so up to 256 KiB is read.
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, owner->owner, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
  if (!reply || reply->format != 8) return settings;
  const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
  const auto size = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
  // Milliseconds become seconds, 400 giving 0.4. Zero is refused here but allowed for the
  // distance, where it demands an unmoved pointer.
  if (auto time = findIntegerSetting(data, size, "Net/DoubleClickTime"); time && *time > 0)
    settings.intervalSeconds = *time / 1000.0;
  if (auto distance = findIntegerSetting(data, size, "Net/DoubleClickDistance"); distance && *distance >= 0)
    settings.distancePixels = *distance;
  return settings;
}

}  // namespace qf
