#pragma once
// The settings window's content over the shared settings store, the delegate's permission
// coordinator and the shell's issue-report and diagnostics seams.
class QWidget;

namespace qf {

class AppDelegate;

QWidget* makeSettingsContent(AppDelegate& delegate);

}  // namespace qf
