#include "recording/RecordingStopPayloads.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qf {
namespace {

using Route = RecordingStopOwnership::Route;

TEST(RecordingStopCheckpoints, VocabularyHasEveryStageOnceWithItsReason) {
  auto checkpoints = recordingStopCheckpoints();
  // 21 engine stop rows, 17 finaliser rows with the context reason, 1 for the unavailable recorder
  // and 17 controller rows make 56. Adding or removing a stage means updating this total and the
  // matching count by reason.
  EXPECT_EQ(checkpoints.size(), 56u);
  std::set<std::string_view> stages;
  std::map<std::string_view, int> perReason;
  for (const auto& checkpoint : checkpoints) {
    // The second part of the insert result is false when the name was already in the set, so a
    // duplicate stage fails here and is printed.
    EXPECT_TRUE(stages.insert(checkpoint.stage).second) << checkpoint.stage;
    ++perReason[checkpoint.reason];
  }
  EXPECT_EQ(perReason["stop_token_not_current"], 38);  // 21 engine stop + 17 controller
  EXPECT_EQ(perReason["finalization_context_not_current"], 17);
  EXPECT_EQ(perReason["recorder_unavailable"], 1);

  // The samples cover the three reasons and both the first and the last row of the table; the
  // final case differs from a real stage in letter case alone and must find nothing.
  struct Case {
    std::string_view stage;
    std::optional<RecordingStopInvalidationEvidence> evidence;
  } cases[] = {
      {"engine_entry", RecordingStopInvalidationEvidence{"engine_entry", "stop_token_not_current"}},
      {"tail_append_lease", RecordingStopInvalidationEvidence{"tail_append_lease", "finalization_context_not_current"}},
      {"finalizer_deallocated", RecordingStopInvalidationEvidence{"finalizer_deallocated", "recorder_unavailable"}},
      {"completion_terminal", RecordingStopInvalidationEvidence{"completion_terminal", "stop_token_not_current"}},
      {"Engine_Entry", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingStopEvidence(c.stage), c.evidence) << c.stage;
}

// Builds a new object on every call, so two results have equal settings but different identities.
std::shared_ptr<MovieWriterInput> audioInput() { return MovieWriterInput::makeAudio(AudioSettings{}); }

// The engine's writer objects of one recording (a writer of a movie in a folder of its own and
// its inputs): identity is all that counts.
struct Writers {
  // Must stay declared before the writer: members are initialised in declaration order, and the
  // writer's path is built from this folder.
  test::TempDir folder;
  std::shared_ptr<MovieWriter> writer = MovieWriter::create(folder / "screen.mov").value();
  std::shared_ptr<MovieWriterInput> video = MovieWriterInput::makeVideo(VideoSettings{.width = 640, .height = 360});
  std::shared_ptr<MovieWriterInput> audio = audioInput();
  std::shared_ptr<MovieWriterInput> microphone = audioInput();
  // Repeated calls return separate structs that share the same four objects, so they compare as
  // the same. The default path is not the one the writer was created with, which doesn't matter
  // here because the path is only compared.
  RecordingWriterObjects objects(std::optional<std::filesystem::path> url = "/tmp/screen.mov") const {
    return {writer, video, audio, microphone, std::move(url)};
  }
};

TEST(RecordingStopFinalizationContext, IsCurrentOnlyWithTheSameTokenWriterObjectsAndOutput) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::nullopt, Route::manual);
  Writers writers;
  RecordingStopFinalizationContext context{token, writers.objects()};
  EXPECT_TRUE(isFinalizationCurrent(ownership, context, writers.objects()));

  Writers newRecording;  // the engine built a new writer: stale even though the token is current
  // Both sides use the default output path and the token has not changed, so the differing writer
  // and inputs alone make this false.
  EXPECT_FALSE(isFinalizationCurrent(ownership, context, newRecording.objects()));
  auto swappedInput = writers.objects();
  swappedInput.microphoneInput = audioInput();  // equal settings, other object
  EXPECT_FALSE(isFinalizationCurrent(ownership, context, swappedInput));
  EXPECT_FALSE(isFinalizationCurrent(ownership, context, writers.objects("/tmp/other.mov")));
  // An absent path against a present one is a mismatch, unlike the case below where both are
  // absent.
  EXPECT_FALSE(isFinalizationCurrent(ownership, context, writers.objects(std::nullopt)));

  // No writer, no inputs, no output on either side: current while the token is.
  RecordingStopFinalizationContext empty{token, {}};
  EXPECT_TRUE(isFinalizationCurrent(ownership, empty, {}));
  RecordingStopOwnership other;
  auto foreign = *other.begin(std::nullopt, Route::manual);
  // The writer objects match here because both sides are empty, so the result rests on the token
  // alone: one begun by another ownership object is not current in this one.
  EXPECT_FALSE(isFinalizationCurrent(ownership, {foreign, {}}, {}));
}

// An engine stop built the way the engine chains its steps: the finaliser's innermost checkpoint
// reaches the controller unchanged.
RecordingStopOwnedOutcome<RecordingStopFinalizationPayload> finalize(const RecordingStopOwnership::Token& token,
                                                                     bool tailLeaseRefused) {
  // The evidence is dereferenced directly, which relies on this stage name being in the
  // vocabulary.
  if (tailLeaseRefused)
    return RecordingStopOwnedOutcome<RecordingStopFinalizationPayload>::invalidated(
        token, *recordingStopEvidence("tail_append_lease"));
  return RecordingStopOwnedOutcome<RecordingStopFinalizationPayload>::completed({"/tmp/screen.mov", {}});
}

RecordingStopOwnedOutcome<RecordingStopEnginePayload> engineStop(const RecordingStopOwnership::Token& token,
                                                                 bool tailLeaseRefused) {
  auto finalization = finalize(token, tailLeaseRefused);
  // The two outcomes are different types because their values differ, so the invalidation can't
  // simply be returned and is wrapped again for the outer type. The inner value type has to be
  // spelled out, as the compiler cannot deduce it from the nested struct.
  if (const auto* invalid = finalization.invalidation())
    return RecordingStopOwnedOutcome<RecordingStopEnginePayload>::passing<RecordingStopFinalizationPayload>(*invalid);
  // With no invalidation the variant must hold the value, so the pointer is not null. It points to
  // a const payload, so the argument is a copy and the moves inside the function consume that
  // copy.
  return RecordingStopOwnedOutcome<RecordingStopEnginePayload>::completed(
      RecordingStopEnginePayload::make(token, *finalization.value(), std::nullopt, {}));
}

TEST(RecordingStopOwnedOutcome, InnermostEvidenceReachesTheTopUnchanged) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::nullopt, Route::interruption);

  auto invalidated = engineStop(token, true);
  ASSERT_FALSE(invalidated.isCompleted());
  EXPECT_EQ(invalidated.invalidation()->token, token);
  // The stage is still the one the inner step named; had the outer step made evidence of its own,
  // an engine stage with the stop token reason would appear here.
  EXPECT_EQ(invalidated.invalidation()->evidence,
            (RecordingStopInvalidationEvidence{"tail_append_lease", "finalization_context_not_current"}));

  auto completed = engineStop(token, false);
  ASSERT_TRUE(completed.isCompleted());
  const auto& payload = *completed.value();
  EXPECT_EQ(payload.token, token);
  EXPECT_EQ(payload.finalURL, std::filesystem::path("/tmp/screen.mov"));
  EXPECT_FALSE(payload.cursorDataURL);  // no cursor data and no clicks
  EXPECT_TRUE(payload.generatedZoomRegions.empty());
}

}  // namespace
}  // namespace qf
