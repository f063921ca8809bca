#pragma once
// Test-only: fake camera nodes. No camera can be plugged in or out on the machines the tests run
// on, so a test makes files named videoN in a folder of its own and reads each as the camera
// behind it: the first line is its bus info, the second its name. An empty file is no camera (as
// a node udev has not yet opened to us). Creating and deleting the files is a real plug and unplug
// for a watcher of that folder.
#include "platform/camera/CameraDevices.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qf::test {

struct FakeCameraNodes {
  std::filesystem::path folder;

  static std::optional<CameraDevice> describe(const std::filesystem::path& node) {
    std::ifstream file(node);
    std::string busInfo, name;
    if (!std::getline(file, busInfo) || busInfo.empty()) return std::nullopt;
    std::getline(file, name);
    return CameraDevice{busInfo, name, node, CameraDevices::busKind(busInfo)};
  }

  std::filesystem::path node(int number) const { return folder / ("video" + std::to_string(number)); }
  // Plugs in a camera at videoN, the node appearing whole; an empty `busInfo` makes a node that
  // is not (yet) readable.
  void plug(int number, const std::string& busInfo, const std::string& name) const {
    const auto staging = folder / (".staging" + std::to_string(number));
    std::ofstream(staging) << busInfo << "\n" << name << "\n";
    std::filesystem::rename(staging, node(number));
  }
  // What udev does a moment after creating a node: the node becomes readable (its attributes change).
  void makeReadable(int number, const std::string& busInfo, const std::string& name) const {
    std::ofstream(node(number)) << busInfo << "\n" << name << "\n";
    std::filesystem::permissions(node(number), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::group_read | std::filesystem::perms::group_write);
  }
  void unplug(int number) const { std::filesystem::remove(node(number)); }
};

}  // namespace qf::test
