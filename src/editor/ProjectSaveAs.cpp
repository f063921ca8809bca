/*
 * Writes the open project as a new package beside its final place, renames it there once complete,
 * then points the undo history and the editor at it. `run` makes the checks that need no
 * destination, asks for a location, settles pending edits and hands over to `attempt`, which
 * validates, stages, copies, writes and commits in that order. Nothing of the editor's own state
 * moves to the new package before the commit, so a failure can simply discard the staged copy. A
 * `Report` local to `run` follows along, and each return passes through its `finish`.
 */
#include "editor/ProjectSaveAs.h"

#include "capture/VolumeClassProbe.h"
#include "editor/EditorLog.h"
#include "editor/ProjectSaveAsTelemetryTracker.h"
#include "export/ExportDestinationProtection.h"
#include "project/EditorDiscardTransition.h"
#include "project/StagedPackage.h"
#include "platform/system/Clock.h"
#include "platform/system/ContainedFile.h"
#include "platform/system/MainThread.h"
#include "platform/system/SerialQueue.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryValue.h"

#include <fmt/format.h>

#include <algorithm>

namespace qf {

namespace fs = std::filesystem;
using Tracker = ProjectSaveAsTelemetryTracker;

// The measuring of one Save As attempt: its phases, the start and completion events with the
// volume classes of source and destination (asked off the main thread, at most a second each),
// the closing breadcrumb and the crash context that names the phase in progress.
class ProjectSaveAs::Report {
public:
  // The started event goes out as soon as the source's volume class is known, so an attempt that
  // fails at its first check is still counted. The destination probe starts without a path, so
  // that an attempt ended before a location is chosen can still be asked for one. The callback
  // holds copies in a `Sender` because this report may be gone by the time the answer comes.
  Report(HistoryTelemetry telemetry, EditorFunnelTelemetryContext context, std::optional<fs::path> source, std::weak_ptr<bool> alive)
      : telemetry_(std::move(telemetry)),
        context_(std::move(context)),
        alive_(std::move(alive)),
        tracker_(Uuid::random().toString(), hostTimeSeconds()),
        source_(VolumeClassProbe::create(std::move(source), queue())),
        destination_(VolumeClassProbe::create(std::nullopt, queue())) {
    updateCrashContext();
    Json properties = context_.analyticsProperties(Json{{"save_as_attempt_id", tracker_.attemptID()}});
    source_->volumeClass(queue(), 1.0, [this_ = Sender{telemetry_, alive_}, properties](std::string volumeClass) mutable {
      properties["source_volume_class"] = volumeClass;
      this_.send("project_save_as_started", std::move(properties));
    });
  }
  // The report is a local of `run`, so the crash context is marked inactive on each way out of it.
  ~Report() { clearCrashContext(); }

  // The event describes the phase just left, not the one entered; repeating the current phase
  // sends nothing. The last phase gets no event of its own: its duration travels with the
  // completion event. The crash context is refreshed either way.
  void advance(Tracker::Phase phase) {
    if (auto ended = tracker_.advance(phase, hostTimeSeconds()))
      capture("project_save_as_phase_completed", Json{{"save_as_attempt_id", tracker_.attemptID()},
                                                      {"phase", std::string(toString(ended->first))},
                                                      {"duration_milliseconds", ended->second}});
    updateCrashContext();
  }
  void destination(const fs::path& url) { destination_ = VolumeClassProbe::create(url, queue()); }
  // Only keeps the facts for `finish`; a later call replaces earlier ones. An attempt that ends
  // without a call here sends no error properties.
  void fail(Tracker::ErrorFacts error) { error_ = std::move(error); }

  // Returns the outcome unchanged, so callers can wrap their return value in it. The breadcrumb is
  // added at once, while the completion event waits for both volume classes.
  ProjectSaveOutcome finish(ProjectSaveOutcome outcome) {
    // Any kind other than saved or cancelled counts as failed.
    const auto kind = outcome.kind == ProjectSaveOutcome::Kind::saved       ? Tracker::Outcome::succeeded
                      : outcome.kind == ProjectSaveOutcome::Kind::cancelled ? Tracker::Outcome::cancelled
                                                                            : Tracker::Outcome::failed;
    const auto completion = tracker_.finish(kind, error_, hostTimeSeconds());
    // The tracker completes once; a second call sends nothing more.
    if (!completion) return outcome;
    Json properties{{"save_as_attempt_id", tracker_.attemptID()},
                    {"outcome", std::string(toString(completion->outcome))},
                    {"terminal_phase", std::string(toString(completion->terminalPhase))},
                    {"total_duration_milliseconds", completion->totalDurationMilliseconds},
                    {"phase_duration_milliseconds", completion->phaseDurationMilliseconds}};
    if (completion->error) {
      properties["error_domain_category"] = completion->error->category;
      properties["error_code"] = completion->error->code;
    }
    properties = context_.analyticsProperties(std::move(properties));
    if (telemetry_.addBreadcrumb) telemetry_.addBreadcrumb("project.save_as", "Save As completed", properties);
    // The two classes are asked one after the other, so the event may follow up to about two
    // seconds later, when `run` has long returned. The destination probe is therefore captured by
    // shared pointer rather than reached through this report.
    source_->volumeClass(queue(), 1.0, [sender = Sender{telemetry_, alive_}, destination = destination_, properties](std::string sourceClass) {
      destination->volumeClass(queue(), 1.0, [sender, properties, sourceClass](std::string destinationClass) mutable {
        properties["source_volume_class"] = sourceClass;
        properties["destination_volume_class"] = destinationClass;
        sender.send("project_save_as_completed", std::move(properties));
      });
    });
    return outcome;
  }

private:
  // Sends from the main thread, and only while the session that asked is still there.
  struct Sender {
    HistoryTelemetry telemetry;
    std::weak_ptr<bool> alive;
    void send(std::string event, Json properties) const {
      postToMainThread([telemetry = telemetry, alive = alive, event = std::move(event), properties = std::move(properties)] {
        // Checked when the posted call runs, not when it is posted, so a session closed in between
        // drops the event.
        if (!alive.expired() && telemetry.capture) telemetry.capture(event, properties);
      });
    }
  };

  // One queue serves all attempts; it is made on first use and kept for the life of the process.
  static std::shared_ptr<SerialQueue> queue() {
    static const auto utility = std::make_shared<SerialQueue>("com.quillframe.save-as-volume-class");
    return utility;
  }
  // Adds the editor's context properties here. Events sent through `Sender` bypass this method, so
  // their callers add the context themselves.
  void capture(std::string_view event, Json properties) const {
    if (telemetry_.capture) telemetry_.capture(event, context_.analyticsProperties(std::move(properties)));
  }
  // Written under the same "project_save_as" key that `clearCrashContext` uses, so each call
  // replaces the previous phase and the final one replaces them all.
  void updateCrashContext() const {
    if (!CrashReporting::shared().isEnabled()) return;
    Json context = context_.analyticsProperties(Json{{"active", true},
                                                     {"attempt_id", tracker_.attemptID()},
                                                     {"phase", std::string(toString(tracker_.phase()))},
                                                     {"context_updated_at_uptime_seconds", hostTimeSeconds()}});
    CrashReporting::shared().configureScope([&](CrashScope& scope) { CrashReporting::setContext(scope, telemetryPropertiesFromJson(context), "project_save_as"); });
  }
  void clearCrashContext() const {
    if (!CrashReporting::shared().isEnabled()) return;
    Json context = context_.analyticsProperties(Json{{"active", false}, {"attempt_id", tracker_.attemptID()}});
    CrashReporting::shared().configureScope([&](CrashScope& scope) { CrashReporting::setContext(scope, telemetryPropertiesFromJson(context), "project_save_as"); });
  }

  HistoryTelemetry telemetry_;
  EditorFunnelTelemetryContext context_;
  std::weak_ptr<bool> alive_;
  Tracker tracker_;
  std::shared_ptr<VolumeClassProbe> source_;
  std::shared_ptr<VolumeClassProbe> destination_;
  std::optional<Tracker::ErrorFacts> error_;
};

namespace {

// File errors keep the system's error number under "posix"; store errors send their enumerator's
// numeric value under "other". Reordering that enumeration would change the codes sent. Anything
// else becomes code 0.
Tracker::ErrorFacts factsOf(const ProjectStore::Failure& failure) {
  if (const auto* file = std::get_if<FileError>(&failure.value)) return {"posix", file->errnoValue};
  if (const auto* store = std::get_if<ProjectStore::StoreError>(&failure.value)) return {"other", static_cast<std::int64_t>(*store)};
  return {"other", 0};
}

Tracker::ErrorFacts factsOf(const HistoryError& error) {
  if (error.kind == HistoryError::Case::fileError) return {"posix", error.fileErrno};
  return {"other", error.code()};
}

constexpr std::string_view kNotSavedTitle = "Project Wasn\u2019t Saved";

struct SaveAsFailure {
  std::string title;
  std::string message;
};

// Compares whole path components, not text: "/a/P/x" (four parts) is inside "/a/P" (three parts),
// while "/a/P2/x" is not, although its text starts the same. The package's own path has equal
// length and so is not strictly inside; `attempt` catches that case by its existence.
bool isStrictlyInsidePackage(const fs::path& candidate, const fs::path& package) {
  const auto a = standardizedURL(candidate), b = standardizedURL(package);
  std::vector<std::string> ca, cb;
  for (const auto& part : a) ca.push_back(part.string());
  for (const auto& part : b) cb.push_back(part.string());
  return ca.size() > cb.size() && std::equal(cb.begin(), cb.end(), ca.begin());
}

// Copies one file of the source package when it is there. Only regular files that lie inside the
// package are copied: a received package could otherwise pull any file the user can read into a
// copy they then share. A failure carries its text and the system's error number.
std::expected<void, std::pair<std::string, int>> copyPackageFileIfPresent(const fs::path& package, const fs::path& source,
                                                                          const fs::path& destination) {
  auto file = ContainedFile::open(package, source);
  if (!file) {
    const auto& error = file.error();
    // A missing file is success: a project may have no camera, microphone or cursor recording. The
    // caller must check for files that are required.
    if (error.code == FileError::Code::notFound) return {};
    const std::string name = error.path.lexically_relative(package).generic_string();
    // The error number here is chosen to suit the condition, so that telemetry can tell a link
    // (ELOOP) from another non-regular file (EINVAL).
    if (ContainedFile::isLink(error))
      return std::unexpected(std::pair{"\u201c" + name + "\u201d in the project is a symbolic link. Quillframe copies only files that are inside "
                                       "the project package; replace the link with the file itself and try again.",
                                       ELOOP});
    if (error.code == FileError::Code::notAFile)
      return std::unexpected(std::pair{"\u201c" + name + "\u201d in the project is not a regular file, so it cannot be copied.", EINVAL});
    return std::unexpected(std::pair{error.message(), error.errnoValue});
  }
  std::error_code ec;
  // The link itself is examined, not its target, so a link to nothing also counts as present and
  // is removed before the copy.
  if (fs::exists(fs::symlink_status(destination, ec))) {
    if (!fs::remove(destination, ec)) return std::unexpected(std::pair{"remove " + destination.string() + ": " + ec.message(), ec.value()});
  }
  if (auto copied = file->copyTo(destination); !copied) return std::unexpected(std::pair{copied.error().message(), copied.error().errnoValue});
  return {};
}

}  // namespace

ProjectSaveAs::ProjectSaveAs(HistoryTelemetry telemetry, fs::path stagingRecords)
    : telemetry_(std::move(telemetry)), stagingRecords_(std::move(stagingRecords)) {}

// Events still waiting for a volume class hold only weak pointers to this flag, so they expire
// with this object.
ProjectSaveAs::~ProjectSaveAs() { *alive_ = false; }

// The checks that would doom any destination come before the panel, so the user is not asked for a
// place in vain. The source manifest read here is also the basis of the copy's manifest later.
ProjectSaveOutcome ProjectSaveAs::run(const Request& request) {
  Report report(telemetry_, request.telemetryContext, request.source ? std::optional(request.source->packageURL) : std::nullopt, alive_);
  // Comes first: a project that failed to load must not be written out, even if its paths are
  // known.
  if (request.loadError) return report.finish(ProjectSaveOutcome::failed(std::string(kNotSavedTitle), *request.loadError));
  if (!request.source)
    return report.finish(ProjectSaveOutcome::failed(std::string(kNotSavedTitle),
                                                    "Quillframe could not find the active project. The project remains open; try saving again."));
  const auto sourceManifest = ProjectStore::readManifest(request.source->manifestURL);
  if (!sourceManifest)
    return report.finish(ProjectSaveOutcome::failed(std::string(kNotSavedTitle),
                                                    "Quillframe could not read the active project manifest. The original project remains open."));
  report.advance(Tracker::Phase::panelWait);
  const auto chosen = request.chooseLocation ? request.chooseLocation(request.suggestedName) : std::nullopt;
  // Cancelling returns before pending edits are settled, so an autosave that was waiting is left
  // undisturbed.
  if (!chosen) return report.finish(ProjectSaveOutcome::cancelled());

  // Must run before `attempt`, which takes the document and history checkpoint and would otherwise
  // miss edits still in flight.
  const bool autosaveWasPending = request.settlePendingEdits && request.settlePendingEdits();
  fs::path packageURL = *chosen;
  std::string extension = packageURL.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  // Appends rather than replaces: a name typed as "Demo.v2" keeps its ".v2" and gains the package
  // extension after it. An extension that already matches, in upper or lower case, is left as
  // typed.
  if (extension != "." + std::string(ProjectStore::kPackageExtension)) packageURL += "." + std::string(ProjectStore::kPackageExtension);
  report.destination(packageURL);
  auto outcome = attempt(packageURL, *sourceManifest, request, report);
  // Only a failure gives the autosave back; after success the editor works on the new package,
  // which already holds the settled edits.
  if (outcome.kind == ProjectSaveOutcome::Kind::failed && autosaveWasPending && request.resumeAutosave) request.resumeAutosave();
  return report.finish(std::move(outcome));
}

// Requires `request.source` to be set, which `run` has checked. Up to the staging step nothing is
// written, so refusals there need no cleanup.
ProjectSaveOutcome ProjectSaveAs::attempt(const fs::path& packageURL, const PackageManifest& sourceManifest, const Request& request,
                                          Report& report) {
  const auto source = *request.source;
  UndoRedoManager* history = request.history;
  const std::string projectID = Uuid::random().toString();
  const std::string displayName = packageURL.stem().string();
  // Records the facts for telemetry, logs, and builds the message; it removes nothing.
  // `failAndRemove` below adds the removal.
  auto generic = [&](const std::string& description, Tracker::ErrorFacts facts) {
    report.fail(std::move(facts));
    EditorLog::project().error(fmt::format("[PROJECT] Save As failed: {}", description));
    return ProjectSaveOutcome::failed(std::string(kNotSavedTitle), "Quillframe kept the original project open so your changes are not discarded. " +
                                                                       description);
  };

  report.advance(Tracker::Phase::destinationValidation);
  // Checked before anything is created, because this history is later written into the copy as a
  // checkpoint.
  if (history) {
    if (auto valid = history->validateExistingHistory(); !valid) return generic(valid.error().description(), factsOf(valid.error()));
  }
  const bool inside = isStrictlyInsidePackage(packageURL, source.packageURL);
  std::error_code ec;
  // Follows links, so a link to an existing item counts as existing. The inside test comes first
  // in the messages below: a path both inside the source and already present is reported as
  // inside.
  const bool exists = fs::exists(fs::status(packageURL, ec));
  if (inside || exists) {
    EditorLog::project().error(fmt::format("[PROJECT] Save As refused destination before package creation: {}", packageURL.string()));
    if (inside)
      return ProjectSaveOutcome::failed("Choose a Location Outside This Project",
                                        "Saving a project inside itself could alter the original recording. Pick a different folder.");
    return ProjectSaveOutcome::failed("Choose a New Project Name",
                                      "Quillframe will not overwrite an existing project package. Pick a new name or location.");
  }
  // A second barrier after the path tests, given the source's individual files as well as its
  // folder. Its refusals carry their numeric value to telemetry.
  ExportDestinationProtection protection{source.packageURL,
                                         {source.manifestURL, source.projectDocumentURL, source.historyURL, source.screenRecordingURL,
                                          source.cameraRecordingURL, source.microphoneRecordingURL, source.cursorDataURL}};
  if (auto refused = protection.validate(packageURL)) {
    report.fail({"other", static_cast<std::int64_t>(*refused)});
    EditorLog::project().error(fmt::format("[PROJECT] Save As refused unsafe destination: {}", packageURL.string()));
    if (*refused == ExportDestinationProtectionError::destinationIsNotRegularFile)
      return ProjectSaveOutcome::failed("Choose a Different Project Location",
                                        "Quillframe cannot safely use a folder, symbolic link, or special file as the new project. Pick a new name "
                                        "or location.");
    return ProjectSaveOutcome::failed("Choose a Location Outside This Project",
                                      "Saving a project inside itself could alter the original recording. Pick a different folder.");
  }

  report.advance(Tracker::Phase::packageCreation);
  // The copy is made under a hidden name and renamed into place once whole.
  auto staged = StagedPackage::begin(stagingRecords_, packageURL);
  if (!staged) return generic(staged.error().message(), {"posix", staged.error().errnoValue});
  // This one identity is used for the staging paths, the claim and, after the rename, the final
  // paths.
  auto identity = ProjectStore::packageIdentity(staged->stagingURL());
  if (!identity) return generic(identity.error().message(), factsOf(identity.error()));
  const auto paths = ProjectStore::Paths::make(staged->stagingURL(), projectID, *identity);
  // Usable only once `paths` exists. From here on a failure must return through it, or delete the
  // staged package itself as the commit branch does.
  auto failAndRemove = [&](const std::string& description, Tracker::ErrorFacts facts) {
    ProjectStore::removeOwnedPartialPackage(paths);
    return generic(description, std::move(facts));
  };
  if (auto claimed = staged->claim(*identity); !claimed) return failAndRemove(claimed.error().message(), {"posix", claimed.error().errnoValue});
  for (const auto& folder : {paths.mediaDirectoryURL, paths.thumbnailsDirectoryURL})
    if (auto made = createDirectoryExclusively(folder); !made) return failAndRemove(made.error().message(), {"posix", made.error().errnoValue});

  // A provisional manifest, giving the staged package its new project ID before media is copied
  // in. It is overwritten below by one derived from the source's manifest.
  PackageManifest first;
  first.schemaVersion = 1;
  first.minimumAppVersion = currentAppVersion();
  first.createdAt = first.lastModifiedAt = currentDate();
  first.projectId = projectID;
  first.displayName = displayName;
  first.generator = {"QuillframeRecorder", currentAppVersion(), currentAppBuild()};
  if (auto written = ProjectStore::writeManifest(first, paths.manifestURL); !written) return failAndRemove(written.error().message(), factsOf(written.error()));

  report.advance(Tracker::Phase::mediaCopy);

  // Tested separately because the copy helper treats a missing file as success, and a package
  // without its screen recording would pass unnoticed.
  if (!fs::exists(fs::status(source.screenRecordingURL, ec)))
    return failAndRemove(ProjectStore::Failure{ProjectStore::StoreError::missingScreenRecording}.message(),
                         factsOf(ProjectStore::Failure{ProjectStore::StoreError::missingScreenRecording}));
  const bool microphoneUnusable = request.microphoneUnusable;
  std::vector<std::pair<fs::path, fs::path>> copies{{source.screenRecordingURL, paths.screenRecordingURL},
                                                    {source.cameraRecordingURL, paths.cameraRecordingURL},
                                                    {source.cursorDataURL, paths.cursorDataURL}};
  // Leaving the pair out is enough: the copy then has no microphone file, while the source keeps
  // its own.
  if (!microphoneUnusable) copies.emplace_back(source.microphoneRecordingURL, paths.microphoneRecordingURL);
  for (const auto& [from, to] : copies)
    if (auto copied = copyPackageFileIfPresent(source.packageURL, from, to); !copied) return failAndRemove(copied.error().first, {"posix", copied.error().second});

  report.advance(Tracker::Phase::documentWrite);
  // Taken once, after edits were settled. The same value is written to disk and handed to `adopt`,
  // so the editor and the new package start out equal.
  const ProjectStore::ProjectDocument document = request.document();
  if (history) {
    // Only writes a checkpoint to the staged path; the live history keeps its current file until
    // adoption, so a later failure leaves it attached to the source.
    if (auto written = history->saveCheckpoint(paths.historyURL); !written)
      return failAndRemove(written.error().description(), factsOf(written.error()));
  }
  if (auto saved = ProjectStore::saveProjectDocument(document, paths.projectDocumentURL); !saved)
    return failAndRemove(saved.error().message(), factsOf(saved.error()));
  // Carries over from the source manifest under the new ID and name, and replaces the provisional
  // manifest at the same path.
  auto copy = PackageManifest::savedAsCopy(sourceManifest, projectID, displayName);
  copy.lastModifiedAt = currentDate();
  if (auto written = ProjectStore::writeManifest(copy, paths.manifestURL); !written) return failAndRemove(written.error().message(), factsOf(written.error()));
  // Read back before the commit, so a manifest that cannot be read never appears under the chosen
  // name. The value read, not the one written, goes to the editor.
  const auto readBack = ProjectStore::readManifest(paths.manifestURL);
  if (!readBack)
    return failAndRemove(ProjectStore::Failure{ProjectStore::StoreError::invalidPackage}.message(),
                         factsOf(ProjectStore::Failure{ProjectStore::StoreError::invalidPackage}));
  if (auto placed = staged->commit(); !placed) {
    // The name was free when first checked, but something may have taken it during the media copy.
    // The user gets the same request for a new name as in the early check.
    if (placed.error().code == FileError::Code::alreadyExists) {
      ProjectStore::removeOwnedPartialPackage(paths);
      return ProjectSaveOutcome::failed("Choose a New Project Name",
                                        "Quillframe will not overwrite an existing project package. Pick a new name or location.");
    }
    return failAndRemove(placed.error().message(), {"posix", placed.error().errnoValue});
  }
  // The earlier paths point at the staging name, which no longer exists after the rename.
  const auto placedPaths = ProjectStore::Paths::make(packageURL, projectID, *identity);
  if (request.copyAudioReview) request.copyAudioReview(packageURL);

  // Adoption: from here on the editor edits the new package.
  report.advance(Tracker::Phase::adoption);
  // The file is switched before persistence is enabled, so that the first write goes to the new
  // package and not to the source's history.
  if (history) {
    history->setHistoryFileURL(placedPaths.historyURL);
    history->setPersistenceEnabled(true);
    EditorLog::defaultLog().info("[UNDO_REDO] Persistence ENABLED");
  }
  // Last, so that the package is in place and the history already points into it when the editor
  // takes over.
  if (request.adopt) request.adopt(Adoption{placedPaths, *readBack, document});
  EditorLog::project().info("[PROJECT] Save As completed");
  return ProjectSaveOutcome::saved();
}

}  // namespace qf
