/*
 * Runs whole redact() calls on short inputs and compares the complete output, so both what goes
 * and what stays is pinned. A table covers the single rules; further tests cover names too short
 * to search, the restoring of many identifiers and the real home folder. The user's names are
 * passed in, never read from the account.
 */
#include "diagnostics/DiagnosticsTextRedactor.h"

#include <gtest/gtest.h>

#include <string>

namespace qf {
namespace {

const DiagnosticsUserNames kAda{"Ada Lovelace", "ada"};

struct RedactionCase {
  std::string input;
  std::string expected;
};

TEST(DiagnosticsTextRedactor, RemovesWhatIdentifiesTheUserAndKeepsCorrelationIdentifiers) {
  // 36 characters, hyphens included, all of which the token pattern accepts. Without a key before
  // it, it is therefore redacted as a token.
  const std::string uuid = "3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b";
  const RedactionCase cases[] = {
      // Protected identifiers survive after their keys; the same text alone is a token.
      {"recordingSessionID=" + uuid, "recordingSessionID=" + uuid},
      {"stray " + uuid, "stray [token redacted]"},
      {"session: 3F2A9C1E-7B4D-4E8A-9F10-2C3D4E5F6A7B", "session: 3F2A9C1E-7B4D-4E8A-9F10-2C3D4E5F6A7B"},
      {"deviceID='Built-in Mic (Front)'", "deviceID='Built-in Mic (Front)'"},
      {"micID=abcdefghijABCDEFGHIJ0123456789abcdefghij", "micID=abcdefghijABCDEFGHIJ0123456789abcdefghij"},
      {"run abcdefghijABCDEFGHIJ0123456789abcdefghij", "run [token redacted]"},
      // Paths with spaces are removed up to the next key=value pair; Linux roots and schemes too.
      {"/home/ada/a b.mov key=v", "[path redacted] key=v"},
      {"open /Users/ann/My Movies/x.mov, mode=fast", "open [path redacted], mode=fast"},
      {"at /media/ada/USB/clip.mov", "at [path redacted]"},
      {"at /mnt/data/clip.mov", "at [path redacted]"},
      {"sock /run/user/1000/pulse/native", "sock [path redacted]"},
      {"url file:///srv/x.mov", "url [path redacted]"},
      {"enc %2Fhome%2Fada%2Fx", "enc [path redacted]"},
      {"see ~/Videos/a.mov", "see [path redacted]"},
      {"mail ada@example.org now", "mail [email redacted] now"},
      // Whole lines for key and click capture.
      {"[KEYBOARD_CAPTURE] key=a chars=secret", "[KEYBOARD_CAPTURE] [redacted]"},
      {"[CURSOR_RCA][CLICK_X] at x=1 recordingSessionID=" + uuid, "[CURSOR_RCA] [click activity redacted]"},
      {"pre\n[ClickFilter] dropped\npost", "pre\n[CURSOR_RCA] [click activity redacted]\npost"},
      {"[AREA_CURSOR_SPACE_RCA] pos=(12, 34) targetPixels=1920x1080", "[AREA_CURSOR_SPACE_RCA] pos=[coordinate redacted] targetPixels=1920x1080"},
      {"chosenScreen=Dell U2720Q (DP-1) backingScale=2", "chosenScreen=[target redacted] backingScale=2"},
      {"Setting display target for: Built-in Display 1", "Setting display target for: [target redacted]"},
      // Both of the user's names, in any case, but not inside a longer word.
      {"Ada Lovelace (ada)", "[user redacted] ([user redacted])"},
      {"by ADA LOVELACE and Adams", "by [user redacted] and Adams"},
      {"", ""},
  };
  // One instance serves all the cases, so state left behind by one would show up in the next.
  const DiagnosticsTextRedactor redactor(kAda);
  // Printing the input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(redactor.redact(c.input), c.expected) << c.input;
}

TEST(DiagnosticsTextRedactor, ShortNamesAreLeftAloneAndManyIdentifiersRestoreToTheirOwnValues) {
  // Both names have two characters, below the minimum of three, so no name pattern is built.
  const DiagnosticsTextRedactor redactor(DiagnosticsUserNames{"Al", "al"});
  EXPECT_EQ(redactor.redact("Al was here"), "Al was here");

  std::string text;
  std::string expected;
  // Twelve identifiers give placeholders 0 to 11, where the digit 1 also begins 10 and 11; a
  // mix-up would put a wrong value back.
  for (int i = 0; i < 12; ++i) {
    // The text takes 36 characters plus the terminating zero. For i = 11 it starts with 0000000b
    // and ends with 00000000000b.
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
    text += "projectID=" + std::string(id) + "\n";
  }
  EXPECT_EQ(redactor.redact(text), text);
}

TEST(DiagnosticsTextRedactor, TheRunningAccountsFoldersAreRedacted) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // With no names set, the path rules alone have to produce the change.
  const DiagnosticsTextRedactor redactor(DiagnosticsUserNames{});
  EXPECT_EQ(redactor.redact(std::string("file ") + home + "/notes.txt"), "file [path redacted]");
}

}  // namespace
}  // namespace qf
