/*
 * Checks the update feed and brings its offers to the user without interrupting busy moments. An
 * offer found in the background while the application is busy is held: a timer polls until the
 * policy releases it, the bridge waits for the application to be active, and the feed is then
 * checked again before the notice is shown. Open holds are written to the defaults whenever they
 * change, so the next launch can report those a run left behind. Hooks in the environment replace
 * the real clock, telemetry and browser where they are set.
 */
#include "settings/SoftwareUpdateBridge.h"

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/UserDefaults.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace qf {

namespace {

const Logger& log() {
  static const Logger logger("com.quillframe", "AppDelegate");
  return logger;
}

constexpr std::string_view kTag = "[UPDATE_OBS]";

// Puts the common mark in front of a log text, as in "[UPDATE_OBS] prompt_held", so the lines of
// an update run can be found together.
std::string tagged(std::string_view text) { return std::string(kTag) + " " + std::string(text); }

// The notice's place in an update run, as reported with a choice.
constexpr int kNoticeStage = 1;

}  // namespace

// The defaults are picked from the environment_ member, not from the parameter, which has already
// been moved from at that point.
SoftwareUpdateBridge::SoftwareUpdateBridge(UpdateFeedClient::Options feed, Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      defaults_(environment_.defaults ? *environment_.defaults : UserDefaults::standard()),
      client_(std::move(feed)) {
  // Must come before the key is removed below, or the holds left by the previous run would be lost
  // before they could be reported.
  holdsFromPreviousRun_ = UpdatePromptPolicy::loadHolds(defaults_);
  // A damaged value must not survive a launch either.
  defaults_.remove(UpdatePromptPolicy::kHoldsKey);
  holdTimer_.setInterval(environment_.pollInterval);
  connect(&holdTimer_, &QTimer::timeout, this, &SoftwareUpdateBridge::pollHolds);
  longHoldTimer_.setSingleShot(true);
  // Each firing reports the holds that are due and then sets the single-shot timer again for the
  // next one not yet reported.
  connect(&longHoldTimer_, &QTimer::timeout, this, [this] {
    reportLongHold();
    scheduleLongHoldCheck();
  });
}

// The observer goes first, so a change of activation during teardown cannot start a new prompt.
SoftwareUpdateBridge::~SoftwareUpdateBridge() {
  removeActivationObserver();
  if (notice_) delete notice_.data();
}

// ---- environment ----

UpdatePromptPolicy::BusyState SoftwareUpdateBridge::busyState() const {
  // Without a hook the default busy state is used.
  return environment_.busyState ? environment_.busyState() : UpdatePromptPolicy::BusyState{};
}

bool SoftwareUpdateBridge::killSwitchOn() const { return environment_.killSwitchOn && environment_.killSwitchOn(); }

// The hook takes precedence over the real application state, so activation can be simulated.
bool SoftwareUpdateBridge::applicationActive() const {
  if (environment_.applicationActive) return environment_.applicationActive();
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

SoftwareUpdateBridge::TimePoint SoftwareUpdateBridge::now() const {
  return environment_.now ? environment_.now() : std::chrono::system_clock::now();
}

void SoftwareUpdateBridge::capture(std::string_view event, const TelemetryProperties& properties) const {
  if (environment_.capture) environment_.capture(event, properties);
  else ProductAnalytics::shared().capture(event, properties);
}

std::vector<SoftwareUpdateBridge::Hold> SoftwareUpdateBridge::openHolds() const {
  std::vector<Hold> holds;
  for (const auto& [kind, hold] : holds_) holds.push_back(hold);
  return holds;
}

// ---- checks ----

void SoftwareUpdateBridge::checkForUpdates() {
  if (!client_.hasFeed()) {
    log().info(tagged("check_requested feed=none"));
    showMessage("Software Updates", UpdateNotice::packagedDetail());
    return;
  }
  // Asking while a notice is held back is turning to that update.
  userAttendedUpdate();
  // The hold has been ended as opened by the user at this point. A user's check is shown at once,
  // even while the application is busy.
  startCheck(CheckOrigin::user);
}

void SoftwareUpdateBridge::checkInBackground() {
  if (!client_.hasFeed()) return;
  // Written before the fetch, so a failed check counts as well and is not repeated every hour.
  // Checks the user asks for leave this time alone.
  defaults_.setString(kLastCheckKey, formatIsoDate(std::chrono::time_point_cast<std::chrono::seconds>(now())));
  startCheck(CheckOrigin::background);
}

// Expects to be called once, since each call connects the timer anew.
void SoftwareUpdateBridge::startScheduledChecks() {
  if (!client_.hasFeed()) {
    log().info(tagged("scheduled_checks feed=none"));
    return;
  }
  // A check is due when no readable time is stored, when a day has passed, or when the stored time
  // lies in the future, as after the clock was set back. A check 25 hours ago gives 90000 seconds
  // against the limit of 86400.
  const auto due = [this] {
    const auto last = parseIsoDate(defaults_.stringValue(kLastCheckKey).value_or(""));
    return !last || UpdatePromptPolicy::secondsBetween(*last, now()) >= 24 * 3600 ||
           UpdatePromptPolicy::secondsBetween(*last, now()) < 0;
  };
  // Asking hourly, rather than waiting a full day in one go, picks up a due check within about an
  // hour, whenever the last one was made.
  scheduleTimer_.setInterval(std::chrono::hours(1));
  connect(&scheduleTimer_, &QTimer::timeout, this, [this, due] {
    if (due()) checkInBackground();
  });
  scheduleTimer_.start();
  if (due()) checkInBackground();
}

void SoftwareUpdateBridge::startCheck(CheckOrigin origin) {
  // The answer can arrive after the bridge is gone; the guarded pointer is then null and the
  // result is dropped.
  QPointer<SoftwareUpdateBridge> self(this);
  client_.fetch([self, origin](const UpdateFeedClient::Result& result) {
    if (self) self->checkFinished(origin, result);
  });
}

// The one place where results from all three origins arrive. Failures and "up to date" are shown
// only to a user who asked, and each path reports the end of the cycle once.
void SoftwareUpdateBridge::checkFinished(CheckOrigin origin, const UpdateFeedClient::Result& result) {
  // A check made after a hold is reported as user initiated too, since only the background origin
  // maps to the background type.
  const auto type = origin == CheckOrigin::background ? SoftwareUpdateCheckType::background : SoftwareUpdateCheckType::userInitiated;
  if (!result) {
    reportCycleFinished(type, result.error());
    if (origin == CheckOrigin::user) showMessage(UpdateNotice::failureHeadline(), UpdateNotice::failureDetail());
    return;
  }
  const UpdateOffer& offer = *result;
  // Having nothing newer is passed on in the form of an error, so that the classifier decides how
  // the cycle's end is reported.
  if (!UpdateFeed::isNewer(offer.version, environment_.currentVersion)) {
    reportCycleFinished(type, UpdateFeedError{std::string(UpdateFeedError::kFeedDomain), UpdateFeedError::kNoUpdateFound,
                                              "no newer version", std::nullopt, std::nullopt});
    if (origin == CheckOrigin::user) showMessage(UpdateNotice::upToDateHeadline(), UpdateNotice::upToDateDetail(environment_.currentVersion));
    return;
  }
  // The skipped version must match exactly, so a later version is offered again. A user's own
  // check and the check after a hold ignore the skip.
  if (origin == CheckOrigin::background && defaults_.stringValue(kSkippedVersionKey) == offer.version) {
    log().info(tagged("offer_skipped_by_user"), {{"build", offer.build}});
    reportCycleFinished(type, std::nullopt);
    return;
  }
  // Captured before deciding whether to hold, so a held offer counts as offered, and the check
  // that follows the hold counts it again.
  capture("software_update_offered", updateProperties(offer));
  // Only background offers give way to an open notice or a busy application.
  if (origin == CheckOrigin::background) {
    if (notice_) {
      // The user is looking at a notice already.
    } else if (UpdatePromptPolicy::shouldHold(busyState(), killSwitchOn())) {
      holdPrompt(offer);
    } else {
      showOffer(offer, false);
    }
  } else {
    // An offer after a hold goes straight to the notice, but is not marked as the user's own
    // request.
    showOffer(offer, origin == CheckOrigin::user);
  }
  reportCycleFinished(type, std::nullopt);
}

// One notice exists at a time, so an open one is closed first. The callback keeps its own copy of
// the offer, since the caller's may be gone by the time the user answers.
void SoftwareUpdateBridge::showOffer(const UpdateOffer& offer, bool userInitiated) {
  if (notice_) notice_->close();
  QPointer<SoftwareUpdateBridge> self(this);
  notice_ = UpdateNotice::offer(offer, environment_.currentVersion, [self, offer, userInitiated](UpdateNotice::Choice choice) {
    if (!self) return;
    // The answer must be reported first: it reads the flag saying the prompt was held, which
    // ending the run clears.
    self->promptAnswered(choice, offer, userInitiated);
    self->updateRunEnding();
  });
  notice_->show();
  notice_->raise();
  notice_->activateWindow();
}

void SoftwareUpdateBridge::showMessage(const std::string& headline, const std::string& detail) {
  if (notice_) notice_->close();
  notice_ = UpdateNotice::message(headline, detail);
  notice_->show();
  notice_->raise();
  notice_->activateWindow();
}

// Reports the choice first and then acts on it. The busy reason is taken at the moment of the
// answer, not when the notice appeared.
void SoftwareUpdateBridge::promptAnswered(UpdateNotice::Choice choice, const UpdateOffer& offer, bool userInitiated) {
  TelemetryProperties properties = updateProperties(offer);
  properties["update_choice"] = std::string(UpdateNotice::toString(choice));
  properties["update_user_initiated"] = userInitiated;
  properties["update_stage"] = kNoticeStage;
  properties["app_busy_reason"] = busyState().reason();
  properties["after_hold"] = promptWasHeld_;
  log().notice(tagged("prompt_choice"), {{"choice", UpdateNotice::toString(choice)},
                                         {"build", offer.build},
                                         {"important", offer.critical ? "YES" : "NO"}});
  capture("software_update_choice", properties);
  if (choice == UpdateNotice::Choice::skip) defaults_.setString(kSkippedVersionKey, offer.version);
  // An address the feed rules do not accept is not opened, though the choice to install has
  // already been reported.
  if (choice == UpdateNotice::Choice::install && UpdateFeed::isAcceptableDownloadURL(offer.downloadURL)) {
    if (environment_.openURL) environment_.openURL(offer.downloadURL);
    else QDesktopServices::openUrl(QUrl(QString::fromStdString(offer.downloadURL)));
  }
}

// Brings the bridge back to its resting state after an answer. A hold still open at that point is
// reported as ended with the session.
void SoftwareUpdateBridge::updateRunEnding() {
  if (deferredPromptSince_) endHold(HoldKind::prompt, HoldOutcome::sessionEnded);
  deferredPromptSince_.reset();
  deferredOffer_.reset();
  promptWasHeld_ = false;
  removeActivationObserver();
  stopHoldPolling();
}

// ---- holds ----

void SoftwareUpdateBridge::holdPrompt(const UpdateOffer& offer) {
  // Read once, so the stored hold, the log line and the telemetry give the same reason even if the
  // busy state changes meanwhile.
  const std::string reason = busyState().reason();
  // This time doubles as the mark that a prompt is being held; the polling and activation steps do
  // nothing without it.
  deferredPromptSince_ = now();
  deferredOffer_ = offer;
  beginHold(HoldKind::prompt, offer.build, reason);
  log().notice(tagged("prompt_held"), {{"reason", reason}, {"build", offer.build}});
  TelemetryProperties properties = updateProperties(offer);
  properties["held_because"] = reason;
  capture("software_update_prompt_held", properties);
  startHoldPolling();
}

void SoftwareUpdateBridge::startHoldPolling() {
  // Leaves a running timer alone, because starting again would throw away the idle polls counted
  // so far.
  if (holdTimer_.isActive()) return;
  idlePolls_ = 0;
  holdTimer_.start();
}

void SoftwareUpdateBridge::stopHoldPolling() {
  holdTimer_.stop();
  idlePolls_ = 0;
}

// One tick of the hold. The policy decides from the idle count, the busy state and the kill
// switch; once it lets go, polling stops and the prompt goes ahead only in an active application.
void SoftwareUpdateBridge::pollHolds() {
  if (!deferredPromptSince_) {
    stopHoldPolling();
    return;
  }
  if (UpdatePromptPolicy::poll(idlePolls_, busyState(), killSwitchOn()) == UpdatePromptPolicy::PollDecision::keepHolding)
    return;
  stopHoldPolling();
  if (applicationActive()) showDeferredPrompt();
  else waitForActivation();
}

void SoftwareUpdateBridge::waitForActivation() {
  // An observer is already waiting, and a second one would handle the same activation twice.
  if (activationObserver_) return;
  if (auto open = holds_.find(HoldKind::prompt); open != holds_.end()) {
    // Saved right away, so the report still knows about the wait if the application ends before it
    // becomes active.
    open->second.waitedForActivation = true;
    saveHolds();
  }
  log().notice(tagged("deferred_prompt_waiting_for_activation"));
  activationObserver_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) applicationBecameActive();
  });
}

void SoftwareUpdateBridge::applicationBecameActive() {
  // Removed first, so the observer serves one activation only. If the application has become busy
  // again, polling starts over with a count of zero.
  removeActivationObserver();
  if (!deferredPromptSince_) return;
  if (busyState().isBusy()) startHoldPolling();
  else showDeferredPrompt();
}

void SoftwareUpdateBridge::removeActivationObserver() {
  if (activationObserver_) disconnect(activationObserver_);
  // Cleared so that a later wait sees no observer and can connect a new one.
  activationObserver_ = {};
}

// Ends the hold and starts a new check; the notice itself appears only when that check brings an
// offer.
void SoftwareUpdateBridge::showDeferredPrompt() {
  if (!deferredPromptSince_) return;
  // Copied before the reset, since the waiting time is still needed for the report below.
  const TimePoint since = *deferredPromptSince_;
  deferredPromptSince_.reset();
  deferredOffer_.reset();
  endHold(HoldKind::prompt, HoldOutcome::shownAfterHold);
  // Set before the new check starts, so the user's answer to its notice is reported as coming
  // after a hold.
  promptWasHeld_ = true;
  log().notice(tagged("deferred_prompt_shown"));
  capture("software_update_prompt_shown_after_hold",
          {{"waited", UpdatePromptPolicy::durationBucket(UpdatePromptPolicy::secondsBetween(since, now()))}});
  // Checked again, so what is shown is the newest offer.
  startCheck(CheckOrigin::afterHold);
}

// Ends a held prompt as opened by the user and stops both ways it could still appear, the polling
// and the activation observer. Without a hold it changes nothing that is reported.
void SoftwareUpdateBridge::userAttendedUpdate() {
  if (deferredPromptSince_) endHold(HoldKind::prompt, HoldOutcome::userOpened);
  deferredPromptSince_.reset();
  deferredOffer_.reset();
  stopHoldPolling();
  removeActivationObserver();
}

void SoftwareUpdateBridge::beginHold(HoldKind kind, const std::string& build, const std::string& reason) {
  // There is one hold per kind, so a new one replaces the old. Forgetting that the kind was
  // reported lets the new hold be reported as long in its turn.
  holds_[kind] = Hold{kind, build, reason, now(), false, std::nullopt, false};
  reportedLongHolds_.erase(kind);
  // Saved at the start, so a run that ends abruptly still leaves a record for the next launch.
  saveHolds();
  scheduleLongHoldCheck();
}

void SoftwareUpdateBridge::endHold(HoldKind kind, HoldOutcome outcome) {
  const auto open = holds_.find(kind);
  if (open == holds_.end()) return;
  // Copied because erasing the entry destroys it, and the report comes after the erase.
  const Hold hold = open->second;
  holds_.erase(open);
  saveHolds();
  scheduleLongHoldCheck();
  reportHoldEnded(hold, outcome);
}

// Serves holds ended in this run as well as those left by the previous one. A waiting time that is
// missing or not a text is logged as "unknown".
void SoftwareUpdateBridge::reportHoldEnded(const Hold& hold, HoldOutcome outcome) {
  const TelemetryProperties properties = UpdatePromptPolicy::holdOutcome(hold, outcome, now());
  const auto waited = properties.find("waited");
  const std::string* waitedText = waited != properties.end() ? waited->second.string() : nullptr;
  log().notice(tagged("hold_ended"), {{"kind", UpdatePromptPolicy::toString(hold.kind)},
                                      {"outcome", UpdatePromptPolicy::toString(outcome)},
                                      {"waited", waitedText ? *waitedText : std::string("unknown")},
                                      {"build", hold.build}});
  capture("software_update_hold_ended", properties);
}

void SoftwareUpdateBridge::saveHolds() { UpdatePromptPolicy::saveHolds(openHolds(), defaults_); }

// Replaces the earlier timing, so call it whenever the set of holds changes. The delay is in
// seconds and the timer takes milliseconds: 90.5 becomes 90500. Without a delay the timer stays
// stopped.
void SoftwareUpdateBridge::scheduleLongHoldCheck() {
  longHoldTimer_.stop();
  if (const auto delay = UpdatePromptPolicy::nextLongHoldDelay(openHolds(), reportedLongHolds_, now()))
    longHoldTimer_.start(std::chrono::milliseconds(static_cast<long long>(*delay * 1000)));
}

void SoftwareUpdateBridge::reportLongHold() {
  const std::string reason = busyState().reason();
  for (const auto& [kind, hold] : holds_) {
    // Each hold is reported as long once; the kind stays marked until a new hold of that kind
    // begins.
    if (reportedLongHolds_.contains(kind)) continue;
    // One kind being due does not mean the others are, so each hold's own age is checked.
    if (UpdatePromptPolicy::secondsBetween(hold.startedAt, now()) < UpdatePromptPolicy::kLongHoldSeconds) continue;
    reportedLongHolds_.insert(kind);
    const TelemetryProperties properties{{"hold_kind", std::string(UpdatePromptPolicy::toString(kind))},
                                         {"busy_reason", reason},
                                         {"held_because", hold.heldBecause},
                                         {"update_build", hold.build}};
    log().error(tagged("hold_long"), {{"kind", UpdatePromptPolicy::toString(kind)}, {"reason", reason}});
    capture("software_update_hold_long", properties);
    if (environment_.breadcrumb) environment_.breadcrumb("update", "Update hold longer than 30 minutes", properties);
    else CrashReporting::shared().addBreadcrumb("update", "Update hold longer than 30 minutes", properties);
  }
}

void SoftwareUpdateBridge::reportHoldsFromPreviousRun() {
  // Taken out of the member before reporting, so a second call finds nothing and reports no hold
  // twice.
  auto holds = std::move(holdsFromPreviousRun_);
  holdsFromPreviousRun_.clear();
  // The quit mark is set by persistHolds(), so a hold without it belongs to a run that ended
  // without passing through there.
  for (const Hold& hold : holds) reportHoldEnded(hold, hold.appQuit ? HoldOutcome::appQuit : HoldOutcome::appEndedWithoutQuit);
}

// To be called when the application quits. It marks the open holds with one shared quit time and
// saves them; without open holds the defaults are not touched.
void SoftwareUpdateBridge::persistHolds() {
  if (holds_.empty()) return;
  const TimePoint quitAt = now();
  for (auto& [kind, hold] : holds_) {
    hold.appQuit = true;
    hold.quitAt = quitAt;
  }
  saveHolds();
}

// ---- reports ----

TelemetryProperties SoftwareUpdateBridge::updateProperties(const UpdateOffer& offer) const {
  // The three properties shared by the offered, held and choice events, so those can be matched by
  // build.
  return {{"update_build", offer.build}, {"update_version", offer.version}, {"update_is_important", offer.critical}};
}

// Logs how a check ended, in three ways: success without an error, an expected non-failure, and a
// real failure. Only the last goes on to telemetry and crash reporting.
void SoftwareUpdateBridge::reportCycleFinished(SoftwareUpdateCheckType type, const std::optional<UpdateFeedError>& error) {
  const std::string check(UpdateFailureClassifier::toString(type));
  if (!error) {
    log().info(tagged("cycle_finished"), {{"check", check}, {"outcome", "success"}});
    return;
  }
  // Decided by domain and code together, and logged at info level so that it does not look like a
  // failure.
  if (UpdateFailureClassifier::isExpectedNonFailure(error->domain, error->code)) {
    log().info(tagged("cycle_finished"), {{"check", check},
                                          {"outcome", "expected_non_failure"},
                                          {"domainCategory", UpdateFailureClassifier::kUpdaterCategory},
                                          {"code", error->code}});
    return;
  }
  // Built once, so the log line, the telemetry event and the crash report describe the same
  // failure.
  const auto payload = UpdateFailureClassifier::payload(type, *error);
  // The tags are read with at(), which throws on an absent key, so the payload must carry all
  // three of them for every failure.
  log().error(tagged("cycle_finished"),
              {{"check", check},
               {"outcome", "failure"},
               {"stage", qf::toString(payload.failureStage)},
               {"domainCategory", payload.errorDomainCategory},
               {"code", error->code},
               {"httpStatus", payload.crashReportTags.at("update_http_status")},
               {"responseBytes", payload.crashReportTags.at("update_response_byte_bucket")},
               {"appcastParse", payload.crashReportTags.at("update_appcast_parse_outcome")},
               {"schema", 2},
               {"detail", error->message}});
  capture("software_update_failed", payload.properties);
  if (environment_.captureFailure) environment_.captureFailure(payload);
  else CrashReporting::shared().captureSoftwareUpdateFailure(payload);
}

}  // namespace qf
