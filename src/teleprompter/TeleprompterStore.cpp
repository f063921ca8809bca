/*
 * Holds the notes' text, positions, reader settings and phase, and decides when they are saved and
 * when auto-scroll may run. An edit remaps the positions, clamps them to the text and raises
 * `revision_`, which starts a delayed save. Writes go to the persistence queue and their results
 * return to the main thread, where revision and attempt number decide whether they still count. A
 * failed load blocks writing until `preserveUnreadableDraft` has made a copy. Settings bypass the
 * draft and go straight to the user defaults.
 */
#include "teleprompter/TeleprompterStore.h"

#include "platform/system/Log.h"
#include "platform/system/MainThread.h"
#include "platform/system/UserDefaults.h"

#include <QPointer>
#include <QStandardPaths>

#include <cmath>

namespace qf {

namespace {

const Logger& draftLog() {
  static const Logger logger("com.quillframe", "Project");
  return logger;
}

double clampSetting(double value, TeleprompterStore::Range range) {
  // Tested first because `std::clamp` hands a NaN back unchanged.
  if (!std::isfinite(value)) return range.fallback;
  return std::clamp(value, range.low, range.high);
}

}  // namespace

std::filesystem::path TeleprompterStore::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

TeleprompterStore::TeleprompterStore(std::optional<std::filesystem::path> directory, UserDefaults& defaults,
                                     TeleprompterTelemetry telemetry, std::unique_ptr<TeleprompterDraftPersistence> persistence,
                                     QObject* parent)
    : QObject(parent), persistence_(std::move(persistence)), defaults_(defaults), telemetry_(std::move(telemetry)) {
  // `directory` matters only when no persistence object is passed in.
  if (!persistence_) {
    const auto folder = directory.value_or(defaultDirectory());
    persistence_ = std::make_unique<TeleprompterDraftPersistence>(folder / TeleprompterDraftPersistence::kFileName,
                                                                  std::string(TeleprompterDraftPersistence::kQueueLabel));
  }
  speed_ = readSetting("teleprompter.speed", kSpeed);
  fontSize_ = readSetting("teleprompter.fontSize", kFontSize);
  lineSpacing_ = readSetting("teleprompter.lineSpacing", kLineSpacing);
  narrowColumn_ = readFlag("teleprompter.narrowColumn", false);
  guideEnabled_ = readFlag("teleprompter.guideEnabled", true);
  darkAppearance_ = readFlag("teleprompter.darkAppearance", false);
  translucentBackground_ = readFlag("teleprompter.translucentBackground", false);
  backgroundOpacity_ = readSetting("teleprompter.backgroundOpacity", kBackgroundOpacity);

  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMilliseconds);
  // The result can be dropped: failures also reach `saveStatus_` and `lastSaveError_`.
  connect(&saveTimer_, &QTimer::timeout, this, [this] { (void)saveDraftNow(); });

  // Waits for the load, so the store is filled when the constructor returns. There are three
  // outcomes: an envelope, success without one, which leaves the members at their initial values,
  // and an error.
  auto loaded = persistence_->queue().sync([this] { return persistence_->load(); });
  if (loaded && *loaded) {
    const auto& envelope = **loaded;
    revision_ = envelope.revision;
    text_ = QString::fromStdString(envelope.text);
    // Needs `text_` in place first, since the stored offset is snapped against it. Stored
    // positions may lie outside the text or inside a grapheme, hence also the `clampToText` call
    // once cues and emphasis are copied.
    readingAnchor_ = TeleprompterScript::snap(envelope.readingAnchorUTF16, text_);
    readingAnchorFraction_ = std::isfinite(envelope.readingAnchorFraction) ? std::clamp(envelope.readingAnchorFraction, 0.0, 1.0) : 0;
    cues_ = envelope.cues;
    emphasis_ = envelope.emphasis;
    clampToText();
  } else if (!loaded) {
    loadError_ = loaded.error();
    saveStatus_ = TeleprompterSaveStatus::failed;
    // From here on the save paths refuse to write, so the draft that could not be read is not
    // replaced by an empty one.
    persistenceBlockedByLoadError_ = true;
    draftLog().error("[NOTES_DRAFT] load_failed source_preserved=YES recovery_required=YES");
    reportPersistenceFailure("load", loaded.error());
  }
  // Set last: until then `setText` and the save functions do nothing.
  isInitialized_ = true;
}

TeleprompterStore::~TeleprompterStore() = default;

// ---- Settings ----

double TeleprompterStore::readSetting(std::string_view key, Range range) const {
  auto value = defaults_.doubleValue(key);
  // Stored values are clamped on reading too, so a setting outside the range never reaches the
  // reader.
  return value ? clampSetting(*value, range) : range.fallback;
}

bool TeleprompterStore::readFlag(std::string_view key, bool fallback) const { return defaults_.boolValue(key).value_or(fallback); }

void TeleprompterStore::writeSetting(std::string_view key, double& property, double value, Range range) {
  // The property and the stored value both get the clamped number, which may differ from the one
  // asked for.
  property = clampSetting(value, range);
  defaults_.setDouble(key, property);
  emit changed();
}

void TeleprompterStore::writeFlag(std::string_view key, bool& property, bool value) {
  property = value;
  defaults_.setBool(key, value);
  emit changed();
}

void TeleprompterStore::setSpeed(double value) { writeSetting("teleprompter.speed", speed_, value, kSpeed); }
void TeleprompterStore::setFontSize(double value) { writeSetting("teleprompter.fontSize", fontSize_, value, kFontSize); }
void TeleprompterStore::setLineSpacing(double value) { writeSetting("teleprompter.lineSpacing", lineSpacing_, value, kLineSpacing); }
void TeleprompterStore::setBackgroundOpacity(double value) {
  writeSetting("teleprompter.backgroundOpacity", backgroundOpacity_, value, kBackgroundOpacity);
}
void TeleprompterStore::setNarrowColumn(bool value) { writeFlag("teleprompter.narrowColumn", narrowColumn_, value); }
void TeleprompterStore::setGuideEnabled(bool value) { writeFlag("teleprompter.guideEnabled", guideEnabled_, value); }
void TeleprompterStore::setDarkAppearance(bool value) { writeFlag("teleprompter.darkAppearance", darkAppearance_, value); }
void TeleprompterStore::setTranslucentBackground(bool value) {
  writeFlag("teleprompter.translucentBackground", translucentBackground_, value);
}

void TeleprompterStore::setStatusMessage(std::optional<QString> message) {
  statusMessage_ = std::move(message);
  emit changed();
}
void TeleprompterStore::setOffersStartOver(bool value) {
  offersStartOver_ = value;
  emit changed();
}
void TeleprompterStore::setShortcutHint(std::optional<QString> hint) {
  shortcutHint_ = std::move(hint);
  emit changed();
}
void TeleprompterStore::setAvailabilityMessage(std::optional<QString> message) {
  availabilityMessage_ = std::move(message);
  emit changed();
}
void TeleprompterStore::setCaptureExclusionVerified(bool verified) {
  captureExclusionVerified_ = verified;
  emit changed();
}
void TeleprompterStore::clearCaptureSuspension() {
  // Lifts the suspension alone; visibility stays as it is, unlike in `resumeCaptureExclusion`.
  autoScrollSuspendedForCapture_ = false;
  emit changed();
}

// ---- Derived ----

bool TeleprompterStore::canRewind() const {
  const std::int64_t anchor = TeleprompterScript::snap(readingAnchor_, text_);
  // In effect true for every position but 0: on the first lines the target is 0, which still lies
  // before the anchor.
  return TeleprompterScript::rewindTarget(readingAnchor_, 3, text_) < anchor;
}

bool TeleprompterStore::isAutoScrollRunning() const {
  // The switch being on is not enough. It may stay on while preparing or paused, and scrolling
  // then begins by itself once the phase is recording and the other conditions hold.
  return autoScrollEnabled_ && isVisible_ && captureExclusionVerified_ && !autoScrollSuspendedForCapture_ &&
         (phase_ == TeleprompterPhase::rehearsing || phase_ == TeleprompterPhase::recording) && !isEditing_;
}

// ---- Script edits ----

void TeleprompterStore::setText(const QString& text) {
  if (!isInitialized_ || text == text_) return;
  // The old text is kept because the remap compares both versions.
  const QString old = std::exchange(text_, text);
  remapForTextEdit(old, text_);
  // Must follow the remap: the changed range can end inside a surrogate pair, and the snap here
  // moves such positions back to a boundary.
  clampToText();
  statusMessage_.reset();
  markDraftChanged();
}

void TeleprompterStore::setEmphasis(std::vector<TeleprompterEmphasis> spans) {
  emphasis_ = std::move(spans);
  clampToText();
  // No comparison with the old spans, so each call counts as a change and leads to a save.
  markDraftChanged();
}

void TeleprompterStore::remapForTextEdit(const QString& oldText, const QString& newText) {
  const auto [oldRange, newRange] = TeleprompterScript::changedRanges(oldText, newText);
  // Also true for a replacement of equal length, such as "abc" to "aXc" with 1..2 on both sides;
  // no offset has to move.
  if (oldRange == newRange) return;
  const std::int64_t s = oldRange.start, e = oldRange.end, e2 = newRange.end;
  // Text put into an empty script is an insertion at 0, and `shiftedOffset` would carry the
  // reading position to its end. Starting at 0 keeps the reader at the top, and likewise when
  // everything was replaced.
  if (oldText.isEmpty() || (s == 0 && e == oldText.size())) readingAnchor_ = 0;
  else readingAnchor_ = TeleprompterScript::shiftedOffset(readingAnchor_, oldRange, newRange);
  for (auto& cue : cues_) cue.anchorUTF16 = TeleprompterScript::shiftedOffset(cue.anchorUTF16, oldRange, newRange);
  // Net growth of the text, negative when it shrank.
  const std::int64_t d = e2 - e;
  std::vector<TeleprompterEmphasis> kept;
  for (auto span : emphasis_) {
    const std::int64_t a = std::max<std::int64_t>(span.startUTF16, 0);
    const std::int64_t b = a + std::max<std::int64_t>(span.lengthUTF16, 0);
    // Spans wholly before the edit stay and those wholly behind it move by `d`. An insertion
    // exactly at a span's start or end falls under one of these, so the new text does not join the
    // span.
    if (b <= s) {
      kept.push_back(span);
    } else if (e <= a) {
      span.startUTF16 = std::max<std::int64_t>(a + d, 0);
      kept.push_back(span);
    } else {
      // The edit overlaps the span. An insertion of 3 at 4 stretches 2..6 to 2..9. Replacing 4..8
      // cuts 2..6 to 2..4. Replacing 1..4 with one unit turns 2..6 into 1..4, taking in the new
      // text. A span wholly inside the replaced range gets equal ends and is dropped.
      const std::int64_t a2 = s <= a ? s : a;
      const std::int64_t b2 = e < b ? b + d : s;
      if (a2 < b2) {
        span.startUTF16 = a2;
        span.lengthUTF16 = b2 - a2;
        kept.push_back(span);
      }
    }
  }
  emphasis_ = std::move(kept);
}

void TeleprompterStore::clampToText() {
  readingAnchor_ = TeleprompterScript::snap(readingAnchor_, text_);
  for (auto& cue : cues_) cue.anchorUTF16 = TeleprompterScript::snap(cue.anchorUTF16, text_);
  const std::int64_t n = text_.size();
  // Cues survive any edit by moving, but a span with nothing left to cover is removed; with empty
  // text that is all of them.
  std::erase_if(emphasis_, [n](const TeleprompterEmphasis& span) {
    return span.startUTF16 < 0 || span.lengthUTF16 <= 0 || span.startUTF16 >= n;
  });
  // Runs after the removal, so each start lies inside the text and the remaining length is at
  // least 1.
  for (auto& span : emphasis_) span.lengthUTF16 = std::min(span.lengthUTF16, n - span.startUTF16);
}

// ---- Saving ----

void TeleprompterStore::markDraftChanged() {
  // A new revision also makes writes already queued out of date: `handleWriteResult` ignores their
  // results for the status.
  ++revision_;
  saveTimer_.stop();
  if (persistenceBlockedByLoadError_) {
    // While blocked, an edit shows as failed at once, since no save will be scheduled for it.
    saveStatus_ = TeleprompterSaveStatus::failed;
    if (loadError_) lastSaveError_ = loadError_;
  } else {
    saveStatus_ = TeleprompterSaveStatus::unsaved;
    scheduleDebouncedSave();
  }
  emit changed();
}

void TeleprompterStore::scheduleDebouncedSave() {
  if (!isInitialized_ || persistenceBlockedByLoadError_) return;
  // A restart of the single-shot timer coalesces a burst of changes into one write.
  saveTimer_.start();
}

TeleprompterDraftEnvelope TeleprompterStore::currentEnvelope() const {
  // A copy of the current state, so edits made after queueing do not change what is written.
  return {1, revision_, text_.toStdString(), readingAnchor_, readingAnchorFraction_, cues_, emphasis_};
}

// Success means that the write was queued, not that it is on disk; the outcome arrives later
// through `saveStatus_` and `changed`.
TeleprompterStore::Result TeleprompterStore::saveDraftNow() {
  if (!isInitialized_) return {};
  if (persistenceBlockedByLoadError_ && loadError_) {
    saveStatus_ = TeleprompterSaveStatus::failed;
    lastSaveError_ = loadError_;
    emit changed();
    return std::unexpected(*loadError_);
  }
  return writeDraft();
}

TeleprompterStore::Result TeleprompterStore::writeDraft() {
  // Checked again because `saveDraftNow` answers for the block only when `loadError_` is set.
  if (persistenceBlockedByLoadError_) {
    auto error = lastSaveError_.value_or(TeleprompterPersistenceError::unsupportedSchema(0));
    saveStatus_ = TeleprompterSaveStatus::failed;
    lastSaveError_ = error;
    emit changed();
    return std::unexpected(error);
  }
  // This write already contains the change the timer was waiting for.
  saveTimer_.stop();
  auto envelope = currentEnvelope();
  const std::uint64_t attempt = ++nextSaveAttemptID_;
  const std::uint64_t revision = envelope.revision;
  // The same revision can be queued more than once, for example by two direct saves in a row, so
  // writes are counted for each revision.
  ++pendingSaveCountByRevision_[revision];
  saveStatus_ = TeleprompterSaveStatus::saving;
  emit changed();
  // The store may be gone when the write ends. The guarded pointer is tested only after the hop to
  // the main thread.
  QPointer<TeleprompterStore> self(this);
  persistence_->enqueueWrite(std::move(envelope), [self, revision, attempt](Result result) {
    postToMainThread([self, revision, attempt, result = std::move(result)]() mutable {
      if (self) self->handleWriteResult(std::move(result), revision, attempt);
    });
  });
  return {};
}

void TeleprompterStore::handleWriteResult(Result result, std::uint64_t revision, std::uint64_t attempt) {
  // The count goes down even for results ignored below; otherwise the revision would look pending
  // for good.
  if (auto it = pendingSaveCountByRevision_.find(revision); it != pendingSaveCountByRevision_.end()) {
    if (--it->second <= 0) pendingSaveCountByRevision_.erase(it);
  }
  // Drops results overtaken by a newer edit or a newer attempt. If revision 7 was queued and the
  // text is now at 8, the end of write 7 must not show the draft as saved.
  if (revision != revision_ || attempt < newestAcceptedSaveAttemptID_) return;
  newestAcceptedSaveAttemptID_ = attempt;
  // Another write of this revision is still under way, so its result decides.
  if (pendingSaveCountByRevision_.contains(revision)) {
    saveStatus_ = TeleprompterSaveStatus::saving;
  } else if (result) {
    saveStatus_ = TeleprompterSaveStatus::saved;
    lastSaveError_.reset();
    persistenceFailureReported_ = false;
    reportPersistenceRecovered();
  } else {
    // A failure ends the wait for a recovery, so a later success is not reported as one.
    recoveryAwaitingSuccessfulSave_ = false;
    saveStatus_ = TeleprompterSaveStatus::failed;
    lastSaveError_ = result.error();
    // A run of failures is reported once; the next success clears the flag.
    if (!persistenceFailureReported_) reportPersistenceFailure("save", result.error());
  }
  emit changed();
}

// Saves and waits for the result instead of queueing. False means that the notes are not saved.
bool TeleprompterStore::flushDraftForTermination() {
  if (!isInitialized_) return true;
  saveTimer_.stop();
  if (persistenceBlockedByLoadError_) {
    // Nothing was typed after the failed load, so there is nothing to lose.
    if (text_.isEmpty()) return true;
    draftLog().error("[NOTES_DRAFT] flush_blocked reason=unreadable_source recovery_required=YES");
    if (loadError_) lastSaveError_ = loadError_;
    saveStatus_ = TeleprompterSaveStatus::failed;
    emit changed();
    return false;
  }
  // Each change raises the revision, so at 0 there is nothing to write.
  if (revision_ == 0) return true;
  auto envelope = currentEnvelope();
  // Takes the newest attempt number before writing. If attempt 4 is still queued and this is 5,
  // the late result of 4 is below it and cannot change the status set here.
  newestAcceptedSaveAttemptID_ = ++nextSaveAttemptID_;
  saveStatus_ = TeleprompterSaveStatus::saving;
  auto result = persistence_->flush(envelope);
  if (result) {
    pendingSaveCountByRevision_.erase(envelope.revision);
    saveStatus_ = TeleprompterSaveStatus::saved;
    lastSaveError_.reset();
    persistenceFailureReported_ = false;
    reportPersistenceRecovered();
    emit changed();
    return true;
  }
  draftLog().error("[NOTES_DRAFT] flush_failed", {{"code", result.error().telemetryCode()}});
  recoveryAwaitingSuccessfulSave_ = false;
  saveStatus_ = TeleprompterSaveStatus::failed;
  lastSaveError_ = result.error();
  if (!persistenceFailureReported_) reportPersistenceFailure("flush", result.error());
  emit changed();
  return false;
}

TeleprompterStore::Result TeleprompterStore::preserveUnreadableDraft() {
  // Without a block this is an ordinary save.
  if (!persistenceBlockedByLoadError_) return isInitialized_ ? writeDraft() : Result{};
  // The copy must succeed before the block is lifted, because the write that follows may replace
  // the original. On failure the block and `loadError_` stay, so the call can be repeated.
  auto backup = persistence_->preserveCorruptCopy();
  if (!backup) {
    saveStatus_ = TeleprompterSaveStatus::failed;
    lastSaveError_ = backup.error();
    if (!persistenceFailureReported_) reportPersistenceFailure("recovery", backup.error());
    emit changed();
    return std::unexpected(backup.error());
  }
  recoveryBackupURL_ = *backup;
  draftLog().info("[NOTES_DRAFT] recovery_backup_preserved=YES");
  persistenceBlockedByLoadError_ = false;
  loadError_.reset();
  lastSaveError_.reset();
  // Makes the first successful save report the recovery. The failure flag is cleared as well, so
  // that a failing save after the backup is reported afresh.
  recoveryAwaitingSuccessfulSave_ = true;
  persistenceFailureReported_ = false;
  emitEvent("notes_recovery_backup_preserved", {{"stage", "recovery"}});
  return writeDraft();
}

void TeleprompterStore::reportPersistenceRecovered() {
  if (!recoveryAwaitingSuccessfulSave_) return;
  recoveryAwaitingSuccessfulSave_ = false;
  emitEvent("notes_persistence_recovered", {{"stage", "save"}, {"outcome", "saved"}});
}

void TeleprompterStore::reportPersistenceFailure(const std::string& stage, const TeleprompterPersistenceError& error) {
  persistenceFailureReported_ = true;
  // Only the short code is sent, not the error's detail text.
  const TelemetryProperties properties{
      {"feature", "notes"}, {"stage", stage}, {"domain", "draft_persistence"}, {"code", error.telemetryCode()}};
  emitEvent("notes_persistence_failed", properties);
  if (telemetry_.failure) telemetry_.failure(properties);
}

void TeleprompterStore::emitEvent(const std::string& event, const TelemetryProperties& properties) {
  telemetry_.report(event, properties);
}

// ---- Reading ----

void TeleprompterStore::setAutoScroll(bool on) {
  if (on) {
    // Wider than the phases in which scrolling runs: it can be switched on ahead while preparing
    // or paused. A refused request is reported but leaves the state as it was.
    const bool allowed = !isEditing_ && (phase_ == TeleprompterPhase::rehearsing || phase_ == TeleprompterPhase::preparing ||
                                         phase_ == TeleprompterPhase::recording || phase_ == TeleprompterPhase::recordingPaused);
    if (!allowed) {
      emitEvent("notes_autoscroll_changed", {{"enabled", true}, {"outcome", "unavailable"}});
      return;
    }
    autoScrollEnabled_ = true;
    offersStartOver_ = false;
    statusMessage_.reset();
    emitEvent("notes_autoscroll_changed", {{"enabled", true}, {"outcome", "applied"}});
  } else {
    // Already off: no event and no signal, which is why callers emit `changed` themselves.
    if (!autoScrollEnabled_) return;
    autoScrollEnabled_ = false;
    emitEvent("notes_autoscroll_changed", {{"enabled", false}, {"outcome", "applied"}});
  }
  emit changed();
}

void TeleprompterStore::hide() {
  const bool wasVisible = isVisible_;
  isVisible_ = false;
  autoScrollSuspendedForCapture_ = false;
  setAutoScroll(false);
  // Reported only when the panel was visible, so hiding twice counts once.
  if (wasVisible) emitEvent("notes_panel_visibility_changed", {{"visible", false}, {"has_script", hasScript()}});
  emit changed();
}

void TeleprompterStore::suspendCaptureExclusion() {
  const bool wasSuspended = autoScrollSuspendedForCapture_;
  // Stops the scrolling but leaves `autoScrollEnabled_` alone, so it goes on after
  // `resumeCaptureExclusion`. `hide`, in contrast, switches it off.
  isVisible_ = false;
  autoScrollSuspendedForCapture_ = true;
  if (!wasSuspended) emitEvent("notes_capture_exclusion_changed", {{"state", "suspended"}});
  emit changed();
}

void TeleprompterStore::resumeCaptureExclusion() {
  // Worked out before the three flags are overwritten, so a repeated resume sends no second event.
  const bool due = !(isVisible_ && !autoScrollSuspendedForCapture_ && captureExclusionVerified_);
  captureExclusionVerified_ = true;
  autoScrollSuspendedForCapture_ = false;
  isVisible_ = true;
  if (due) emitEvent("notes_capture_exclusion_changed", {{"state", "resumed"}});
  emit changed();
}

void TeleprompterStore::setEditing(bool editing) {
  if (editing == isEditing_) return;
  if (editing) {
    // Editing can start only outside a take; in the other phases the request is ignored.
    if (phase_ != TeleprompterPhase::editing && phase_ != TeleprompterPhase::rehearsing) return;
    isEditing_ = true;
    phase_ = TeleprompterPhase::editing;
    setAutoScroll(false);
  } else {
    // Without a script there is nothing to rehearse, so the notes stay in editing.
    if (!hasScript()) return;
    isEditing_ = false;
    phase_ = TeleprompterPhase::rehearsing;
    statusMessage_.reset();
  }
  offersStartOver_ = false;
  emit changed();
}

void TeleprompterStore::setReadingAnchor(std::int64_t offset, std::optional<double> fraction) {
  const std::int64_t anchor = TeleprompterScript::snap(offset, text_);
  double newFraction = readingAnchorFraction_;
  // A missing fraction keeps the old one; NaN, infinity and negative values become 0, and values
  // above 1 become 1.
  if (fraction) newFraction = !std::isfinite(*fraction) || *fraction <= 0 ? 0 : std::min(*fraction, 1.0);
  // The position is part of the draft, so each real move raises the revision and schedules a save.
  // Reporting the same place again must not.
  if (anchor == readingAnchor_ && newFraction == readingAnchorFraction_) return;
  readingAnchor_ = anchor;
  readingAnchorFraction_ = newFraction;
  clampToText();
  markDraftChanged();
  emit readingAnchorChanged();
}

void TeleprompterStore::noteUserIntervention() {
  statusMessage_.reset();
  offersStartOver_ = false;
  if (autoScrollEnabled_) setAutoScroll(false);
  emit changed();
}

void TeleprompterStore::goToPreviousParagraph() {
  // `noteUserIntervention` follows even when the position did not move, so the key stops
  // auto-scroll at the first paragraph too.
  setReadingAnchor(TeleprompterScript::previousParagraphStart(readingAnchor_, text_));
  noteUserIntervention();
}

void TeleprompterStore::goToNextParagraph() {
  setReadingAnchor(TeleprompterScript::nextParagraphStart(readingAnchor_, text_));
  noteUserIntervention();
}

TeleprompterCue TeleprompterStore::addCue(std::optional<std::string> label) {
  TeleprompterCue cue{Uuid::random(), readingAnchor_, std::move(label)};
  cues_.push_back(cue);
  markDraftChanged();
  return cue;
}

void TeleprompterStore::removeCue(const Uuid& id) {
  std::erase_if(cues_, [&id](const TeleprompterCue& cue) { return cue.id == id; });
  markDraftChanged();
}

void TeleprompterStore::jumpToCue(const Uuid& id) {
  auto it = std::ranges::find(cues_, id, &TeleprompterCue::id);
  // An unknown id leaves everything alone, including a running auto-scroll.
  if (it == cues_.end()) return;
  setReadingAnchor(it->anchorUTF16);
  noteUserIntervention();
}

void TeleprompterStore::reachedEnd() {
  setAutoScroll(false);
  // The offer needs a script.
  offersStartOver_ = hasScript();
  statusMessage_ = QStringLiteral("End of notes");
  emit changed();
}

void TeleprompterStore::startOver() {
  setReadingAnchor(0);
  statusMessage_.reset();
  offersStartOver_ = false;
  setAutoScroll(false);
  emit changed();
}

void TeleprompterStore::applyRecordingPhase(const RecordingFlowPhase& flowPhase) {
  using Case = RecordingFlowPhase::Case;
  const bool script = hasScript();
  switch (flowPhase.kind()) {
    case Case::idle:
      // Only an idle phase that follows finishing ends a take; the notes then return to
      // rehearsing, or to editing when there is no script.
      if (phase_ == TeleprompterPhase::finishing) {
        phase_ = script ? TeleprompterPhase::rehearsing : TeleprompterPhase::editing;
        isEditing_ = !script;
        statusMessage_ = QStringLiteral("Take ended");
        offersStartOver_ = script;
      }
      captureStartReported_ = false;
      break;
    case Case::preparing:
      captureStartReported_ = false;
      phase_ = TeleprompterPhase::preparing;
      isEditing_ = false;
      statusMessage_.reset();
      break;
    case Case::recording:
      // Set before the event below, because `isAutoScrollRunning` reads the phase.
      phase_ = TeleprompterPhase::recording;
      isEditing_ = false;
      statusMessage_.reset();
      // The flag survives a pause and is cleared by idle, preparing and failed, so recording again
      // after a pause reports "resumed" and a new take "started".
      emitEvent("notes_capture_outcome", {{"outcome", captureStartReported_ ? "resumed" : "started"},
                                          {"visible", isVisible_},
                                          {"autoscroll", isAutoScrollRunning()},
                                          {"exclusion_verified", captureExclusionVerified_}});
      captureStartReported_ = true;
      break;
    case Case::paused:
      // The auto-scroll switch is left on, and scrolling picks up again with the recording.
      phase_ = TeleprompterPhase::recordingPaused;
      isEditing_ = false;
      break;
    case Case::finishing:
      phase_ = TeleprompterPhase::finishing;
      setAutoScroll(false);
      offersStartOver_ = script;
      break;
    case Case::failed:
      // A failed start returns to a state in which the notes can be edited, with the script kept.
      phase_ = script ? TeleprompterPhase::rehearsing : TeleprompterPhase::editing;
      isEditing_ = !script;
      setAutoScroll(false);
      statusMessage_ = script ? QStringLiteral("Recording could not start. Your script is still here.")
                              : QStringLiteral("Recording could not start. You can add notes before trying again.");
      offersStartOver_ = false;
      captureStartReported_ = false;
      emitEvent("notes_capture_outcome", {{"outcome", "recording_failed"}, {"has_script", script},
                                          {"exclusion_verified", captureExclusionVerified_}});
      break;
  }
  // Auto-scroll never stays on where it is not allowed.
  if (autoScrollEnabled_ && (isEditing_ || phase_ == TeleprompterPhase::editing || phase_ == TeleprompterPhase::finishing))
    autoScrollEnabled_ = false;
  emit changed();
}

}  // namespace qf
