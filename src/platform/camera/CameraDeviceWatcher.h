#pragma once
// Cameras coming and going: watches the device folder (/dev) with inotify for video capture nodes
// that appear or disappear, as udev creates and removes them when a camera is plugged in or out.
// A node udev has not yet opened to us (created first, its permissions set a moment later) counts
// once its attributes change. One camera offering several nodes comes with its first node and goes
// with its last. The cameras present at the start are known, not reported.
//
//   auto watcher = CameraDeviceWatcher::start([](const CameraDeviceWatcher::Event& e) { post(e); });
//
// The handler runs on the watcher's own thread; none runs after the watcher is destroyed.
#include "platform/camera/CameraDevices.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

// Where cameras are watched and what a node is.
struct CameraDeviceWatchOptions {
  std::filesystem::path folder = "/dev";
  CameraDevices::Describer describe = CameraDevices::describe;
};

class CameraDeviceWatcher {
public:
  struct Event {
    bool connected = false;
    CameraDevice device;
  };
  using Handler = std::function<void(const Event&)>;
  // What stands behind one node: the camera, or nothing when it is no video capture node.
  using Describer = CameraDevices::Describer;

  using Options = CameraDeviceWatchOptions;

  // Fails with the system's error text when the folder cannot be watched.
  static std::expected<std::unique_ptr<CameraDeviceWatcher>, std::string> start(Handler handler, Options options = {});
  ~CameraDeviceWatcher();
  CameraDeviceWatcher(const CameraDeviceWatcher&) = delete;
  CameraDeviceWatcher& operator=(const CameraDeviceWatcher&) = delete;

private:
  struct Impl;
  explicit CameraDeviceWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
