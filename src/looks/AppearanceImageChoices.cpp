/*
 * Keeps a process-wide set of image paths the user picked and answers whether a given file is
 * among them or lies in the look assets folder. Recording and lookup both resolve the path first,
 * so different spellings of one file meet at the same entry. One mutex guards the set.
 */
#include "looks/AppearanceImageChoices.h"

#include "looks/BoundedImage.h"
#include "looks/LookAsset.h"

#include <mutex>
#include <set>

namespace qf::AppearanceImageChoices {
namespace {

std::mutex& choicesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::filesystem::path>& choices() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

// The real location: links resolved, ".." removed. Nothing when the path cannot be resolved.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto real = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

// Compares whole path components: for folder /a/looks, /a/looks/x.png gives "x.png" and is inside,
// while /a/looks2/x.png gives "../looks2/x.png" and is not. The folder itself gives "." and is
// refused.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto relative = file.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

void rememberUserChoice(const std::filesystem::path& path) {
  auto real = resolved(path);
  std::lock_guard lock(choicesMutex());
  choices().insert(real.value_or(path.lexically_normal()));
}

bool isChosen(const std::filesystem::path& path) {
  auto real = resolved(path);
  if (!real) return false;
  if (auto assets = resolved(lookAssetsDirectory()); assets && isInside(*real, *assets)) return true;
  std::lock_guard lock(choicesMutex());
  return choices().contains(*real);
}

bool decodesAsImage(std::string_view bytes) { return BoundedImage::decode(bytes).has_value(); }

void forgetAll() {
  std::lock_guard lock(choicesMutex());
  choices().clear();
}

}  // namespace qf::AppearanceImageChoices
