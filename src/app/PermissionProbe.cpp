/*
 * Answers permission questions by trying the underlying facility. The three display questions go
 * through displayFacts, which shares one reading between calls close together, while the
 * microphone, camera and window-title questions probe afresh each time. The shared reading has no
 * lock, so a probe must not be asked from two threads at once.
 */
#include "app/PermissionProbe.h"

#include "platform/audio/PulseServerProbe.h"
#include "platform/screen/ShareableContent.h"
#include "platform/system/Clock.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qf {

namespace {

// A server that does not answer within this long counts as unreachable.
constexpr std::chrono::milliseconds kPulseConnectTimeout{1500};

}  // namespace

SessionPermissionProbe::SessionPermissionProbe(Sources sources) : sources_(std::move(sources)) {}

DisplayCapabilities SessionPermissionProbe::displayFacts() {
  constexpr double kFactsLifetimeSeconds = 0.5;
  // The time is taken before the read, so a slow read uses up part of the lifetime: facts
  // requested at 10.0 s serve questions until just before 10.5 s, however long the read took.
  const double now = hostTimeSeconds();
  if (recentFacts_ && now - recentFacts_->first < kFactsLifetimeSeconds) return recentFacts_->second;
  recentFacts_.reset();
  const DisplayCapabilities facts = DisplayCapabilities::read(sources_.displayName);
  // A failed read is not kept, so the next question tries the display again at once.
  if (facts.reachable) recentFacts_.emplace(now, facts);
  return facts;
}

bool SessionPermissionProbe::screenCaptureAvailable() {
  const auto facts = displayFacts();
  return facts.reachable && facts.shm && facts.composite;
}

bool SessionPermissionProbe::accessibilityAvailable() {
  const auto facts = displayFacts();
  return facts.reachable && facts.xfixes;
}

bool SessionPermissionProbe::inputEventsAvailable() {
  const auto facts = displayFacts();
  return facts.reachable && facts.xinput2;
}

DeviceAuthorization SessionPermissionProbe::microphoneAuthorization() {
  return pulseServerAnswers(sources_.pulseServer, kPulseConnectTimeout) ? DeviceAuthorization::authorized : DeviceAuthorization::denied;
}

DeviceAuthorization SessionPermissionProbe::cameraAuthorization() {
  // With the error code, a folder that cannot be opened yields an empty iteration instead of an
  // exception, and the answer is then notDetermined.
  std::error_code ec;
  bool anyDevice = false;
  for (const auto& entry : std::filesystem::directory_iterator(sources_.videoDeviceFolder, ec)) {
    if (!entry.path().filename().string().starts_with("video")) continue;
    anyDevice = true;
    // V4L2 capture opens the device for reading and writing; opening it is the whole question.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // One device that opens is enough; denied needs at least one "video" entry and no successful
    // open.
    if (fd >= 0) {
      ::close(fd);
      return DeviceAuthorization::authorized;
    }
  }
  return anyDevice ? DeviceAuthorization::denied : DeviceAuthorization::notDetermined;
}

bool SessionPermissionProbe::otherApplicationWindowTitleVisible() {
  auto content = ShareableContent::load({.excludeDesktopWindows = true, .onScreenWindowsOnly = true}, sources_.displayName);
  if (!content) return false;
  // This process's own windows are excluded because their titles would prove nothing about reading
  // other applications.
  const auto self = static_cast<std::int64_t>(getpid());
  for (const ShareableWindow& window : content->windows)
    if (window.owningApplication && window.owningApplication->processID != self && !window.isOverrideRedirect &&
        !window.title.empty())
      return true;
  return false;
}

}  // namespace qf
