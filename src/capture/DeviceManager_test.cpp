/*
 * Checks how the recorder settles on a microphone and a camera, from the bare selection rules up
 * to a manager fed by live device events. The policy tests pass plain identifier lists and compare
 * whole results. The microphone tests load and unload generated PulseAudio sources and wait until
 * the manager has caught up, because events reach it from another thread. The camera tests use a
 * list the test edits itself, or fake nodes in a watched folder. Choices are stored in a
 * preferences file inside a temporary folder, which a second manager reads back the way a relaunch
 * would.
 */
#include "capture/DeviceManager.h"

#include "capture/testing/PulseTestDevices.h"
#include "platform/camera/testing/FakeCameraNodes.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>

using namespace qf;
using namespace qf::test;
using Reason = MicrophoneSelectionRefreshPolicy::Reason;

namespace {

// Matches a substring in any line carrying the tag, so a test can check one field without fixing
// the rest of the message. A line without a message counts as empty text.
bool hasLineWith(const LogCapture& log, std::string_view tag, std::string_view text) {
  for (const auto& line : log.linesWithTag(tag))
    if (line.value("message", std::string()).find(text) != std::string::npos) return true;
  return false;
}

// Gives nullopt when no microphone is selected, so a wait can compare it with a name at any moment
// without dereferencing an empty selection.
std::optional<std::string> selectedID(const DeviceManager& manager) {
  return manager.selectedMicrophone() ? std::optional(manager.selectedMicrophone()->uniqueID) : std::nullopt;
}

// The test daemon with two generated microphones of this test's own; the default input is put
// back afterwards. The daemon's null output has a monitor, which is no microphone.
struct TwoMicrophones : ::testing::Test {
  // Members are destroyed in reverse order, so declaring this first puts the default back after
  // both modules are gone.
  DefaultSourceRestorer restoreDefault;
  PulseModule first{sineSourceArguments("qf_dm_first", 440)};
  PulseModule second{sineSourceArguments("qf_dm_second", 880)};
  TempDir dir;
  // The file lies inside dir, which is declared earlier and so outlives it.
  UserDefaults preferences{dir / "defaults.ini"};
  CaptureDeviceNotificationCenter center;
  LogCapture log;

  // A fatal failure here keeps the test body from running, so no test goes on with a source
  // missing.
  void SetUp() override {
    ASSERT_TRUE(first.isLoaded());
    ASSERT_TRUE(second.isLoaded());
  }

  // The manager keeps references to the fixture's preferences and center, so it must be destroyed
  // before the fixture. Calling this twice in one test gives two managers that share the stored
  // choice.
  std::unique_ptr<DeviceManager> makeManager(bool selectionFixEnabled = true) {
    // Microphones come from the real server, while the empty camera function leaves the camera
    // list empty whatever cameras the machine has.
    DeviceManager::Discovery discovery = DeviceManager::Discovery::system();
    discovery.cameras = {};
    return std::make_unique<DeviceManager>(preferences, defaultSystemInputDeviceUID, selectionFixEnabled, discovery,
                                           center);
  }
};

}  // namespace

TEST(MicrophoneSelectionRefreshPolicy, ResolvesTheExplicitChoiceTheSystemDefaultAndTheFirstDevice) {
  using MicrophoneSelectionRefreshPolicy::resolve;
  // The leading empty identifier must be skipped: where the fallback is the first device, as with
  // the unknown default "zz", the expected selection is "a" and not "".
  const std::vector<std::string> ids{"", "a", "b"};
  struct Case {
    std::optional<std::string> preference, systemDefault, selected, kept;
    Reason reason;
  } cases[] = {
      {"b", "a", "b", "b", Reason::explicitPreference},
      {"x", "a", "a", "x", Reason::explicitUnavailableUsedSystemDefault},
      {std::nullopt, "b", "b", std::nullopt, Reason::adoptedSystemDefault},
      {"", "b", "b", std::nullopt, Reason::adoptedSystemDefault},
      {std::nullopt, "zz", "a", std::nullopt, Reason::adoptedInitialDefault},
      {"x", std::nullopt, "a", "x", Reason::explicitUnavailableUsedEnumerationFallback},
      {std::nullopt, "", "a", std::nullopt, Reason::adoptedInitialDefault},
  };
  // The kept preference is checked apart from the selection because the two can differ: with "x"
  // stored but absent and "a" the default, "a" is selected while "x" is kept for its return.
  for (const auto& c : cases) {
    const auto r = resolve(ids, c.preference, c.systemDefault);
    EXPECT_EQ(r.selectedID, c.selected) << c.preference.value_or("none");
    EXPECT_EQ(r.preferenceID, c.kept);
    EXPECT_EQ(r.reason, c.reason) << MicrophoneSelectionRefreshPolicy::toString(c.reason);
  }
  // A list holding just an empty identifier counts as no device at all, and the stored "x" still
  // survives.
  EXPECT_EQ(resolve({""}, "x", "a"), (MicrophoneSelectionRefreshPolicy::Resolution{std::nullopt, "x", Reason::noAvailableDevice}));
}

TEST(MicrophoneSelectionRefreshPolicy, SessionPreferenceKeepsTheCandidateEvenWhenAbsent) {
  using MicrophoneSelectionRefreshPolicy::resolveSessionPreference;
  using R = MicrophoneSelectionRefreshPolicy::Resolution;
  // The third argument wins over the second when both are present in the list.
  EXPECT_EQ(resolveSessionPreference({"a", "b"}, "a", "b"), (R{"b", "b", Reason::preservedPreference}));
  // An empty third argument counts as none, so the second one decides.
  EXPECT_EQ(resolveSessionPreference({"a", "b"}, "b", ""), (R{"b", "b", Reason::preservedPreference}));
  // The absent "b" stays the preference and nothing is selected, although "a" is available. The
  // explicit-preference rule would have fallen back to "a" here.
  EXPECT_EQ(resolveSessionPreference({"a"}, std::nullopt, "b"), (R{std::nullopt, "b", Reason::preferredDeviceUnavailable}));
  // With no candidate at all, the first non-empty identifier is adopted and becomes the preference
  // too, so later refreshes hold on to it.
  EXPECT_EQ(resolveSessionPreference({"", "a"}, std::nullopt, std::nullopt), (R{"a", "a", Reason::adoptedInitialDefault}));
  EXPECT_EQ(resolveSessionPreference({}, std::nullopt, std::nullopt), (R{std::nullopt, std::nullopt, Reason::noAvailableDevice}));
}

TEST(CameraPreferencePolicy, SelectsOnlyAWantedCamera) {
  using CameraPreferencePolicy::DiscoveryReason;
  using CameraPreferencePolicy::resolve;
  using R = CameraPreferencePolicy::Resolution;
  // Two cameras are present and neither is taken: unlike a microphone, a camera needs a stated
  // wish.
  EXPECT_EQ(resolve({"cam-1", "cam-2"}, std::nullopt, std::nullopt), (R{std::nullopt, std::nullopt, DiscoveryReason::noPreference}));
  EXPECT_EQ(resolve({"cam-1", "cam-2"}, "cam-1", "cam-2"), (R{"cam-2", "cam-2", DiscoveryReason::preservedPreference}));
  EXPECT_EQ(resolve({"cam-1"}, "cam-1", ""), (R{"cam-1", "cam-1", DiscoveryReason::preservedPreference}));
  EXPECT_EQ(resolve({"", "cam-1"}, std::nullopt, "gone"), (R{std::nullopt, "gone", DiscoveryReason::preferredDeviceUnavailable}));
}

TEST(DeviceManager, TransportNamesFollowTheBus) {
  // Most buses keep their own name. The exceptions are "platform", which becomes "built_in",
  // "combine", which shares "aggregate", the empty bus, and "serial", which stands for any bus not
  // listed.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"", "unknown"}, {"usb", "usb"}, {"pci", "pci"}, {"bluetooth", "bluetooth"}, {"virtual", "virtual"},
      {"platform", "built_in"}, {"firewire", "firewire"}, {"combine", "aggregate"}, {"aggregate", "aggregate"},
      {"serial", "other"}};
  for (const auto& [bus, name] : table) EXPECT_EQ(DeviceManager::transportName(bus), name) << bus;
}

TEST_F(TwoMicrophones, StartUpAdoptsTheSystemDefaultAndAnExplicitChoiceSurvivesUnplugging) {
  // The default is set before the manager exists, so the checks below see what construction alone
  // resolves, with no waiting.
  setDefaultSource("qf_dm_first");
  auto manager = makeManager();
  ASSERT_TRUE(manager->isFollowingDefaultInput());
  // Monitors of outputs are not microphones.
  for (const auto& microphone : manager->availableMicrophones()) EXPECT_EQ(microphone.uniqueID.find(".monitor"), std::string::npos);
  EXPECT_EQ(selectedID(*manager), "qf_dm_first");
  ASSERT_TRUE(manager->systemDefaultMicrophone());
  EXPECT_EQ(manager->systemDefaultMicrophone()->uniqueID, "qf_dm_first");
  EXPECT_TRUE(manager->systemDefaultMicrophoneIsSystemDefault());
  EXPECT_EQ(manager->microphoneSelectionOrigin(), "system_default");
  EXPECT_TRUE(hasLineWith(log, "[MIC_DEVICE] refresh selection", "outcome=adoptedSystemDefault"));
  EXPECT_TRUE(hasLineWith(log, "[MIC_DEVICE] discovered", "sampleRate=48000"));

  // Every change reaches observers on the main thread only.
  std::atomic<int> offMainThread{0};
  // The direct connection runs the lambda on whichever thread emits. A queued one would be
  // delivered on the manager's own thread and hide an emission from elsewhere. The counter is
  // atomic because it could then be touched from another thread.
  QObject::connect(manager.get(), &DeviceManager::devicesChanged, manager.get(), [&] {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offMainThread;
  }, Qt::DirectConnection);

  auto secondDevice = std::find_if(manager->availableMicrophones().begin(), manager->availableMicrophones().end(),
                                   [](const auto& d) { return d.uniqueID == "qf_dm_second"; });
  // Stops the test before the iterator is dereferenced if the source was not listed.
  ASSERT_NE(secondDevice, manager->availableMicrophones().end());
  // The parameter is an optional, so the device is copied into a temporary here and stays valid
  // even if the call rebuilds the list the iterator points into.
  manager->selectMicrophone(*secondDevice);
  EXPECT_EQ(preferences.stringValue("preferredMicrophoneUniqueID"), "qf_dm_second");
  EXPECT_EQ(manager->microphoneSelectionOrigin(), "explicit");
  // This reason marks the act of choosing. Once a refresh resolves the same stored choice again,
  // the reason becomes "explicitPreference", as checked after the source returns.
  EXPECT_EQ(manager->microphoneSelectionReason(), "explicit_selection");

  // Unplugged: the system default stands in, the choice stays stored.
  second.unload();
  // The unload is reported on the server's thread and handed to the main thread, so the selection
  // changes some time after the call returns.
  ASSERT_TRUE(spinUntil([&] { return selectedID(*manager) == "qf_dm_first"; }));
  EXPECT_EQ(manager->microphoneSelectionOrigin(), "saved_unavailable_used_default");
  EXPECT_EQ(manager->microphoneSelectionReason(), "explicitUnavailableUsedSystemDefault");
  EXPECT_EQ(preferences.stringValue("preferredMicrophoneUniqueID"), "qf_dm_second");
  const auto telemetry = manager->microphoneSelectionTelemetry();
  EXPECT_EQ(telemetry.size(), 12u);
  EXPECT_EQ(telemetry.at("mic_selection_schema_version"), TelemetryValue(2));
  EXPECT_EQ(telemetry.at("mic_selection_origin"), TelemetryValue("saved_unavailable_used_default"));
  EXPECT_EQ(telemetry.at("mic_selection_has_explicit_preference"), TelemetryValue(true));
  EXPECT_EQ(telemetry.at("mic_system_default_available"), TelemetryValue(true));
  EXPECT_EQ(telemetry.at("mic_selected_matches_system_default"), TelemetryValue(true));
  EXPECT_EQ(telemetry.at("mic_device_transport"), TelemetryValue("virtual"));
  EXPECT_EQ(telemetry.at("mic_source_channels"), TelemetryValue(1));

  // Plugged in again: chosen again, as the explicit choice.
  PulseModule again(sineSourceArguments("qf_dm_second", 880));
  ASSERT_TRUE(again.isLoaded());
  // The new module is a different one, but its source has the same name and so the same unique
  // identifier, which is what the stored choice is matched against.
  ASSERT_TRUE(spinUntil([&] { return selectedID(*manager) == "qf_dm_second"; }));
  EXPECT_EQ(manager->microphoneSelectionOrigin(), "explicit");
  EXPECT_EQ(manager->microphoneSelectionReason(), "explicitPreference");
  EXPECT_EQ(offMainThread, 0);

  // A relaunch reads the stored choice back.
  manager.reset();
  auto relaunched = makeManager();
  EXPECT_TRUE(relaunched->hasExplicitMicrophonePreference());
  EXPECT_EQ(selectedID(*relaunched), "qf_dm_second");

  // Choosing none removes the stored choice; the system default is adopted again on refresh.
  relaunched->selectMicrophone(std::nullopt);
  EXPECT_FALSE(preferences.contains("preferredMicrophoneUniqueID"));
  // Choosing none leaves the selection empty at once. The default is not adopted until the refresh
  // below.
  EXPECT_EQ(relaunched->microphoneSelectionReason(), "explicit_none");
  EXPECT_EQ(relaunched->microphoneSelectionOrigin(), "none");
  relaunched->refreshDevices();
  EXPECT_EQ(selectedID(*relaunched), "qf_dm_first");
  EXPECT_EQ(relaunched->microphoneSelectionOrigin(), "system_default");
}

TEST_F(TwoMicrophones, FollowsTheSystemDefaultInputLive) {
  setDefaultSource("qf_dm_first");
  auto manager = makeManager();
  ASSERT_EQ(selectedID(*manager), "qf_dm_first");
  // Supplies the recording state that the log line reports as recording_active=NO. Without a
  // lookup there would be no known state to report.
  manager->setRecordingStateLookup([] { return std::optional(false); });

  setDefaultSource("qf_dm_second");
  ASSERT_TRUE(spinUntil([&] { return selectedID(*manager) == "qf_dm_second"; }));
  // The log line gets its own wait, so the test does not depend on whether it is written before or
  // after the selection changes.
  ASSERT_TRUE(spinUntil([&] { return !log.linesWithTag("[MIC_DEFAULT_INPUT_CHANGED]").empty(); }));
  const auto lines = log.linesWithTag("[MIC_DEFAULT_INPUT_CHANGED]");
  ASSERT_EQ(lines.size(), 1u);
  const std::string message = lines[0]["message"];
  EXPECT_NE(message.find("recording_active=NO"), std::string::npos) << message;
  EXPECT_NE(message.find("origin=system_default"), std::string::npos) << message;
  EXPECT_NE(message.find("reason=adoptedSystemDefault"), std::string::npos) << message;
  EXPECT_NE(message.find("selectedPresent=YES"), std::string::npos) << message;
  EXPECT_EQ(lines[0]["category"], "Audio");

  // With an explicit choice present, a default change leaves the selection and writes no line.
  manager->selectMicrophone(manager->availableMicrophones().front().uniqueID == "qf_dm_second"
                                ? manager->availableMicrophones().front()
                                : manager->availableMicrophones().back());
  const auto chosen = selectedID(*manager);
  setDefaultSource("qf_dm_first");
  // The selection is expected to stay put, so it cannot show that the change has arrived. The
  // recorded system default can, and waiting on it makes the two checks below meaningful.
  ASSERT_TRUE(spinUntil([&] { return manager->systemDefaultMicrophone() &&
                                     manager->systemDefaultMicrophone()->uniqueID == "qf_dm_first"; }));
  EXPECT_EQ(selectedID(*manager), chosen);
  EXPECT_EQ(log.linesWithTag("[MIC_DEFAULT_INPUT_CHANGED]").size(), 1u);
}

TEST_F(TwoMicrophones, SessionPreferenceKeepsTheFirstMicrophoneUntilItReturns) {
  // False chooses session-preference mode, where the first listed microphone is adopted and
  // remembered for the life of the manager.
  auto manager = makeManager(false);
  EXPECT_FALSE(manager->isFollowingDefaultInput());
  ASSERT_FALSE(manager->availableMicrophones().empty());
  const auto first = manager->availableMicrophones().front().uniqueID;
  EXPECT_EQ(selectedID(*manager), first);
  EXPECT_EQ(manager->microphoneSelectionOrigin(), "enumeration_fallback");
  EXPECT_FALSE(manager->systemDefaultMicrophone());

  // Nothing is stored and the system default is not followed in this mode.
  manager->useSystemDefaultMicrophone();
  EXPECT_EQ(selectedID(*manager), first);
  EXPECT_FALSE(preferences.contains("preferredMicrophoneUniqueID"));

  // The local first is an identifier that hides the fixture's module of the same name, hence
  // this->first. Which source is listed first is left open, so the module to unload is looked up
  // from it.
  PulseModule& module = first == "qf_dm_first" ? this->first : second;
  module.unload();
  // The selection becomes empty although the other generated microphone is still there: this mode
  // waits for its microphone and does not replace it.
  ASSERT_TRUE(spinUntil([&] { return !manager->selectedMicrophone(); }));
  EXPECT_EQ(manager->microphoneSelectionReason(), "preferredDeviceUnavailable");
  EXPECT_EQ(manager->microphoneSelectionOrigin(), "enumeration_fallback");  // unchanged
  PulseModule again(sineSourceArguments(first, 440));
  ASSERT_TRUE(spinUntil([&] { return selectedID(*manager) == first; }));
  EXPECT_EQ(manager->microphoneSelectionReason(), "preservedPreference");
}

TEST(DeviceManagerCameras, CamerasAreSelectedOnlyWhenWantedAndAStaleLastUsedCameraFallsBackToTheDefault) {
  TempDir dir;
  UserDefaults preferences(dir / "defaults.ini");
  CaptureDeviceNotificationCenter center;
  LogCapture log;
  std::vector<CaptureDeviceInfo> cameras{
      {.uniqueID = "usb-stand-in-1", .localizedName = "Camera stand-in 1", .hasVideo = true, .deviceType = "camera_stand_in", .bus = "usb"},
      {.uniqueID = "usb-stand-in-2", .localizedName = "Camera stand-in 2", .hasVideo = true, .deviceType = "camera_stand_in", .bus = "usb"}};
  // The lambda captures the list by reference, so edits to cameras show up the next time the
  // manager reads its devices. The missing microphone function leaves that list empty, which gives
  // the "noAvailableDevice" checked below.
  DeviceManager::Discovery discovery{.cameras = [&] { return cameras; }, .microphones = {}};
  DeviceManager manager(preferences, [] { return std::optional<std::string>(); }, true, discovery, center);

  EXPECT_EQ(manager.availableCameras().size(), 2u);
  EXPECT_FALSE(manager.selectedCamera());
  EXPECT_TRUE(hasLineWith(log, "[CAMERA_DEVICE] refresh", "outcome=noPreference"));
  EXPECT_EQ(manager.microphoneSelectionReason(), "noAvailableDevice");
  EXPECT_EQ(manager.microphoneSelectionOrigin(), "none_available");

  // A last-used camera that is not here: the default camera stands in, with a line saying so.
  manager.restorePreferredCamera("usb-gone");
  ASSERT_TRUE(manager.selectedCamera());
  EXPECT_EQ(manager.selectedCamera()->uniqueID, "usb-stand-in-1");
  EXPECT_EQ(manager.preferredCameraUniqueID(), "usb-gone");
  EXPECT_FALSE(log.linesWithTag("[CAMERA_DEVICE] last-used camera unavailable; using the default camera").empty());
  manager.refreshDevices();  // the stand-in survives a refresh
  EXPECT_EQ(manager.selectedCamera()->uniqueID, "usb-stand-in-1");
  // The list is extended before the event is reported, because the manager finds the returned
  // camera by reading the list again. The test calls the manager directly, so no waiting is
  // needed.
  cameras.push_back({.uniqueID = "usb-gone", .localizedName = "Returned", .hasVideo = true, .deviceType = "camera_stand_in"});
  manager.deviceWasConnected(CaptureDevice{"usb-gone", false, true, false, "usb"});
  EXPECT_EQ(manager.selectedCamera()->uniqueID, "usb-gone");  // the last-used camera is back

  // An explicit choice; unplugging it clears the selection and keeps the wish.
  manager.selectCamera(cameras[1]);
  cameras.erase(cameras.begin() + 1);
  manager.deviceWasDisconnected(CaptureDevice{"usb-stand-in-2", false, true, false, "usb"});
  // After an explicit choice no other camera stands in, unlike after the restore above, even
  // though two others are still listed.
  EXPECT_FALSE(manager.selectedCamera());
  EXPECT_EQ(manager.preferredCameraUniqueID(), "usb-stand-in-2");
  EXPECT_TRUE(hasLineWith(log, "[CAMERA_DEVICE] refresh", "outcome=preferredDeviceUnavailable"));
  cameras.push_back({.uniqueID = "usb-stand-in-2", .localizedName = "Camera stand-in 2", .hasVideo = true});
  manager.deviceWasConnected(CaptureDevice{"usb-stand-in-2", false, true, false, "usb"});
  ASSERT_TRUE(manager.selectedCamera());
  EXPECT_EQ(manager.selectedCamera()->uniqueID, "usb-stand-in-2");

  // An empty identifier means no last-used camera: it clears both the selection and the wish, and
  // no default stands in.
  manager.restorePreferredCamera("");
  EXPECT_FALSE(manager.selectedCamera());
  EXPECT_FALSE(manager.preferredCameraUniqueID());
  EXPECT_TRUE(hasLineWith(log, "[CAMERA_DEVICE] restored preference", "idPresent=NO rebound=NO"));
  manager.deviceWasConnected(std::nullopt);  // not a capture device: ignored
}

// Cameras plugged in and out reach the manager through the watch on the device folder (real files
// under a real inotify watch; fake nodes stand for the cameras): an unplugged chosen camera clears
// the selection and keeps the wish, and the same camera plugged back in, at another node, is
// selected again.
TEST(DeviceManagerCameras, FollowsCamerasPluggedInAndOut) {
  TempDir dir;
  const auto folder = dir / "dev";
  std::filesystem::create_directories(folder);
  FakeCameraNodes nodes{folder};
  // Plugged in before the watch and the manager start, so this camera is found by the first
  // listing and not by an event.
  nodes.plug(0, "usb-0000:00:14.0-1", "Built-in camera");
  UserDefaults preferences(dir / "defaults.ini");
  CaptureDeviceNotificationCenter center;
  // The watch needs the folder to exist already. It uses the same folder and describer as the
  // discovery below, so events and lists name a camera by the same identifier.
  ASSERT_TRUE(center.startWatchingCameras({.folder = folder, .describe = FakeCameraNodes::describe}));
  LogCapture log;
  DeviceManager::Discovery discovery{.cameras = DeviceManager::Discovery::cameraNodes(folder, FakeCameraNodes::describe),
                                     .microphones = {}};
  DeviceManager manager(preferences, [] { return std::optional<std::string>(); }, true, discovery, center);
  ASSERT_EQ(manager.availableCameras().size(), 1u);
  int changes = 0;
  QObject::connect(&manager, &DeviceManager::devicesChanged, [&] { ++changes; });

  nodes.plug(1, "usb-0000:00:14.0-2", "Desk camera");
  ASSERT_TRUE(spinUntil([&] { return manager.availableCameras().size() == 2; }));
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(hasLineWith(log, "Device connected", "type=Camera"));
  EXPECT_FALSE(manager.selectedCamera());  // a camera is never chosen on its own
  // The element is copied into the optional parameter, so it does not matter that later refreshes
  // replace the list.
  manager.selectCamera(manager.availableCameras()[1]);

  nodes.unplug(1);
  ASSERT_TRUE(spinUntil([&] { return manager.availableCameras().size() == 1; }));
  EXPECT_FALSE(manager.selectedCamera());
  EXPECT_EQ(manager.preferredCameraUniqueID(), "usb-0000:00:14.0-2");
  EXPECT_FALSE(log.linesWithTag("Selected camera was disconnected; keeping its session preference for reconnect").empty());
  EXPECT_TRUE(hasLineWith(log, "[CAMERA_DEVICE] refresh", "outcome=preferredDeviceUnavailable"));

  // The same identifier returns at node 5 instead of node 1, so matching by path would miss it.
  nodes.plug(5, "usb-0000:00:14.0-2", "Desk camera");
  ASSERT_TRUE(spinUntil([&] { return manager.selectedCamera().has_value(); }));
  EXPECT_EQ(manager.selectedCamera()->uniqueID, "usb-0000:00:14.0-2");
  // The selection must carry the new node. Keeping the device as it was first chosen would leave a
  // path that no longer exists.
  EXPECT_EQ(manager.selectedCamera()->devicePath, nodes.node(5));
  EXPECT_TRUE(hasLineWith(log, "[CAMERA_DEVICE] refresh", "outcome=preservedPreference"));
}
