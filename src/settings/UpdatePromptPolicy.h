#pragma once
// Everything about holding an update notice back while the application is busy that does not
// depend on where updates come from: the hold record and its stored form (across launches, under
// "QFUpdateHoldPending"), the busy rule, the release rule's idle-poll count, the long-hold
// threshold, how a hold ends and the bucketing of waiting times. No state of its own: the bridge
// owns the open holds. Main thread.
#include "telemetry/TelemetryValue.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class UserDefaults;

struct UpdatePromptPolicy {
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::string_view kHoldsKey = "QFUpdateHoldPending";
  static constexpr double kLongHoldSeconds = 1800;
  static constexpr int kPollIntervalMs = 5000;
  // Idle polls in a row before the holds are released.
  static constexpr int kIdlePollsToRelease = 2;

  enum class HoldKind { prompt, relaunch };
  enum class HoldOutcome { shownAfterHold, relaunched, userOpened, sessionEnded, appQuit, appEndedWithoutQuit };

  struct Hold {
    HoldKind kind = HoldKind::prompt;
    std::string build;
    std::string heldBecause;
    TimePoint startedAt{};
    bool appQuit = false;
    std::optional<TimePoint> quitAt;
    bool waitedForActivation = false;
    bool operator==(const Hold&) const = default;
  };

  struct BusyState {
    bool recording = false;
    bool finishingRecording = false;
    bool exporting = false;
    bool isBusy() const { return recording || finishingRecording || exporting; }
    // "recording", "finishing_recording", "exporting" or "none", the first that holds.
    std::string reason() const;
  };

  // What one poll decided.
  enum class PollDecision { keepHolding, release };
  // The idle count moves on by one poll: busy sets it to 0, idle adds 1. Released at the second
  // idle poll in a row; with the kill switch on at once, unless a recording runs or is finishing.
  static PollDecision poll(int& idlePolls, const BusyState& state, bool killSwitchOn);
  // Whether to hold a notice now. The kill switch never lets one through while a recording runs
  // or is being finished: a notice would be in the captured video.
  static bool shouldHold(const BusyState& state, bool killSwitchOn);

  static std::string_view toString(HoldKind kind);        // "prompt", "relaunch"
  static std::string_view toString(HoldOutcome outcome);  // "shown_after_hold", …
  static std::optional<HoldKind> holdKindFromString(std::string_view text);

  // A non-empty list is stored as one JSON array (dates as seconds since 2001-01-01 UTC); an empty
  // one removes the key.
  static void saveHolds(const std::vector<Hold>& holds, UserDefaults& defaults);
  // The stored list, or none when the key is absent or any part of it does not decode.
  static std::vector<Hold> loadHolds(const UserDefaults& defaults);
  static std::string encodeHolds(const std::vector<Hold>& holds);
  static std::optional<std::vector<Hold>> decodeHolds(std::string_view data);

  // "under_1m" … "2h_or_more"; "unknown" for a negative, infinite or NaN time.
  static std::string durationBucket(double seconds);
  // The six properties of "software_update_hold_ended".
  static TelemetryProperties holdOutcome(const Hold& hold, HoldOutcome outcome, TimePoint now);
  // Seconds until the next hold of a kind not yet reported reaches the long-hold threshold.
  static std::optional<double> nextLongHoldDelay(const std::vector<Hold>& holds, const std::set<HoldKind>& reported,
                                                 TimePoint now);
  static double secondsBetween(TimePoint from, TimePoint to);
};

}  // namespace qf
