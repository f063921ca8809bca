#pragma once
// The cameras the system offers: V4L2 capture nodes (/dev/video*). A camera's unique identifier
// is the bus it sits on as the driver reports it ("usb-0000:00:14.0-1"), stable across
// re-plugging into the same port and across restarts, unlike the node's number. Nodes that do
// not capture video (metadata nodes of the same camera) are left out. Any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct CameraDevice {
  std::string uniqueID;       // the driver's bus info; the node's path when the driver gives none
  std::string localizedName;  // the driver's card name
  std::filesystem::path devicePath;
  // The bus kind from the bus info's prefix ("usb", "pci", "platform", …); empty when unknown.
  std::string bus;
  bool operator==(const CameraDevice&) const = default;
};

namespace CameraDevices {

// The camera behind one node; nothing when it is no video capture node.
std::optional<CameraDevice> describe(const std::filesystem::path& node);
using Describer = std::function<std::optional<CameraDevice>(const std::filesystem::path& node)>;
// Every video capture node under `folder`, in the order of their node numbers, one per camera.
std::vector<CameraDevice> list(const std::filesystem::path& folder = "/dev", const Describer& describer = describe);
// The bus kind of a bus info text.
std::string busKind(const std::string& busInfo);

}  // namespace CameraDevices

}  // namespace qf
