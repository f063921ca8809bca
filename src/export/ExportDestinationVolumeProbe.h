#pragma once
// The kind of storage an export writes to ("local", "external", "network", …) as the crash
// scope's "export_destination_volume_class" tag. The file system is asked on a queue of its own,
// bounded by one second; an answer for an attempt that has since been withdrawn or replaced sets
// nothing.
#include <filesystem>
#include <string>

namespace qf {

class ExportDestinationVolumeProbe {
public:
  // Any thread; never waits on the file system.
  static void start(const std::string& exportAttemptID, const std::filesystem::path& destination);
  // Forgets the attempt being probed and removes the tag.
  static void withdraw();

  static constexpr double kTimeoutSeconds = 1.0;
};

}  // namespace qf
