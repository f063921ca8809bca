#pragma once
// The single source of truth of the speaker notes: the script, the reading position, cues and
// emphasis, the eight reading settings, whether the notes are shown and may be shown during a
// capture, their phase in the recording flow, and the state of the draft on disk.
//
// Every change of the script, the position, the cues or the emphasis raises `revision` and, 250 ms
// after the last change, writes the whole draft on the writer queue. Results that arrive late or
// out of order are told apart by revision and attempt number. A draft that cannot be read blocks
// every write until the user keeps a backup of it (`preserveUnreadableDraft`), so an unreadable
// draft is never replaced silently. Reading settings live in the user defaults under
// "teleprompter." keys. Main thread; `changed` follows every observable change.
#include "recording/RecordingFlowPhase.h"
#include "teleprompter/TeleprompterDraftPersistence.h"
#include "teleprompter/TeleprompterTelemetry.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace qf {

class UserDefaults;

class TeleprompterStore : public QObject {
  Q_OBJECT
public:
  using Result = std::expected<void, TeleprompterPersistenceError>;

  // Bounds and defaults of the reading settings.
  struct Range { double low, high, fallback; };
  static constexpr Range kSpeed{0.5, 2.0, 1.0};
  static constexpr Range kFontSize{12, 72, 24};
  static constexpr Range kLineSpacing{0, 32, 7};
  static constexpr Range kBackgroundOpacity{0.25, 0.95, 0.65};
  static constexpr int kSaveDelayMilliseconds = 250;

  // `directory` holds the draft (the application's data folder when none); `persistence` replaces
  // the store's own writer (tests pass one with a before-write hook).
  TeleprompterStore(std::optional<std::filesystem::path> directory, UserDefaults& defaults, TeleprompterTelemetry telemetry,
                    std::unique_ptr<TeleprompterDraftPersistence> persistence = nullptr, QObject* parent = nullptr);
  ~TeleprompterStore() override;

  // The application's data folder ("AppDataLocation").
  static std::filesystem::path defaultDirectory();

  // ---- State ----
  const QString& text() const { return text_; }
  std::int64_t readingAnchor() const { return readingAnchor_; }
  double readingAnchorFraction() const { return readingAnchorFraction_; }
  bool isEditing() const { return isEditing_; }
  bool autoScrollEnabled() const { return autoScrollEnabled_; }
  double speed() const { return speed_; }
  double fontSize() const { return fontSize_; }
  double lineSpacing() const { return lineSpacing_; }
  bool narrowColumn() const { return narrowColumn_; }
  bool guideEnabled() const { return guideEnabled_; }
  bool darkAppearance() const { return darkAppearance_; }
  bool translucentBackground() const { return translucentBackground_; }
  double backgroundOpacity() const { return backgroundOpacity_; }
  bool isVisible() const { return isVisible_; }
  bool captureExclusionVerified() const { return captureExclusionVerified_; }
  bool autoScrollSuspendedForCapture() const { return autoScrollSuspendedForCapture_; }
  TeleprompterPhase phase() const { return phase_; }
  TeleprompterSaveStatus saveStatus() const { return saveStatus_; }
  const std::optional<TeleprompterPersistenceError>& lastSaveError() const { return lastSaveError_; }
  const std::optional<TeleprompterPersistenceError>& loadError() const { return loadError_; }
  const std::vector<TeleprompterCue>& cues() const { return cues_; }
  const std::vector<TeleprompterEmphasis>& emphasis() const { return emphasis_; }
  const std::optional<QString>& statusMessage() const { return statusMessage_; }
  bool offersStartOver() const { return offersStartOver_; }
  const std::optional<QString>& shortcutHint() const { return shortcutHint_; }
  const std::optional<QString>& availabilityMessage() const { return availabilityMessage_; }
  const std::optional<std::filesystem::path>& recoveryBackupURL() const { return recoveryBackupURL_; }
  std::uint64_t revision() const { return revision_; }
  const TeleprompterDraftPersistence& persistence() const { return *persistence_; }

  bool hasScript() const { return TeleprompterScript::hasScript(text_); }
  bool canRewind() const;
  bool isAutoScrollRunning() const;

  // ---- Writes the views make ----
  // Carries anchor, cues and emphasis across the edit and schedules a save.
  void setText(const QString& text);
  // Sets the spans, clamps them to the text and schedules a save.
  void setEmphasis(std::vector<TeleprompterEmphasis> spans);
  void setSpeed(double value);
  void setFontSize(double value);
  void setLineSpacing(double value);
  void setBackgroundOpacity(double value);
  void setNarrowColumn(bool value);
  void setGuideEnabled(bool value);
  void setDarkAppearance(bool value);
  void setTranslucentBackground(bool value);
  void setStatusMessage(std::optional<QString> message);
  void setOffersStartOver(bool value);
  void setShortcutHint(std::optional<QString> hint);
  void setAvailabilityMessage(std::optional<QString> message);
  void setCaptureExclusionVerified(bool verified);
  void clearCaptureSuspension();

  // ---- Operations ----
  void setAutoScroll(bool on);
  void hide();
  void setEditing(bool editing);
  void setReadingAnchor(std::int64_t offset, std::optional<double> fraction = std::nullopt);
  void noteUserIntervention();
  void goToPreviousParagraph();
  void goToNextParagraph();
  TeleprompterCue addCue(std::optional<std::string> label);
  void removeCue(const Uuid& id);
  void jumpToCue(const Uuid& id);
  // End of notes: auto-scroll off, start over offered, "End of notes".
  void reachedEnd();
  // Back to the top with auto-scroll off.
  void startOver();
  void clampToText();
  void markDraftChanged();
  Result saveDraftNow();
  // False when the notes are not safely on disk (a failed or timed-out write, or an unreadable
  // draft still blocking saves with a script in memory).
  bool flushDraftForTermination();
  Result preserveUnreadableDraft();
  void applyRecordingPhase(const RecordingFlowPhase& phase);
  void suspendCaptureExclusion();
  void resumeCaptureExclusion();

signals:
  void changed();
  void readingAnchorChanged();

private:
  Result writeDraft();
  TeleprompterDraftEnvelope currentEnvelope() const;
  void handleWriteResult(Result result, std::uint64_t revision, std::uint64_t attempt);
  void scheduleDebouncedSave();
  void remapForTextEdit(const QString& oldText, const QString& newText);
  void reportPersistenceFailure(const std::string& stage, const TeleprompterPersistenceError& error);
  void reportPersistenceRecovered();
  void emitEvent(const std::string& event, const TelemetryProperties& properties);
  double readSetting(std::string_view key, Range range) const;
  bool readFlag(std::string_view key, bool fallback) const;
  void writeSetting(std::string_view key, double& property, double value, Range range);
  void writeFlag(std::string_view key, bool& property, bool value);

  std::unique_ptr<TeleprompterDraftPersistence> persistence_;
  UserDefaults& defaults_;
  TeleprompterTelemetry telemetry_;

  QString text_;
  std::int64_t readingAnchor_ = 0;
  double readingAnchorFraction_ = 0;
  bool isEditing_ = true;
  bool autoScrollEnabled_ = false;
  double speed_ = kSpeed.fallback;
  double fontSize_ = kFontSize.fallback;
  double lineSpacing_ = kLineSpacing.fallback;
  bool narrowColumn_ = false;
  bool guideEnabled_ = true;
  bool darkAppearance_ = false;
  bool translucentBackground_ = false;
  double backgroundOpacity_ = kBackgroundOpacity.fallback;
  bool isVisible_ = false;
  bool captureExclusionVerified_ = true;
  TeleprompterPhase phase_ = TeleprompterPhase::editing;
  TeleprompterSaveStatus saveStatus_ = TeleprompterSaveStatus::saved;
  std::optional<TeleprompterPersistenceError> lastSaveError_;
  std::optional<TeleprompterPersistenceError> loadError_;
  std::vector<TeleprompterCue> cues_;
  std::vector<TeleprompterEmphasis> emphasis_;
  std::optional<QString> statusMessage_;
  bool offersStartOver_ = false;
  std::optional<QString> shortcutHint_;
  std::optional<QString> availabilityMessage_;
  std::optional<std::filesystem::path> recoveryBackupURL_;

  std::uint64_t revision_ = 0;
  bool isInitialized_ = false;
  bool persistenceBlockedByLoadError_ = false;
  bool autoScrollSuspendedForCapture_ = false;
  QTimer saveTimer_;
  std::uint64_t nextSaveAttemptID_ = 0;
  std::uint64_t newestAcceptedSaveAttemptID_ = 0;
  std::map<std::uint64_t, int> pendingSaveCountByRevision_;
  bool persistenceFailureReported_ = false;
  bool recoveryAwaitingSuccessfulSave_ = false;
  bool captureStartReported_ = false;
};

}  // namespace qf
