// The notes store over a real draft file: saving, restarts, unreadable drafts, quitting, the
// reading settings and the recording flow.
#include "teleprompter/TeleprompterStore.h"

#include "platform/system/Files.h"
#include "platform/system/UserDefaults.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

namespace qf {
namespace {

using test::spinFor;
using test::spinUntil;

// Records what a store reports, so tests can count events and read failure properties. Analytics
// events and failure reports go to separate lists.
struct Events {
  std::vector<std::pair<std::string, TelemetryProperties>> seen;
  std::vector<TelemetryProperties> failures;
  // The callbacks hold a pointer to this object, so it has to outlive each store that uses them
  // and stay at the same address.
  TeleprompterTelemetry telemetry() {
    TeleprompterTelemetry t;
    t.analytics = [this](const std::string& event, const TelemetryProperties& properties) { seen.emplace_back(event, properties); };
    t.failure = [this](const TelemetryProperties& properties) { failures.push_back(properties); };
    return t;
  }
  int count(const std::string& event) const {
    return static_cast<int>(std::ranges::count_if(seen, [&](const auto& e) { return e.first == event; }));
  }
};

// A file that can't be read gives "<missing>", so a byte comparison fails with a visible marker
// instead of stopping on an empty optional.
std::string fileBytes(const std::filesystem::path& path) { return readFile(path).value_or("<missing>"); }

// GoogleTest builds a new fixture for each test, so drafts, settings and recorded events never
// leak between tests. Calling makeStore twice within one test reads the same folder again, which
// stands in for a restart.
class TeleprompterStoreTest : public ::testing::Test {
protected:
  // With no persistence passed, the store builds its own writer over the temporary folder.
  std::unique_ptr<TeleprompterStore> makeStore(std::unique_ptr<TeleprompterDraftPersistence> persistence = nullptr) {
    return std::make_unique<TeleprompterStore>(folder_.path(), defaults_, events_.telemetry(), std::move(persistence));
  }
  std::filesystem::path draft() const { return folder_ / "teleprompter-draft-v1.json"; }
  // "saved" is also the status of a store nobody has touched, so waiting on this proves a write
  // only after a change has made the status "unsaved".
  bool settled(const TeleprompterStore& store) { return store.saveStatus() == TeleprompterSaveStatus::saved; }

  test::TempDir folder_;
  // Kept apart from the draft folder, so a test can empty that folder without losing the settings
  // file.
  test::TempDir settingsFolder_;
  UserDefaults defaults_{settingsFolder_ / "defaults.ini"};
  Events events_;
};

TEST_F(TeleprompterStoreTest, AnEditedScriptIsSavedOnceAfterAPauseAndComesBackAfterARestart) {
  auto store = makeStore();
  EXPECT_FALSE(std::filesystem::exists(draft()));
  const QString script = QString::fromUtf8("Hi \xF0\x9F\x98\x80 world\n\nSecond part");
  // Five UTF-16 units end just after the emoji, which fills units 3 and 4, so the cut does not
  // split its surrogate pair.
  store->setText(script.left(5));
  store->setText(script);
  // The save waits on a timer that needs the event loop, which has not run since the edits, so
  // nothing can have been written yet.
  EXPECT_EQ(store->saveStatus(), TeleprompterSaveStatus::unsaved);
  store->setEmphasis({{Uuid::random(), 6, 5, TeleprompterEmphasisStyle::bold}});  // "world", after the 2-unit emoji
  // "world" fills units 6 to 10 and the two line breaks 11 and 12, so the second paragraph starts
  // at 13.
  store->setReadingAnchor(TeleprompterScript::nextParagraphStart(0, script));
  const auto cue = store->addCue("Second");
  ASSERT_TRUE(spinUntil([&] { return settled(*store); }));
  // One write at the newest revision covers the text, emphasis, anchor and cue changes together.
  EXPECT_EQ(store->persistence().highestWrittenRevision(), store->revision());

  const Json json = parseJson(fileBytes(draft())).value();
  EXPECT_EQ(json.size(), 7u);
  EXPECT_EQ(json["schemaVersion"], 1);
  EXPECT_EQ(json["revision"], store->revision());
  EXPECT_EQ(json["emphasis"][0]["startUTF16"], 6);
  EXPECT_EQ(json["readingAnchorUTF16"], 13);  // the emoji counts 2
  EXPECT_EQ(std::filesystem::status(draft()).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);

  const auto revision = store->revision();
  // The first store is gone before the second is made, so what comes back can only come from the
  // file.
  store.reset();
  auto again = makeStore();
  EXPECT_EQ(again->text(), script);
  EXPECT_EQ(again->readingAnchor(), 13);
  EXPECT_EQ(again->revision(), revision);
  ASSERT_EQ(again->cues().size(), 1u);
  EXPECT_EQ(again->cues()[0], cue);
  EXPECT_EQ(again->emphasis().size(), 1u);
  EXPECT_EQ(again->saveStatus(), TeleprompterSaveStatus::saved);
}

TEST_F(TeleprompterStoreTest, AnUnreadableDraftIsNeverOverwrittenUntilTheUserKeepsABackup) {
  // Three ways to be unreadable: broken JSON, a schema version other than 1, and a version 1 draft
  // that lacks a required key.
  const std::string cases[] = {
      "{ this is not json",
      R"({"schemaVersion":2,"revision":3,"text":"newer format","readingAnchorUTF16":0,"readingAnchorFraction":0,"cues":[],"emphasis":[]})",
      R"({"schemaVersion":1,"revision":3,"text":"no emphasis key","readingAnchorUTF16":0,"readingAnchorFraction":0,"cues":[]})",
  };
  for (const auto& original : cases) {
    SCOPED_TRACE(original);
    // Clears the draft and the backup left by the previous case.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) std::filesystem::remove(entry);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the store loads them.
    std::ofstream(draft(), std::ios::binary) << original;
    events_ = {};
    auto store = makeStore();
    ASSERT_TRUE(store->loadError());
    EXPECT_EQ(store->saveStatus(), TeleprompterSaveStatus::failed);
    EXPECT_EQ(events_.count("notes_persistence_failed"), 1);
    EXPECT_EQ(events_.failures.size(), 1u);

    store->setText("Typed while blocked");
    // Longer than the 250 ms save delay, so a debounced save that ignored the block would have
    // shown up by now.
    spinFor(0.4);
    EXPECT_EQ(fileBytes(draft()), original);
    EXPECT_EQ(store->saveStatus(), TeleprompterSaveStatus::failed);
    EXPECT_EQ(store->lastSaveError(), store->loadError());
    EXPECT_FALSE(store->saveDraftNow());
    EXPECT_FALSE(store->flushDraftForTermination());  // a script in memory that is not on disk
    EXPECT_EQ(fileBytes(draft()), original);

    ASSERT_TRUE(store->preserveUnreadableDraft());
    ASSERT_TRUE(store->recoveryBackupURL());
    const std::string name = store->recoveryBackupURL()->filename().string();
    // The 36 characters are a UUID in upper case: 32 hex digits and 4 dashes.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(teleprompter-draft-v1\.corrupt-[0-9A-F-]{36}\.json)"))) << name;
    EXPECT_EQ(store->recoveryBackupURL()->parent_path(), folder_.path());
    EXPECT_EQ(fileBytes(*store->recoveryBackupURL()), original);
    // No edit follows the backup, so lifting the block must itself lead to a save of the text
    // typed meanwhile.
    ASSERT_TRUE(spinUntil([&] { return settled(*store); }));
    EXPECT_EQ(parseJson(fileBytes(draft())).value()["text"], "Typed while blocked");
    EXPECT_FALSE(store->loadError());
    EXPECT_EQ(events_.count("notes_recovery_backup_preserved"), 1);
    EXPECT_EQ(events_.count("notes_persistence_recovered"), 1);
  }
}

TEST_F(TeleprompterStoreTest, QuittingWithAnUnreadableDraftAndNoScriptWritesNothing) {
  std::ofstream(draft()) << "garbage";
  auto store = makeStore();
  // With no script in memory there is nothing to lose, so quitting may go ahead although the draft
  // is still blocked.
  EXPECT_TRUE(store->flushDraftForTermination());
  EXPECT_EQ(fileBytes(draft()), "garbage");
  auto untouched = makeStore();
  std::filesystem::remove(draft());
  auto fresh = makeStore();
  // A missing draft is no load error, and flushing an empty store does not create one.
  EXPECT_TRUE(fresh->flushDraftForTermination());
  EXPECT_FALSE(std::filesystem::exists(draft()));
}

TEST_F(TeleprompterStoreTest, AStuckWriterMakesTheQuitFlushFailInsteadOfHanging) {
  // The hook uses these three locals by reference. They are declared before the store, so they are
  // destroyed after it.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  auto persistence = std::make_unique<TeleprompterDraftPersistence>(
      draft(), "test-draft-writer",
      [&](const TeleprompterDraftEnvelope&) -> TeleprompterDraftPersistence::Result {
        std::unique_lock lock(mutex);
        // Parks the write until the test releases it, well past the 300 ms limit given to the
        // writer below.
        released.wait(lock, [&] { return release; });
        return {};
      },
      std::chrono::milliseconds(300));
  auto store = makeStore(std::move(persistence));
  store->setText("Keep me");
  EXPECT_FALSE(store->flushDraftForTermination());
  EXPECT_EQ(store->saveStatus(), TeleprompterSaveStatus::failed);
  ASSERT_TRUE(store->lastSaveError());
  EXPECT_EQ(store->lastSaveError()->kind, TeleprompterPersistenceError::Kind::timedOut);
  EXPECT_EQ(events_.count("notes_persistence_failed"), 1);
  EXPECT_EQ(events_.failures.at(0).at("stage"), TelemetryValue("flush"));
  {
    std::lock_guard lock(mutex);
    // Set under the mutex the hook waits with, so the wake-up cannot slip in between its check and
    // its sleep.
    release = true;
  }
  released.notify_all();
}

TEST_F(TeleprompterStoreTest, AnUnwritableFolderFailsTheSaveOnceAndTheQuit) {
  // A regular file stands where a parent folder is needed, so the draft folder below it cannot be
  // created.
  std::ofstream(settingsFolder_ / "not-a-folder") << "x";
  auto store = std::make_unique<TeleprompterStore>(settingsFolder_ / "not-a-folder" / "notes", defaults_, events_.telemetry());
  store->setText("one");
  ASSERT_TRUE(spinUntil([&] { return store->saveStatus() == TeleprompterSaveStatus::failed; }));
  store->setText("one two");
  ASSERT_TRUE(spinUntil([&] { return store->saveStatus() == TeleprompterSaveStatus::failed; }));
  // Both saves fail, but a run of failures is reported only once.
  EXPECT_EQ(events_.count("notes_persistence_failed"), 1);
  EXPECT_FALSE(store->flushDraftForTermination());
  EXPECT_EQ(store->text(), "one two");
}

TEST_F(TeleprompterStoreTest, AnOlderRevisionNeverReplacesANewerDraft) {
  TeleprompterDraftPersistence persistence(draft(), "test-writer");
  TeleprompterDraftEnvelope envelope;
  envelope.revision = 7;
  envelope.text = "seven";
  ASSERT_TRUE(persistence.flush(envelope));
  envelope.revision = 5;
  envelope.text = "five";
  // 5 is below the 7 already written, so the write is refused and the error names the refused
  // revision.
  EXPECT_EQ(persistence.flush(envelope).error(), TeleprompterPersistenceError::staleRevision(5));
  envelope.revision = 7;
  envelope.text = "seven again";
  // An equal revision is accepted; only a lower one counts as stale.
  EXPECT_TRUE(persistence.flush(envelope));
  EXPECT_EQ(parseJson(fileBytes(draft())).value()["text"], "seven again");
  // The outer result tells whether the copy worked, the inner optional whether there was a file to
  // copy. Here a draft exists; after its removal the call still succeeds, with no backup path.
  EXPECT_EQ(persistence.preserveCorruptCopy().value().has_value(), true);
  std::filesystem::remove(draft());
  EXPECT_EQ(persistence.preserveCorruptCopy().value(), std::nullopt);
}

TEST_F(TeleprompterStoreTest, EditsCarryTheAnchorCuesAndEmphasis) {
  auto store = makeStore();
  store->setText("0123456789");
  store->setEmphasis({{Uuid::random(), 3, 3, TeleprompterEmphasisStyle::bold}});  // "345"
  // Turns start and length into a start and an exclusive end, so 3 and 3 become 3 to 6. With no
  // span left it gives -1, -1, which matches no real range.
  auto span = [&] { return store->emphasis().empty() ? TeleprompterRange{-1, -1} : TeleprompterRange{store->emphasis()[0].startUTF16, store->emphasis()[0].startUTF16 + store->emphasis()[0].lengthUTF16}; };
  store->setText("X0123456789");  // before the span: shifts
  EXPECT_EQ(span(), (TeleprompterRange{4, 7}));
  store->setText("X012345Y6789");  // right after its end: not extended
  EXPECT_EQ(span(), (TeleprompterRange{4, 7}));
  // Z goes in at unit 5, inside 4 to 7, so the end moves to 8 and the start stays.
  store->setText("X0123Z45Y6789");  // inside: extended
  EXPECT_EQ(span(), (TeleprompterRange{4, 8}));
  store->setText("X012Y6789");  // a deletion across its start and end
  EXPECT_TRUE(store->emphasis().empty());

  store->setReadingAnchor(5);
  const auto cue = store->addCue(std::nullopt);
  // The new text shares no beginning or ending with the old one, so the edit replaces everything
  // and the anchor falls back to 0.
  store->setText("entirely new");
  EXPECT_EQ(store->readingAnchor(), 0);
  const auto revision = store->revision();
  store->removeCue(Uuid::random());
  // Removing an unknown id still counts as a change and raises the revision, though the cue stays.
  EXPECT_EQ(store->revision(), revision + 1);
  EXPECT_EQ(store->cues().size(), 1u);
  store->removeCue(cue.id);
  EXPECT_TRUE(store->cues().empty());
}

TEST_F(TeleprompterStoreTest, ReadingSettingsAreClampedWhenReadAndWhenSet) {
  // Written before the store exists, so these values pass through the reading side: 100 becomes
  // 72, 3 becomes 2.0, 0.1 becomes 0.25, and text that is no number gives the fallback 7.
  defaults_.setDouble("teleprompter.fontSize", 100);
  defaults_.setDouble("teleprompter.speed", 3);
  defaults_.setString("teleprompter.lineSpacing", "wide");
  defaults_.setDouble("teleprompter.backgroundOpacity", 0.1);
  auto store = makeStore();
  EXPECT_EQ(store->fontSize(), 72);
  EXPECT_EQ(store->speed(), 2.0);
  EXPECT_EQ(store->lineSpacing(), 7);
  EXPECT_EQ(store->backgroundOpacity(), 0.25);
  EXPECT_TRUE(store->guideEnabled());
  store->setSpeed(2.5);
  // The clamped value is what reaches the defaults, not the 2.5 passed in.
  EXPECT_EQ(defaults_.doubleValue("teleprompter.speed"), 2.0);
  // NaN compares false with both bounds, so a plain clamp would let it through; the setter gives
  // the fallback instead.
  store->setSpeed(std::nan(""));
  EXPECT_EQ(store->speed(), 1.0);
  // Reading settings are not part of the draft, so changing them leaves the revision alone.
  EXPECT_EQ(store->revision(), 0u);
}

TEST_F(TeleprompterStoreTest, TheRecordingFlowMovesThePhaseAndReportsTheCapture) {
  auto store = makeStore();
  store->setText("Line one\n\nLine two");
  store->setEditing(false);
  store->resumeCaptureExclusion();
  store->setAutoScroll(true);
  EXPECT_TRUE(store->isAutoScrollRunning());

  store->applyRecordingPhase(RecordingFlowPhase::preparing());
  // Ignored, because editing cannot be turned on while a recording is being prepared.
  store->setEditing(true);
  EXPECT_FALSE(store->isEditing());
  store->applyRecordingPhase(RecordingFlowPhase::recording());
  store->applyRecordingPhase(RecordingFlowPhase::paused());
  store->applyRecordingPhase(RecordingFlowPhase::recording());
  std::vector<std::string> outcomes;
  for (const auto& [event, properties] : events_.seen)
    if (event == "notes_capture_outcome") outcomes.push_back(*properties.at("outcome").string());
  // Recording after a pause reports "resumed", not a second "started"; preparing and pausing add
  // no outcome.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"started", "resumed"}));

  store->applyRecordingPhase(RecordingFlowPhase::finishing());
  EXPECT_FALSE(store->autoScrollEnabled());
  // Finishing turns auto-scroll off and also refuses to turn it on again.
  store->setAutoScroll(true);
  EXPECT_FALSE(store->autoScrollEnabled());
  // Idle after finishing means a completed take, which sets the message and offers to start over.
  // Idle after a failure, further down, must not replace the failure message.
  store->applyRecordingPhase(RecordingFlowPhase::idle());
  EXPECT_EQ(store->phase(), TeleprompterPhase::rehearsing);
  EXPECT_EQ(store->statusMessage(), QString("Take ended"));
  EXPECT_TRUE(store->offersStartOver());

  store->applyRecordingPhase(RecordingFlowPhase::preparing());
  store->applyRecordingPhase(RecordingFlowPhase::failed("recording start failed"));
  EXPECT_EQ(store->statusMessage(), QString("Recording could not start. Your script is still here."));
  store->applyRecordingPhase(RecordingFlowPhase::idle());
  EXPECT_EQ(store->phase(), TeleprompterPhase::rehearsing);  // idle after a failure keeps the message
  EXPECT_EQ(store->statusMessage(), QString("Recording could not start. Your script is still here."));
}

TEST(TeleprompterTelemetryTest, TheLogLineCarriesOnlyAllowListedFieldsSorted) {
  // Given out of order on purpose, so the sorted output cannot come from the input order.
  auto fields = TeleprompterTelemetry::outcomeFields(
      "notes_capture_outcome", {{"outcome", "started"}, {"visible", true}, {"autoscroll", false}, {"exclusion_verified", true}});
  EXPECT_EQ(TeleprompterTelemetry::renderFields(*fields), "autoscroll=false exclusion_verified=true outcome=started visible=true");
  // The same event name allows different fields by outcome: has_script is dropped here.
  fields = TeleprompterTelemetry::outcomeFields("notes_capture_outcome",
                                                {{"outcome", "recording_failed"}, {"has_script", true}, {"exclusion_verified", false}});
  EXPECT_EQ(TeleprompterTelemetry::renderFields(*fields), "exclusion_verified=false outcome=recording_failed");
  // Fields are dropped one by one; the stage survives although the others are left out.
  fields = TeleprompterTelemetry::outcomeFields("notes_persistence_failed",
                                                {{"feature", "notes"}, {"stage", "save"}, {"domain", "draft_persistence"}, {"code", "weird"}});
  EXPECT_EQ(TeleprompterTelemetry::renderFields(*fields), "stage=save");
  // An unknown event gives no field set at all, rather than an empty one.
  EXPECT_FALSE(TeleprompterTelemetry::outcomeFields("notes_unknown", {}));
}

}  // namespace
}  // namespace qf
