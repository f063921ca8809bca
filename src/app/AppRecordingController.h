#pragma once
// The shell's recording controller: the one `RecordingViewModel` of the process over the
// application's `AppRecordingHost`, with alerts as message boxes. It keeps the host in step with
// the delegate (the chosen target, the window roles, the open project) and opens a finished
// recording's project in the editor, except while the process is quitting. It also owns what the
// recorder's windows see of it and of the shell.
#include "app/AppRecorderShell.h"
#include "app/AppSpeakerNotes.h"
#include "app/AppRecordingHost.h"
#include "app/AppSurfaces.h"
#include "app/RecordingHighlight.h"
#include "recorder-ui/RecordingViewModelControls.h"
#include "recording/RecordingAlertPresenter.h"
#include "recording/RecordingViewModel.h"

#include <QPointer>

#include <memory>

namespace qf {

class AppRecordingController final : public RecordingControllerSurface {
public:
  AppRecordingController(AppDelegate& delegate, std::shared_ptr<ScreenRecorder> recorder);
  ~AppRecordingController() override;

  RecordingViewModel& viewModel() { return *viewModel_; }
  AppRecordingHost& host();
  // What the recorder's windows read and command.
  RecordingViewModelControls& controls() { return *controls_; }
  AppRecorderShell& shell() { return *shell_; }
  AppSpeakerNotes& speakerNotes() { return *speakerNotes_; }
  // The tray item, made once with the first control bar.
  void ensureTrayItem();

  bool isRecording() const override { return viewModel_->isRecording(); }
  void startRecording() override;
  void useProjectMedia(const ProjectMedia& media) override { media_ = media; }
  bool isFallbackMicrophoneSidecar(const std::filesystem::path&) const override { return false; }
  void releaseCameraResources() override;
  void finishRecordingForQuit(std::function<void()> done) override;
  std::string flowPhaseLabel() const override;
  bool includeSystemAudio() const override { return viewModel_->includeSystemAudio(); }
  bool includeMicrophone() const override { return viewModel_->includeMicrophone(); }
  bool includeCamera() const override { return viewModel_->includeCamera(); }
  const std::optional<ProjectMedia>& media() const { return media_; }

private:
  class Host;
  QPointer<AppDelegate> delegate_;
  RecordingHighlight highlight_;
  // Before the host and the view model, which report the recording's phases to it.
  std::unique_ptr<AppSpeakerNotes> speakerNotes_;
  std::unique_ptr<Host> host_;
  MessageBoxAlertPresenter alerts_;
  std::unique_ptr<RecordingViewModel> viewModel_;
  std::unique_ptr<RecordingViewModelControls> controls_;
  std::unique_ptr<AppRecorderShell> shell_;
  std::unique_ptr<QObject> tray_;
  std::optional<ProjectMedia> media_;
  bool quitting_ = false;
};

}  // namespace qf
