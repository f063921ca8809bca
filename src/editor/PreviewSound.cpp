/*
 * Keeps the preview's audio state and turns its changes into a mix for the players. A new item
 * brings its roles through adoptTrackRoles; later edits run through a before-and-after comparison
 * that calls applyMix for switches and gains and prepareDucking for the ducking switch.
 * prepareDucking reads the microphone track on a detached thread and posts the result back to the
 * main thread, where storing it applies the mix again. Work that finishes later holds a weak
 * pointer to alive_, so it does nothing once this object is gone.
 */
#include "editor/PreviewSound.h"

#include "capture/AudioTrackMapping.h"
#include "capture/AudioTrackSamples.h"
#include "capture/ColorTelemetry.h"
#include "capture/DuckingLoudnessAnalysis.h"
#include "editor/EditorLog.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/MainThread.h"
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

}  // namespace

PreviewSound::PreviewSound(Context context) : context_(std::move(context)) {}

PreviewSound::~PreviewSound() { *alive_ = false; }

// Track IDs and speech segments belong to one item, so the earlier item's segments are dropped
// together with its roles. The mix is not applied here, and the switches stay as they are until
// disableUnmappedAudioRoles checks them against the new roles.
void PreviewSound::adoptTrackRoles(const PreviewPlayerBuildResult& result) {
  audioState_.roleByTrackID = result.roleByTrackID;
  audioState_.isAmbiguous = result.isAmbiguous;
  audioState_.previewDuckAssetURL = result.duckCacheURL;
  audioState_.previewDuckSegments.reset();
  audioState_.isPreviewDuckAnalyzing = false;
}

// Ducking needs a microphone track to find speech in, so it goes off without one. The microphone's
// own switch is left alone. No mix is applied: the caller has to do that or compare states
// afterwards.
void PreviewSound::disableUnmappedAudioRoles() {
  if (!audioState_.trackID(AudioTrackRole::system)) audioState_.isSystemEnabled = false;
  if (!audioState_.trackID(AudioTrackRole::microphone)) audioState_.autoDuckEnabled = false;
}

// Takes roles and switches from audioState_ and only the counts and flags from the result, so the
// result's roles must have been adopted first.
void PreviewSound::diagnoseAudioPath(const PreviewPlayerBuildResult& result, const fs::path& screenURL) {
  const std::optional<std::string> session = context_.recordingSessionID ? context_.recordingSessionID(screenURL) : std::nullopt;
  const auto& state = audioState_;
  const bool micMapped = state.trackID(AudioTrackRole::microphone).has_value();
  const bool systemMapped = state.trackID(AudioTrackRole::system).has_value();
  const int c = result.previewAudioTrackCount;
  const bool micEffective = micMapped && state.isMicEnabled && state.micGainPercent > 0;
  const bool systemEffective = systemMapped && state.isSystemEnabled && state.systemGainPercent > 0;
  // An item without audio tracks is no problem and gives "none", as does one audible source.
  // Tracks with neither role mapped give "roles_unmapped". What remains is a mapped role that
  // cannot be heard, for example the system switched off and the microphone at 0 percent.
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
  if (context_.capture) context_.capture("preview_audio_path_diagnosed", properties);
  reportColorOnce(screenURL, session);
  if (cause != "none" && context_.telemetry.addBreadcrumb)
    context_.telemetry.addBreadcrumb("editor.audio_preview", "Preview audio path has zero or unmapped effective source", properties);
}

// Each screen file's preview colour is reported once per run of the application.
void PreviewSound::reportColorOnce(const fs::path& screenURL, const std::optional<std::string>& session) {
  // Shared by all instances and not locked, so calls must stay on one thread. The path is entered
  // before the report is made, so a report that never arrives is not tried again.
  static std::set<std::string> reported;
  if (!reported.insert(standardizedURL(screenURL).string()).second) return;
  const std::optional<std::string> projectID = context_.projectID ? context_.projectID() : std::nullopt;
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The screen showing the focused window is preferred; the primary screen stands in when no
  // window has the focus.
  if (const QWindow* focused = QGuiApplication::focusWindow(); focused && focused->screen()) screen = focused->screen();
  // The answer comes later; a session closed meanwhile no longer owns its telemetry.
  reportPreviewColorObserved(screenURL, displayColorTelemetryProperties(displayColorFacts(screen)), session, projectID,
                             [this, alive = std::weak_ptr<bool>(alive_)](std::string_view event, const TelemetryProperties& properties) {
                               if (!alive.expired() && context_.telemetry.capture) context_.telemetry.capture(event, toJson(properties));
                             });
}

// --- the mix ---

void PreviewSound::applyMix(const std::optional<std::string>& reason, std::optional<std::uint64_t> itemToken) {
  const PreviewPlayerBuildResult* build = context_.currentItem();
  if (!build) return;
  const std::string why = reason.value_or("unspecified");
  // A caller that waited can pass the token of the item it meant; if another item is current by
  // now, the call is dropped. Without a token the mix goes to whatever item is current.
  if (itemToken && *itemToken != context_.currentItemToken()) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Skipping audioMix for stale item. reason={}", why));
    return;
  }
  const PreviewPlayerItem& item = build->item;
  // Nothing to mix: the players and mixPlan_ keep what they had.
  if (item.audioTracks.empty()) return;
  const auto& state = audioState_;
  const auto plan = planPreviewAudioMix(state, item.audioTrackIDs(), build->durationSeconds);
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
  if (context_.players) context_.players->setAudioMix(plan.mix);
  mixPlan_ = plan;
  // Percentages lose their fraction and read 0 for a source that is off, while lin is the volume
  // after headroom: 60 and 30 percent log 0.425 and 0.212 with safety 0.708.
  EditorLog::audio().info(fmt::format(
      "[AUDIO_PREVIEW] Applied audioMix: sys={}% (enabled={} lin={:.3f}) mic={}% (enabled={} lin={:.3f}) safety={:.3f} playerMuted=NO "
      "playerVolume=1.000 params={} reason={} roles=(sysTrackID={}, micTrackID={})",
      state.isSystemEnabled ? static_cast<long long>(state.systemGainPercent) : 0, state.isSystemEnabled, plan.systemLinear,
      state.isMicEnabled ? static_cast<long long>(state.micGainPercent) : 0, state.isMicEnabled, plan.microphoneLinear, plan.safety,
      plan.mix.inputParameters.size(), why, idText(plan.systemTrackID), idText(plan.microphoneTrackID)));
}

void PreviewSound::updateAudioState(const std::function<void(EditorAudioState&)>& change) {
  const EditorAudioState before = audioState_;
  change(audioState_);
  afterAudioStateChange(before);
}

void PreviewSound::applyDocumentAudioState(const std::function<void(EditorAudioState&)>& change) {
  const EditorAudioState before = audioState_;
  change(audioState_);
  // Done before the comparison, so a switch turned off here counts as part of the change. With no
  // current item there are no tracks to check against, and the document's switches stand.
  if (context_.currentItem()) disableUnmappedAudioRoles();
  afterAudioStateChange(before);
}

// Only the two switches, the two gains and the ducking switch are compared; a change to roles or
// segments alone triggers nothing, which is why swapAudioRoles applies the mix itself.
void PreviewSound::afterAudioStateChange(const EditorAudioState& before) {
  const auto& now = audioState_;
  if (before.isSystemEnabled != now.isSystemEnabled || before.isMicEnabled != now.isMicEnabled ||
      before.systemGainPercent != now.systemGainPercent || before.micGainPercent != now.micGainPercent)
    applyMix();
  if (before.autoDuckEnabled != now.autoDuckEnabled) autoDuckChanged(now.autoDuckEnabled);
}

// Switching on leads to a mix once segments are at hand, from the cache or from a finished
// analysis. Switching off applies one at once, without ramps, and keeps the segments for reuse.
void PreviewSound::autoDuckChanged(bool enabled) {
  if (enabled) prepareDucking();
  else applyMix();
}

void PreviewSound::swapAudioRoles() {
  const EditorAudioState before = audioState_;
  audioState_.swapRoles();
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Swap requested. New roles=(sysTrackID={}, micTrackID={})",
                                      idText(audioState_.trackID(AudioTrackRole::system)),
                                      idText(audioState_.trackID(AudioTrackRole::microphone))));
  // The segments came from the track that was the microphone before. Left in place, they would
  // pass the cache check in prepareDucking, since the file is the same, and duck under the wrong
  // track.
  audioState_.previewDuckSegments.reset();
  if (!audioState_.trackID(AudioTrackRole::microphone)) audioState_.autoDuckEnabled = false;
  // The swapped volumes are heard at once, without ducking; the ramps return when the new analysis
  // is stored.
  applyMix();
  if (before.autoDuckEnabled != audioState_.autoDuckEnabled) autoDuckChanged(audioState_.autoDuckEnabled);
  if (audioState_.autoDuckEnabled) prepareDucking();
}

// --- ducking analysis ---

void PreviewSound::prepareDucking() {
  auto& state = audioState_;
  const PreviewPlayerBuildResult* build = context_.currentItem();
  if (!state.autoDuckEnabled || !build) return;
  // A copy, because the analysis thread may outlast the current build.
  const PreviewPlayerItem item = build->item;
  const auto microphoneID = state.trackID(AudioTrackRole::microphone);
  if (!microphoneID) {
    EditorLog::audio().info("[DUCK_PREVIEW] No microphone track mapped in asset; preview ducking disabled.");
    return;
  }
  if (state.isPreviewDuckAnalyzing) return;
  // Segments are reused only for an item that is the screen file alone and matches the file they
  // were stored for. A joined item is analysed anew, and so is a file whose last result was empty.
  if (state.previewDuckSegments && !state.previewDuckSegments->empty() && state.previewDuckAssetURL && !item.isComposition() &&
      standardizedURL(*state.previewDuckAssetURL) == standardizedURL(item.screenURL)) {
    applyMix();
    return;
  }
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    audioState_.isPreviewDuckAnalyzing = true;
    EditorLog::audio().info("[DUCK_PREVIEW] Analysis started (sr=12kHz, win/hop=30ms, α=0.15)");
  });
  // The microphone track is read from its own file: the screen file, or the sidecar of a joined item.
  const auto track = std::ranges::find_if(item.audioTracks, [&](const auto& t) { return t.trackID == *microphoneID; });
  if (track == item.audioTracks.end()) {
    // Queued behind the start step: failing right here would let that step set the analysing flag
    // again afterwards, and it would stay set.
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) failDuckAnalysis("The microphone track is not part of the preview item.");
    });
    return;
  }
  // The thread works on copies and touches no member; this is used only in the step posted to the
  // main thread, after the check that the object still exists.
  startDetachedThread("editor.preview-ducking", [this, alive = std::weak_ptr<bool>(alive_), item, source = *track] {
    std::optional<std::string> failure;
    std::vector<std::pair<double, double>> segments;
    const MovieAsset asset(source.file);
    auto duration = asset.loadDuration();
    auto entries = AudioTrackSamples::audioTracks(asset);
    if (!duration) failure = duration.error().message;
    else if (!entries) failure = entries.error().message;
    else {
      // In a joined item the track's ID is the item's, not the one in its source file. The track
      // is therefore found by its audio index, and the role is given to the ID the file itself
      // uses.
      std::map<std::int32_t, AudioTrackRole> roles;
      for (const auto& entry : *entries)
        if (entry.audioTrackIndex == source.audioTrackIndex) roles[entry.trackID] = AudioTrackRole::microphone;
      double seconds = duration->seconds();
      // Speech past the part the item plays is left out: a 65 s sidecar with an end at 60 is
      // analysed up to 60.
      if (source.endSeconds) seconds = std::min(seconds, *source.endSeconds);
      auto analysis = analyzeDuckingPreview(source.file, roles, seconds);
      if (!analysis) failure = analysis.error().description();
      else
        for (const auto& segment : analysis->segments) segments.emplace_back(segment.start, segment.end);
    }
    postToMainThread([this, alive, item, failure, segments] {
      if (alive.expired()) return;
      if (failure) failDuckAnalysis(*failure);
      else storeDuckAnalysis(item, segments);
    });
  });
}

// An empty list is stored too and means that no speech was found, unlike a failure, which leaves
// no list. For a joined item the cache path is not set, as its speech does not come from the
// screen file alone. The mix comes last because it reads the segments.
void PreviewSound::storeDuckAnalysis(const PreviewPlayerItem& item, const std::vector<std::pair<double, double>>& segments) {
  if (!item.isComposition()) audioState_.previewDuckAssetURL = item.screenURL;
  audioState_.previewDuckSegments = segments;
  audioState_.isPreviewDuckAnalyzing = false;
  applyMix();
}

// The ducking switch stays on and the analysing flag is cleared, so a later prepareDucking can try
// again. No mix is applied here.
void PreviewSound::failDuckAnalysis(const std::string& description) {
  audioState_.previewDuckSegments.reset();
  audioState_.isPreviewDuckAnalyzing = false;
  EditorLog::audio().error(fmt::format("[DUCK_PREVIEW] Analysis failed: {}", description));
}

}  // namespace qf
