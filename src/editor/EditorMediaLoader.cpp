/*
 * Loads the media of a recording into the editor: decides whether the screen file can be used,
 * finds the files beside it, and measures it. `load` classifies the request and then waits for a
 * file still being written, reports a missing one, or goes on to `loadReady`. Results reach the
 * owner through the context's callbacks, first `mediaFound`, then `measured` or `measureFailed`.
 * Waiting and measuring finish later, so both compare their load ID with the current one and drop
 * out when another load has taken over.
 */
#include "editor/EditorMediaLoader.h"

#include "editor/EditorLog.h"
#include "model/CursorDataPackage.h"
#include "project/PackageFile.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "platform/system/MainThread.h"
#include "project/EditorDiscardTransition.h"

#include <fmt/format.h>

#include <cmath>

namespace qf {

namespace fs = std::filesystem;

namespace {

// The `error_code` form keeps a failed lookup from throwing. Links are followed, so one whose
// target is missing counts as absent.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Two absent paths do not count as the same, so a missing override cannot match a missing request.
bool sameURL(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  return a && b && standardizedURL(*a) == standardizedURL(*b);
}

std::string pathOrNil(const std::optional<fs::path>& path) { return path ? path->string() : std::string("nil"); }

// Decimal units: 640,000,000 bytes read "640 MB" and 2,500,000,000 read "2.50 GB".
std::string sizeLabel(std::uintmax_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1e6;
  if (megabytes >= 1000) return fmt::format("{:.2f} GB", megabytes / 1000);
  return fmt::format("{:.0f} MB", megabytes);
}

// The screen recording's facts, read with FFmpeg on a thread of its own.
ScreenMediaProbe ffmpegProbe() {
  return [](const fs::path& screenURL, std::function<void(ScreenMediaFacts)> answer) {
    startDetachedThread("editor.media-probe", [screenURL, answer = std::move(answer)] {
      ScreenMediaFacts facts;
      MovieAsset asset(screenURL);
      // A failed duration does not stop the track and size lookups, so the facts can carry an
      // error together with a picture size.
      if (auto duration = asset.loadDuration()) facts.durationSeconds = duration->seconds();
      else facts.error = "The screen recording could not be read: " + duration.error().message;
      if (auto tracks = asset.loadTracks()) {
        for (const auto& track : *tracks) {
          if (track.mediaType != MediaType::video || track.width <= 0 || track.height <= 0) continue;
          facts.videoSize = Size{static_cast<double>(track.width), static_cast<double>(track.height)};
          break;
        }
      }
      std::error_code ec;
      if (auto bytes = fs::file_size(screenURL, ec); !ec) facts.fileBytes = bytes;
      // The answer goes back through the main thread because it touches the loader's state and
      // calls its callbacks.
      postToMainThread([answer, facts] { answer(facts); });
    });
  };
}

}  // namespace

// --- media load classification ---

bool EditorScreenLoadContext::isMissingScreenExpected() const {
  if (!requestedScreenURL) return false;
  if (!sameURL(requestedScreenURL, activePendingBootstrapScreenURL) && !sameURL(requestedScreenURL, activeRecordingOutputURLOverride))
    return false;
  // The packages are compared only when both are known; otherwise the match of the screen path is
  // enough. When both are known, a matching path in another project's package is not expected to
  // be missing.
  if (!requestedPaths || !activePackageURL) return true;
  return standardizedURL(requestedPaths->packageURL) == standardizedURL(*activePackageURL);
}

EditorScreenLoadClassification classify(const EditorScreenLoadContext& context) {
  if (!context.requestedScreenURL) return EditorScreenLoadClassification::hardFailure;
  // Existence is tested before expectation, so a file that is already there is loaded even while
  // the recorder still announces it.
  if (context.screenFileExists) return EditorScreenLoadClassification::ready;
  return context.isMissingScreenExpected() ? EditorScreenLoadClassification::transientBootstrap : EditorScreenLoadClassification::hardFailure;
}

EditorMediaLoader::EditorMediaLoader(const EditorApplicationContext& application, Context context)
    : application_(application), context_(std::move(context)) {
  if (!context_.probe) context_.probe = ffmpegProbe();
  retry_.setSingleShot(true);
}

EditorMediaLoader::~EditorMediaLoader() { *alive_ = false; }

void EditorMediaLoader::endLoading() { status_ = Status{}; }

void EditorMediaLoader::load(const std::optional<fs::path>& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID) {
  // A whole new status, so the large-project label of an earlier load does not linger.
  status_ = Status{.initializing = true};
  media_.sourceVideoSize.reset();

  EditorScreenLoadContext context;
  context.requestedScreenURL = screenURL;
  context.requestedPaths = paths;
  // The package of the open project's paths is preferred, with the plain project URL as the
  // fallback when there are no paths.
  context.activePackageURL = application_.currentProjectPaths ? std::optional(application_.currentProjectPaths->packageURL) : application_.currentProjectURL;
  if (application_.recorder) {
    context.activePendingBootstrapScreenURL = application_.recorder->pendingBootstrapScreenURL;
    context.activeRecordingOutputURLOverride = application_.recorder->recordingOutputURLOverride;
  }
  context.screenFileExists = screenURL && entryExists(*screenURL);
  const auto classification = classify(context);
  const auto package = paths ? std::optional(paths->packageURL) : std::nullopt;
  const auto override = context.activePendingBootstrapScreenURL ? context.activePendingBootstrapScreenURL : context.activeRecordingOutputURLOverride;

  if (classification == EditorScreenLoadClassification::transientBootstrap) {
    EditorLog::appDelegate().info(fmt::format(
        "[EDITOR_BOOTSTRAP] missingScreen expected=YES classification=transient package={} screen={} override={} preserveState=YES",
        pathOrNil(package), pathOrNil(screenURL), pathOrNil(override)));
    // The waiting branch returns before `resetForLoad`, which leaves the editor's present state
    // standing while the recording is finished. The initializing mark is taken back for the same
    // reason.
    endLoading();
    retry(*screenURL, paths, loadID, 0);
    return;
  }

  context_.resetForLoad(paths);
  if (classification == EditorScreenLoadClassification::hardFailure) {
    EditorLog::appDelegate().info(fmt::format(
        "[EDITOR_BOOTSTRAP] missingScreen expected={} classification=hardFailure package={} screen={} override={} destructiveReset=YES",
        context.isMissingScreenExpected() ? "YES" : "NO", pathOrNil(package), pathOrNil(screenURL), pathOrNil(override)));
    context_.screenMissing();
    return;
  }
  loadReady(*screenURL, paths, loadID);
}

// The recording that writes the screen file is still being finished: the load is tried again
// until the file is there, the load has been replaced, or the recorder stops announcing it.
void EditorMediaLoader::retry(const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID, int attempt) {
  // Attempts count from 0, so a limit of 3 would allow three waits, for attempts 0, 1 and 2. After
  // the last one no timer is started.
  if (attempt >= kBootstrapRetryLimit) return;
  // One timer serves all retries. Without the disconnect, handlers of earlier attempts would fire
  // again beside the new one and each would go on retrying.
  retry_.disconnect();
  QObject::connect(&retry_, &QTimer::timeout, [this, screenURL, paths, loadID, attempt] {
    // A replaced load or a closed editor ends the chain here, since no further wait is started.
    if (context_.currentLoadID() != loadID || context_.isClosed()) return;
    if (entryExists(screenURL)) {
      EditorLog::appDelegate().info(fmt::format("[EDITOR_BOOTSTRAP] missingScreen resolved after retries={} screen={}", attempt + 1, screenURL.string()));
      context_.reload(screenURL, paths, loadID);
      return;
    }
    retry(screenURL, paths, loadID, attempt + 1);
  });
  retry_.start(kBootstrapRetryMilliseconds);
}

void EditorMediaLoader::loadReady(const fs::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID) {
  std::error_code ec;
  if (const auto bytes = fs::file_size(screenURL, ec); !ec && bytes >= kLargeProjectThresholdBytes) {
    status_.showLargeProjectLoading = true;
    status_.largeProjectSizeLabel = sizeLabel(bytes);
  }
  media_.screenURL = screenURL;
  // Without project paths, the camera and microphone files are looked for under fixed names beside
  // the screen file.
  const fs::path folder = screenURL.parent_path();
  const fs::path cameraURL = paths ? paths->cameraRecordingURL : folder / "camera.mov";
  const fs::path microphoneURL = paths ? paths->microphoneRecordingURL : folder / "microphone.m4a";
  const auto cursorURL = paths ? std::optional(paths->cursorDataURL) : std::nullopt;
  const bool cameraExists = entryExists(cameraURL);
  bool microphoneExists = entryExists(microphoneURL);
  // A microphone file the recorder has listed as unusable is treated as absent although it is on
  // disk.
  if (application_.recorder && application_.recorder->unusableMicrophoneSidecars.contains(standardizedURL(microphoneURL))) microphoneExists = false;
  EditorLog::appDelegate().notice(fmt::format("--- [CHECKPOINT 5B] EDITOR DISCOVERY: Camera file exists: {}. Mic file exists: {}", cameraExists,
                                              microphoneExists));
  media_.cameraURL = cameraExists ? std::optional(cameraURL) : std::nullopt;
  media_.microphoneURL = microphoneExists ? std::optional(microphoneURL) : std::nullopt;

  // `ec` has to keep the result of this call until `mediaFound` below, which passes no size when
  // the lookup failed.
  const auto screenBytes = fs::file_size(screenURL, ec);
  const bool hasCursorData = cursorURL && entryExists(*cursorURL);
  media_.cursorClickCount.reset();
  if (cursorURL) {
    // An unreadable package is logged only when the file exists; a recording without cursor data
    // is an ordinary case.
    if (auto package = PackageFile::readCursorData(*cursorURL); package && package->clickTimestamps)
      media_.cursorClickCount = static_cast<std::int64_t>(package->clickTimestamps->size());
    else if (!package && hasCursorData)
      EditorLog::project().error(fmt::format("[CURSOR_DATA] {}", package.error()));
  }

  // Reported before the probe starts, so the owner knows the files even if measuring fails later.
  context_.mediaFound(loadID, media_, ec ? std::nullopt : std::optional(static_cast<std::int64_t>(screenBytes)), hasCursorData);

  context_.probe(screenURL, [this, alive = std::weak_ptr<bool>(alive_), loadID, screenURL, paths](ScreenMediaFacts facts) {
    // The lifetime check must come first: `context_` belongs to the loader and may be gone when
    // the answer arrives.
    if (alive.expired() || context_.currentLoadID() != loadID) return;
    if (!facts.durationSeconds) {
      context_.measureFailed(facts.error.value_or("The screen recording could not be read."));
      return;
    }
    if (facts.videoSize && facts.videoSize->width > 0 && facts.videoSize->height > 0) media_.sourceVideoSize = facts.videoSize;
    const double seconds = *facts.durationSeconds;
    // A duration of zero, below zero, NaN or infinity is replaced by 1.0 second, so `measured`
    // receives a positive, finite length; 12.5 stays 12.5.
    context_.measured(loadID, screenURL, paths, std::isfinite(seconds) && seconds > 0 ? seconds : 1.0);
  });
}

}  // namespace qf
