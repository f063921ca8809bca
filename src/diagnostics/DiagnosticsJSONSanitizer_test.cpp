/*
 * Checks the sanitiser at two levels: single values, whose outcome follows from key, policy and
 * content, and whole texts, which come back complete or as one failure. The value tests start from
 * zeroed statistics, so the counts they read belong to a single call. One constant sanitiser with
 * fixed names serves nearly all the checks, which keeps the expected output independent of the
 * account that runs them.
 */
#include "diagnostics/DiagnosticsJSONSanitizer.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Sanitizer = DiagnosticsJSONSanitizer;
using Policy = Sanitizer::Policy;

// The full name contains the short one, so the table below can check that "Ada Lovelace" becomes
// one marker rather than a marker followed by a surname.
const Sanitizer sanitizer(DiagnosticsUserNames{"Ada Lovelace", "ada"});

TEST(DiagnosticsJSONSanitizer, ProjectPolicyRewritesByKeyAndCounts) {
  const Json input = {{"displayName", "My talk"},
                      {"projectURL", "file:///home/ada/Videos/take.mov"},
                      {"email", "ada@example.org"},
                      {"zoomLevel", 2}};
  // The counters are the caller's and are only added to, so each check needs its own.
  Sanitizer::Statistics statistics;
  const Json output = sanitizer.sanitizeValue(input, std::nullopt, Policy::projectEvidence(), statistics);
  // The URL's role is its key in normalised form, "projectURL" giving "projecturl". The email
  // member is absent altogether rather than replaced by a marker.
  EXPECT_EQ(output, (Json{{"displayName", "[text removed]"},
                          {"projectURL", {{"pathExtension", "mov"}, {"present", true}, {"role", "projecturl"}, {"scheme", "file"}}},
                          {"zoomLevel", 2}}));
  // displayName and projectURL count once each, although the URL grew into an object of four
  // members.
  EXPECT_EQ(statistics.transformedFieldCount, 2);
  EXPECT_EQ(statistics.droppedFieldCount, 1);
}

TEST(DiagnosticsJSONSanitizer, StringRulesUnderEachPolicy) {
  struct Case {
    const Policy* policy;
    const char* key;
    std::string value;
    // A Json rather than a string, because a URL key turns its text into an object, even when the
    // text is empty.
    Json expected;
  } cases[] = {
      {&Policy::projectEvidence(), "Window_Title", "Editor", "[text removed]"},
      {&Policy::projectEvidence(), "fontName", "Inter", "[text removed]"},
      {&Policy::projectEvidence(), "clickLocation", "x", "[path removed]"},
      {&Policy::projectEvidence(), "recentPaths", "/a", "[path removed]"},
      {&Policy::projectEvidence(), "screenURL", "", Json{{"present", false}, {"role", "screenurl"}}},
      {&Policy::crashReport(), "procPath", "/usr/lib/libQt6Core.so.6", "[path removed]/libQt6Core.so.6"},
      {&Policy::crashReport(), "procPath", "/home/ada/bin/quillframe", "[path removed]"},
      {&Policy::crashReport(), "procPath", "/media/ada/usb/quillframe", "[path removed]"},
      {&Policy::crashReport(), "uuid", "abc", "abc"},
      {&Policy::crashReport(), "name", "ada@example.org", "[email removed]"},
      // Value rules under any key.
      {&Policy::projectEvidence(), "message", "mailto:ada@example.org", "[email removed]"},
      {&Policy::projectEvidence(), "message", "@handle.x", "@handle.x"},
      {&Policy::projectEvidence(), "message", "see https://example.org/x", "see [path removed]"},
      {&Policy::projectEvidence(), "message", "a http://x then /tmp/y", "a [path removed]"},
      {&Policy::projectEvidence(), "message", "saved to /mnt/disk/x.mov code 3", "saved to [path removed]"},
      {&Policy::projectEvidence(), "message", "run /run/user/1000/x", "run [path removed]"},
      // Both of the user's names, in any case.
      {&Policy::projectEvidence(), "message", "Ada Lovelace (ada)", "[user removed] ([user removed])"},
      {&Policy::projectEvidence(), "message", "by ADA LOVELACE", "by [user removed]"},
  };
  for (const auto& c : cases) {
    Sanitizer::Statistics statistics;
    // The value is wrapped in an object because key rules apply only to a value that stands under
    // a key.
    const Json input = {{c.key, c.value}};
    EXPECT_EQ(sanitizer.sanitizeValue(input, std::nullopt, *c.policy, statistics)[c.key], c.expected) << c.key << " " << c.value;
  }
  // Two-letter names are not searched for, since they would match inside ordinary words. The text
  // must come back unchanged and uncounted.
  const Sanitizer shortNames(DiagnosticsUserNames{"Al", "al"});
  Sanitizer::Statistics statistics;
  EXPECT_EQ(shortNames.sanitizeValue("Al here", std::nullopt, Policy::projectEvidence(), statistics), "Al here");
  EXPECT_EQ(statistics.transformedFieldCount, 0);
}

TEST(DiagnosticsJSONSanitizer, WholeFilesFailOrSucceedAsAUnit) {
  EXPECT_EQ(sanitizer.sanitize("", Policy::projectEvidence()).error(), Sanitizer::Failure::empty);
  EXPECT_EQ(sanitizer.sanitize("{", Policy::projectEvidence()).error(), Sanitizer::Failure::notJSON);
  // A bare string parses as JSON but is refused as a document, hence a different failure from the
  // truncated "{" above.
  EXPECT_EQ(sanitizer.sanitize("\"x\"", Policy::projectEvidence()).error(), Sanitizer::Failure::invalidAfterTransformation);

  // Empty and whitespace-only lines are skipped: five line feeds go in, two records come out, and
  // recordCount is 2.
  auto lines = sanitizer.sanitizeJSONLines("\n{\"a\":1}\n   \n[2]\n", Policy::projectEvidence());
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->data, "{\"a\":1}\n[2]\n");
  EXPECT_EQ(lines->recordCount, 2);
  // One scalar line fails the whole text, even though the line before it was acceptable.
  EXPECT_EQ(sanitizer.sanitizeJSONLines("{\"a\":1}\n7\n", Policy::projectEvidence()).error(), Sanitizer::Failure::notJSON);
  EXPECT_EQ(sanitizer.sanitizeJSONLines(" \n\n", Policy::projectEvidence()).error(), Sanitizer::Failure::empty);
  // The byte 0xFF can never occur in UTF-8, so the line is refused instead of being repaired.
  EXPECT_EQ(sanitizer.sanitizeJSONLines("{\"a\":\"\xff\"}", Policy::projectEvidence()).error(), Sanitizer::Failure::notJSON);

  // Only the entries of "events" are records, giving 2. The "keyEvents" array goes as a whole and
  // counts as one dropped field, whatever it holds.
  auto cursor = sanitizer.sanitizeCursorData(R"({"events":[{"x":1},{"x":2}],"keyEvents":[{"k":"a"}]})");
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->recordCount, 2);
  EXPECT_EQ(cursor->droppedFieldCount, 1);
  EXPECT_EQ(cursor->data.find("keyEvents"), std::string::npos);
  EXPECT_EQ(sanitizer.sanitizeCursorData("{}")->recordCount, 0);
  EXPECT_EQ(sanitizer.sanitizeCursorData("[]").error(), Sanitizer::Failure::notJSON);
  // Empty cursor data is notJSON here, whereas sanitize reports empty for the same input.
  EXPECT_EQ(sanitizer.sanitizeCursorData("").error(), Sanitizer::Failure::notJSON);

  // Eight digest bytes make the sixteen hexadecimal digits after the prefix.
  EXPECT_EQ(Sanitizer::contentDigest("abc"), "sha256:ba7816bf8f01cfea");
}

}  // namespace
}  // namespace qf
