#pragma once
// The latest failure of a user journey (opening a project, playing the preview, an export's
// sound), kept in memory so that an issue report written soon after can mention it. One
// process-wide store; a new failure replaces the previous one. Any thread.
//
//   RecentJourneyFailureStore::shared().store({.stage = RecentJourneyFailure::Stage::editorInitialization, ...});
#include "platform/system/Clock.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// The identifiers an issue report carries: lower-case UUID texts, absent when not known.
struct ReportIssueTelemetryContext {
  std::optional<std::string> editorSessionID;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> projectID;
  std::optional<std::string> exportAttemptID;
  bool operator==(const ReportIssueTelemetryContext&) const = default;
};

// A UUID text in lower case; none for anything that is not a UUID (such as "unknown").
std::optional<std::string> normalizedTelemetryID(const std::optional<std::string>& text);

struct RecentJourneyFailure {
  enum class Stage { editorInitialization, previewPlayback, exportAudio };
  Stage stage = Stage::editorInitialization;
  ReportIssueTelemetryContext context;
  std::optional<std::string> attemptID;
  Date observedAt{};
  bool operator==(const RecentJourneyFailure&) const = default;
};

class RecentJourneyFailureStore {
public:
  static RecentJourneyFailureStore& shared();
  void store(RecentJourneyFailure failure);
  std::optional<RecentJourneyFailure> latest() const;

private:
  mutable std::mutex lock_;
  std::optional<RecentJourneyFailure> latest_;
};

}  // namespace qf
