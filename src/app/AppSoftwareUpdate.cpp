/*
 * Assembles the update bridge and works out what currently keeps the application busy. The busy
 * state and the kill switch are handed over as functions so that they can be asked again later,
 * while the version is read once, when the bridge is made.
 */
#include "app/AppSoftwareUpdate.h"

#include "app/AppDelegate.h"
#include "app/AppEditor.h"
#include "app/AppLog.h"
#include "app/RemoteKillSwitch.h"

#ifndef QF_UPDATE_FEED_URL
#define QF_UPDATE_FEED_URL ""
#endif

namespace qf {

UpdatePromptPolicy::BusyState currentUpdateBusyState() {
  UpdatePromptPolicy::BusyState state;
  AppDelegate* delegate = AppDelegate::shared();
  if (!delegate) return state;
  if (auto* controller = delegate->recordingController()) {
    const std::string phase = controller->flowPhaseLabel();
    // Preparation counts as recording too. The phases are compared as text, so these words must
    // match the labels the controller returns.
    state.recording = controller->isRecording() || phase == "preparing";
    state.finishingRecording = phase == "finishing";
  }
  using Case = ExportState::Case;
  const Case exportCase = delegate->exportService().manager().state().kind;
  // An export being cancelled still counts, since it has not yet ended.
  state.exporting = exportCase == Case::exporting || exportCase == Case::preparing || exportCase == Case::cancelling;
  return state;
}

std::unique_ptr<SoftwareUpdateBridge> makeSoftwareUpdateBridge() {
  UpdateFeedClient::Options feed;
  feed.url = QF_UPDATE_FEED_URL;
  SoftwareUpdateBridge::Environment environment;
  environment.currentVersion = appShortVersionString();
  environment.busyState = &currentUpdateBusyState;
  environment.killSwitchOn = [] { return isKilledInStandardDefaults(RemoteKillSwitch::updatePromptDeferral); };
  return std::make_unique<SoftwareUpdateBridge>(std::move(feed), std::move(environment));
}

}  // namespace qf
