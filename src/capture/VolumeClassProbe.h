#pragma once
// Which kind of storage a file is written to: "local", "external", "network", "icloud" or
// "cloud_storage". Exports classify their destination synchronously (`classify`, off the main
// thread: it asks the file system); the crash reporting and Save As create a probe that
// classifies on a queue of its own and answers any number of requests, each bounded by its own
// time-out ("timeout"), or "none" when the probe was made without a path.
//
//   auto probe = VolumeClassProbe::create(destination, utilityQueue);
//   probe->volumeClass(mainQueue, 1.0, [](std::string volumeClass) { … });
//
// On Linux the volume's flags come from the file system and its block device: statfs says
// whether it is a network file system; /sys/dev/block/<major>:<minor> (the partition's disk) says
// whether the disk is removable and whether it hangs off USB or FireWire (ejectable, not
// internal). A path whose flags cannot be read is external under the removable-media mount
// folders (/media, /run/media, /mnt) and local elsewhere.
#include "platform/system/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class VolumeClassProbe : public std::enable_shared_from_this<VolumeClassProbe> {
public:
  struct VolumeFlags {
    std::optional<bool> isLocal;
    std::optional<bool> isRemovable;
    std::optional<bool> isEjectable;
    std::optional<bool> isInternal;
    bool operator==(const VolumeFlags&) const = default;
  };
  using Classification = std::function<std::string(const std::filesystem::path&)>;
  using Completion = std::function<void(std::string)>;

  // Reads the flags of the nearest existing ancestor of `path`. Blocks on the file system.
  static std::string classify(const std::filesystem::path& path);
  static std::string classifyPath(std::string_view path, const std::optional<VolumeFlags>& flags);
  // Absent when nothing along the path exists or its file system cannot be read.
  static std::optional<VolumeFlags> readVolumeFlags(const std::filesystem::path& path);

  // Starts classifying `path` on `queue` at once; without a path the class is "none".
  static std::shared_ptr<VolumeClassProbe> create(std::optional<std::filesystem::path> path,
                                                  std::shared_ptr<SerialQueue> queue,
                                                  Classification classification = classify);

  // Calls `completion` exactly once, on `queue`: with the class, or with "timeout" when the class
  // is not known within `timeoutSeconds`. Any thread.
  void volumeClass(std::shared_ptr<SerialQueue> queue, double timeoutSeconds, Completion completion);

private:
  VolumeClassProbe() = default;
  void publish(std::string value);

  std::mutex mutex_;
  std::optional<std::string> result_;
  std::vector<std::function<void(const std::string&)>> waiters_;
};

}  // namespace qf
