#pragma once
// The editor the application hosts in its editor window: one editor session over the open project,
// the editor screen over it (`VideoEditorView`: toolbar, undo and redo, notices, the working
// area's panes), the live preview in that screen (play and pause, a timeline to seek, the current
// time), Save and Save As, and the MP4 and GIF exports through the export pipeline with their
// progress and alerts.
#include "app/AppSurfaces.h"
#include "export/ExportManager.h"
#include "render/PreviewVideoRenderer.h"

#include <QObject>

#include <filesystem>
#include <memory>

class QWidget;

namespace qf {

class AppDelegate;
class EditorSession;
class UserDefaults;
class VideoPreviewArea;

// The export engine of the process: one attempt at a time for every editor the process shows.
// Its state changes come out as a Qt signal, so an editor that goes away stops listening.
class AppExportService : public QObject {
  Q_OBJECT
public:
  AppExportService();
  ExportManager& manager() { return manager_; }

signals:
  void stateChanged();

private:
  ExportManager manager_;
};

// The shown editor, made anew for each showing of the editor window.
class AppEditor final : public EditorSurface {
public:
  AppEditor(AppDelegate& delegate, const std::filesystem::path& video);
  ~AppEditor() override;

  QWidget* takeWidget() override;
  void carryOut(SaveRequest request) override;
  void recordingPackageWillBeDiscarded(const EditorDiscardTransition& transition) override;

  EditorSession& session();
  // The live preview, once the project is editable; none before and after.
  VideoPreviewArea* preview() const;

  struct Parts;

private:
  std::unique_ptr<Parts> parts_;
};

// The "previewRendererMode" setting, lower-cased; an unknown or missing text reads as automatic.
PreviewRendererMode previewRendererModeSetting(const UserDefaults* defaults);

}  // namespace qf
