// The shell's own minimal parts for the seams without a real part yet: the editor, the settings
// window, the issue report and the speaker notes. Enough to open a recorded package and close it.
#include "app/AppDelegate.h"
#include "app/AppDiagnosticsExport.h"
#include "app/AppLog.h"
#include "app/AppSettingsContent.h"
#include "app/AppSurfaces.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qf {

namespace {

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

class PlaceholderEditor final : public EditorSurface {
public:
  PlaceholderEditor(AppDelegate& delegate, const std::filesystem::path& video) : delegate_(&delegate) {
    widget_ = new QLabel(QStringLiteral("Recording: %1").arg(QString::fromStdString(video.filename().string())));
    widget_->setObjectName(QStringLiteral("editorPlaceholder"));
    widget_->setAlignment(Qt::AlignCenter);
  }
  QWidget* takeWidget() override { return widget_; }
  void carryOut(SaveRequest request) override {
    if (!delegate_) return;
    // Without the editor there are no edits: a save or flush has nothing to write. Save As needs
    // the editor to write the copy.
    if (request == SaveRequest::saveAs) {
      delegate_->completePendingProjectAction(
          request, ProjectSaveOutcome::failed("Project Wasn’t Saved", "Save As is not available in this build yet."));
      return;
    }
    delegate_->completePendingProjectAction(request, ProjectSaveOutcome::saved());
  }

private:
  QPointer<AppDelegate> delegate_;
  QLabel* widget_ = nullptr;
};

}  // namespace

AppSurfaceFactories placeholderSurfaces() {
  AppSurfaceFactories factories;
  factories.makeEditor = [](AppDelegate& delegate, const std::filesystem::path& video) -> std::unique_ptr<EditorSurface> {
    return std::make_unique<PlaceholderEditor>(delegate, video);
  };
  factories.makeSettingsContent = makeSettingsContent;
  factories.presentIssueReport = [](AppDelegate&, const IssueReportRequest& request) {
    log().info("[REPORT_ISSUE] presentation=standalone reason=missingAnchor",
               {{"trigger", std::string(toString(request.trigger))}, {"category", std::string(toString(request.category))}});
  };
  factories.exportDiagnostics = [](AppDelegate& delegate) {
    log().info("[DIAGNOSTICS] export requested", {{"trigger", "settings"}});
    AppDiagnosticsExport::save(delegate, QApplication::activeWindow());
  };
  factories.showSpeakerNotes = [](AppDelegate&) { log().info("[SPEAKER_NOTES] panel requested"); };
  return factories;
}

}  // namespace qf
