/*
 * Turns a cursor pack's folder into a table of drawable pointers and collects the notice texts
 * stored beside the packs. A request goes from entry to load, which runs loadManifest under the
 * pack's own lock and keeps the resulting table even when it is empty. loadManifest checks the
 * manifest, derives one scale from the arrow and drops the roles that fail a check. Failures meet
 * in reportResourceFailure, whose process-wide set lets each pack and reason through once. A new
 * resource folder has no effect on packs whose tables are already stored.
 */
#include "looks/CursorPackArtwork.h"

#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include "looks/BoundedImage.h"
#include "looks/CursorPackPainter.h"
#include "model/JsonCoding.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace qf {

std::map<std::string, std::string> CursorArtworkResourceError::errorUserInfo() const {
  return {{"description", "Cursor artwork resource unavailable"},
          {"feature", "cursor_artwork"},
          {"stage", "pack_load"},
          {"reason", reason},
          {"pack", pack},
          {"style", style},
          {"role", role}};
}

namespace {

TelemetryProperties telemetryProperties(const std::map<std::string, std::string>& values) {
  TelemetryProperties properties;
  for (const auto& [key, value] : values) properties.emplace(key, value);
  return properties;
}

}  // namespace

// The hooks fetch the shared analytics and crash services when they are called, so building this
// object touches neither.
LooksTelemetry LooksTelemetry::productTelemetry() {
  return LooksTelemetry{
      [](const std::string& event, const std::map<std::string, std::string>& properties) {
        ProductAnalytics::shared().capture(event, telemetryProperties(properties));
      },
      [](const std::string& category, const std::string& message, const std::map<std::string, std::string>& data) {
        CrashReporting::shared().addBreadcrumb(category, message, telemetryProperties(data));
      },
      [](const CursorArtworkResourceError& error) {
        auto& reporting = CrashReporting::shared();
        if (!reporting.isEnabled()) return;
        CrashEvent event;
        event.level = CrashLevel::error;
        event.message = "Cursor artwork resource unavailable";
        event.exceptions.push_back(CrashException{CursorArtworkResourceError::errorDomain,
                                                  std::to_string(CursorArtworkResourceError::code), std::nullopt, std::nullopt});
        event.extra = telemetryProperties(error.errorUserInfo());
        reporting.captureEvent(std::move(event));
      }};
}

// The reference is mutable so that hooks can be swapped in place. No lock guards them: swap them
// only while no other thread is reporting.
LooksTelemetry& LooksTelemetry::shared() {
  static LooksTelemetry telemetry = productTelemetry();
  return telemetry;
}

namespace CursorPackArtwork {
Decoded<Role> decodeRole(const Json& json);
}  // namespace CursorPackArtwork

// The specialisation must be declared before the first use that would instantiate the primary
// template for Role, so it stands ahead of decodeManifest.
template <>
struct JsonDecoder<CursorPackArtwork::Role> {
  static Decoded<CursorPackArtwork::Role> decode(const Json& json) { return CursorPackArtwork::decodeRole(json); }
};

namespace CursorPackArtwork {

// A missing or mistyped field fails the decode, and through decodeManifest that rejects the whole
// manifest. Values that decode but are out of range cost only their own role, in loadManifest.
Decoded<Role> decodeRole(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return Role{r.required<std::string>("file"), r.required<double>("hotspotX"), r.required<double>("hotspotY"),
                r.required<double>("width"), r.required<double>("height")};
  });
}

namespace {

// An empty value means the pack has not been loaded. A failed load stores an empty table, which
// counts as loaded, so it is not tried again.
struct LoadState {
  std::mutex lock;
  std::optional<PackTable> value;
  int loadCount = 0;
};

// Pack states are held by shared pointer so a caller can keep one after letting go of the registry
// lock. folderChosen tells "not decided yet" from a folder deliberately set to none.
struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<LoadState>> packs;
  std::set<std::string> reportedFailures;
  std::optional<std::filesystem::path> folder;
  bool folderChosen = false;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

const Logger& artworkLog() {
  static const Logger logger("com.quillframe", "CursorArtwork");
  return logger;
}

Decoded<Manifest> decodeManifest(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    Manifest manifest;
    manifest.id = r.required<std::string>("id");
    manifest.sourceURL = r.required<std::string>("sourceURL");
    manifest.sourceRevision = r.required<std::string>("sourceRevision");
    const Json* roles = r.find("roles");
    if (!roles) r.fail("roles", {DecodingError::Kind::keyNotFound, {}, "No value associated with key \"roles\"."});
    if (!roles->is_object()) r.fail("roles", detail::wrongType("an object", *roles));
    // The role name goes into the error path, so a decoding error points at the role that caused
    // it.
    for (const auto& [name, value] : roles->items()) manifest.roles[name] = decodeOrThrow<Role>(value, "roles/" + name);
    return manifest;
  });
}

// A role image must lie directly in its pack folder.
bool isBareFileName(const std::string& file) {
  // Backslashes are refused by hand because POSIX paths treat them as ordinary characters. The
  // last comparison catches what the platform itself splits off, such as the drive in
  // "C:arrow.png" on Windows.
  if (file.empty() || file == "." || file == "..") return false;
  return file.find('/') == std::string::npos && file.find('\\') == std::string::npos &&
         std::filesystem::path(file).filename().string() == file;
}

bool inUnitRange(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// Runs while resourceFolder holds the registry lock, so nothing called from here may take that
// lock again. An existing "CursorPacks" folder is used as it is, without drawing anything. An
// exception becomes "no folder", which a later load reports as a missing resource.
std::optional<std::filesystem::path> defaultResourceFolder() {
  try {
    auto folder = Folders::applicationSupport() / "Resources";
    if (!std::filesystem::exists(folder / "CursorPacks")) CursorPackPainter::writeBuiltInPacks(folder);
    return folder;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Passing none is a choice too: it stops resourceFolder from falling back to the default folder.
void setResourceFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(registry().lock);
  registry().folder = std::move(folder);
  registry().folderChosen = true;
}

std::optional<std::filesystem::path> resourceFolder() {
  std::lock_guard guard(registry().lock);
  if (!registry().folderChosen) {
    registry().folder = defaultResourceFolder();
    registry().folderChosen = true;
  }
  return registry().folder;
}

// The insert both tests and marks the pair under the lock, so of two threads with the same failure
// only one goes on. The lock is released before logging and the hooks, because the mutex is not
// recursive and a hook that came back here would block on it.
void reportResourceFailure(const std::string& pack, const std::string& reason) {
  {
    std::lock_guard guard(registry().lock);
    if (!registry().reportedFailures.insert(pack + ":" + reason).second) return;
  }
  artworkLog().error("[CURSOR_PACK_FALLBACK]", {{"pack", pack}, {"reason", reason}});
  const auto& telemetry = LooksTelemetry::shared();
  std::map<std::string, std::string> properties{{"pack", pack}, {"reason", reason}};
  if (telemetry.captureEvent) telemetry.captureEvent("cursor_pack_resource_failure", properties);
  if (telemetry.addBreadcrumb) telemetry.addBreadcrumb("cursor_pack", "resource_failure", properties);
  if (telemetry.captureError) telemetry.captureError(CursorArtworkResourceError{pack, "pack", "pack", reason});
}

// Finds the factor that makes the arrow's visible part 138 units high. With a 32-unit arrow whose
// 64-pixel image shows 46 rows, the visible height is 32 * 46 / 64 = 23 and the factor is 138 / 23
// = 6. Without a usable arrow the factor is 1 and the pack keeps its own sizes.
double arrowNormalizationScale(const Manifest& manifest, const std::filesystem::path& packFolder) {
  auto arrow = manifest.roles.find("arrow");
  if (arrow == manifest.roles.end() || !isBareFileName(arrow->second.file)) return 1;
  auto image = BoundedImage::read(packFolder / arrow->second.file);
  if (!image) return 1;
  auto bounds = visibleBounds(*image);
  if (!bounds || !(arrow->second.height > 0)) return 1;
  // The order matters: starting from the double keeps the arithmetic in floating point, where
  // dividing the two pixel heights first would truncate to 0 or 1.
  double visibleHeight = arrow->second.height * bounds->height() / image->height();
  return std::isfinite(visibleHeight) && visibleHeight > 0 ? arrowVisibleHeightUnits / visibleHeight : 1;
}

PackTable loadManifest(const std::string& packIdentifier, const std::optional<std::filesystem::path>& folder) {
  if (!folder) {
    reportResourceFailure(packIdentifier, "missing-resource");
    return {};
  }
  const auto packFolder = *folder / "CursorPacks" / packIdentifier;
  auto text = readFile(packFolder / "manifest.json", 1024 * 1024);
  std::optional<Manifest> manifest;
  if (text)
    if (auto json = parseJson(*text))
      if (auto decoded = decodeManifest(*json); decoded && decoded->id == packIdentifier) manifest = std::move(*decoded);
  if (!manifest) {
    reportResourceFailure(packIdentifier, "invalid-manifest");
    return {};
  }
  // One factor serves all roles, so the pointers of a pack keep their sizes relative to each
  // other.
  const double scale = arrowNormalizationScale(*manifest, packFolder);
  PackTable table;
  for (const auto& [name, role] : manifest->roles) {
    auto type = fromString<InferredCursorType>(name);
    if (!type || !isBareFileName(role.file)) continue;
    if (!std::isfinite(role.width) || !(role.width > 0) || !std::isfinite(role.height) || !(role.height > 0)) continue;
    if (!inUnitRange(role.hotspotX) || !inUnitRange(role.hotspotY)) continue;
    auto image = BoundedImage::read(packFolder / role.file);
    if (!image) continue;
    // Only the size is scaled. The hotspot is a fraction of the image and stays right at any size.
    table[*type] = ResolvedCursorAppearance{PreparedCursorImage{*image, {role.width * scale, role.height * scale}, false},
                                            Point{role.hotspotX, role.hotspotY}};
  }
  // Each skipped role leaves the table one short of the manifest, so comparing sizes finds them
  // without a flag in the loop. One report covers them all.
  if (table.size() < manifest->roles.size()) reportResourceFailure(packIdentifier, "incomplete-roles");
  return table;
}

// The registry lock covers just finding or creating the slot. The load then runs under the pack's
// lock, so callers of the same pack wait for the first one while loads of other packs can go on.
// The table is returned by value, which leaves the stored one out of callers' reach.
PackTable load(const std::string& packIdentifier) {
  std::shared_ptr<LoadState> state;
  {
    std::lock_guard guard(registry().lock);
    auto& slot = registry().packs[packIdentifier];
    if (!slot) slot = std::make_shared<LoadState>();
    state = slot;
  }
  std::lock_guard guard(state->lock);
  if (state->value) return *state->value;
  ++state->loadCount;
  state->value = loadManifest(packIdentifier, resourceFolder());
  return *state->value;
}

// Looks the pack up without creating a slot, and waits if a first load is under way because it
// needs the same pack lock.
int loadCount(const std::string& packIdentifier) {
  std::shared_ptr<LoadState> state;
  {
    std::lock_guard guard(registry().lock);
    auto found = registry().packs.find(packIdentifier);
    if (found == registry().packs.end()) return 0;
    state = found->second;
  }
  std::lock_guard guard(state->lock);
  return state->loadCount;
}

// Only the unknown kind is answered with the arrow. Any other kind the pack lacks gives nothing,
// and the caller has to cope.
std::optional<ResolvedCursorAppearance> entry(const std::string& packIdentifier, InferredCursorType cursorType) {
  if (cursorType == InferredCursorType::unknown) cursorType = InferredCursorType::arrow;
  auto table = load(packIdentifier);
  auto found = table.find(cursorType);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::optional<std::filesystem::path> noticesDirectory(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  auto notices = *folder / "CursorPacks" / "Notices";
  if (!std::filesystem::exists(notices)) return std::nullopt;
  return notices;
}

// Walks the folder tree for readable notices. An error while opening or advancing ends the walk
// and keeps the files found so far.
std::vector<std::filesystem::path> noticeFiles(const std::filesystem::path& noticesFolder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(noticesFolder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      // The flag has to be set before the iterator advances. Skipping the entry alone would still
      // descend into the hidden folder.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      // This is a substring test in any case, so "Sources" and "source-art" are both left out with
      // all they contain.
      if (QString::fromStdString(name).toLower().contains("source")) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    auto extension = QString::fromStdString(it->path().extension().string()).toLower();
    if (extension == ".md" || extension == ".txt" || QString::fromStdString(name).toUpper() == "CREDITS") files.push_back(it->path());
  }
  QCollator collator;
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  auto isNotice = [](const std::filesystem::path& p) { return QString::fromStdString(p.filename().string()).toLower() == "notice.md"; };
  // Files named notice.md come first whatever their depth, then the rest. Within each group paths
  // compare without case and with numbers by value, so "pack2" precedes "pack10".
  std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
    if (isNotice(a) != isNotice(b)) return isNotice(a);
    return collator.compare(QString::fromStdString(a.string()), QString::fromStdString(b.string())) < 0;
  });
  return files;
}

std::optional<std::string> noticeText(const std::optional<std::filesystem::path>& folder) {
  auto notices = noticesDirectory(folder);
  if (!notices) return std::nullopt;
  std::string prefix = notices->string() + "/";
  std::vector<std::string> blocks;
  for (const auto& file : noticeFiles(*notices)) {
    auto content = readFile(file, 4 * 1024 * 1024);
    if (!content) continue;
    QString text = QString::fromUtf8(content->data(), static_cast<qsizetype>(content->size()));
    // Invalid bytes decode to replacement characters, so encoding the text again no longer gives
    // the bytes that were read.
    if (text.toUtf8().toStdString() != *content) continue;  // not UTF-8
    std::string relative = file.string();
    for (auto at = relative.find(prefix); at != std::string::npos; at = relative.find(prefix)) relative.erase(at, prefix.size());
    blocks.push_back("===== " + relative + " =====\n\n" + text.trimmed().toStdString());
  }
  if (blocks.empty()) return std::nullopt;
  std::string joined = blocks.front();
  for (std::size_t i = 1; i < blocks.size(); ++i) joined += "\n\n" + blocks[i];
  return joined;
}

}  // namespace CursorPackArtwork

}  // namespace qf
