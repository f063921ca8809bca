#pragma once
// The built-in cursor packs: one folder per pack under "CursorPacks/" in the resource folder, each
// with "manifest.json" and one image per pointer kind. A pack is read, checked and scaled on first
// use, held for the life of the process, and a broken pack is reported once per reason.
//
// Locks: the registry lock guards the registry and the reported-failure set and is held only for
// look-ups and inserts; each pack's own lock is held for its whole first load. A load may report
// while holding its pack lock, so the order is always pack lock, then registry lock.
#include "looks/CursorImage.h"
#include "model/InferredCursorType.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct CursorArtworkResourceError {
  std::string pack;
  std::string style;
  std::string role;
  std::string reason;

  static constexpr const char* errorDomain = "com.quillframe.cursor-artwork";
  static constexpr int code = 1;
  // Description, "feature", "stage" and the four fields, as the crash reporter receives them.
  std::map<std::string, std::string> errorUserInfo() const;
};

// Where the looks layer reports besides the log: analytics events, crash-report breadcrumbs and,
// while crash reporting is enabled, captured errors. They go to the shared analytics and crash
// reporting by default; tests replace them. Unset hooks do nothing.
struct LooksTelemetry {
  std::function<void(const std::string& event, const std::map<std::string, std::string>& properties)> captureEvent;
  std::function<void(const std::string& category, const std::string& message, const std::map<std::string, std::string>& data)>
      addBreadcrumb;
  std::function<void(const CursorArtworkResourceError& error)> captureError;

  static LooksTelemetry& shared();
  static LooksTelemetry productTelemetry();
};

namespace CursorPackArtwork {

using PackTable = std::map<InferredCursorType, ResolvedCursorAppearance>;

struct Role {
  std::string file;
  double hotspotX = 0;
  double hotspotY = 0;
  double width = 0;
  double height = 0;
};

struct Manifest {
  std::string id;
  std::string sourceURL;
  std::string sourceRevision;
  std::map<std::string, Role> roles;
};

// The visible part of every pack's arrow is scaled to this many units.
inline constexpr double arrowVisibleHeightUnits = 138;

// The folder that holds "CursorPacks"; by default the application's resources, which are drawn
// there on first use when absent.
void setResourceFolder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> resourceFolder();

// The pack's table, loaded once per process (possibly empty or partial).
PackTable load(const std::string& packIdentifier);
// Reads one pack from a resource folder; reports its failures.
PackTable loadManifest(const std::string& packIdentifier, const std::optional<std::filesystem::path>& resourceFolder);
std::optional<ResolvedCursorAppearance> entry(const std::string& packIdentifier, InferredCursorType cursorType);
double arrowNormalizationScale(const Manifest& manifest, const std::filesystem::path& packFolder);
void reportResourceFailure(const std::string& pack, const std::string& reason);
// How many times a pack was read from disk (0 or 1).
int loadCount(const std::string& packIdentifier);

std::optional<std::filesystem::path> noticesDirectory(const std::optional<std::filesystem::path>& resourceFolder);
std::vector<std::filesystem::path> noticeFiles(const std::filesystem::path& noticesFolder);
std::optional<std::string> noticeText(const std::optional<std::filesystem::path>& resourceFolder);

}  // namespace CursorPackArtwork

}  // namespace qf
