/*
 * Renders diagnostics snapshots as plain text, mostly one key=value pair to a line under # and ##
 * headings. Each text function fills a list of lines in a fixed order, with helpers appending the
 * repeated blocks, and joined turns that list into the final string. Small formatters print a
 * bracketed word for a missing number, flag or enum value, which keeps it apart from a real zero
 * or false. The project summary instead leaves out the line of a missing total. The functions keep
 * no state and only read the snapshot they are given.
 */
#include "diagnostics/DiagnosticsTextFormatter.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace qf {
namespace {

using Lines = std::vector<std::string>;
using Recovery = RecordingAudioHealthSnapshot::MicrophoneRecoverySummary;

// Ends every line with a newline, the last one included, so an empty entry in the list becomes a
// blank line in the text.
std::string joined(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// The pointer snapshot's stored tap status words.
std::string tapStatusWord(PointerHealthSnapshot::TapStatus status) {
  switch (status) {
    case PointerHealthSnapshot::TapStatus::available: return "available";
    case PointerHealthSnapshot::TapStatus::unavailableAtStart: return "unavailable_at_start";
    case PointerHealthSnapshot::TapStatus::lostMidRecording: return "lost_mid_recording";
  }
  // Reached only by a value outside the three named ones. The switch has no default, which lets
  // compilers warn when an enumerator is added without a word here.
  return "unavailable_at_start";
}

std::string flag(bool value) { return value ? "true" : "false"; }
// An empty optional gives (unknown), not false. The inner call passes a plain bool and so picks
// the overload above instead of recursing.
std::string flag(std::optional<bool> value) { return value ? flag(*value) : "(unknown)"; }
// A stored zero prints as 0, so (unavailable) stands for a missing count alone.
std::string count(std::optional<std::int64_t> value) { return value ? std::to_string(*value) : "(unavailable)"; }

// Works for any optional enum that has a toString overload. The type is deduced from the optional,
// so a plain enum value does not match, and callers pass those to toString themselves.
template <class E>
std::string word(const std::optional<E>& value) {
  return value ? std::string(toString(*value)) : "(unavailable)";
}

// Appends the callback block under the given key prefix, with no heading or blank line of its own.
// The screen block is this alone, while each audio source places it in the middle of its own
// lines.
void callbackLines(const RecordingAudioHealthSnapshot::CallbackSummary& c, const std::string& p, Lines& lines) {
  using F = DiagnosticsTextFormatter;
  lines.push_back(p + ".callbacks.receivedCount=" + std::to_string(c.receivedCount));
  lines.push_back(p + ".callbacks.firstSeconds=" + F::seconds(c.firstCallbackSeconds));
  lines.push_back(p + ".callbacks.lastSeconds=" + F::seconds(c.lastCallbackSeconds));
  lines.push_back(p + ".callbacks.ageAtSnapshotSeconds=" + F::seconds(c.ageAtSnapshotSeconds));
  lines.push_back(p + ".callbacks.largestGapSeconds=" + F::seconds(c.largestGapSeconds));
  lines.push_back(p + ".callbacks.gapOverThresholdCount=" + std::to_string(c.gapOverThresholdCount));
}

// The label serves both as heading and as key prefix: "microphone" gives "## microphone" and then
// "microphone.requested=true". Changing it at the call therefore renames every key of the block.
void audioSourceLines(const RecordingAudioHealthSnapshot::SourceSummary& s, const std::string& l, Lines& lines) {
  using F = DiagnosticsTextFormatter;
  lines.push_back("");
  lines.push_back("## " + l);
  lines.push_back(l + ".requested=" + flag(s.requested));
  lines.push_back(l + ".classification=" + std::string(toString(s.classification)));
  lines.push_back(l + ".stallDetectedAtSeconds=" + F::seconds(s.stallDetectedAtSeconds));
  lines.push_back(l + ".stallThresholdSeconds=" + F::seconds(s.stallThresholdSeconds));
  lines.push_back(l + ".writerInputAccepted=" + flag(s.writerInputAccepted));
  lines.push_back(l + ".receivedBufferCount=" + std::to_string(s.receivedBufferCount));
  lines.push_back(l + ".appendedBufferCount=" + std::to_string(s.appendedBufferCount));
  // The total comes from the snapshot's own method; nothing is added up here, and separate stored
  // counts follow it.
  lines.push_back(l + ".totalDroppedBufferCount=" + std::to_string(s.totalDroppedBufferCount()));
  lines.push_back(l + ".droppedBeforeWriterStartCount=" + std::to_string(s.droppedBeforeWriterStartCount));
  lines.push_back(l + ".droppedMissingWriterInputCount=" + std::to_string(s.droppedMissingWriterInputCount));
  lines.push_back(l + ".droppedInputNotReadyCount=" + std::to_string(s.droppedInputNotReadyCount));
  lines.push_back(l + ".droppedBeforeVideoStartCount=" + std::to_string(s.droppedBeforeVideoStartCount));
  lines.push_back(l + ".droppedWaitingForResumeVideoCount=" + std::to_string(s.droppedWaitingForResumeVideoCount));
  lines.push_back(l + ".timingAdjustmentFailureCount=" + std::to_string(s.timingAdjustmentFailureCount));
  lines.push_back(l + ".appendFailureCount=" + std::to_string(s.appendFailureCount));
  callbackLines(s.callbacks, l, lines);
  // Without a monitor the whole block shrinks to one (unavailable) line, so its absence is stated
  // rather than left to be guessed from missing keys. The guard block below works the same way.
  if (const auto& m = s.liveSignalMonitor) {
    lines.push_back(l + ".liveMonitor.receivedBufferCount=" + std::to_string(m->receivedBufferCount));
    lines.push_back(l + ".liveMonitor.decodedBufferCount=" + std::to_string(m->decodedBufferCount));
    lines.push_back(l + ".liveMonitor.undecodableBufferCount=" + std::to_string(m->undecodableBufferCount));
    lines.push_back(l + ".liveMonitor.formatChangeCount=" + count(m->formatChangeCount));
    lines.push_back(l + ".liveMonitor.silentBucketCount=" + count(m->silentBucketCount));
    lines.push_back(l + ".liveMonitor.totalBucketCount=" + count(m->totalBucketCount));
    lines.push_back(l + ".liveMonitor.maxSilentStreakSeconds=" + F::seconds(m->maxSilentStreakSeconds));
    lines.push_back(l + ".liveMonitor.sawSignalDropout=" + flag(m->sawSignalDropout));
    lines.push_back(l + ".liveMonitor.firstDropoutAtRecordingSeconds=" + F::seconds(m->firstDropoutAtRecordingSeconds));
  } else {
    lines.push_back(l + ".liveMonitor=(unavailable)");
  }
  if (const auto& g = s.continuityGuard) {
    lines.push_back(l + ".guard.plannedInfillBufferCount=" + std::to_string(g->plannedInfillBufferCount));
    // The appended count can be missing where the planned one cannot, and count then shows
    // (unavailable) instead of suggesting that nothing was appended.
    lines.push_back(l + ".guard.appendedInfillBufferCount=" + count(g->appendedInfillBufferCount));
    lines.push_back(l + ".guard.plannedInfillSeconds=" + F::seconds(g->plannedInfillSeconds));
    lines.push_back(l + ".guard.appendedInfillSeconds=" + F::seconds(g->appendedInfillSeconds));
    lines.push_back(l + ".guard.plannedTailInfillBufferCount=" + std::to_string(g->plannedTailInfillBufferCount));
    lines.push_back(l + ".guard.appendedTailInfillBufferCount=" + count(g->appendedTailInfillBufferCount));
    lines.push_back(l + ".guard.tailInfillAppendFailureCount=" + std::to_string(g->tailInfillAppendFailureCount));
    lines.push_back(l + ".guard.plannedTailInfillSeconds=" + F::seconds(g->plannedTailInfillSeconds));
    lines.push_back(l + ".guard.appendedTailInfillSeconds=" + F::seconds(g->appendedTailInfillSeconds));
    lines.push_back(l + ".guard.formatChangeCount=" + std::to_string(g->formatChangeCount));
    lines.push_back(l + ".guard.convertedBufferCount=" + std::to_string(g->convertedBufferCount));
    lines.push_back(l + ".guard.droppedIncompatibleBufferCount=" + std::to_string(g->droppedIncompatibleBufferCount));
    lines.push_back(l + ".guard.unrepairedMicroGapSeconds=" + F::seconds(g->unrepairedMicroGapSeconds));
  } else {
    lines.push_back(l + ".guard=(unavailable)");
  }
}

// seconds is used here only for its three-decimal format and its handling of missing values. The
// unit is in the name the caller passes, so a p95 of 4.2 under handlerLagMs prints as
// "handlerLagMs.p95=4.200" and means milliseconds.
void distributionLines(const PointerHealthSnapshot::Distribution& d, const std::string& name, Lines& lines) {
  using F = DiagnosticsTextFormatter;
  lines.push_back(name + ".sampleCount=" + std::to_string(d.sampleCount));
  lines.push_back(name + ".droppedSampleCount=" + std::to_string(d.droppedSampleCount));
  lines.push_back(name + ".p50=" + F::seconds(d.p50));
  lines.push_back(name + ".p95=" + F::seconds(d.p95));
  lines.push_back(name + ".max=" + F::seconds(d.max));
}

// The heading is written even when the map is empty, so a section without entries still shows in
// the text.
void sectionLines(const char* heading, const std::map<std::string, std::string>& entries, Lines& lines) {
  lines.push_back("");
  lines.push_back(heading);
  // std::map orders keys by bytes, so upper-case keys come before lower-case ones.
  for (const auto& [key, value] : entries) lines.push_back(key + "=" + value);
}

}  // namespace

std::string DiagnosticsTextFormatter::seconds(std::optional<double> value) {
  // Infinity and NaN are treated like a missing value. Other values are rounded to three decimals:
  // 1.23456 gives "1.235" and 2 gives "2.000".
  if (!value || !std::isfinite(*value)) return "(unavailable)";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", *value);
  return buffer;
}

std::string DiagnosticsTextFormatter::summaryText(const DiagnosticsMetadataSnapshot& s) {
  // Missing identifiers print (none). The two presence lines start from std::string because a
  // literal cannot be added to the character pointer that the conditional yields.
  Lines lines = {"# Quillframe Diagnostics Summary",
                 "diagnosticsBundleID=" + s.diagnosticsID,
                 "collectionScope=" + s.collectionScope,
                 "generationTrigger=" + std::string(toString(s.generationTrigger)),
                 "runtimeProvenance=" + std::string(toString(s.runtimeProvenance)),
                 "appVersion=" + s.appVersion + " (" + s.buildNumber + ")",
                 "osVersion=" + s.osVersion,
                 "timestamp=" + formatIsoDate(s.timestamp),
                 "projectID=" + s.projectID.value_or("(none)"),
                 "recordingSessionID=" + s.recordingSessionID.value_or("(none)"),
                 "exportAttemptID=" + s.exportAttemptID.value_or("(none)"),
                 std::string("recordingAudioHealth=") + (s.recordingAudioHealth ? "present" : "absent"),
                 std::string("recordingPointerHealth=") + (s.recordingPointerHealth ? "present" : "absent")};
  // These lines are left out entirely when there is no audio health; the
  // recordingAudioHealth=absent line above is then the only sign of it.
  if (const auto& audio = s.recordingAudioHealth) {
    lines.push_back("microphoneStallClassification=" + std::string(toString(audio->microphone.classification)));
    // A missing recovery record is reported as not_attempted, the same word audioHealthText uses,
    // so the two texts agree.
    lines.push_back("microphoneRecoveryOutcome=" +
                    (audio->microphoneRecovery ? std::string(toString(audio->microphoneRecovery->outcome)) : "not_attempted"));
    // The late update and cleanup results are repeated here under bare keys, while audioHealthText
    // prints the same fields with the "microphoneRecovery." prefix. A new late field needs a line
    // in both places to keep them alike.
    if (const auto& r = audio->microphoneRecovery) {
      lines.push_back("lateUpdateStage=" + word(r->latePhysicalUpdateStage));
      lines.push_back("lateUpdateOutcome=" + word(r->latePhysicalUpdateOutcome));
      lines.push_back("lateUpdateErrorDomain=" + word(r->latePhysicalUpdateErrorDomainCategory));
      lines.push_back("lateUpdateErrorCode=" + count(r->latePhysicalUpdateErrorCode));
      lines.push_back("lateCleanupOutcome=" + word(r->lateDisableCleanupOutcome));
      lines.push_back("lateCleanupErrorDomain=" + word(r->lateDisableCleanupErrorDomainCategory));
      lines.push_back("lateCleanupErrorCode=" + count(r->lateDisableCleanupErrorCode));
    }
  }
  sectionLines("## Settings", s.settings, lines);
  sectionLines("## Permissions", s.permissions, lines);
  sectionLines("## Devices", s.devices, lines);
  return joined(lines);
}

std::string DiagnosticsTextFormatter::audioHealthText(const RecordingAudioHealthSnapshot& s) {
  // The total is a stored counter, while the retained count is the size of the event list printed
  // at the end, so the two can differ. The typed, microphone and unknown counts come from methods
  // of the snapshot.
  Lines lines = {"# Recording Audio Health",
                 "schemaVersion=" + std::to_string(s.schemaVersion),
                 "recordingSessionID=" + s.recordingSessionID,
                 "recordingMode=" + std::string(toString(s.recordingMode)),
                 "recordingRoute=" + std::string(toString(s.recordingRoute)),
                 "cameraRequested=" + flag(s.cameraRequested),
                 "recordingDurationSeconds=" + seconds(s.recordingDurationSeconds),
                 "snapshotTimeSeconds=" + seconds(s.snapshotTimeSeconds),
                 "writerCompleted=" + flag(s.writerCompleted),
                 "globalStreamStoppedUnexpectedly=" + flag(s.globalStreamStoppedUnexpectedly),
                 "totalDeviceEventCount=" + std::to_string(s.totalDeviceEventCount),
                 "retainedDeviceEventCount=" + std::to_string(s.deviceEvents.size()),
                 "retainedTypedDeviceEventCount=" + std::to_string(s.retainedTypedDeviceEventCount()),
                 "retainedMicrophoneDeviceEventCount=" + std::to_string(s.retainedMicrophoneDeviceEventCount()),
                 "retainedUnknownDeviceEventCount=" + std::to_string(s.retainedUnknownDeviceEventCount())};
  // No heading precedes this block, so the screen keys follow the opening lines directly.
  callbackLines(s.screenCallbacks, "screen", lines);
  audioSourceLines(s.microphone, "microphone", lines);
  audioSourceLines(s.systemAudio, "systemAudio", lines);
  lines.push_back("");
  lines.push_back("## Microphone recovery");
  if (const auto& r = s.microphoneRecovery) {
    // Includes the dot, unlike the prefixes handed to the block helpers, so the key names below
    // start without one.
    const std::string p = "microphoneRecovery.";
    lines.push_back(p + "attemptNumber=" + std::to_string(r->attemptNumber));
    lines.push_back(p + "strategy=" + std::string(toString(r->strategy)));
    lines.push_back(p + "outcome=" + std::string(toString(r->outcome)));
    lines.push_back(p + "attemptedAtRecordingSeconds=" + seconds(r->attemptedAtRecordingSeconds));
    lines.push_back(p + "completedAtRecordingSeconds=" + seconds(r->completedAtRecordingSeconds));
    lines.push_back(p + "callbackResumeLatencySeconds=" + seconds(r->callbackResumeLatencySeconds));
    lines.push_back(p + "disableConfigurationSucceeded=" + flag(r->disableConfigurationSucceeded));
    lines.push_back(p + "enableConfigurationSucceeded=" + flag(r->enableConfigurationSucceeded));
    lines.push_back(p + "disableErrorDomainCategory=" + word(r->disableConfigurationErrorDomainCategory));
    lines.push_back(p + "disableConfigurationErrorCode=" + count(r->disableConfigurationErrorCode));
    lines.push_back(p + "enableErrorDomainCategory=" + word(r->enableConfigurationErrorDomainCategory));
    lines.push_back(p + "enableConfigurationErrorCode=" + count(r->enableConfigurationErrorCode));
    // A missing stage prints none here, not the (unavailable) that word would give.
    lines.push_back(p + "failureStage=" + (r->failureStage ? std::string(toString(*r->failureStage)) : "none"));
    lines.push_back(p + "screenCallbacksContinuedDuringAttempt=" + flag(r->screenCallbacksContinuedDuringAttempt));
    lines.push_back(p + "systemAudioCallbacksContinuedDuringAttempt=" + flag(r->systemAudioCallbacksContinuedDuringAttempt));
    lines.push_back(p + "lateUpdateStage=" + word(r->latePhysicalUpdateStage));
    lines.push_back(p + "lateUpdateOutcome=" + word(r->latePhysicalUpdateOutcome));
    lines.push_back(p + "lateUpdateErrorDomain=" + word(r->latePhysicalUpdateErrorDomainCategory));
    lines.push_back(p + "lateUpdateErrorCode=" + count(r->latePhysicalUpdateErrorCode));
    lines.push_back(p + "lateCleanupOutcome=" + word(r->lateDisableCleanupOutcome));
    lines.push_back(p + "lateCleanupErrorDomain=" + word(r->lateDisableCleanupErrorDomainCategory));
    lines.push_back(p + "lateCleanupErrorCode=" + count(r->lateDisableCleanupErrorCode));
  } else {
    // Written out in full because the prefix exists only inside the other branch. This one line
    // stands for the whole block.
    lines.push_back("microphoneRecovery.outcome=not_attempted");
  }
  lines.push_back("");
  lines.push_back("## Typed device events (bounded, no names or identifiers)");
  for (const auto& e : s.deviceEvents) {
    // The index is the event's stored sequence, not its place in the list. If the first retained
    // event has sequence 7, its keys start with "deviceEvent[7]".
    const std::string q = "deviceEvent[" + std::to_string(e.sequence) + "]";
    lines.push_back(q + ".kind=" + std::string(toString(e.kind)));
    lines.push_back(q + ".mediaClass=" + std::string(toString(e.mediaClass)));
    lines.push_back(q + ".transportClass=" + std::string(toString(e.transportClass)));
    lines.push_back(q + ".recordingRelativeTimeSeconds=" + seconds(e.recordingRelativeTimeSeconds));
    lines.push_back(q + ".selectedMicrophoneMatch=" + flag(e.selectedMicrophoneMatch));
    lines.push_back(q + ".microphoneCallbackAgeSeconds=" + seconds(e.microphoneCallbackAgeSeconds));
    lines.push_back(q + ".screenCallbackAgeSeconds=" + seconds(e.screenCallbackAgeSeconds));
    lines.push_back(q + ".systemAudioCallbackAgeSeconds=" + seconds(e.systemAudioCallbackAgeSeconds));
  }
  return joined(lines);
}

std::string DiagnosticsTextFormatter::pointerHealthText(const PointerHealthSnapshot& s) {
  Lines lines = {"# Recording Pointer Health",
                 "schemaVersion=" + std::to_string(s.schemaVersion),
                 "recordingSessionID=" + s.recordingSessionID,
                 "recordingDurationSeconds=" + seconds(s.recordingDurationSeconds),
                 "tapStatus=" + tapStatusWord(s.tapStatus)};
  // The array order is the output order, and each name is the key as printed. One shared integer
  // type lets a single loop print them all. suppressedNotesEventCount is optional and prints as 0
  // when missing, without the placeholder used elsewhere.
  const std::pair<const char*, std::int64_t> counters[] = {
      {"tapDisableCount", s.tapDisableCount}, {"recordedEventCount", s.recordedEventCount},
      {"discardedCapturedEventCount", s.discardedCapturedEventCount}, {"downCount", s.downCount}, {"upCount", s.upCount},
      {"cancelCount", s.cancelCount}, {"matchedPairCount", s.matchedPairCount}, {"cancelledPairCount", s.cancelledPairCount},
      {"unmatchedDownCount", s.unmatchedDownCount}, {"unmatchedUpCount", s.unmatchedUpCount},
      {"suppressedControlBarEventCount", s.suppressedControlBarEventCount},
      {"suppressedNotesEventCount", s.suppressedNotesEventCount.value_or(0)}, {"insideDownCount", s.insideDownCount},
      {"outsideDownCount", s.outsideDownCount}, {"leftDownCount", s.leftDownCount}, {"rightDownCount", s.rightDownCount},
      {"otherDownCount", s.otherDownCount}, {"maxClickCount", s.maxClickCount}, {"timestampClampCount", s.timestampClampCount},
      {"timestampDropCount", s.timestampDropCount}};
  for (const auto& [key, value] : counters) lines.push_back(std::string(key) + "=" + std::to_string(value));
  // One line is printed for each stored reason, so these keys vary with the recording. A reason
  // named x with a count of 2 prints as "cancellationReason.x=2".
  for (const auto& [reason, value] : s.cancellationReasonCounts)
    lines.push_back("cancellationReason." + reason + "=" + std::to_string(value));
  distributionLines(s.handlerLagMilliseconds, "handlerLagMs", lines);
  distributionLines(s.eventRecordingDriftMilliseconds, "eventRecordingDriftMs", lines);
  // This distribution is a distance in points, not a time, even though seconds formats its values
  // too.
  distributionLines(s.clickToNearestSampleSpatialDeltaPoints, "nearestSampleSpatialDeltaPt", lines);
  return joined(lines);
}

std::string DiagnosticsTextFormatter::projectSummaryText(const DiagnosticsMetadataSnapshot::ProjectSnapshot& p) {
  Lines lines = {"# Project Summary"};
  // A missing value drops its line here instead of printing a placeholder.
  if (p.totalDurationSeconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "totalDurationSeconds=%.3f", *p.totalDurationSeconds);
    lines.push_back(buffer);
  }
  // The test is for presence, not for a nonzero value, so a stored 0 still prints as
  // "segmentCount=0".
  if (p.segmentCount) lines.push_back("segmentCount=" + std::to_string(*p.segmentCount));
  if (p.zoomRegionCount) lines.push_back("zoomRegionCount=" + std::to_string(*p.zoomRegionCount));
  if (p.projectJSONSizeBytes) lines.push_back("projectJSONSizeBytes=" + std::to_string(*p.projectJSONSizeBytes));
  lines.push_back("");
  lines.push_back("## Media presence (no contents included)");
  // Existence and size are printed as stored, independently of each other, and a missing size
  // gives n/a. Both share one line after the file's name, unlike the single pairs above.
  for (const auto& file : p.mediaFiles)
    lines.push_back(file.name + ": exists=" + flag(file.exists) +
                    " sizeBytes=" + (file.sizeBytes ? std::to_string(*file.sizeBytes) : std::string("n/a")));
  return joined(lines);
}

}  // namespace qf
