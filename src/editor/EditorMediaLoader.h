#pragma once
// The media of a load: the screen recording (still being finished, missing or ready), the camera
// movie, microphone sidecar and cursor data beside it, and the screen recording's facts (duration,
// picture size) measured off the main thread. A recording still being finished is looked for
// again until it appears, the load is replaced or the recorder stops announcing it; a large one
// shows the large-project notice while it loads.
//
// The editor session owns one and starts a load with `load`; the loader tells the session each
// step through `Context`, and drops answers about a load the session has replaced. Main thread;
// the probe answers on the main thread while this lives.
#include "editor/EditorApplicationContext.h"
#include "editor/EditorSessionSeams.h"
#include "model/Geometry.h"
#include "platform/system/Uuid.h"
#include "project/ProjectStore.h"

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

// Why a media load can or cannot go on.
struct EditorScreenLoadContext {
  std::optional<std::filesystem::path> requestedScreenURL;
  std::optional<ProjectStore::Paths> requestedPaths;
  std::optional<std::filesystem::path> activePackageURL;
  std::optional<std::filesystem::path> activePendingBootstrapScreenURL;
  std::optional<std::filesystem::path> activeRecordingOutputURLOverride;
  bool screenFileExists = false;

  bool isMissingScreenExpected() const;
};
enum class EditorScreenLoadClassification { ready, transientBootstrap, hardFailure };
EditorScreenLoadClassification classify(const EditorScreenLoadContext& context);

class EditorMediaLoader {
public:
  // A screen recording this large shows the large-project notice while it loads.
  static constexpr std::uintmax_t kLargeProjectThresholdBytes = 1073741824;
  // How often, and how long, a recording that is still being finished is looked for again: a
  // minute, long enough for the recorder to finish a long recording's file.
  static constexpr int kBootstrapRetryMilliseconds = 250;
  static constexpr int kBootstrapRetryLimit = 240;

  // What the last ready load found.
  struct Media {
    std::optional<std::filesystem::path> screenURL;
    std::optional<std::filesystem::path> cameraURL;       // when the camera movie exists
    std::optional<std::filesystem::path> microphoneURL;   // when a usable sidecar exists
    std::optional<std::int64_t> cursorClickCount;
    std::optional<Size> sourceVideoSize;                  // once measured
  };
  // What the editor shows while a load runs.
  struct Status {
    bool initializing = false;
    bool showLargeProjectLoading = false;
    std::optional<std::string> largeProjectSizeLabel;
  };

  struct Context {
    ScreenMediaProbe probe;  // none: FFmpeg on a worker thread
    std::function<Uuid()> currentLoadID;
    std::function<bool()> isClosed;
    // The recording appeared: the load starts over.
    std::function<void(const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID)> reload;
    // The load goes on (or fails) for `paths`: the previous project's state goes.
    std::function<void(const std::optional<ProjectStore::Paths>& paths)> resetForLoad;
    std::function<void()> screenMissing;
    // The files beside the recording were found; the screen recording is being measured.
    std::function<void(const Uuid& loadID, const Media& media, std::optional<std::int64_t> screenBytes, bool hasCursorData)> mediaFound;
    std::function<void(const std::string& description)> measureFailed;
    std::function<void(const Uuid& loadID, const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths,
                       double durationSeconds)>
        measured;
  };

  EditorMediaLoader(const EditorApplicationContext& application, Context context);
  ~EditorMediaLoader();
  EditorMediaLoader(const EditorMediaLoader&) = delete;
  EditorMediaLoader& operator=(const EditorMediaLoader&) = delete;

  void load(const std::optional<std::filesystem::path>& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID);
  // The load ended (opened, failed or discarded): no notice any more.
  void endLoading();
  void stopRetrying() { retry_.stop(); }

  const Media& media() const { return media_; }
  const Status& status() const { return status_; }

private:
  void retry(const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID, int attempt);
  void loadReady(const std::filesystem::path& screenURL, const std::optional<ProjectStore::Paths>& paths, const Uuid& loadID);

  const EditorApplicationContext& application_;
  Context context_;
  Media media_;
  Status status_;
  QTimer retry_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf
