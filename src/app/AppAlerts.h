#pragma once
// The application's own alerts (damaged project, save question, save failure, quit during a
// recording): shown as a sheet on the editor window while it is visible, else application-modal.
// The answer arrives through a callback with the chosen button's text. Main thread.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qf {

class AppAlerts {
public:
  struct Spec {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // the first is the default
    std::string escapeButton;          // the answer when the alert is closed
    bool warning = true;
  };
  // Tests see each alert by its message and buttons before it runs.
  using Observer = std::function<void(const std::string& message, const std::vector<std::string>& buttons)>;

  // `sheetWindow` names the window a sheet attaches to now, or none.
  explicit AppAlerts(std::function<QWidget*()> sheetWindow);

  // Runs the alert; `answer` gets the chosen button's text. A sheet answers when it closes, an
  // application-modal alert before `run` returns.
  void run(const Spec& spec, std::function<void(const std::string&)> answer, bool allowSheet = true);
  void setObserver(Observer observer) { observer_ = std::move(observer); }

private:
  std::function<QWidget*()> sheetWindow_;
  Observer observer_;
};

}  // namespace qf
