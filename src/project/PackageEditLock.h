#pragma once
// The claim of one Quillframe process on a package it edits: an advisory lock (flock) on the
// package folder, held while the project is open. A second process that asks is refused, so two
// windows never write the same history and document over each other. Within one process the
// claim is shared: opening the package again in the same process is no conflict. Released when
// the last holder goes, and by the system when the process ends however it ends.
#include "platform/system/Files.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qf {

class PackageEditLock {
public:
  enum class Refusal { openInAnotherWindow, cannotOpen };
  static constexpr std::string_view kOpenElsewhereTitle = "Project Is Already Open";

  static std::expected<PackageEditLock, Refusal> acquire(const std::filesystem::path& packageURL);
  // What the user is told when another window holds the project.
  static std::string openElsewhereMessage(const std::filesystem::path& packageURL);

  const std::filesystem::path& packageURL() const;

  // The claim's open folder, shared by every holder in this process.
  struct Holder;

private:
  explicit PackageEditLock(std::shared_ptr<Holder> holder) : holder_(std::move(holder)) {}
  std::shared_ptr<Holder> holder_;
};

}  // namespace qf
