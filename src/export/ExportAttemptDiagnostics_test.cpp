/*
 * Drives the export attempt ledger through real files in temporary folders and reads the stored
 * JSON back, so the file format is tested along with the in-memory receipts. Building a second
 * ledger on the same path stands for the next launch of the application. Tests either create
 * receipts through beginAttempt, recordPhase and recordFailure, or write receipt JSON by hand and
 * let the constructor load it. Reconciliation tests then check that an attempt without an ending
 * is reported by one launch and not by the next, including after a refused write and after a
 * killed process. The last test covers the value rules that decide which facts are stored.
 */
#include "export/ExportAttemptDiagnostics.h"
#include "export/GIFFrameFailureDiagnostics.h"

#include "model/VideoExportSettings.h"
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"
#include "support/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

using namespace qf;
namespace fs = std::filesystem;
using Phase = ExportAttemptDiagnostics::Phase;

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC: 11,323 days of 86,400 s. Subtract it when writing a
// time into stored JSON and add it when reading one back; ledger calls take Unix seconds.
constexpr double kReferenceDateOffset = 978'307'200.0;

// Unix time with its fraction kept. Tests that check ages take it once and derive the other times
// from that value, so differences such as 600 s come out exact.
double unixNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Reads raw bytes, so comparing the text before and after detects a rewrite. A missing file gives
// an empty string, not an error.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent folders and replaces existing content. The temporary stream closes at the
// end of the statement, so the bytes can be read by the next line.
void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Json readJson(const fs::path& path) { return parseJson(readText(path)).value(); }

// Lower case, because the ledger stores identifiers in that form; the result can be compared
// directly with what it returns.
std::string newID() { return Uuid::random().toLowerString(); }

// A receipt object as the file holds it.
Json storedReceipt(const std::string& id, double updatedAt, std::string_view phase, Json facts = Json::object()) {
  // Both times are shifted to the 2001 epoch, with the start 5 s before the update: a Unix
  // updatedAt of 978,307,260 is stored as 60 and its startedAt as 55. The optional keys projectID,
  // recordingSessionID and reconciledAt are left out, which is how the file shows that they are
  // unset.
  return Json{{"schemaVersion", 1},
              {"attemptID", id},
              {"startedAt", updatedAt - 5 - kReferenceDateOffset},
              {"updatedAt", updatedAt - kReferenceDateOffset},
              {"phase", phase},
              {"facts", facts}};
}

// One launch: a ledger on a file, plus the reconciliations its sink received. The sink captures
// `this`, so an instance must stay where it was built. `reported` is declared before `ledger`, so
// it exists before the ledger is built and outlives it.
struct Ledger {
  fs::path file;
  std::vector<ExportAttemptDiagnostics::Reconciliation> reported;
  std::unique_ptr<ExportAttemptDiagnostics> ledger;

  explicit Ledger(fs::path file, double now = unixNow()) : file(std::move(file)) {
    // `this->file` is needed here: the parameter of the same name has already been moved from.
    ledger = std::make_unique<ExportAttemptDiagnostics>(
        this->file, now, ExportAttemptDiagnostics::writeDataAtomically,
        [this](const ExportAttemptDiagnostics::Reconciliation& r) { reported.push_back(r); });
  }
  // Lets tests write `ledger->` for the ledger's own methods, while `ledger.file` and
  // `ledger.reported` reach this struct.
  ExportAttemptDiagnostics* operator->() { return ledger.get(); }
};

// Fixed facts in place of the real system lookup, so the results don't depend on whether the test
// machine was restarted. The reference time is ignored.
PreviousLaunchSystemContext::Facts quietSystem(double) {
  return {.systemRestarted = false, .kernelPanicReported = false,
          .panicReportState = PreviousLaunchSystemContext::Facts::PanicReportState::notReported};
}

}  // namespace

// Six attempts against a limit of five, each given facts that hold paths. Checks what reaches the
// file, not just what the ledger returns.
TEST(ExportAttemptReceipts, SixExportsLeaveFiveCompletedReceiptsOfAllowedPathFreeFacts) {
  test::TempDir dir;
  Ledger ledger(dir / "Diagnostics" / "export-attempts.json");
  VideoExportSettings settings{};
  settings.keyboardOverlaySettings = KeyboardOverlaySettings::defaults();
  settings.outputResolution = Size{1920, 1080};
  // A path inside the settings, to show that settingsFacts doesn't carry it into a receipt.
  settings.userCustomWallpaperURL = FileUrl::fromPath("/home/someone/Pictures/wall.png");
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(Uuid::random().toString());  // upper case, as another caller may pass it
    ExportFacts facts = ExportAttemptDiagnostics::settingsFacts(settings);
    facts["segment_count"] = "3";
    facts["gif_intermediate"] = "false";
    facts["destination"] = "/home/someone/Movies/out.mp4";
    // This key is an allowed one, so the fact has to be dropped for its value.
    facts["failure_reason"] = "/home/someone/Movies/out.mp4";
    ledger->beginAttempt(ids.back(), Uuid::random().toString(), std::nullopt, facts, unixNow());
    ledger->recordPhase(ids.back(), Phase::writerStarted);
    ledger->recordPhase(ids.back(), Phase::finalizing, {{"frames_written", "120"}, {"note", "/tmp/x"}});
    // No cancellation and no error means success; with gif_intermediate at "false" the phase
    // becomes completed.
    ledger->recordFailure(ids.back(), false, std::nullopt, std::nullopt);
  }

  const Json file = readJson(ledger.file);
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 5u);
  for (std::size_t i = 0; i < file.size(); ++i) {
    const Json& receipt = file[i];
    EXPECT_EQ(receipt["schemaVersion"], 1);
    const std::string id = receipt["attemptID"];
    // Index i in the file matches i + 1 in `ids`, so file[0] is the second attempt and file[4] the
    // sixth. The file runs from oldest to newest.
    EXPECT_EQ(id, ExportAttemptDiagnostics::canonicalUUID(ids[i + 1]).value());  // the first one was dropped
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(receipt["phase"], "completed");
    EXPECT_TRUE(receipt.contains("projectID"));
    // An unset identifier is left out of the object, not written as null.
    EXPECT_FALSE(receipt.contains("recordingSessionID"));
    ASSERT_FALSE(receipt["facts"].empty());
    for (auto fact = receipt["facts"].begin(); fact != receipt["facts"].end(); ++fact) {
      EXPECT_TRUE(ExportAttemptDiagnostics::allowedFactKeys().contains(fact.key())) << fact.key();
      const std::string value = fact.value();
      EXPECT_EQ(value.find('/'), std::string::npos) << fact.key() << "=" << value;
    }
    EXPECT_EQ(receipt["facts"]["resolution_preset"], "1920.0,1080.0");
    EXPECT_EQ(receipt["facts"]["frames_written"], "120");
    EXPECT_EQ(receipt["facts"]["keyboard_position"], "BottomCenter");
    EXPECT_FALSE(receipt["facts"].contains("failure_reason"));
  }
  // A new launch reads the same five back.
  Ledger again(ledger.file);
  // Receipt equality includes the times, so these must survive the shift to 2001, the JSON text
  // and the shift back without loss.
  EXPECT_EQ(again->receipts(), ledger->receipts());
  EXPECT_TRUE(again->loadedUnfinishedAttemptIDs().empty());
}

// Follows one attempt under two spellings of its identifier, then tries the endings recordFailure
// can choose.
TEST(ExportAttemptReceipts, PhasesAndEndingsOfOneAttempt) {
  test::TempDir dir;
  Ledger ledger(dir / "export-attempts.json");
  const std::string upper = Uuid::random().toString();
  const std::string lower = *ExportAttemptDiagnostics::canonicalUUID(upper);

  ledger->beginAttempt(upper, "not-a-uuid", std::nullopt, {{"codec", "hvc1"}}, unixNow());
  // The upper-case and lower-case forms address the same receipt, so the two calls below change
  // one entry.
  ledger->recordPhase(upper, Phase::completed);
  ledger->recordPhase(lower, Phase::failed);
  auto receipts = ledger->receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].attemptID, lower);
  EXPECT_EQ(receipts[0].phase, Phase::failed);  // no order is enforced
  // A project identifier that is no UUID is dropped alone; the attempt is still recorded.
  EXPECT_FALSE(receipts[0].projectID);

  // Beginning again replaces the receipt with only the new facts.
  ledger->beginAttempt(lower, std::nullopt, std::nullopt, {{"format", "public.mpeg-4"}}, unixNow());
  receipts = ledger->receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].phase, Phase::preparing);
  // The codec fact from the first beginning is gone: facts are replaced here, not merged.
  EXPECT_EQ(receipts[0].facts, (ExportFacts{{"format", "public.mpeg-4"}}));

  // A cancellation with an error records no error facts.
  ledger->recordFailure(lower, true, ExportErrorFacts{"POSIX", 28}, "export");
  EXPECT_EQ(ledger->receipts()[0].phase, Phase::cancelled);
  EXPECT_FALSE(ledger->receipts()[0].facts.contains("error_code"));

  struct Ending {
    std::optional<std::string> gifIntermediate;
    Phase phase;
  };
  // recordFailure picks the success phase from the stored gif_intermediate fact. "true" means the
  // video for the GIF is done but the GIF isn't, and that phase is not terminal, so an attempt
  // left there counts as unfinished at the next launch.
  for (const Ending& ending : {Ending{std::nullopt, Phase::completed}, Ending{"false", Phase::completed},
                               Ending{"true", Phase::intermediateVideoCompleted}}) {
    const std::string id = newID();
    ExportFacts facts;
    if (ending.gifIntermediate) facts["gif_intermediate"] = *ending.gifIntermediate;
    ledger->beginAttempt(id, std::nullopt, std::nullopt, facts, unixNow());
    ledger->recordFailure(id, false, std::nullopt, std::nullopt);
    EXPECT_EQ(ledger->receipts().back().phase, ending.phase) << ending.gifIntermediate.value_or("none");
  }

  const std::string failing = newID();
  ledger->beginAttempt(failing, std::nullopt, std::nullopt, {}, unixNow());
  ledger->recordFailure(failing, false, ExportErrorFacts{"QuillframeMediaErrorDomain", -11800}, "Export");
  const auto failed = ledger->receipts().back();
  EXPECT_EQ(failed.phase, Phase::failed);
  // The domain is reduced to its category, the code is kept as text, and the stage "Export" is
  // stored as "other".
  EXPECT_EQ(failed.facts, (ExportFacts{{"error_code", "-11800"}, {"error_domain", "avfoundation"}, {"failure_stage", "other"}}));

  // Identifiers that are no UUIDs leave nothing.
  ledger->beginAttempt("export-1", std::nullopt, std::nullopt, {}, unixNow());
  // Five receipts: the reused one, three from the loop and the failing one.
  EXPECT_EQ(ledger->receipts().size(), 5u);
}

TEST(ExportAttemptReceipts, LoadingKeepsValidReceiptsAndRewritesWhatItDropped) {
  test::TempDir dir;
  const fs::path file = dir / "export-attempts.json";
  const double now = unixNow();
  const std::string kept = newID(), duplicate = newID(), old = newID(), renamed = newID();
  // Six entries, three of which survive. The old one is exactly 604,800 s of age and is dropped,
  // so a receipt must be younger than the limit. The two entries with the same identifier collapse
  // into one.
  Json stored = Json::array({storedReceipt(kept, now - 60, "completed"),
                             storedReceipt(duplicate, now - 50, "writer_started"),
                             storedReceipt(duplicate, now - 40, "finalizing"),
                             storedReceipt(old, now - 604'800, "preparing"),
                             storedReceipt(newID(), now - 30, "preparing")});
  stored[4]["attemptID"] = "not-a-uuid";
  Json withProject = storedReceipt(renamed, now - 20, "preparing");
  // Neither the bad project identifier nor the unknown key below costs the receipt; just the
  // project is lost.
  withProject["projectID"] = "project-7";
  withProject["ignored"] = true;
  stored.push_back(withProject);
  writeText(file, stored.dump());

  Ledger ledger(file, now);
  auto receipts = ledger->receipts();
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0].attemptID, kept);
  EXPECT_EQ(receipts[1].attemptID, duplicate);
  // The entry updated 40 s ago wins over the one from 50 s ago; it is also the later one in the
  // file.
  EXPECT_EQ(receipts[1].phase, Phase::finalizing);
  EXPECT_EQ(receipts[2].attemptID, renamed);
  EXPECT_FALSE(receipts[2].projectID);
  // `kept` is missing because its phase is terminal.
  EXPECT_EQ(ledger->loadedUnfinishedAttemptIDs(), (std::set<std::string>{duplicate, renamed}));
  EXPECT_EQ(readJson(file).size(), 3u);  // rewritten at once

  // Beginning a loaded unfinished attempt again takes it out of the launch's reconciliation.
  ledger->beginAttempt(duplicate, std::nullopt, std::nullopt, {}, now);
  EXPECT_EQ(ledger->loadedUnfinishedAttemptIDs(), (std::set<std::string>{renamed}));

  // An empty array is left as it is; all-invalid receipts become one.
  writeText(file, "[]");
  const auto before = fs::last_write_time(file);
  Ledger empty(file, now);
  // Nothing was dropped, so nothing is written, and the modification time stays the same.
  EXPECT_EQ(fs::last_write_time(file), before);
  // A receipt updated 100 s after `now` is dropped as well. Something was removed this time, so
  // the file is rewritten, as an empty array.
  writeText(file, Json::array({storedReceipt(newID(), now + 100, "preparing")}).dump());
  Ledger future(file, now);
  EXPECT_EQ(readText(file), "[]");
}

// A file the ledger cannot use is not read, moved or rewritten at start: the ledger starts empty and
// the next write replaces the file. A receipt of another schema is dropped alone and the file
// rewritten without it.
TEST(ExportAttemptReceipts, UnusableFilesStayUntouchedUntilTheNextWrite) {
  test::TempDir dir;
  const fs::path file = dir / "export-attempts.json";
  const double now = unixNow();
  // Lists whatever lies beside the ledger's file, so a copy moved aside or a temporary file left
  // by the atomic write would show up.
  auto otherFiles = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != file) found.push_back(entry.path());
    return found;
  };

  struct Case {
    std::string name;
    std::string content;
    std::size_t receiptsAfter;
    bool rewrittenAtStart;
  };
  const std::string id = newID();
  Json newer = Json::array({storedReceipt(id, now - 10, "completed"), storedReceipt(newID(), now - 5, "preparing")});
  // Another schema version costs this one entry, and its neighbour still loads. The unknown phase
  // below makes the whole file unusable instead.
  newer[1]["schemaVersion"] = 2;
  Json unknownPhase = Json::array({storedReceipt(id, now - 10, "paused")});
  // The "too large" text is valid JSON, an array holding just spaces, so its size of 262,146 bytes
  // is the sole reason to refuse it.
  const std::vector<Case> cases{
      {"not json", "{\"schemaVersion\": 1", 0, false},
      {"unknown phase", unknownPhase.dump(), 0, false},
      {"too large", "[" + std::string(ExportAttemptDiagnostics::kMaximumFileBytes, ' ') + "]", 0, false},
      {"newer schema", newer.dump(), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(file, c.content);
    Ledger ledger(file, now);
    EXPECT_EQ(ledger->receipts().size(), c.receiptsAfter);
    EXPECT_TRUE(otherFiles().empty());
    // Equal content means the constructor left the file alone; the schema case expects a
    // difference.
    EXPECT_EQ(readText(file) == c.content, !c.rewrittenAtStart);
    const std::string attempt = newID();
    ledger->beginAttempt(attempt, std::nullopt, std::nullopt, {}, now);
    EXPECT_NE(readText(file).find(attempt), std::string::npos);  // the next write replaced it
    EXPECT_TRUE(otherFiles().empty());
  }

  // Exactly the size limit is still read.
  Json one = Json::array({storedReceipt(id, now - 10, "completed")});
  std::string text = one.dump();
  // Pads with spaces after the opening bracket, where JSON allows them, until the text is exactly
  // 262,144 bytes. The limit itself is therefore accepted.
  text.insert(1, ExportAttemptDiagnostics::kMaximumFileBytes - text.size(), ' ');
  writeText(file, text);
  Ledger atLimit(file, now);
  EXPECT_EQ(atLimit->receipts().size(), 1u);
}

// Loads one finished and two unfinished receipts, reconciles twice in the same launch and once
// more in a later one. Just the first call may report.
TEST(ExportAttemptReconciliation, AnUnfinishedAttemptIsReportedOnceAcrossLaunches) {
  test::TempDir dir;
  const fs::path file = dir / "export-attempts.json";
  const double now = unixNow();
  const std::string id = newID(), done = newID(), gif = newID();
  writeText(file, Json::array({storedReceipt(done, now - 900, "completed"),
                               storedReceipt(id, now - 600, "finalizing",
                                             {{"format", "public.mpeg-4"}, {"codec", "hvc1"}, {"segment_count", "2"}}),
                               storedReceipt(gif, now - 300, "intermediate_video_completed")})
                      .dump());

  Ledger launch(file, now);
  auto reported = launch->reconcileUnfinishedAttempts(now, false, quietSystem);
  ASSERT_EQ(reported.size(), 2u);
  // The sink receives the same reconciliations as the caller, in file order.
  EXPECT_EQ(launch.reported, reported);
  EXPECT_EQ(reported[0].attemptID, id);
  EXPECT_EQ(reported[1].attemptID, gif);
  // Time since boot belongs to the launch, so both reports carry the same value.
  EXPECT_EQ(reported[0].secondsSinceBoot, reported[1].secondsSinceBoot);
  const auto properties = reported[0].telemetryProperties();
  EXPECT_EQ(properties.at("last_phase"), TelemetryValue("finalizing"));
  // Age counts from updatedAt, 600 s ago; from startedAt it would be 605.
  EXPECT_EQ(properties.at("age_seconds"), TelemetryValue(600));
  EXPECT_EQ(properties.at("outcome"), TelemetryValue("unknown_termination"));
  // This follows from the `false` passed as appCrashedLastRun. The outcome above stays
  // "unknown_termination" even so.
  EXPECT_EQ(properties.at("crash_association"), TelemetryValue("none_detected"));
  EXPECT_EQ(properties.at("export_format"), TelemetryValue("public.mpeg-4"));
  EXPECT_EQ(properties.at("export_codec"), TelemetryValue("hvc1"));
  // The receipt also holds segment_count. Of its facts, just format and codec may appear under the
  // export_ prefix, next to the attempt's identifier.
  for (const auto& [key, value] : properties) {
    if (key.starts_with("export_")) {
      EXPECT_TRUE(key == "export_attempt_id" || key == "export_format" || key == "export_codec") << key;
    }
  }
  EXPECT_EQ(properties.at("system_restarted_since"), TelemetryValue("false"));

  const Json stored = readJson(file);
  // The completed receipt gets no mark; reconciledAt is set on unfinished ones.
  EXPECT_FALSE(stored[0].contains("reconciledAt"));
  EXPECT_NEAR(stored[1]["reconciledAt"].get<double>() + kReferenceDateOffset, now, 1e-3);
  EXPECT_TRUE(launch->reconcileUnfinishedAttempts(now, std::nullopt, quietSystem).empty());

  Ledger nextLaunch(file, now + 60);
  // The mark on disk decides, so even a launch told that the application crashed reports nothing
  // more.
  EXPECT_TRUE(nextLaunch->reconcileUnfinishedAttempts(now + 60, true, quietSystem).empty());
  EXPECT_TRUE(nextLaunch.reported.empty());
}

TEST(ExportAttemptReconciliation, AFailedWriteReportsNothingAndTheNextLaunchTriesAgain) {
  test::TempDir dir;
  const fs::path file = dir / "Diagnostics" / "export-attempts.json";
  const double now = unixNow();
  const std::string id = newID();
  const std::string content = Json::array({storedReceipt(id, now - 60, "writer_started")}).dump();
  writeText(file, content);

  // The tests run as root, for whom a read-only folder is still writable: the writer refuses as a
  // full or read-only disk would.
  std::vector<ExportAttemptDiagnostics::Reconciliation> reported;
  // Built directly because the Ledger helper fixes the real writer, and this test needs one that
  // refuses.
  ExportAttemptDiagnostics launch(file, now, [](std::string_view, const fs::path&) { return false; },
                                  [&](const auto& r) { reported.push_back(r); });
  EXPECT_TRUE(launch.reconcileUnfinishedAttempts(now, std::nullopt, quietSystem).empty());
  EXPECT_TRUE(reported.empty());
  // The mark must be withdrawn in memory too when the write fails, or memory and file would
  // disagree about what has been reported.
  EXPECT_FALSE(launch.receipts()[0].reconciledAt);
  EXPECT_EQ(readText(file), content);

  Ledger nextLaunch(file, now + 1);
  EXPECT_EQ(nextLaunch->reconcileUnfinishedAttempts(now + 1, false, quietSystem).size(), 1u);
}

// Uses a separate process, since a real SIGKILL gives the exporter no chance to record an ending.
TEST(ExportAttemptReconciliation, AnExportKilledWhileWritingIsReportedAtTheNextLaunchOnly) {
  test::TempDir dir;
  const fs::path file = dir / "Diagnostics" / "export-attempts.json";
  const std::string id = newID();
  QProcess exporter;
  exporter.start(QF_EXPORT_ATTEMPT_PROBE_PATH, {QString::fromStdString(file.string()), QString::fromStdString(id)});
  // These checks must stop the test before the kill below: for a process that isn't running
  // processId() is 0, and kill with 0 signals the caller's whole process group.
  ASSERT_TRUE(exporter.waitForStarted(10'000));
  ASSERT_TRUE(exporter.waitForReadyRead(30'000));
  // The probe prints this line once it is writing, so the kill lands after the attempt has begun
  // and before it ends.
  EXPECT_EQ(exporter.readLine().trimmed().toStdString(), "writing");
  ::kill(static_cast<pid_t>(exporter.processId()), SIGKILL);
  ASSERT_TRUE(exporter.waitForFinished(10'000));
  // QProcess reports death by a signal as a crash exit, which confirms that the probe didn't
  // finish by itself.
  EXPECT_EQ(exporter.exitStatus(), QProcess::CrashExit);

  // One second ahead, so the probe's receipt lies clearly in the past; a receipt dated after `now`
  // would be dropped at load.
  const double now = unixNow() + 1;
  Ledger launch(file, now);
  auto reported = launch->reconcileUnfinishedAttempts(now, std::nullopt, quietSystem);
  ASSERT_EQ(launch.reported.size(), 1u);
  EXPECT_EQ(reported[0].attemptID, id);
  EXPECT_EQ(reported[0].telemetryProperties().at("outcome"), TelemetryValue("unknown_termination"));
  EXPECT_EQ(reported[0].telemetryProperties().at("last_phase"), TelemetryValue("writer_started"));
  EXPECT_TRUE(readJson(file)[0].contains("reconciledAt"));

  Ledger secondLaunch(file, now + 1);
  EXPECT_TRUE(secondLaunch->reconcileUnfinishedAttempts(now + 1, std::nullopt, quietSystem).empty());
  EXPECT_TRUE(secondLaunch.reported.empty());
}

// Feeds one fact at a time through sanitizedFacts and compares the whole result, so a value is
// kept, normalised or dropped together with its key.
TEST(ExportReceiptFacts, ValueRules) {
  struct Case {
    std::string key;
    std::string value;
    std::optional<std::string> stored;  // none: dropped
  };
  const std::string hundred(100, 'a');
  // The rules depend on the key. "-3" is kept as a zoom_region_count but dropped as a
  // reader_video_sample_count, and "3.0" is no integer. Progress must not exceed 1, so "1.5" goes
  // and "1" stays. "Top Left" loses its space, and an empty capture_size is kept.
  const std::vector<Case> cases{
      {"failure_reason", hundred, std::nullopt},
      {"keyboard_position", "Top Left", "TopLeft"},
      {"keyboard_position", "Somewhere", std::nullopt},
      {"progress", "1.5", std::nullopt},
      {"progress", "1", "1"},
      {"progress", "0.25", "0.25"},
      {"frames_written", "-1", std::nullopt},
      {"frames_written", "inf", std::nullopt},
      {"capture_size", "1920.0,1080.0", "1920.0,1080.0"},
      {"capture_size", "invalid,1080.0", std::nullopt},
      {"capture_size", "", ""},
      {"zoom_region_count", "-3", "-3"},
      {"zoom_region_count", "3.0", std::nullopt},
      {"reader_video_sample_count", "-3", std::nullopt},
      {"pointer_event_count", "unavailable", std::nullopt},
      {"error_code", "-11800", "-11800"},
      {"error_domain", "NSCocoaErrorDomain", std::nullopt},
      {"crop_enabled", "TRUE", std::nullopt},
      {"layout_sections", "2-4", "2-4"},
      {"audio_comparison_schema_version", "1", std::nullopt},
      {"failure_reason", "/home/someone/export.mp4", std::nullopt},
      {"cursor_style", "jackOLantern", "jackOLantern"},
  };
  for (const Case& c : cases) {
    const auto facts = ExportAttemptDiagnostics::sanitizedFacts({{c.key, c.value}});
    if (c.stored) EXPECT_EQ(facts, (ExportFacts{{c.key, *c.stored}})) << c.key << "=" << c.value;
    else EXPECT_TRUE(facts.empty()) << c.key << "=" << c.value;
  }
  EXPECT_EQ(ExportAttemptDiagnostics::sanitizedFacts({{"failure_stage", hundred}}).size(), 0u);
  // allowListedFacts shortens a long value to 96 characters and keeps it. sanitizedFacts is
  // stricter and drops the same text, as the first case above shows.
  EXPECT_EQ(ExportAttemptDiagnostics::allowListedFacts({{"failure_reason", hundred}}).at("failure_reason").size(), 96u);
  // Whole numbers gain ".0", and a number that is not finite, here NaN, becomes "invalid", which
  // the capture_size rule above then rejects.
  EXPECT_EQ(ExportAttemptDiagnostics::numberListText({1920, 0.1, 1e21, std::nan("")}), "1920.0,0.1,1e+21,invalid");

  VideoExportSettings settings{};
  settings.keyboardOverlaySettings = KeyboardOverlaySettings::defaults();
  settings.customFrameRate = 60;
  const auto facts = ExportAttemptDiagnostics::settingsFacts(settings);
  EXPECT_EQ(facts.at("requested_fps"), "60.0");
  // No output resolution is set here, hence "source"; a set one gives its width and height, as in
  // "1920.0,1080.0".
  EXPECT_EQ(facts.at("resolution_preset"), "source");
  EXPECT_EQ(facts.at("format"), "public.mpeg-4");
  EXPECT_EQ(facts.at("codec"), "avc1");
  EXPECT_EQ(facts.at("layout_authored"), "false");
  // Equal sizes mean that no fact from the settings was dropped. A fact added to settingsFacts
  // without an allowed key and a matching value rule fails here if these settings produce it.
  EXPECT_EQ(ExportAttemptDiagnostics::sanitizedFacts(facts).size(), facts.size());
}
