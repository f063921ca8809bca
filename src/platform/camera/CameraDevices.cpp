/*
 * Finds cameras by reading a folder's entries and asking the driver behind each candidate node
 * what it is. The listing filters by file name, sorts by node number and then describes one node
 * at a time, keeping the first result for each unique identifier. Describing opens a node only
 * long enough to query it, so no descriptor outlives the call.
 */
#include "platform/camera/CameraDevices.h"

#include "platform/camera/V4L2Ioctl.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qf::CameraDevices {

using v4l2::xioctl;

namespace {

// The number of /dev/videoN, for ordering; nodes without one go last.
int nodeNumber(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (!name.starts_with("video")) return -1;
  try {
    return std::stoi(name.substr(5));
  } catch (...) {
    return -1;
  }
}

}  // namespace

std::string busKind(const std::string& busInfo) {
  // Cuts at whichever separator comes first, so "usb-0000:00:14.0-1" gives "usb". Text with no
  // separator, or starting with one, names no kind.
  const auto end = busInfo.find_first_of("-:");
  if (end == std::string::npos || end == 0) return {};
  return busInfo.substr(0, end);
}

std::optional<CameraDevice> describe(const std::filesystem::path& node) {
  const int descriptor = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  v4l2_capability capability{};
  const bool queried = xioctl(descriptor, VIDIOC_QUERYCAP, &capability) == 0;
  ::close(descriptor);
  if (!queried) return std::nullopt;
  // The general capabilities cover the whole physical device; device_caps covers this node alone.
  // Without preferring it, a metadata node would pass as a capture node.
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
  CameraDevice device;
  device.devicePath = node;
  device.localizedName = reinterpret_cast<const char*>(capability.card);
  const std::string busInfo = reinterpret_cast<const char*>(capability.bus_info);
  device.uniqueID = busInfo.empty() ? node.string() : busInfo;
  device.bus = busKind(busInfo);
  return device;
}

std::vector<CameraDevice> list(const std::filesystem::path& folder, const Describer& describer) {
  std::vector<std::filesystem::path> nodes;
  std::error_code error;
  // With the error code passed, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename().string().starts_with("video")) nodes.push_back(entry.path());
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return nodeNumber(a) < nodeNumber(b); });
  std::vector<CameraDevice> devices;
  for (const auto& node : nodes) {
    auto device = describer ? describer(node) : describe(node);
    // One camera may offer several capture nodes; the first stands for it.
    if (device && std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uniqueID == device->uniqueID; }))
      devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace qf::CameraDevices
