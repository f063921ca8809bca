#pragma once
// The application's one contact with updates: daily background checks of the signed feed, the
// user's "Check for Updates", the notice, and the holds that keep a notice back while a
// recording is prepared, runs or is finished, or an export runs. Holds are released at the
// second idle poll in a row (5 s apart), carried across a quit and reported when they end.
// The package manager installs updates, so nothing here installs or relaunches; relaunch holds
// stored by an earlier run are still reported. Main thread.
#include "settings/UpdateFailureClassifier.h"
#include "settings/UpdateFeedClient.h"
#include "settings/UpdateNotice.h"
#include "settings/UpdatePromptPolicy.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qf {

class UserDefaults;

class SoftwareUpdateBridge : public QObject {
  Q_OBJECT
public:
  using TimePoint = UpdatePromptPolicy::TimePoint;
  using HoldKind = UpdatePromptPolicy::HoldKind;
  using Hold = UpdatePromptPolicy::Hold;
  using HoldOutcome = UpdatePromptPolicy::HoldOutcome;

  // What the bridge reads of and reports to the rest of the process; each empty function falls
  // back to the process's own (no busy state, switch off, Qt's application state, the shared
  // analytics and crash reporting, the desktop's browser, the system clock).
  struct Environment {
    UserDefaults* defaults = nullptr;  // none: the standard user defaults
    std::string currentVersion;
    std::function<UpdatePromptPolicy::BusyState()> busyState;
    std::function<bool()> killSwitchOn;
    std::function<bool()> applicationActive;
    std::function<void(std::string_view event, const TelemetryProperties&)> capture;
    std::function<void(const SoftwareUpdateFailureTelemetryPayload&)> captureFailure;
    std::function<void(std::string_view category, std::string_view message, const TelemetryProperties&)> breadcrumb;
    std::function<void(const std::string& url)> openURL;
    std::function<TimePoint()> now;
    std::chrono::milliseconds pollInterval{UpdatePromptPolicy::kPollIntervalMs};
  };

  static constexpr std::string_view kSkippedVersionKey = "QFUpdateSkippedVersion";
  static constexpr std::string_view kLastCheckKey = "QFUpdateLastBackgroundCheck";

  // Loads the previous run's holds and removes them from the store at once.
  SoftwareUpdateBridge(UpdateFeedClient::Options feed, Environment environment, QObject* parent = nullptr);
  ~SoftwareUpdateBridge() override;

  // While launching: reports each hold the previous run left, once.
  void reportHoldsFromPreviousRun();
  // At an orderly quit: the open holds are stored marked as quit.
  void persistHolds();
  // "Check for Updates": the answer is always shown.
  void checkForUpdates();
  // A scheduled check: a newer version's notice is held while the application is busy.
  void checkInBackground();
  // A background check now when the last one is a day old, then every hour the same question.
  void startScheduledChecks();

  bool promptDeferred() const { return deferredPromptSince_.has_value(); }
  bool isPolling() const { return holdTimer_.isActive(); }
  std::vector<Hold> openHolds() const;
  UpdateNotice* notice() const { return notice_; }

private:
  enum class CheckOrigin { user, background, afterHold };
  void startCheck(CheckOrigin origin);
  void checkFinished(CheckOrigin origin, const UpdateFeedClient::Result& result);
  void showOffer(const UpdateOffer& offer, bool userInitiated);
  void showMessage(const std::string& headline, const std::string& detail);
  void promptAnswered(UpdateNotice::Choice choice, const UpdateOffer& offer, bool userInitiated);
  void updateRunEnding();

  void holdPrompt(const UpdateOffer& offer);
  void startHoldPolling();
  void stopHoldPolling();
  void pollHolds();
  void waitForActivation();
  void applicationBecameActive();
  void removeActivationObserver();
  void showDeferredPrompt();
  void userAttendedUpdate();

  void beginHold(HoldKind kind, const std::string& build, const std::string& reason);
  void endHold(HoldKind kind, HoldOutcome outcome);
  void reportHoldEnded(const Hold& hold, HoldOutcome outcome);
  void saveHolds();
  void scheduleLongHoldCheck();
  void reportLongHold();
  void reportCycleFinished(SoftwareUpdateCheckType type, const std::optional<UpdateFeedError>& error);
  TelemetryProperties updateProperties(const UpdateOffer& offer) const;

  UpdatePromptPolicy::BusyState busyState() const;
  bool killSwitchOn() const;
  bool applicationActive() const;
  TimePoint now() const;
  void capture(std::string_view event, const TelemetryProperties& properties) const;

  Environment environment_;
  UserDefaults& defaults_;
  UpdateFeedClient client_;

  std::optional<TimePoint> deferredPromptSince_;
  std::optional<UpdateOffer> deferredOffer_;
  int idlePolls_ = 0;
  QTimer holdTimer_;
  QTimer longHoldTimer_;
  QTimer scheduleTimer_;
  QMetaObject::Connection activationObserver_;
  std::map<HoldKind, Hold> holds_;
  std::set<HoldKind> reportedLongHolds_;
  std::vector<Hold> holdsFromPreviousRun_;
  bool promptWasHeld_ = false;
  QPointer<UpdateNotice> notice_;
};

}  // namespace qf
