// The export engine's admission and gate, the refusals of a writer start, and the commit of the
// finished file over the destination.
#include "export/ExportManager.h"

#include "support/TempDir.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Phase = ExportCancellationGate::Phase;

// Keeps receipts as pairs of attempt and phase name in call order and drops the facts. Inside this
// struct Phase is the enum inherited from ExportReceiptRecorder, not the file's alias for the
// gate's phase. A completion goes into the same list under the name "completed".
struct RecordedPhases final : ExportReceiptRecorder {
  std::vector<std::pair<std::string, std::string>> phases;
  void recordPhase(const std::string& attempt, Phase phase, const std::map<std::string, std::string>&) override {
    phases.emplace_back(attempt, toString(phase));
  }
  void recordCompleted(const std::string& attempt) override { phases.emplace_back(attempt, "completed"); }
};

// Gives each test a fresh manager whose receipts land in receipts_ and whose states land in
// published_. receipts_ has to stay declared above manager_: members are built in declaration
// order, and the manager's options read that pointer.
class ExportManagerTest : public testing::Test {
protected:
  // The empty capture replaces the default, which reports to the process-wide analytics client, so
  // these tests send no events.
  ExportManagerTest() : manager_(ExportManager::Options{.receipts = receipts_, .reporting = {.capture = [](auto, auto&) {}}}) {
    manager_.observeState([this](const ExportState& state) { published_.push_back(state); });
  }

  // Opening the stream truncates, so calling this again with the same name brings back a file that
  // an earlier step deleted. The stream is a temporary and closes at the end of its statement, so
  // the text is on disk before the path is returned.
  std::string fileIn(const char* name, const char* text = "x") {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  std::shared_ptr<RecordedPhases> receipts_ = std::make_shared<RecordedPhases>();
  ExportManager manager_;
  // Gets one entry per assignment of the state, even when the new state equals the old one. Its
  // size therefore shows whether a step touched the state at all.
  std::vector<ExportState> published_;
  test::TempDir dir_;
};

TEST_F(ExportManagerTest, AdmitsOneAttemptAtATimeFromIdle) {
  // An empty identifier is refused before anything changes: the admission stays at its default and
  // the state stays idle.
  EXPECT_FALSE(manager_.beginExportPreparation(""));
  EXPECT_EQ(manager_.attemptAdmission(), ExportAttemptAdmission{});
  EXPECT_EQ(manager_.state().kind, ExportState::Case::idle);

  ASSERT_TRUE(manager_.beginExportPreparation("A"));
  EXPECT_EQ(manager_.state(), ExportState::preparing());
  EXPECT_EQ(manager_.cancellationGate(), (ExportCancellationGate{Phase::preparing, false}));
  EXPECT_EQ(manager_.attemptAdmission().activeAttemptID, "A");
  // A still holds the admission, so B is turned away although it is a valid identifier.
  EXPECT_FALSE(manager_.beginExportPreparation("B"));

  // Giving up from outside returns to idle and frees the admission.
  manager_.setState(ExportState::idle());
  EXPECT_EQ(manager_.cancellationGate(), ExportCancellationGate{});
  EXPECT_EQ(manager_.attemptAdmission(), ExportAttemptAdmission{});
  EXPECT_TRUE(manager_.beginExportPreparation("B"));
}

TEST_F(ExportManagerTest, CancellationMovesToCancellingOnceAndEndsThePreparedAttempt) {
  ASSERT_TRUE(manager_.beginExportPreparation("A"));
  manager_.cancelExport();
  EXPECT_EQ(manager_.state(), ExportState::cancelling());
  EXPECT_TRUE(manager_.cancellationGate().isCancellationRequested);
  EXPECT_TRUE(manager_.isCancellationRequested("A"));
  manager_.cancelExport();  // not preparing or exporting any more: nothing changes
  EXPECT_EQ(manager_.state(), ExportState::cancelling());

  // The identifier has to match the admitted attempt. B gets false, and A can still be ended by
  // the next call.
  EXPECT_FALSE(manager_.finishCancelledPreparation("B"));
  EXPECT_TRUE(manager_.finishCancelledPreparation("A"));
  EXPECT_EQ(manager_.state(), ExportState::idle());
  EXPECT_EQ(receipts_->phases.back(), (std::pair<std::string, std::string>{"A", "cancelled"}));
  // With nothing admitted every run is told to stop.
  EXPECT_TRUE(manager_.isCancellationRequested("A"));
}

TEST_F(ExportManagerTest, StepsOfAnotherAttemptChangeNothing) {
  ASSERT_TRUE(manager_.beginExportPreparation("A"));
  // updateProgress returns nothing, so an unchanged count is the evidence that it was ignored. The
  // count would also catch a step that assigned the same preparing state again, which the
  // comparison of states cannot see.
  const auto published = published_.size();
  EXPECT_FALSE(manager_.markWriterStarted("A"));  // no run was started for it
  EXPECT_FALSE(manager_.markFinalizing("B", {}));
  EXPECT_FALSE(manager_.beginDestinationCommit("B"));
  EXPECT_FALSE(manager_.completeCancelledAttempt("B"));
  EXPECT_FALSE(manager_.finishAttempt("B", ExportState::failed(ExportError::manager(ExportError::readerFailed))));
  manager_.updateProgress("A", 0.5f);  // not exporting yet
  EXPECT_EQ(published_.size(), published);
  EXPECT_EQ(manager_.state(), ExportState::preparing());

  // An attempt may fail straight from preparing, without a writer run. Ending it also releases the
  // admission.
  EXPECT_TRUE(manager_.finishAttempt("A", ExportState::failed(ExportError::manager(ExportError::readerFailed))));
  EXPECT_EQ(manager_.state().kind, ExportState::Case::failed);
  EXPECT_EQ(receipts_->phases.back(), (std::pair<std::string, std::string>{"A", "failed"}));
  EXPECT_EQ(manager_.attemptAdmission(), ExportAttemptAdmission{});
}

TEST_F(ExportManagerTest, CancelWhileExportingWithAnUntouchedGateRecordsTheRequest) {
  // Assigning the state directly leaves the gate at its default phase with no attempt admitted.
  // The cancellation must still set the request flag, and it leaves the phase where it was.
  manager_.setState(ExportState::exporting(0.3f));
  manager_.cancelExport();
  EXPECT_EQ(manager_.cancellationGate(), (ExportCancellationGate{Phase::preparing, true}));
  EXPECT_EQ(manager_.state(), ExportState::cancelling());
}

TEST_F(ExportManagerTest, RefusedStartsCleanUpWhatTheyWereGivenButNeverTheDestination) {
  const fs::path destination = fileIn("out.mp4", "earlier export");
  ExportManager::WriterExportRequest request;
  request.destination = destination;
  request.postMuxAudioURL = fileIn("post.m4a");
  // The destination is listed among the temporary files on purpose: the cleanup has to recognise
  // it and keep the earlier export.
  request.temporarySourceURLs = {fileIn("mix.wav"), destination};

  // Without an attempt identifier.
  ASSERT_TRUE(manager_.beginExportPreparation("A"));
  // The request is passed by value, so the same object serves for all three refusals. This one
  // removes the prepared audio and the mix but leaves A in preparation.
  manager_.startWriterExport(request);
  EXPECT_FALSE(fs::exists(*request.postMuxAudioURL));
  EXPECT_FALSE(fs::exists(request.temporarySourceURLs.front()));
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_EQ(manager_.state(), ExportState::preparing());

  // For an attempt that is not the admitted one.
  request.attemptID = "B";
  // The previous refusal deleted this file, so it is written again; otherwise the check below
  // would pass without any cleanup.
  request.postMuxAudioURL = fileIn("post.m4a");
  manager_.startWriterExport(request);
  EXPECT_FALSE(fs::exists(*request.postMuxAudioURL));
  EXPECT_EQ(manager_.attemptAdmission(), (ExportAttemptAdmission{"A", false}));

  // After the user cancelled the preparation: the attempt ends quietly.
  request.attemptID = "A";
  request.postMuxAudioURL = fileIn("post.m4a");
  // The cancellation comes before the start, so the start finds it pending and ends A as cancelled
  // and idle, not as failed.
  manager_.cancelExport();
  manager_.startWriterExport(request);
  EXPECT_EQ(manager_.state(), ExportState::idle());
  EXPECT_FALSE(fs::exists(*request.postMuxAudioURL));
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_EQ(receipts_->phases.back(), (std::pair<std::string, std::string>{"A", "cancelled"}));
}

TEST(ExportCommit, ReplacesOrCreatesTheDestinationAndLeavesNoCopyBehind) {
  test::TempDir dir;
  const fs::path temp = dir / "export-1.mp4";
  std::ofstream(temp) << "new movie";
  const fs::path destination = dir / "talk.mp4";
  std::ofstream(destination) << "old movie";
  EXPECT_EQ(ExportManager::commitExportFile(temp, destination), std::nullopt);
  std::ifstream replaced(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new movie");
  EXPECT_FALSE(fs::exists(temp));
  // One entry means the temporary file is gone and no staging file remains beside the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  std::ofstream(temp) << "another";
  EXPECT_EQ(ExportManager::commitExportFile(temp, dir / "fresh.mp4"), std::nullopt);
  EXPECT_TRUE(fs::exists(dir / "fresh.mp4"));
}

TEST(ExportCommit, MissingFilesAreNamedAndTouchNothing) {
  test::TempDir dir;
  auto missingTemp = ExportManager::commitExportFile(dir / "export-gone.mp4", dir / "out.mp4");
  ASSERT_TRUE(missingTemp);
  EXPECT_EQ(*missingTemp, ExportError::manager(ExportError::temporaryFileNotFound));
  // The message carries the file's name without its folder.
  EXPECT_EQ(missingTemp->localizedDescription, "Temporary export file not found: export-gone.mp4");

  const fs::path temp = dir / "export-1.mp4";
  std::ofstream(temp) << "movie";
  auto missingFolder = ExportManager::commitExportFile(temp, dir / "deleted" / "out.mp4");
  ASSERT_TRUE(missingFolder);
  EXPECT_EQ(missingFolder->localizedDescription, "Destination directory is missing.");
  EXPECT_EQ(missingFolder->code, 26);
  // A refused commit keeps the finished movie where it was.
  EXPECT_TRUE(fs::exists(temp));
}

TEST(ExportCommit, AcrossFileSystemsTheCopyIsCompleteBeforeItReplacesTheDestination) {
  const fs::path shm = "/dev/shm";
  struct stat shmStatus {}, tmpStatus {};
  test::TempDir dir;
  // On a single file system the rename would succeed directly and the copying path would not be
  // exercised, so the test is skipped then.
  if (::stat(shm.c_str(), &shmStatus) != 0 || ::stat(dir.path().c_str(), &tmpStatus) != 0 ||
      shmStatus.st_dev == tmpStatus.st_dev)
    GTEST_SKIP() << "no second file system (/dev/shm) beside the test folder";
  // The process number in the name keeps test runs going at the same time from sharing one file in
  // the common folder.
  const fs::path temp = shm / ("qf-export-commit-" + std::to_string(::getpid()) + ".mp4");
  // 3 MiB plus 17 bytes is 3145745, an odd size, so a copy in blocks of an even size ends with a
  // short block that must not be lost.
  std::string movie(3 * 1024 * 1024 + 17, '\0');
  // Each byte depends on its position modulo 256: byte 9 is 279 - 256 = 23. Shifted data or blank
  // blocks therefore show up in the comparison.
  for (std::size_t i = 0; i < movie.size(); ++i) movie[i] = static_cast<char>(i * 31);
  std::ofstream(temp, std::ios::binary) << movie;
  const fs::path destination = dir / "talk.mp4";
  std::ofstream(destination) << "old";
  EXPECT_EQ(ExportManager::commitExportFile(temp, destination), std::nullopt);
  std::ifstream copied(destination, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), movie);
  EXPECT_FALSE(fs::exists(temp));
  // Nothing staged is left beside the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExportAttemptLedgerRecorder, TheEnginesReceiptsLandInTheAttemptLedger) {
  // The ledger stamps each phase with the wall clock, so the test reads it at the wall clock too.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ExportAttemptDiagnostics ledger(std::nullopt, now, {}, {});
  ExportAttemptLedgerRecorder recorder(ledger);
  // The ledger keeps identifiers in their canonical lower-case form.
  const std::string attempt = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  // The attempt has to be begun first, because the ledger ignores phases of attempts it does not
  // know.
  ledger.beginAttempt(attempt, std::nullopt, std::nullopt, {}, now);
  // Checks on each read that there is exactly one receipt. An empty list yields a blank receipt,
  // so a failure is reported without calling front() on nothing.
  auto receipt = [&] {
    auto receipts = ledger.recentReceipts(now);
    EXPECT_EQ(receipts.size(), 1u);
    return receipts.empty() ? ExportAttemptDiagnostics::Receipt{} : receipts.front();
  };

  recorder.recordPhase(attempt, ExportReceiptRecorder::Phase::writerStarted, {});
  EXPECT_EQ(receipt().phase, ExportAttemptDiagnostics::Phase::writerStarted);
  recorder.recordPhase(attempt, ExportReceiptRecorder::Phase::finalizing, {{"appended_video_sample_count", "300"}});
  EXPECT_EQ(receipt().phase, ExportAttemptDiagnostics::Phase::finalizing);
  EXPECT_EQ(receipt().facts.at("appended_video_sample_count"), "300");
  recorder.recordCompleted(attempt);
  EXPECT_EQ(receipt().phase, ExportAttemptDiagnostics::Phase::completed);

  // An attempt the ledger never began leaves it untouched.
  recorder.recordPhase("0f9619ff-8b86-d011-b42d-00c04fc964ff", ExportReceiptRecorder::Phase::failed, {});
  EXPECT_EQ(receipt().attemptID, attempt);
}

}  // namespace
}  // namespace qf
