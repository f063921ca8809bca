/*
 * Sorts a path into a storage class by its text first, then by what stat, statfs and sysfs report
 * about its nearest existing ancestor. A probe runs that classification on the queue given to
 * create and publishes the result, which posts an answer to the queue of each waiting request. The
 * result and the waiter list share one mutex, so a request either finds the result or is in the
 * list when it is published. The answer and the time-out then compete for the request's single
 * completion.
 */
#include "capture/VolumeClassProbe.h"

#include "platform/system/DetachedThread.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <utility>

namespace qf {

namespace {

std::string lowercased(std::string_view text) {
  std::string result(text);
  // tolower is undefined for negative values other than EOF, so the bytes of a non-ASCII path go
  // through unsigned char.
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return result;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// File systems whose data lives on another machine.
bool isNetworkFileSystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
      return true;
    default: return false;
  }
}

std::optional<std::string> readLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  // getline drops the newline, so a file holding "1\n" reads as "1"; an empty file gives nothing,
  // like one that cannot be opened.
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

// The block device's disk in sysfs: a partition's parent, or the device itself.
std::optional<std::filesystem::path> diskOf(dev_t device) {
  std::error_code error;
  auto node = std::filesystem::canonical(std::filesystem::path("/sys/dev/block") /
                                             (std::to_string(major(device)) + ":" + std::to_string(minor(device))),
                                         error);
  if (error) return std::nullopt;
  // canonical has resolved the sysfs symlink to the real device path, whose folders
  // readVolumeFlags searches for the bus. A path ending in sda/sda1 has a "partition" entry and
  // becomes sda.
  if (std::filesystem::exists(node / "partition", error)) node = node.parent_path();
  return node;
}

// A day bounds the timer thread's wait; a longer or non-finite time-out waits that long.
double boundedTimeout(double seconds) { return std::isfinite(seconds) ? std::clamp(seconds, 0.0, 86400.0) : 86400.0; }

struct OnceFlag {
  std::mutex mutex;
  std::condition_variable fired;
  VolumeClassProbe::Completion body;
};

// Taking the body under the lock makes the first caller win; later calls find it null and do
// nothing. The completion runs after the lock is released, and the notification ends the timer
// thread's wait.
void fire(const std::shared_ptr<OnceFlag>& once, const std::string& value) {
  VolumeClassProbe::Completion body;
  {
    std::lock_guard lock(once->mutex);
    body = std::exchange(once->body, nullptr);
  }
  once->fired.notify_all();
  if (body) body(value);
}

}  // namespace

std::string VolumeClassProbe::classifyPath(std::string_view path, const std::optional<VolumeFlags>& flags) {
  const std::string p = lowercased(path);
  // The iCloud tests come first, so a folder such as /Library/CloudStorage/ICLOUD-copy is "icloud"
  // and not "cloud_storage".
  if (p.find("mobile documents") != std::string::npos) return "icloud";
  if (p.find("icloud") != std::string::npos) return "icloud";
  if (p.find("/library/cloudstorage/") != std::string::npos) return "cloud_storage";
  if (!flags) {
    const bool removableMount = startsWith(p, "/media/") || startsWith(p, "/run/media/") || startsWith(p, "/mnt/");
    return removableMount ? "external" : "local";
  }
  // Comparing an optional with a bool is false when it is unset, so an unknown flag never makes a
  // volume network or external. With all four unset the answer is "local".
  if (flags->isLocal == false) return "network";
  if (flags->isRemovable == true) return "external";
  if (flags->isEjectable != true && flags->isInternal != false) return "local";
  return "external";
}

std::optional<VolumeClassProbe::VolumeFlags> VolumeClassProbe::readVolumeFlags(const std::filesystem::path& path) {
  std::filesystem::path location = path.lexically_normal();
  struct stat status {};
  // Climbs until something can be read: for /a/b/new.mp4 with only /a present, it stops at /a. The
  // root is its own parent and a bare relative name has an empty one; both end the loop.
  while (::stat(location.c_str(), &status) != 0) {
    auto parent = location.parent_path();
    if (parent == location || parent.empty()) return std::nullopt;
    location = parent;
  }
  struct statfs fileSystem {};
  if (::statfs(location.c_str(), &fileSystem) != 0) return std::nullopt;
  VolumeFlags flags;
  flags.isLocal = !isNetworkFileSystem(fileSystem.f_type);
  // A file system without an entry under /sys/dev/block, such as one in memory, leaves the other
  // three flags unset.
  if (auto disk = diskOf(status.st_dev)) {
    if (auto removable = readLine(*disk / "removable")) flags.isRemovable = *removable == "1";
    const std::string devicePath = disk->string();
    const bool hotPluggedBus =
        devicePath.find("/usb") != std::string::npos || devicePath.find("/firewire") != std::string::npos;
    flags.isEjectable = hotPluggedBus || flags.isRemovable == true;
    flags.isInternal = !hotPluggedBus;
  }
  return flags;
}

std::string VolumeClassProbe::classify(const std::filesystem::path& path) {
  const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
  const std::string text = absolute.lexically_normal().string();
  // Cloud folders are told by their path alone, without touching the file system.
  const std::string byPath = classifyPath(text, VolumeFlags{});
  // Unset flags can only lead to a cloud class or "local" here, so any other result means the
  // volume still has to be read.
  if (byPath == "icloud" || byPath == "cloud_storage") return byPath;
  return classifyPath(text, readVolumeFlags(absolute));
}

std::shared_ptr<VolumeClassProbe> VolumeClassProbe::create(std::optional<std::filesystem::path> path,
                                                           std::shared_ptr<SerialQueue> queue,
                                                           Classification classification) {
  std::shared_ptr<VolumeClassProbe> probe(new VolumeClassProbe());
  if (!path) {
    probe->result_ = "none";
    return probe;
  }
  // The task holds the probe, which therefore lives until it has published even if the caller
  // drops it.
  queue->async([probe, path = *path, classification = std::move(classification)] { probe->publish(classification(path)); });
  return probe;
}

void VolumeClassProbe::publish(std::string value) {
  std::vector<std::function<void(const std::string&)>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (result_) return;
    result_ = value;
    waiters = std::exchange(waiters_, {});
  }
  // Runs outside the lock, so a waiter can call back into the probe without deadlock.
  for (auto& waiter : waiters) waiter(value);
}

void VolumeClassProbe::volumeClass(std::shared_ptr<SerialQueue> queue, double timeoutSeconds, Completion completion) {
  auto once = std::make_shared<OnceFlag>();
  once->body = std::move(completion);
  std::unique_lock lock(mutex_);
  // A known result needs no timer, so even a time-out of 0 gets the class.
  if (result_) {
    std::string value = *result_;
    lock.unlock();
    queue->async([once, value] { fire(once, value); });
    return;
  }
  waiters_.push_back([queue, once](const std::string& value) { queue->async([once, value] { fire(once, value); }); });
  lock.unlock();
  // The time-out waits on the request itself, so a request answered early frees its timer at once.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(boundedTimeout(timeoutSeconds)));
  startDetachedThread("volume class timeout", [queue, once, deadline] {
    std::unique_lock wait(once->mutex);
    // A null body means the request was answered. Otherwise the time-out is posted to the same
    // queue as the answer, and whichever runs first takes the completion.
    if (once->fired.wait_until(wait, deadline, [&] { return !once->body; })) return;
    wait.unlock();
    queue->async([once] { fire(once, "timeout"); });
  });
}

}  // namespace qf
