#pragma once
// What the session gives of one permission (screen capture, pointer, microphone, camera, input).
#include <string_view>
#include <vector>

namespace qf {

enum class PermissionStatus { granted, denied, unavailable, notDetermined };
std::string_view toString(PermissionStatus status);
const std::vector<PermissionStatus>& allPermissionStatuses();

}  // namespace qf
