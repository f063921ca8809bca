/*
 * Holds one failure record behind a mutex: store() overwrites it and latest() returns a copy, so
 * no reader keeps a reference into the shared slot. normalizedTelemetryID() gives nothing for
 * absent text as well as for unparsable text.
 */
#include "telemetry/RecentJourneyFailure.h"

#include "platform/system/Uuid.h"

namespace qf {

std::optional<std::string> normalizedTelemetryID(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto id = Uuid::fromString(*text);
  if (!id) return std::nullopt;
  return id->toLowerString();
}

RecentJourneyFailureStore& RecentJourneyFailureStore::shared() {
  static RecentJourneyFailureStore store;
  return store;
}

void RecentJourneyFailureStore::store(RecentJourneyFailure failure) {
  std::lock_guard guard(lock_);
  latest_ = std::move(failure);
}

std::optional<RecentJourneyFailure> RecentJourneyFailureStore::latest() const {
  std::lock_guard guard(lock_);
  return latest_;
}

}  // namespace qf
