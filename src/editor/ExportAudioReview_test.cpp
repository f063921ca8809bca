/*
 * Checks the review from its wording to its file. Two table-driven tests cover the sentence chosen
 * for a verdict and the flags that follow from the status. The last test encodes, decodes and
 * stores a review in a temporary package, then damages the file to see it reported as unreadable.
 */
#include "editor/ExportAudioReview.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

using Status = ExportAudioHealth::Status;

// Covers a reason without a sentence, a list given in the opposite order to the ranking, and empty
// lists for both an unknown and a verified status.
TEST(ExportAudioReviewMessages, FirstKnownReasonInPriorityOrderDecides) {
  struct Case {
    Status status;
    std::vector<std::string> reasons;
    std::string_view expectedPrefix;  // empty: an empty message
  } cases[] = {
      {Status::unknown, {"source_audio_health_unavailable"}, "Source audio diagnostics are unavailable."},
      {Status::unknown, {}, "Audio checking was inconclusive."},
      {Status::anomalous, {"something_new"}, ""},
      {Status::anomalous, {"sampled_export_near_silent", "export_audio_incomplete_coverage"}, "The exported audio does not cover the full video."},
      {Status::anomalous, {"sampled_export_digital_zero"}, "The sampled audio is silent or very quiet."},
      {Status::anomalous, {"expected_audio_track_missing", "sampled_export_signal_dropout"}, "This export has no audio track"},
      {Status::verified, {}, ""},
  };
  for (const auto& c : cases) {
    const auto message = exportAudioHealthUserMessage(c.status, c.reasons);
    // Every string starts with an empty prefix, so the cases that expect no message need an exact
    // comparison.
    if (c.expectedPrefix.empty()) {
      EXPECT_EQ(message, "") << toString(c.status);
    } else {
      EXPECT_TRUE(message.starts_with(c.expectedPrefix)) << message;
    }
  }
}

// The dismissed anomalous case shows the two answers parting: attention ends, but a failed save
// would still be reported.
TEST(ExportAudioReviewMessages, AttentionAndSaveFailureFollowTheStatus) {
  struct Case {
    Status status;
    bool dismissed;
    bool attention;
    bool saveMessage;
  } cases[] = {
      {Status::anomalous, false, true, true}, {Status::anomalous, true, false, true}, {Status::unknown, false, true, true},
      {Status::verified, false, false, false}, {Status::notApplicable, false, false, false},
  };
  for (const auto& c : cases) {
    ExportAudioReview review{"file:///tmp/a.mp4", {c.status, {}}, c.dismissed};
    EXPECT_EQ(review.needsAttention(), c.attention) << toString(c.status);
    EXPECT_EQ(review.saveFailureMessage().has_value(), c.saveMessage) << toString(c.status);
  }
}

TEST(ExportAudioReviewFile, RoundTripsAndRefusesIncompleteOrUnknownValues) {
  const ExportAudioReview review{"file:///home/me/My%20Export.mp4", {Status::anomalous, {"b_reason", "a_reason"}, }, false};
  const auto text = review.encode();
  // Compares the exact text to pin the key order, and lists b_reason before a_reason to show that
  // reasons are not sorted.
  EXPECT_EQ(text, R"({"exportURL":"file:///home/me/My%20Export.mp4","health":{"status":"anomalous","reasons":["b_reason","a_reason"]},"dismissed":false})");
  EXPECT_EQ(ExportAudioReview::decode(text), review);
  // In turn: no dismissed key, a status in the wrong case, no reasons, a number as the URL, and
  // text that is not JSON.
  for (std::string_view bad : {R"({"exportURL":"file:///a.mp4","health":{"status":"anomalous","reasons":[]}})",
                               R"({"exportURL":"file:///a.mp4","health":{"status":"Anomalous","reasons":[]},"dismissed":false})",
                               R"({"exportURL":"file:///a.mp4","health":{"status":"verified"},"dismissed":false})",
                               R"({"exportURL":7,"health":{"status":"verified","reasons":[]},"dismissed":false})", "not json"})
    EXPECT_FALSE(ExportAudioReview::decode(bad).has_value()) << bad;

  test::TempDir dir;
  EXPECT_FALSE(readExportAudioReview(dir.path()).review);
  EXPECT_FALSE(readExportAudioReview(dir.path()).unreadable);
  ASSERT_TRUE(writeExportAudioReview(review, dir.path()));
  EXPECT_EQ(readExportAudioReview(dir.path()).review, review);
  // The temporary stream truncates the file and closes at the end of the statement, so the next
  // read sees just the brace.
  std::ofstream(dir / "export-audio-review.json") << "{";
  EXPECT_TRUE(readExportAudioReview(dir.path()).unreadable);
}

}  // namespace
}  // namespace qf
