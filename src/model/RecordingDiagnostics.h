#pragma once
// What happened in one recording, summed up when it ends: the movie writer's outcome, video
// frames written, how the capture stream stopped, whether a partial movie was recovered, how the
// recording ended, the two audio sources and the recording's health snapshots. Held in memory
// only; the termination reason's text goes into telemetry and reports.
#include "model/EnumText.h"
#include "model/FileUrl.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

// Counters of one audio source, noted by the capture engine per buffer.
struct AudioSourceCaptureDiagnostics {
  // Arrival and timeline gaps longer than this count as gaps (exactly 2 s does not).
  static constexpr double kGapThresholdSeconds = 2.0;

  bool requested = false;
  bool writerInputAccepted = false;
  std::int64_t receivedBufferCount = 0;
  std::int64_t appendedBufferCount = 0;
  std::int64_t droppedBeforeWriterStartCount = 0;
  std::int64_t droppedMissingWriterInputCount = 0;
  std::int64_t droppedInputNotReadyCount = 0;
  std::int64_t droppedBeforeVideoStartCount = 0;
  std::int64_t droppedWaitingForResumeVideoCount = 0;
  std::int64_t timingAdjustmentFailureCount = 0;
  std::int64_t appendFailureCount = 0;
  std::optional<double> firstReceivedAtRecordingSeconds;
  std::optional<double> lastReceivedAtRecordingSeconds;
  double largestCallbackGapSeconds = 0;
  std::int64_t callbackGapOverTwoSecondsCount = 0;
  double callbackEndGapSeconds = 0;
  std::int64_t tailInfillBuffersPlanned = 0;
  std::int64_t tailInfillBuffersAppended = 0;
  std::int64_t tailInfillAppendFailureCount = 0;
  double tailInfillSecondsAppended = 0;
  std::optional<double> firstAppendedPresentationTimeSeconds;
  std::optional<double> lastAppendedPresentationTimeSeconds;
  double largestAppendedBufferGapSeconds = 0;
  double endGapSeconds = 0;

  // `recordingSeconds` since the recording began; ignored for the times when negative or not finite.
  void noteReceivedBuffer(double recordingSeconds);
  // A presentation time in seconds; ignored for the times when not finite.
  void noteAppendedBuffer(double presentationSeconds);
  void noteRecordingEnd(double recordingSeconds);
  void noteTimelineEnd(double presentationSeconds);

  bool hasTimelineGap() const;
  bool hasCallbackGap() const;
  // "none", "timeline_gap", "writer_input_rejected", "no_buffers_received", "append_failed",
  // "timing_adjustment_failed", "writer_backpressure", "before_writer_start", "before_video_start",
  // "writer_input_missing" or "unknown".
  std::string_view missingCaptureReason() const;

  bool operator==(const AudioSourceCaptureDiagnostics&) const = default;
};

enum class MovieWriterStatus : std::int64_t { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

struct RecordingDiagnostics {
  enum class TerminationReason { normal, duplicateStop, interrupted, recoveredPartial, failed, noVideoFrames };

  // The screen capture stream's error domain and the codes of a stream the user or the system
  // stopped: the screen layer's own `ScreenCaptureError` terms, which stored diagnostics carry.
  static constexpr std::string_view kStreamErrorDomain = "QuillframeScreenCaptureErrorDomain";
  static constexpr std::int64_t kUserStoppedStreamCode = -3817;
  static constexpr std::int64_t kSystemStoppedStreamCode = -3821;
  // A recording with fewer appended frames is not a usable movie.
  static constexpr std::int64_t kMinimumWrittenVideoFrames = 6;

  MovieWriterStatus finalWriterStatus = MovieWriterStatus::unknown;
  std::optional<std::string> writerError;
  std::int64_t successfullyAppendedVideoFrameCount = 0;
  std::optional<std::string> streamStopError;
  std::optional<std::string> streamStopErrorDomain;
  std::optional<std::int64_t> streamStopErrorCode;
  bool didRecoverPartialMedia = false;
  TerminationReason terminationReason = TerminationReason::normal;
  AudioSourceCaptureDiagnostics microphoneAudio;
  AudioSourceCaptureDiagnostics systemAudio;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> recordingProjectID;
  std::optional<FileUrl> recordingManifestURL;
  // The health records of the recording health layer, in their own JSON forms, carried whole.
  std::optional<Json> recordingAudioHealth;
  std::optional<Json> recordingPointerHealth;
  std::optional<Json> videoLaneHealth;
  std::optional<Json> microphoneLiveEvidence;

  // Without a termination reason one is derived: a stream stop that was not the user's gives
  // `interrupted`, else a recovered movie `recoveredPartial`, else a failed or cancelled writer
  // `failed`, else `normal`.
  static RecordingDiagnostics make(MovieWriterStatus finalWriterStatus, std::optional<std::string> writerError,
                                   std::int64_t successfullyAppendedVideoFrameCount, std::optional<std::string> streamStopError,
                                   std::optional<std::string> streamStopErrorDomain, std::optional<std::int64_t> streamStopErrorCode,
                                   bool didRecoverPartialMedia, std::optional<TerminationReason> terminationReason,
                                   AudioSourceCaptureDiagnostics microphoneAudio, AudioSourceCaptureDiagnostics systemAudio,
                                   std::optional<std::string> recordingSessionID = std::nullopt,
                                   std::optional<std::string> recordingProjectID = std::nullopt,
                                   std::optional<FileUrl> recordingManifestURL = std::nullopt,
                                   std::optional<Json> recordingAudioHealth = std::nullopt,
                                   std::optional<Json> recordingPointerHealth = std::nullopt);

  bool isUserStoppedStream() const;
  // The system-stop code exists on every capture back end here, so no system version gates it.
  bool isSystemStoppedStream() const;
  bool wasInterrupted() const;
  bool endedAbnormally() const;
  bool isUsablePartialRecording() const;
  bool hasMicrophoneIssue() const;
  std::string_view outcomeSummary() const;  // "Success", "Success (microphone issue)" or "Failure"

private:
  bool countsAsWritten() const;
  bool stoppedByError() const { return streamStopError && !isUserStoppedStream(); }
};

template <>
struct EnumText<RecordingDiagnostics::TerminationReason> {
  using E = RecordingDiagnostics::TerminationReason;
  static constexpr std::array cases{std::pair{E::normal, std::string_view("normal")},
                                    std::pair{E::duplicateStop, std::string_view("duplicate_stop")},
                                    std::pair{E::interrupted, std::string_view("interrupted")},
                                    std::pair{E::recoveredPartial, std::string_view("recovered_partial")},
                                    std::pair{E::failed, std::string_view("failed")},
                                    std::pair{E::noVideoFrames, std::string_view("no_video_frames")}};
};

}  // namespace qf
