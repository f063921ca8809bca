// The settings window's texts and rules, without a window.
#include "settings/PermissionsSettingsModel.h"
#include "settings/RecordingSettingsModel.h"
#include "settings/SettingsWindowModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace qf {
namespace {

// Pins the two readers that run on whatever the preferences hold, including texts and numbers the
// window itself would not have written.
TEST(SettingsWindowModel, StoredTabAndSizeReadBackWithTheirFallbacks) {
  // Both of these differ from the fallback, so a reader that always answered General would fail
  // here.
  EXPECT_EQ(SettingsWindowModel::restoredTab("permissions"), SettingsTab::permissions);
  EXPECT_EQ(SettingsWindowModel::restoredTab("recording"), SettingsTab::recording);
  // Names match exactly and by case: "Recording" is the chip's title, not the stored text, and so
  // falls back to General just as an empty text does.
  for (const char* other : {"", "Recording", "advanced"}) EXPECT_EQ(SettingsWindowModel::restoredTab(other), SettingsTab::general) << other;

  // Each row is a stored width and height with the expected size. One unusable side discards both,
  // as in 0 x 600, while 500 x 300 is usable and has each side raised to its own minimum.
  struct Case {
    double width, height;
    std::optional<QSize> size;
  } cases[] = {
      {500, 300, QSize(680, 420)}, {800, 600, QSize(800, 600)}, {0, 600, std::nullopt},
      {800, -1, std::nullopt},     {std::nan(""), 500, std::nullopt}, {720, 460, QSize(720, 460)},
  };
  // The stored numbers are streamed into the message because the rows share one assertion and a
  // failure would not otherwise say which row broke.
  for (const auto& c : cases)
    EXPECT_EQ(SettingsWindowModel::savedWindowSize(c.width, c.height), c.size) << c.width << "x" << c.height;
}

// The diagnostics line is compared in full, so a change to a separator, a label or the order of
// its parts fails here.
TEST(SettingsWindowModel, DiagnosticsLineAndVersionTextFollowTheirFormats) {
  const std::string line = SettingsWindowModel::diagnosticsSummary("0.1.0", "42", "Debian GNU/Linux 12 (bookworm) 6.1",
                                                                   "auto", "Enhanced", false);
  EXPECT_EQ(line, "Quillframe 0.1.0(42) \u2022 Debian GNU/Linux 12 (bookworm) 6.1 | FrameRate=auto | Cursor=Enhanced | DevMode=off");
  // The same pattern, with its fixed default settings, is used by the window test on the
  // clipboard's text. There the system part varies, hence the loose ".+".
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(^Quillframe \S+\(\S+\) • .+ \| FrameRate=auto \| Cursor=Enhanced \| DevMode=off$)")));
  // Unknown stored values read as the defaults; a missing version and build fall back.
  EXPECT_EQ(SettingsWindowModel::diagnosticsSummary(std::nullopt, std::nullopt, "Linux 6.1", "FPS30", "maximum", true),
            "Quillframe 0.0(?) \u2022 Linux 6.1 | FrameRate=auto | Cursor=Enhanced | DevMode=on");
  // Valid texts other than the defaults pass through unchanged, which shows that the fallbacks
  // above are not simply applied to all input.
  EXPECT_EQ(SettingsWindowModel::diagnosticsSummary("1.2", "7", "Linux 6.1", "fps60", "Maximum", false),
            "Quillframe 1.2(7) \u2022 Linux 6.1 | FrameRate=fps60 | Cursor=Maximum | DevMode=off");
  // A missing version reads "?" in the footer but "0.0" in the diagnostics line, so the two
  // fallbacks are checked separately.
  EXPECT_EQ(SettingsWindowModel::versionText("0.1.0", "42"), "Version 0.1.0 (42)");
  EXPECT_EQ(SettingsWindowModel::versionText(std::nullopt, std::nullopt), "Version ? (?)");
  EXPECT_EQ(SettingsWindowModel::restoreDefaultsTitle(false), "Restore Defaults\u2026");
  EXPECT_EQ(SettingsWindowModel::restoreDefaultsTitle(true), "Reset All\u2026");
}

// The value shown as current and its explanation are both derived from the same raw text, so each
// row checks that they fall back together.
TEST(RecordingSettingsModel, StoredTextsReadBackExactlyWithTheirExplanations) {
  struct Case {
    const char* stored;
    const char* current;
    const char* explanation;
  } frameRates[] = {
      {"auto", "auto", "Chooses best frame rate based on display & performance"},
      {"fps30", "fps30", "Standard frame rate (balanced performance)"},
      {"fps60", "fps60", "High frame rate (smoother motion)"},
      {"", "auto", "Chooses best frame rate based on display & performance"},
      {"30", "auto", "Chooses best frame rate based on display & performance"},
      {"FPS60", "auto", "Chooses best frame rate based on display & performance"},
  };
  // The last three rows are the fallbacks: an empty text, "30" without its prefix, and "FPS60" in
  // the wrong case all read as "auto".
  for (const auto& c : frameRates) {
    EXPECT_EQ(RecordingSettingsModel::currentFrameRate(c.stored), c.current) << c.stored;
    EXPECT_EQ(RecordingSettingsModel::frameRateExplanation(c.stored), c.explanation) << c.stored;
  }
  // "Maximum" is a valid stored level although no chip offers it. Lower-case "standard" is not
  // valid and reads as "Enhanced", not as "Standard".
  Case cursors[] = {
      {"Maximum", "Maximum", "Highest precision cursor tracking (~45-60 FPS)"},
      {"Enhanced", "Enhanced", "Balanced precision and performance (~25-35 FPS)"},
      {"Standard", "Standard", "Basic cursor tracking (~10-20 FPS)"},
      {"standard", "Enhanced", "Balanced precision and performance (~25-35 FPS)"},
  };
  for (const auto& c : cursors) {
    EXPECT_EQ(RecordingSettingsModel::currentCursorDetail(c.stored), c.current) << c.stored;
    EXPECT_EQ(RecordingSettingsModel::cursorDetailExplanation(c.stored), c.explanation) << c.stored;
  }
  // The identifiers carry the stored value in its own case; the highest level has no chip.
  std::vector<std::string> identifiers;
  // Frame rates are gathered before cursor levels, and the comparison below depends on that order
  // as well as on the order inside each list of choices.
  for (const auto& choice : RecordingSettingsModel::frameRateChoices())
    identifiers.push_back(RecordingSettingsModel::frameRateIdentifier(choice));
  for (const auto& choice : RecordingSettingsModel::cursorDetailChoices())
    identifiers.push_back(RecordingSettingsModel::cursorDetailIdentifier(choice));
  // The window test finds its chips by these exact texts, so a renamed identifier breaks the
  // lookups there too.
  EXPECT_EQ(identifiers, (std::vector<std::string>{"settings.recording.frameRate.auto", "settings.recording.frameRate.fps30",
                                                   "settings.recording.frameRate.fps60",
                                                   "settings.recording.cursorDetail.Standard",
                                                   "settings.recording.cursorDetail.Enhanced"}));
}

// Denied and unavailable lead to the same control; access can be asked for only while the status
// is still undetermined.
TEST(PermissionsSettingsModel, EachStatusOffersItsControl) {
  using Control = PermissionsSettingsModel::StatusControl;
  EXPECT_EQ(PermissionsSettingsModel::statusControl(PermissionStatus::granted), Control::granted);
  EXPECT_EQ(PermissionsSettingsModel::statusControl(PermissionStatus::denied), Control::howToFix);
  EXPECT_EQ(PermissionsSettingsModel::statusControl(PermissionStatus::unavailable), Control::howToFix);
  EXPECT_EQ(PermissionsSettingsModel::statusControl(PermissionStatus::notDetermined), Control::grantAccess);
  std::vector<std::string> rows;
  // Joining name and badge lets one comparison check the names, their order and which permissions
  // are required.
  for (const auto& requirement : PermissionsSettingsModel::requirements())
    rows.push_back(requirement.name + ":" + PermissionsSettingsModel::badge(requirement));
  EXPECT_EQ(rows, (std::vector<std::string>{"Screen Recording:Required", "Accessibility:Required", "Microphone:Optional",
                                            "Camera:Optional"}));
}

}  // namespace
}  // namespace qf
