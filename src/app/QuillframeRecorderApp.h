#pragma once
// The program a user starts: one instance per user, the process-wide services created in their
// fixed order, the permission gate or the control bar as the first surface, the tray menu, and
// an orderly end on SIGTERM, SIGINT or a quit. `run` returns the process's exit status.
#include <string>
#include <vector>

namespace qf {

// What the gate lists, in order: screen recording and accessibility (essential), microphone and
// camera (optional).
struct PermissionRequirement {
  enum class PermissionType { screenRecording, accessibility, microphone, camera };
  PermissionType type;
  std::string name;
  std::string description;
  std::string iconName;
  bool isOptional = false;
};
const std::vector<PermissionRequirement>& permissionRequirements();

int runQuillframeRecorderApp(int argc, char** argv);

}  // namespace qf
