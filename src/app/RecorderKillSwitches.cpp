/*
 * Copies four switches as they stand at the call and leaves the fifth as a question to be asked
 * later.
 */
#include "app/RecorderKillSwitches.h"

#include "app/RemoteKillSwitch.h"

namespace qf {

void applyRecorderKillSwitches(const UserDefaults& defaults, ScreenRecorder::Settings& settings) {
  settings.captureColorP3TagsKilled = isKilled(defaults, RemoteKillSwitch::captureColorP3Tags);
  settings.multichannelMicrophoneMonoKilled = isKilled(defaults, RemoteKillSwitch::multichannelMicrophoneMono);
  settings.movieFragmentationKilled = isKilled(defaults, RemoteKillSwitch::recordingMovieFragmentation);
  settings.screenFrameStartupRecoveryKilled = isKilled(defaults, RemoteKillSwitch::screenFrameStartupRecovery);
  // The callback holds a reference, so `defaults` must outlive these settings and every copy of
  // them.
  settings.isFailedStartCleanupKilled = [&defaults] { return isKilled(defaults, RemoteKillSwitch::failedStartCaptureCleanup); };
}

}  // namespace qf
