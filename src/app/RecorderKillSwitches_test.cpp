/*
 * Checks the mapping from stored switches to engine settings against real defaults files in
 * temporary folders. The first test sets one switch at a time and compares all five settings, so a
 * switch wired to the wrong setting shows up as well as a missing one. The second covers
 * precedence and the moment of reading.
 */
#include "app/RecorderKillSwitches.h"

#include "app/RemoteKillSwitch.h"
#include "platform/system/UserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The five settings as plain values, so that one comparison covers them all.
struct Guarded {
  bool colourTags, multichannel, fragmentation, startupRecovery, failedStartCleanup;
  bool operator==(const Guarded&) const = default;
};

Guarded read(const ScreenRecorder::Settings& s) {
  // An unset callback reads as false, so forgetting to assign it fails the comparison instead of
  // throwing from an empty function.
  return {s.captureColorP3TagsKilled, s.multichannelMicrophoneMonoKilled, s.movieFragmentationKilled, s.screenFrameStartupRecoveryKilled,
          s.isFailedStartCleanupKilled && s.isFailedStartCleanupKilled()};
}

// Each engine switch set in the defaults turns off exactly what it guards; nothing stored turns off nothing.
TEST(RecorderKillSwitches, EachSwitchSetReachesTheEngineSettingItGuards) {
  struct Case {
    std::optional<RemoteKillSwitch> set;
    Guarded expected;
  };
  // The last case sets a switch the engine settings do not cover, and it must leave all five off.
  const Case cases[] = {
      {std::nullopt, {false, false, false, false, false}},
      {RemoteKillSwitch::captureColorP3Tags, {true, false, false, false, false}},
      {RemoteKillSwitch::multichannelMicrophoneMono, {false, true, false, false, false}},
      {RemoteKillSwitch::recordingMovieFragmentation, {false, false, true, false, false}},
      {RemoteKillSwitch::screenFrameStartupRecovery, {false, false, false, true, false}},
      {RemoteKillSwitch::failedStartCaptureCleanup, {false, false, false, false, true}},
      {RemoteKillSwitch::previewRenderer, {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set ? std::string(toString(*c.set)) : "none");
    // Each case gets a fresh file, so a switch stored by the case before cannot leak into it.
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    if (c.set) defaults.setBool(killSwitchKey(*c.set), true);
    ScreenRecorder::Settings settings;
    applyRecorderKillSwitches(defaults, settings);
    EXPECT_EQ(read(settings), c.expected);
  }
}

// The local override wins over the mirrored remote value, and the failed-start switch is asked when
// a start decides, not when the engine is made.
TEST(RecorderKillSwitches, TheOverrideWinsAndTheFailedStartSwitchIsAskedEachTime) {
  test::TempDir dir;
  UserDefaults defaults(dir / "defaults.ini");
  defaults.setBool(killSwitchKey(RemoteKillSwitch::recordingMovieFragmentation), true);
  // The key says killed and the override says not killed, so the expected false can come just from
  // the override.
  defaults.setBool(killSwitchOverrideKey(RemoteKillSwitch::recordingMovieFragmentation), false);
  ScreenRecorder::Settings settings;
  applyRecorderKillSwitches(defaults, settings);
  EXPECT_FALSE(settings.movieFragmentationKilled);
  ASSERT_TRUE(settings.isFailedStartCleanupKilled);
  EXPECT_FALSE(settings.isFailedStartCleanupKilled());
  // Stored after the settings were filled: the same callback must now answer differently without a
  // second apply.
  defaults.setBool(killSwitchKey(RemoteKillSwitch::failedStartCaptureCleanup), true);
  EXPECT_TRUE(settings.isFailedStartCleanupKilled());
}

}  // namespace
}  // namespace qf
