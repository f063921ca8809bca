/*
 * Holds the fixed table that ties a stop's stage names to the reasons they report, and the helpers
 * that compare and package a stop's results. A step that finds itself stale looks its stage name
 * up in the table and gets evidence it can put into an invalidated outcome. Whether the
 * finalisation is still current is decided from two sources together, the ownership's view of the
 * token and the identity of the writer objects. When the finalisation completes, its payload is
 * folded into the larger engine payload. The functions keep no mutable state, so their answers
 * depend on the arguments and the constant table alone.
 */
#include "recording/RecordingStopPayloads.h"

#include <array>

namespace qf {
namespace {

// Used by the engine's stop and the controller's completion, where a stale token is what ends the
// step.
constexpr std::string_view kToken = RecordingStopInvalidationEvidence::kStopTokenNotCurrent;
// Used inside the finaliser, where a changed writer object or output path counts as stale even if
// the token is still current.
constexpr std::string_view kContext = RecordingStopInvalidationEvidence::kFinalizationContextNotCurrent;
constexpr std::string_view kRecorder = RecordingStopInvalidationEvidence::kRecorderUnavailable;

// The array size is deduced from the rows, so a new stage needs just a new row. Stage names must
// stay unique, because the lookup returns the first match and a second row with the same name
// could never be reached.
constexpr std::array kCheckpoints{
    // The capture engine's stop.
    RecordingStopCheckpoint{"engine_entry", kToken},
    RecordingStopCheckpoint{"debug_before_recovery_drain", kToken},
    RecordingStopCheckpoint{"recovery_drain", kToken},
    RecordingStopCheckpoint{"debug_after_recovery_drain", kToken},
    RecordingStopCheckpoint{"debug_before_output_removal", kToken},
    RecordingStopCheckpoint{"remove_screen_output", kToken},
    RecordingStopCheckpoint{"remove_audio_output", kToken},
    RecordingStopCheckpoint{"remove_microphone_output", kToken},
    RecordingStopCheckpoint{"debug_before_capture_stop", kToken},
    RecordingStopCheckpoint{"stop_capture", kToken},
    RecordingStopCheckpoint{"capture_stop_return", kToken},
    RecordingStopCheckpoint{"delegate_yield", kToken},
    RecordingStopCheckpoint{"debug_before_finalization", kToken},
    RecordingStopCheckpoint{"finalizer_continuation", kToken},
    RecordingStopCheckpoint{"finalization_return", kToken},
    RecordingStopCheckpoint{"debug_after_finalization", kToken},
    RecordingStopCheckpoint{"artifact_entry", kToken},
    RecordingStopCheckpoint{"artifact_duration", kToken},
    RecordingStopCheckpoint{"cursor_save", kToken},
    RecordingStopCheckpoint{"cursor_save_entry", kToken},
    RecordingStopCheckpoint{"cursor_save_write", kToken},
    // The capture engine's finaliser.
    RecordingStopCheckpoint{"writer_reset", kContext},
    RecordingStopCheckpoint{"nil_writer_recovery", kContext},
    RecordingStopCheckpoint{"nil_writer_reset", kContext},
    RecordingStopCheckpoint{"writer_recovery", kContext},
    RecordingStopCheckpoint{"writer_finish", kContext},
    RecordingStopCheckpoint{"writer_finish_lease_end", kContext},
    RecordingStopCheckpoint{"debug_before_writer_inputs_finished", kContext},
    RecordingStopCheckpoint{"tail_append_entry", kContext},
    RecordingStopCheckpoint{"tail_append_lease", kContext},
    RecordingStopCheckpoint{"tail_append_control", kContext},
    RecordingStopCheckpoint{"tail_append_cancelled", kContext},
    RecordingStopCheckpoint{"tail_append_control_return", kContext},
    RecordingStopCheckpoint{"tail_append_return", kContext},
    RecordingStopCheckpoint{"tail_append_missing_result", kContext},
    RecordingStopCheckpoint{"recovery_entry", kContext},
    RecordingStopCheckpoint{"recovery_playable", kContext},
    RecordingStopCheckpoint{"recovery_duration", kContext},
    RecordingStopCheckpoint{"finalizer_deallocated", kRecorder},
    // The recording controller's completion.
    RecordingStopCheckpoint{"view_model_entry", kToken},
    RecordingStopCheckpoint{"hide_recording_highlight", kToken},
    RecordingStopCheckpoint{"debug_before_camera_finish", kToken},
    RecordingStopCheckpoint{"camera_writer_finish", kToken},
    RecordingStopCheckpoint{"debug_before_fallback_wait", kToken},
    RecordingStopCheckpoint{"fallback_microphone_finish", kToken},
    RecordingStopCheckpoint{"debug_before_recovery_prompt", kToken},
    RecordingStopCheckpoint{"recovery_prompt", kToken},
    RecordingStopCheckpoint{"recovery_decline", kToken},
    RecordingStopCheckpoint{"debug_before_relocation", kToken},
    RecordingStopCheckpoint{"asset_relocation", kToken},
    RecordingStopCheckpoint{"asset_duration", kToken},
    RecordingStopCheckpoint{"debug_before_project_load", kToken},
    RecordingStopCheckpoint{"project_completion_return", kToken},
    RecordingStopCheckpoint{"debug_before_acknowledgement", kToken},
    RecordingStopCheckpoint{"main_actor_completion", kToken},
    RecordingStopCheckpoint{"completion_terminal", kToken},
};

}  // namespace

// The span points into a constant of static storage duration, and the names in it are string
// literals, so callers may keep the span or its views for the life of the program.
std::span<const RecordingStopCheckpoint> recordingStopCheckpoints() { return kCheckpoints; }

// Scans the table from the top and compares the whole name, case included: "tail_append_lease"
// yields the finalisation context reason, while "Engine_Entry" matches no row. The views are
// copied into strings, so the evidence owns its text.
std::optional<RecordingStopInvalidationEvidence> recordingStopEvidence(std::string_view stage) {
  for (const auto& checkpoint : kCheckpoints)
    if (checkpoint.stage == stage)
      return RecordingStopInvalidationEvidence{std::string(checkpoint.stage), std::string(checkpoint.reason)};
  return std::nullopt;
}

bool RecordingWriterObjects::isSameAs(const RecordingWriterObjects& other) const {
  // Shared pointers compare by address, so two inputs with equal settings still differ, and two
  // null pointers are equal. The optional paths are equal when both are absent or both hold equal
  // paths. Path equality compares the written form without consulting the file system, so two
  // spellings of one file count as different.
  return writer == other.writer && videoInput == other.videoInput && systemAudioInput == other.systemAudioInput &&
         microphoneInput == other.microphoneInput && outputURL == other.outputURL;
}

bool isFinalizationCurrent(const RecordingStopOwnership& ownership, const RecordingStopFinalizationContext& context,
                           const RecordingWriterObjects& engineCurrent) {
  // Neither check covers the other: the token can still be current after the engine has built a
  // new writer, and the writer objects can be unchanged after the token has lapsed. Because the
  // context holds shared references, the old objects cannot be freed and their addresses reused,
  // which keeps the identity comparison reliable.
  return ownership.isCurrent(context.token) && context.objects.isSameAs(engineCurrent);
}

RecordingStopEnginePayload RecordingStopEnginePayload::make(RecordingStopOwnership::Token token,
                                                            RecordingStopFinalizationPayload finalization,
                                                            std::optional<std::filesystem::path> cursorDataURL,
                                                            std::vector<ZoomRegion> generatedZoomRegions) {
  // The members are filled by position, so this order must follow the declaration in the struct.
  // The final file and the cursor data file have the same type, and swapping them would still
  // compile. The finalisation payload was taken by value, so its two members can be moved out
  // separately without touching the caller's copy.
  return {std::move(token), std::move(finalization.finalURL), std::move(finalization.diagnostics),
          std::move(cursorDataURL), std::move(generatedZoomRegions)};
}

}  // namespace qf
