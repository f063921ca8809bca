/*
 * Turns file events in the device folder into cameras arriving and leaving. `start` sets the
 * watch, records the cameras already there without reporting them, then hands the maps to the
 * thread in `run`, which is why they need no lock. `add` and `remove` count nodes per camera, so
 * the handler hears only of the first and the last. Destruction wakes the thread through an
 * eventfd and joins it.
 */
#include "platform/camera/CameraDeviceWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace qf {

namespace {

bool isVideoNode(std::string_view name) { return name.starts_with("video"); }

}  // namespace

struct CameraDeviceWatcher::Impl {
  Handler handler;
  Options options;
  int inotify = -1;
  int wake = -1;
  std::thread thread;
  // The cameras behind the nodes seen, and how many nodes each camera has.
  std::map<std::filesystem::path, CameraDevice> nodes;
  std::map<std::string, int> nodeCount;

  ~Impl() {
    // There is no thread when `start` failed early. Otherwise it must end before the descriptors
    // it polls are closed.
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(wake, &one, sizeof one);
      thread.join();
    }
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  // True when this node brought a camera not present before.
  bool add(const std::filesystem::path& node, bool report) {
    // A new node can raise both a create and an attribute event; the second is ignored here. A
    // node that `describe` turned down is not stored, so a later attribute event tries it again.
    if (nodes.contains(node)) return false;
    auto device = options.describe(node);
    if (!device) return false;  // not (yet) a camera we can open
    // The count before the increment decides: a camera's first node sees 0 and is reported, its
    // second sees 1 and is not.
    const bool first = nodeCount[device->uniqueID]++ == 0;
    nodes.emplace(node, *device);
    if (first && report) handler({true, std::move(*device)});
    return first;
  }

  void remove(const std::filesystem::path& node) {
    auto found = nodes.find(node);
    if (found == nodes.end()) return;
    // The node is gone and can no longer be described, so the stored camera is what the handler
    // gets.
    CameraDevice device = std::move(found->second);
    nodes.erase(found);
    // With two nodes, the first removal leaves 1 and stays silent; the second reaches 0 and is
    // reported.
    if (--nodeCount[device.uniqueID] > 0) return;
    nodeCount.erase(device.uniqueID);
    handler({false, std::move(device)});
  }

  void scan() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(options.folder, error))
      if (isVideoNode(entry.path().filename().string())) add(entry.path(), false);
  }

  void run() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the inotify descriptor, so a stop request wins over events still waiting.
      if (fds[1].revents) return;
      const ssize_t length = ::read(inotify, buffer, sizeof buffer);
      if (length <= 0) {
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Advances before the checks below, so a skipped event is not read again. The length of
        // the name varies, hence the step by `len`.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_IGNORED) return;  // the folder itself went away
        // An event without a name concerns the folder itself.
        if (event->len == 0 || !isVideoNode(event->name)) continue;
        const std::filesystem::path node = options.folder / event->name;
        if (event->mask & (IN_DELETE | IN_MOVED_FROM)) remove(node);
        else if (event->mask & (IN_CREATE | IN_ATTRIB | IN_MOVED_TO)) add(node, true);
      }
    }
  }
};

CameraDeviceWatcher::CameraDeviceWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CameraDeviceWatcher::~CameraDeviceWatcher() = default;

std::expected<std::unique_ptr<CameraDeviceWatcher>, std::string> CameraDeviceWatcher::start(Handler handler,
                                                                                          Options options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->options = std::move(options);
  if (!impl->options.describe) impl->options.describe = CameraDevices::describe;
  impl->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->inotify < 0 || impl->wake < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Watched before the scan, so a node that appears in between is not missed.
  if (::inotify_add_watch(impl->inotify, impl->options.folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0)
    return std::unexpected(impl->options.folder.string() + ": " + std::strerror(errno));
  // Runs before the thread exists, so the maps have one user at a time. An event queued meanwhile
  // for a node found here is dropped by `add`.
  impl->scan();
  // The thread keeps this plain pointer, which stays valid when ownership moves into the watcher.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<CameraDeviceWatcher>(new CameraDeviceWatcher(std::move(impl)));
}

}  // namespace qf
