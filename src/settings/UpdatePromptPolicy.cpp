/*
 * Decides when an update notice is held back or released, and turns the open holds into JSON and
 * telemetry. The functions work only on their arguments: the caller keeps the idle count, the list
 * of holds and the set of reported kinds, and passes in the current time. shouldHold() and poll()
 * share one kill switch rule, atRelease(), so they cannot disagree about a recording. Stored holds
 * are read back whole or not at all.
 */
#include "settings/UpdatePromptPolicy.h"

#include "platform/system/Json.h"
#include "platform/system/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

// Stored dates count seconds from 2001-01-01 00:00:00 UTC, as earlier versions wrote them.
constexpr double kReferenceDateUnixSeconds = 978307200;

// Unix time minus the offset: 1800000000 is stored as 821692800. timeFromStored() must add the
// same offset back.
double storedSeconds(UpdatePromptPolicy::TimePoint time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

// The value passes through a double and is cut to the clock's tick, so a time that was stored and
// read back can differ by a fraction of a second. Don't compare such times for equality.
UpdatePromptPolicy::TimePoint timeFromStored(double seconds) {
  return UpdatePromptPolicy::TimePoint(std::chrono::duration_cast<UpdatePromptPolicy::TimePoint::duration>(
      std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds)));
}

// Exporting is left out on purpose: the kill switch overrides an export but neither stage of a
// recording.
bool atRelease(const UpdatePromptPolicy::BusyState& state, bool killSwitchOn) {
  return killSwitchOn && !state.recording && !state.finishingRecording;
}

}  // namespace

std::string UpdatePromptPolicy::BusyState::reason() const {
  if (recording) return "recording";
  if (finishingRecording) return "finishing_recording";
  if (exporting) return "exporting";
  return "none";
}

// The kill switch is checked first and leaves the count as it is. Otherwise a busy poll starts the
// count again: idle, busy, idle, idle gives 1, 0, 1, 2 and releases at the last. The count is not
// reset on release, so a caller starting a new hold has to set it to 0.
UpdatePromptPolicy::PollDecision UpdatePromptPolicy::poll(int& idlePolls, const BusyState& state, bool killSwitchOn) {
  if (atRelease(state, killSwitchOn)) return PollDecision::release;
  if (state.isBusy()) {
    idlePolls = 0;
    return PollDecision::keepHolding;
  }
  ++idlePolls;
  return idlePolls >= kIdlePollsToRelease ? PollDecision::release : PollDecision::keepHolding;
}

bool UpdatePromptPolicy::shouldHold(const BusyState& state, bool killSwitchOn) {
  return state.isBusy() && !atRelease(state, killSwitchOn);
}

std::string_view UpdatePromptPolicy::toString(HoldKind kind) {
  return kind == HoldKind::prompt ? "prompt" : "relaunch";
}

std::string_view UpdatePromptPolicy::toString(HoldOutcome outcome) {
  switch (outcome) {
    case HoldOutcome::shownAfterHold: return "shown_after_hold";
    case HoldOutcome::relaunched: return "relaunched";
    case HoldOutcome::userOpened: return "user_opened";
    case HoldOutcome::sessionEnded: return "session_ended";
    case HoldOutcome::appQuit: return "app_quit";
    case HoldOutcome::appEndedWithoutQuit: return "app_ended_without_quit";
  }
  // Reached only by a value outside the enum.
  return "unknown";
}

std::optional<UpdatePromptPolicy::HoldKind> UpdatePromptPolicy::holdKindFromString(std::string_view text) {
  if (text == "prompt") return HoldKind::prompt;
  if (text == "relaunch") return HoldKind::relaunch;
  return std::nullopt;
}

std::string UpdatePromptPolicy::encodeHolds(const std::vector<Hold>& holds) {
  Json array = Json::array();
  for (const Hold& hold : holds) {
    Json object{{"kind", toString(hold.kind)},
                {"build", hold.build},
                {"heldBecause", hold.heldBecause},
                {"startedAt", storedSeconds(hold.startedAt)},
                {"appQuit", hold.appQuit},
                {"waitedForActivation", hold.waitedForActivation}};
    // The key is written only when there is a quit time; decodeHolds() accepts a missing "quitAt"
    // but refuses one that is not a number, null included.
    if (hold.quitAt) object["quitAt"] = storedSeconds(*hold.quitAt);
    array.push_back(std::move(object));
  }
  return array.dump();
}

// One bad entry rejects the whole list, so a caller never gets part of it. Keys not looked up here
// are ignored.
std::optional<std::vector<UpdatePromptPolicy::Hold>> UpdatePromptPolicy::decodeHolds(std::string_view data) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // array check below.
  const Json array = Json::parse(data, nullptr, false);
  if (!array.is_array()) return std::nullopt;
  std::vector<Hold> holds;
  for (const Json& object : array) {
    if (!object.is_object()) return std::nullopt;
    const auto kind = object.find("kind");
    const auto build = object.find("build");
    const auto because = object.find("heldBecause");
    const auto started = object.find("startedAt");
    const auto quit = object.find("appQuit");
    const auto waited = object.find("waitedForActivation");
    const auto quitAt = object.find("quitAt");
    // The types are checked before any get(), which would throw on a mismatch.
    if (kind == object.end() || !kind->is_string() || build == object.end() || !build->is_string() ||
        because == object.end() || !because->is_string() || started == object.end() || !started->is_number() ||
        quit == object.end() || !quit->is_boolean() || waited == object.end() || !waited->is_boolean())
      return std::nullopt;
    if (quitAt != object.end() && !quitAt->is_number()) return std::nullopt;
    const auto holdKind = holdKindFromString(kind->get<std::string>());
    if (!holdKind) return std::nullopt;
    Hold hold{*holdKind, build->get<std::string>(), because->get<std::string>(), timeFromStored(started->get<double>()),
              quit->get<bool>(), std::nullopt, waited->get<bool>()};
    if (quitAt != object.end()) hold.quitAt = timeFromStored(quitAt->get<double>());
    holds.push_back(std::move(hold));
  }
  return holds;
}

void UpdatePromptPolicy::saveHolds(const std::vector<Hold>& holds, UserDefaults& defaults) {
  if (holds.empty()) {
    defaults.remove(kHoldsKey);
    return;
  }
  defaults.setData(kHoldsKey, encodeHolds(holds));
}

std::vector<UpdatePromptPolicy::Hold> UpdatePromptPolicy::loadHolds(const UserDefaults& defaults) {
  const auto data = defaults.dataValue(kHoldsKey);
  if (!data) return {};
  // A damaged list reads as empty, but the stored data stays until the next save.
  return decodeHolds(*data).value_or(std::vector<Hold>{});
}

// Each upper bound is exclusive, so 60 seconds is already "under_5m". NaN has to be caught first:
// it fails every comparison and would end up as "2h_or_more".
std::string UpdatePromptPolicy::durationBucket(double seconds) {
  if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) return "unknown";
  if (seconds < 60) return "under_1m";
  if (seconds < 300) return "under_5m";
  if (seconds < 1800) return "under_30m";
  if (seconds < 7200) return "under_2h";
  return "2h_or_more";
}

// Negative when `to` is earlier, which can happen if the system clock is set back;
// durationBucket() turns that into "unknown".
double UpdatePromptPolicy::secondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// For appQuit the wait ends at the recorded quit, not at `now`, so the report can be made later
// without lengthening it. Without a quit time, or when the application ended without quitting, it
// stays "unknown".
TelemetryProperties UpdatePromptPolicy::holdOutcome(const Hold& hold, HoldOutcome outcome, TimePoint now) {
  std::string waited = "unknown";
  switch (outcome) {
    case HoldOutcome::appQuit:
      if (hold.quitAt) waited = durationBucket(secondsBetween(hold.startedAt, *hold.quitAt));
      break;
    case HoldOutcome::appEndedWithoutQuit: break;
    default: waited = durationBucket(secondsBetween(hold.startedAt, now)); break;
  }
  return {{"hold_kind", std::string(toString(hold.kind))},
          {"outcome", std::string(toString(outcome))},
          {"waiting_for_activation", hold.waitedForActivation},
          {"waited", waited},
          {"update_build", hold.build},
          {"held_because", hold.heldBecause}};
}

std::optional<double> UpdatePromptPolicy::nextLongHoldDelay(const std::vector<Hold>& holds,
                                                            const std::set<HoldKind>& reported, TimePoint now) {
  std::optional<double> next;
  for (const Hold& hold : holds) {
    if (reported.contains(hold.kind)) continue;
    // A hold past the threshold gives 0, not a negative delay. One that started 1000 seconds ago
    // has 800 left.
    const double delay = std::max(0.0, kLongHoldSeconds - secondsBetween(hold.startedAt, now));
    if (!next || delay < *next) next = delay;
  }
  // Empty when there are no holds or all their kinds are reported, meaning there is nothing to
  // wait for.
  return next;
}

}  // namespace qf
