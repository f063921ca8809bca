// The editor session's preview sound: the first preview item of a load (built off the main
// thread, dropped when a newer load took over), its audio path diagnosis, the preview audio mix
// with its ducking analysis, and the observation of the installed item.
#include "editor/EditorSession.h"

#include "capture/AudioTrackMapping.h"
#include "capture/ColorTelemetry.h"
#include "capture/AudioTrackSamples.h"
#include "capture/DuckingLoudnessAnalysis.h"
#include "editor/EditorLog.h"
#include "platform/system/DetachedThread.h"
#include "project/EditorDiscardTransition.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <set>

namespace qf {

namespace fs = std::filesystem;

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string idText(const std::optional<std::int32_t>& id) { return id ? std::to_string(*id) : "nil"; }

std::string roleMapText(const std::map<std::int32_t, AudioTrackRole>& roles) {
  std::vector<std::string> entries;
  for (const auto& [id, role] : roles) entries.push_back(fmt::format("{}: {}", id, toString(role)));
  return fmt::format("[{}]", fmt::join(entries, ", "));
}

const char* toString(EditorSession::PreviewPlayerItemReadyAction action) {
  return action == EditorSession::PreviewPlayerItemReadyAction::seekToZero ? "seekToZero" : "finishExportFreeze";
}

}  // namespace

// --- the first item of a load ---

void EditorSession::startBootstrapPreviewItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, const Uuid& loadID) {
  // The worker gets its own copies of the paths and the load ID, because the caller returns before
  // the build finishes. The weak reference to alive_ expires with the session, and it is tested on
  // the main thread before the result is installed, so a build that outlives its session is simply
  // dropped.
  startDetachedThread("editor.preview-build", [this, alive = std::weak_ptr<bool>(alive_), screenURL, microphoneURL, loadID] {
    auto result = buildPreviewPlayerItem(screenURL, microphoneURL, microphoneURL.has_value());
    postToMainThread([this, alive, result = std::move(result), screenURL, loadID]() mutable {
      if (alive.expired()) return;
      installBootstrapPreviewItem(std::move(result), screenURL, loadID);
    });
  });
}

// Takes a finished build on the main thread. The order matters: roles and ducking state come
// first, then the build and its token, and only then the player, the mix, the diagnosis and the
// ducking analysis, which all read what was stored before them.
void EditorSession::installBootstrapPreviewItem(PreviewPlayerBuildResult result, const fs::path& screenURL, const Uuid& loadID) {
  // A different screen file alone does not reject the build. With a matching load ID and no
  // previewBuild_ yet, it is still installed; once a build is in place, a result for another
  // screen file counts as stale. Both paths are standardized so that two spellings of one file
  // compare equal.
  const bool otherScreen = !screenURL_ || standardizedURL(*screenURL_) != standardizedURL(screenURL);
  if (activeVideoLoadID_ != loadID || (otherScreen && previewBuild_)) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Discarding stale preview build for {}", screenURL.string()));
    return;
  }
  editorAudioState_.roleByTrackID = result.roleByTrackID;
  editorAudioState_.isAmbiguous = result.isAmbiguous;
  editorAudioState_.previewDuckAssetURL = result.duckCacheURL;
  // Segments measured for an earlier item must not duck this one. Clearing the analyzing flag as
  // well matters because preparePreviewDucking returns early while it is set, which would leave
  // the new item without an analysis.
  editorAudioState_.previewDuckSegments.reset();
  editorAudioState_.isPreviewDuckAnalyzing = false;

  // The switches turned off here describe the file, not an edit of the project.
  isApplyingLoadOnlyStateChanges_ = true;
  disableUnmappedAudioRoles();
  // The flag is lowered from the event loop rather than at the end of this method, so work that
  // runs in between still sees the switch changes as part of the load.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) isApplyingLoadOnlyStateChanges_ = false;
  });
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Editor bootstrap prepared preview item. sidecarMic={} screenAudio={} previewAudio={} roles={}",
                                      yesNo(result.usedMicrophoneSidecar), result.screenAudioTrackCount, result.previewAudioTrackCount,
                                      fmt::join(describeAudioRoles(result.roleByTrackID), ",")));

  const std::string reason = result.usedMicrophoneSidecar ? "editor bootstrap sidecar composition" : "editor bootstrap";
  previewBuild_ = result;
  // The token identifies this installation of an item. It is raised together with previewBuild_
  // and before the player is called, so a callback for an earlier item carries a lower number and
  // no longer matches, even if the ready answer arrives at once.
  const std::uint64_t token = ++previewItemToken_;
  if (options_.players) {
    options_.players->installPreviewPlayerItem(result.item, loadID, [this, alive = std::weak_ptr<bool>(alive_), loadID, token, reason](bool ready) {
      if (alive.expired()) return;
      // The load ID guards only previewReady_ and the diagnostics. The observation below is called
      // either way, because it makes its own check against the token and also logs outcomes of
      // outdated items.
      if (activeVideoLoadID_ == loadID) {
        previewReady_ = ready;
        if (options_.diagnostics) options_.diagnostics->notePlayerItemOutcome(loadID, EditorPlayerItemOutcome{ready, std::nullopt, std::nullopt});
      }
      observePreviewPlayerItem(token, PreviewPlayerItemReadyAction::seekToZero, reason, ready);
    });
  }
  // The mix is set now without waiting for the item, and observePreviewPlayerItem applies it again
  // once the item is ready.
  applyPreviewAudioMix(reason, token);
  diagnosePreviewAudioPath(result, screenURL);
  // This comes after disableUnmappedAudioRoles, which may have switched ducking off because the
  // file has no microphone track.
  if (editorAudioState_.autoDuckEnabled) preparePreviewDucking();
}

// Only ever switches things off. A missing microphone track disables ducking, which is derived
// from that track, but leaves isMicEnabled as it was. The fields are written directly, without
// afterAudioStateChange, so the caller has to apply the mix itself.
void EditorSession::disableUnmappedAudioRoles() {
  if (!editorAudioState_.trackID(AudioTrackRole::system)) editorAudioState_.isSystemEnabled = false;
  if (!editorAudioState_.trackID(AudioTrackRole::microphone)) editorAudioState_.autoDuckEnabled = false;
}

// Works out whether the preview should be audible from the mapping, switches and gains alone, and
// sends the same verdict to the log, to telemetry and, if there is a problem, to the breadcrumbs.
// It changes no session state.
void EditorSession::diagnosePreviewAudioPath(const PreviewPlayerBuildResult& result, const fs::path& screenURL) {
  // The recording session ID is attached only if the recorder's output is this very screen file.
  // For any other file the ID would belong to a different recording, so it is reported as
  // unavailable.
  std::optional<std::string> session;
  if (application_.recorder && application_.recorder->outputURL &&
      standardizedURL(*application_.recorder->outputURL) == standardizedURL(screenURL))
    session = application_.recorder->currentRecordingSessionID;
  const auto& state = editorAudioState_;
  const bool micMapped = state.trackID(AudioTrackRole::microphone).has_value();
  const bool systemMapped = state.trackID(AudioTrackRole::system).has_value();
  const int c = result.previewAudioTrackCount;
  // A source counts as effective only if it has a track, is switched on and has a gain above zero;
  // failing any one of these makes it silent.
  const bool micEffective = micMapped && state.isMicEnabled && state.micGainPercent > 0;
  const bool systemEffective = systemMapped && state.isSystemEnabled && state.systemGainPercent > 0;
  // This starts as the fault case and is cleared by the branches below. With one preview track, a
  // mapped microphone at 0 percent and no system track, neither branch changes it, so it stays
  // all_effective_sources_zero. With two tracks and no roles it becomes roles_unmapped. An item
  // without audio tracks yields none, since silence is then expected.
  std::string cause = "all_effective_sources_zero";
  if (!micMapped && !systemMapped) cause = c < 1 ? "none" : "roles_unmapped";
  else if (c < 1 || micEffective || systemEffective) cause = "none";
  // The preview player has no mute switch or volume of its own: it always plays at full volume.
  constexpr bool playerMuted = false;
  constexpr double playerVolume = 1.0;
  const Json properties{{"recording_session_id", session.value_or("unavailable")},
                        {"session_correlation_available", session.has_value()},
                        {"used_microphone_sidecar", result.usedMicrophoneSidecar},
                        {"screen_audio_track_count", result.screenAudioTrackCount},
                        {"preview_audio_track_count", c},
                        {"mapping_ambiguous", result.isAmbiguous},
                        {"mic_track_mapped", micMapped},
                        {"system_track_mapped", systemMapped},
                        {"mic_effective", micEffective},
                        {"system_effective", systemEffective},
                        {"mic_enabled", state.isMicEnabled},
                        {"system_enabled", state.isSystemEnabled},
                        {"mic_gain_percent", state.micGainPercent},
                        {"system_gain_percent", state.systemGainPercent},
                        {"player_muted", playerMuted},
                        {"player_volume", playerVolume},
                        {"preview_path_cause", cause}};
  const std::string line = fmt::format(
      "[AUDIO_PREVIEW_PATH] session={} correlated={} sidecar={} screenTracks={} previewTracks={} ambiguous={} micMapped={} micEnabled={} "
      "micGain={:.1f} systemMapped={} systemEnabled={} systemGain={:.1f} playerMuted={} playerVolume={:.3f} cause={}",
      session.value_or("unavailable"), yesNo(session.has_value()), yesNo(result.usedMicrophoneSidecar), result.screenAudioTrackCount, c,
      yesNo(result.isAmbiguous), yesNo(micMapped), yesNo(state.isMicEnabled), state.micGainPercent, yesNo(systemMapped),
      yesNo(state.isSystemEnabled), state.systemGainPercent, yesNo(playerMuted), playerVolume, cause);
  if (cause == "none") EditorLog::audio().info(line);
  else EditorLog::audio().error(line);
  capture("preview_audio_path_diagnosed", properties);
  reportPreviewColorOnce(screenURL, session);
  if (cause != "none" && options_.telemetry.addBreadcrumb)
    options_.telemetry.addBreadcrumb("editor.audio_preview", "Preview audio path has zero or unmapped effective source", properties);
}

// Each screen file's preview colour is reported once per run of the application.
void EditorSession::reportPreviewColorOnce(const fs::path& screenURL, const std::optional<std::string>& session) {
  static std::set<std::string> reported;
  // The file is marked before the report is made, so a report that gets no answer is not tried
  // again. The set is shared by all sessions and has no lock, so this method has to stay on the
  // main thread.
  if (!reported.insert(standardizedURL(screenURL).string()).second) return;
  std::optional<std::string> projectID;
  if (application_.currentProjectManifest) projectID = application_.currentProjectManifest->projectId;
  // The screen showing the focused window wins, since the preview is most likely seen there; the
  // primary screen is the fallback when no window has focus.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (const QWindow* focused = QGuiApplication::focusWindow(); focused && focused->screen()) screen = focused->screen();
  // The answer comes later; a session closed meanwhile no longer owns its telemetry.
  reportPreviewColorObserved(screenURL, displayColorTelemetryProperties(displayColorFacts(screen)), session, projectID,
                             [this, alive = std::weak_ptr<bool>(alive_)](std::string_view event, const TelemetryProperties& properties) {
                               if (!alive.expired() && options_.telemetry.capture) options_.telemetry.capture(event, toJson(properties));
                             });
}

// --- the mix ---

void EditorSession::applyPreviewAudioMix(const std::optional<std::string>& reason) { applyPreviewAudioMix(reason, std::nullopt); }

// Plans the mix from the current audio state and hands it to the player. Callers that pass a token
// want the mix for one particular item; the overload without a token means whichever item is
// installed now and skips the stale check.
void EditorSession::applyPreviewAudioMix(const std::optional<std::string>& reason, std::optional<std::uint64_t> itemToken) {
  if (!previewBuild_) return;
  const std::string why = reason.value_or("unspecified");
  // For example, a ready callback holding token 3 does nothing once a later installation has
  // raised previewItemToken_ to 4.
  if (itemToken && *itemToken != previewItemToken_) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Skipping audioMix for stale item. reason={}", why));
    return;
  }
  const PreviewPlayerItem& item = previewBuild_->item;
  if (item.audioTracks.empty()) return;
  const auto& state = editorAudioState_;
  const auto plan = planPreviewAudioMix(state, item.audioTrackIDs(), previewBuild_->durationSeconds);
  // An enabled source without a track is only logged; the mix is still applied for the tracks that
  // do have a role.
  if (plan.systemUnmapped)
    EditorLog::audio().error(fmt::format("[AUDIO_PREVIEW] ⚠️ System enabled but no system track mapped. roles={}", roleMapText(state.roleByTrackID)));
  if (plan.microphoneUnmapped)
    EditorLog::audio().error(fmt::format("[AUDIO_PREVIEW] ⚠️ Mic enabled but no mic track mapped. roles={}", roleMapText(state.roleByTrackID)));
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Mix inputs: tracks=[{}] roles=[{}] ambiguous={} sysEnabled={} micEnabled={}",
                                      fmt::join(item.audioTrackIDs(), ", "), fmt::join(previewAudioRoleEntries(state.roleByTrackID), " "),
                                      yesNo(state.isAmbiguous), yesNo(state.isSystemEnabled), yesNo(state.isMicEnabled)));
  if (plan.duckSegmentCount)
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Ducking applied: segments={}, ADR=300/600/800ms, depth=−9dB, rampCount={}",
                                        *plan.duckSegmentCount, plan.duckRampCount));
  if (options_.players) options_.players->setAudioMix(plan.mix);
  // The plan is kept even when there are no players, so it reflects the latest mix computed for an
  // item with audio.
  previewAudioMixPlan_ = plan;
  // Gains are cut to whole percent for this line only, so 79.9 is logged as 79, and a disabled
  // source is shown as 0 whatever gain is stored for it. The lin values come from the plan.
  EditorLog::audio().info(fmt::format(
      "[AUDIO_PREVIEW] Applied audioMix: sys={}% (enabled={} lin={:.3f}) mic={}% (enabled={} lin={:.3f}) safety={:.3f} playerMuted=NO "
      "playerVolume=1.000 params={} reason={} roles=(sysTrackID={}, micTrackID={})",
      state.isSystemEnabled ? static_cast<long long>(state.systemGainPercent) : 0, state.isSystemEnabled, plan.systemLinear,
      state.isMicEnabled ? static_cast<long long>(state.micGainPercent) : 0, state.isMicEnabled, plan.microphoneLinear, plan.safety,
      plan.mix.inputParameters.size(), why, idText(plan.systemTrackID), idText(plan.microphoneTrackID)));
}

// Edits made through here are compared with a full copy taken beforehand, so the callback may
// change several fields at once and the mix and ducking follow. Code that writes editorAudioState_
// directly has to trigger those steps itself.
void EditorSession::updateEditorAudioState(const std::function<void(EditorAudioState&)>& change) {
  const EditorAudioState before = editorAudioState_;
  change(editorAudioState_);
  afterAudioStateChange(before);
}

// Only the two switches, the two gains and the ducking switch are compared. Changes to roles or
// duck segments pass unnoticed here, so the methods that make them apply the mix themselves.
void EditorSession::afterAudioStateChange(const EditorAudioState& before) {
  const auto& now = editorAudioState_;
  if (before.isSystemEnabled != now.isSystemEnabled || before.isMicEnabled != now.isMicEnabled ||
      before.systemGainPercent != now.systemGainPercent || before.micGainPercent != now.micGainPercent)
    applyPreviewAudioMix();
  if (before.autoDuckEnabled != now.autoDuckEnabled) handleAutoDuckChange(now.autoDuckEnabled);
}

// Switching on does not apply the mix at once: preparePreviewDucking does so either immediately
// from stored segments or later, when the analysis ends. Switching off keeps the stored segments,
// so they can be reused when ducking returns.
void EditorSession::handleAutoDuckChange(bool enabled) {
  if (enabled) preparePreviewDucking();
  else applyPreviewAudioMix();
}

void EditorSession::swapPreviewAudioRoles() {
  const EditorAudioState before = editorAudioState_;
  editorAudioState_.swapRoles();
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Swap requested. New roles=(sysTrackID={}, micTrackID={})",
                                      idText(editorAudioState_.trackID(AudioTrackRole::system)),
                                      idText(editorAudioState_.trackID(AudioTrackRole::microphone))));
  // The segments were measured on the track that was the microphone before the swap. Dropping them
  // also keeps preparePreviewDucking from taking its shortcut with stored segments.
  editorAudioState_.previewDuckSegments.reset();
  if (!editorAudioState_.trackID(AudioTrackRole::microphone)) editorAudioState_.autoDuckEnabled = false;
  applyPreviewAudioMix();
  if (before.autoDuckEnabled != editorAudioState_.autoDuckEnabled) handleAutoDuckChange(editorAudioState_.autoDuckEnabled);
  if (editorAudioState_.autoDuckEnabled) preparePreviewDucking();
}

// --- ducking analysis ---

void EditorSession::preparePreviewDucking() {
  // Ends in one of three ways: an early return when there is nothing to do, an immediate mix from
  // stored segments, or an analysis on its own thread that reports back through
  // storePreviewDuckAnalysis or failPreviewDuckAnalysis.
  auto& state = editorAudioState_;
  if (!state.autoDuckEnabled || !previewBuild_) return;
  // A copy, because the worker uses the item after this method has returned, when previewBuild_
  // may already hold another build.
  const PreviewPlayerItem item = previewBuild_->item;
  const auto microphoneID = state.trackID(AudioTrackRole::microphone);
  if (!microphoneID) {
    EditorLog::audio().info("[DUCK_PREVIEW] No microphone track mapped in asset; preview ducking disabled.");
    return;
  }
  if (state.isPreviewDuckAnalyzing) return;
  // Stored segments are reused only for a plain item of the same screen file. A composition is
  // analyzed again each time, and so is a file whose last analysis found no segments.
  if (state.previewDuckSegments && !state.previewDuckSegments->empty() && state.previewDuckAssetURL && !item.isComposition() &&
      standardizedURL(*state.previewDuckAssetURL) == standardizedURL(item.screenURL)) {
    applyPreviewAudioMix();
    return;
  }
  // Queued before the worker starts and before the failure below is queued, so that the flag is
  // raised first and cleared afterwards.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    editorAudioState_.isPreviewDuckAnalyzing = true;
    EditorLog::audio().info("[DUCK_PREVIEW] Analysis started (sr=12kHz, win/hop=30ms, α=0.15)");
  });
  // The microphone track is read from its own file: the screen file, or the sidecar of a joined item.
  const auto track = std::ranges::find_if(item.audioTracks, [&](const auto& t) { return t.trackID == *microphoneID; });
  if (track == item.audioTracks.end()) {
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) failPreviewDuckAnalysis("The microphone track is not part of the preview item.");
    });
    return;
  }
  // The source entry is copied out of the item because the iterator points into a local that ends
  // with this method. The worker fills only its own locals; session state is touched after the hop
  // back to the main thread.
  startDetachedThread("editor.preview-ducking", [this, alive = std::weak_ptr<bool>(alive_), item, source = *track] {
    std::optional<std::string> failure;
    std::vector<std::pair<double, double>> segments;
    const MovieAsset asset(source.file);
    auto duration = asset.loadDuration();
    auto entries = AudioTrackSamples::audioTracks(asset);
    if (!duration) failure = duration.error().message;
    else if (!entries) failure = entries.error().message;
    else {
      // Track IDs in the source file need not match those of the preview item, so the track is
      // found by its audio index and entered under the file's own ID. Only the microphone is
      // listed, which keeps other tracks of the file out of the role map.
      std::map<std::int32_t, AudioTrackRole> roles;
      for (const auto& entry : *entries)
        if (entry.audioTrackIndex == source.audioTrackIndex) roles[entry.trackID] = AudioTrackRole::microphone;
      double seconds = duration->seconds();
      // Analysis stops where the item stops using the file: with a 62 second file and an end at 60
      // seconds, 60 is passed on. Without an end the whole duration is used.
      if (source.endSeconds) seconds = std::min(seconds, *source.endSeconds);
      auto analysis = analyzeDuckingPreview(source.file, roles, seconds);
      if (!analysis) failure = analysis.error().description();
      else
        for (const auto& segment : analysis->segments) segments.emplace_back(segment.start, segment.end);
    }
    postToMainThread([this, alive, item, failure, segments] {
      if (alive.expired()) return;
      if (failure) failPreviewDuckAnalysis(*failure);
      else storePreviewDuckAnalysis(item, segments);
    });
  });
}

void EditorSession::storePreviewDuckAnalysis(const PreviewPlayerItem& item, const std::vector<std::pair<double, double>>& segments) {
  // The file is remembered only for a plain item, since the reuse check in preparePreviewDucking
  // never accepts a composition.
  if (!item.isComposition()) editorAudioState_.previewDuckAssetURL = item.screenURL;
  // The segments have to be stored before the mix is applied, because the plan is computed from
  // editorAudioState_.
  editorAudioState_.previewDuckSegments = segments;
  editorAudioState_.isPreviewDuckAnalyzing = false;
  applyPreviewAudioMix();
}

// Clearing the flag lets a later call try again. autoDuckEnabled stays on and no new mix is
// applied, so the player keeps the one it has.
void EditorSession::failPreviewDuckAnalysis(const std::string& description) {
  editorAudioState_.previewDuckSegments.reset();
  editorAudioState_.isPreviewDuckAnalyzing = false;
  EditorLog::audio().error(fmt::format("[DUCK_PREVIEW] Analysis failed: {}", description));
}

// --- item observation ---

void EditorSession::observePreviewPlayerItem(std::uint64_t itemToken, PreviewPlayerItemReadyAction action, const std::string& reason, bool ready) {
  // The token tells whether the answer is for the item installed last. A failure is logged even
  // for an outdated item, with this result in the line; a ready answer for an outdated item is
  // ignored.
  const bool matches = itemToken == previewItemToken_ && previewBuild_.has_value();
  if (!ready) {
    EditorLog::audio().error(fmt::format("[AUDIO_PREVIEW] Player item failed. reason={} currentItemMatches={} status=2 error={}", reason,
                                         yesNo(matches), "The preview could not decode the screen recording."));
    return;
  }
  if (!matches) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Ignoring ready item because a newer player item is active. reason={}", reason));
    return;
  }
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Player item ready. reason={} action={}", reason, toString(action)));
  // The token is passed on so that the mix goes through the same stale check as at installation.
  applyPreviewAudioMix(reason, itemToken);
  // Our players open an item parked at its start with its first frame decoded, which is what the
  // seek to zero and the preroll make of a fresh item; the restored item ends the frozen preview.
  if (action == PreviewPlayerItemReadyAction::finishExportFreeze) {
    // Reached only by a ready item that is still current, so an outdated one cannot end the
    // freeze. The snapshot and its size are dropped together with the flag.
    isPreviewFrozenForExport_ = false;
    exportPreviewSnapshot_.reset();
    exportPreviewSnapshotSize_.reset();
  }
}

}  // namespace qf
