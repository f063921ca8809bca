/*
 * Checks the callback decisions, the discard notification and the audio role swap. The matching
 * and stale tests each carry one tracker through a series of calls, so the order of their lines
 * matters: every expectation depends on what earlier calls left in pendingClear.
 */
#include "project/EditorAudioState.h"
#include "project/EditorDiscardTransition.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Disposition = EditorProjectURLDisposition;

const std::filesystem::path P = "/home/me/QuillframeRecordings/P.quillframe";
const std::filesystem::path Q = "/home/me/QuillframeRecordings/Q.quillframe";
const std::filesystem::path R = "/home/me/QuillframeRecordings/R.quillframe";

// Derives the screen URL from the package, so transitions for different packages differ in both
// paths.
EditorDiscardTransition transition(const std::filesystem::path& package) { return {package, package / "media" / "screen.mov", "ID"}; }

TEST(EditorDiscardTransition, MatchingCallbacks) {
  EditorDiscardTransitionTracker tracker;
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, "/home/me/QuillframeRecordings/Other/../P.quillframe/", P), Disposition::apply)
      << "both sides are standardised";

  tracker.pendingClear = transition(P);
  // A callback for the very package being discarded is applied and leaves the pending clear in
  // place, because the empty callback is still to come.
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, P, P), Disposition::apply);
  EXPECT_TRUE(tracker.pendingClear);
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, std::nullopt, std::nullopt), Disposition::discardClearConsumed);
  EXPECT_FALSE(tracker.pendingClear);
  // The same empty callback as two calls earlier now applies, since the pending clear was used up.
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, std::nullopt, std::nullopt), Disposition::apply);

  tracker.pendingClear = transition(P);
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, Q, Q), Disposition::apply);
  EXPECT_FALSE(tracker.pendingClear) << "another project is current";
}

TEST(EditorDiscardTransition, StaleCallbacks) {
  EditorDiscardTransitionTracker tracker{transition(P)};
  // The callback is stale, but P is still current and matches the pending package, so the tracker
  // keeps it.
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, Q, P), Disposition::stale);
  EXPECT_TRUE(tracker.pendingClear);
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, Q, std::nullopt), Disposition::stale);
  EXPECT_TRUE(tracker.pendingClear) << "no current project leaves the tracker alone";
  // Now R is current, which differs from the pending P, so the clear is dropped although the
  // callback itself is stale.
  EXPECT_EQ(EditorDiscardTransition::matches(tracker, Q, R), Disposition::stale);
  EXPECT_FALSE(tracker.pendingClear);
}

TEST(EditorDiscardTransition, EqualityAndNotification) {
  const auto shown = transition(P);
  // Each variant changes a single field, so equality has to compare all three.
  for (auto changed : {EditorDiscardTransition{Q, shown.screenURL, shown.projectID}, EditorDiscardTransition{P, Q / "media" / "screen.mov", shown.projectID},
                       EditorDiscardTransition{P, shown.screenURL, "OTHER"}})
    EXPECT_NE(changed, shown);

  auto& notifications = EditorDiscardNotifications::shared();
  std::vector<EditorDiscardTransition> received;
  const auto token = notifications.addObserver([&](const EditorDiscardTransition& t) { received.push_back(t); });
  notifications.post(shown);
  // The notifications object is shared by the whole process and the observer captures a local
  // vector, so it must be removed before the test ends.
  notifications.removeObserver(token);
  notifications.post(shown);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], shown);
}

TEST(EditorAudioState, RolesAndSwap) {
  EditorAudioState state;
  EXPECT_EQ(state.trackID(AudioTrackRole::microphone), std::nullopt);
  state.roleByTrackID = {{1, AudioTrackRole::system}, {2, AudioTrackRole::microphone}, {3, AudioTrackRole::unknown}};
  state.swapRoles();
  EXPECT_EQ(state.roleByTrackID, (std::map<std::int32_t, AudioTrackRole>{{1, AudioTrackRole::microphone}, {2, AudioTrackRole::system}, {3, AudioTrackRole::unknown}}));
  // The swap exchanges roles, not IDs: track 2 now carries system and track 1 microphone.
  EXPECT_EQ(state.trackID(AudioTrackRole::system), 2);
  EXPECT_EQ(state.trackID(AudioTrackRole::microphone), 1);
}

}  // namespace
}  // namespace qf
