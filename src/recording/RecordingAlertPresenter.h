#pragma once
// The alerts of the recording flow. The controller never waits in a nested event loop for an
// answer: it hands an alert to a presenter and continues in the answer callback. The application's
// presenter shows a message box, window-modal on the most relevant visible window and
// application-modal when there is none.
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace qf {

struct RecordingAlert {
  enum class Style { informational, warning, critical };

  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // the first is the default; none gives a single "OK"
  Style style = Style::warning;
  // The object name of the message box, so tests and accessibility tools find it.
  std::string identifier;
};

class RecordingAlertPresenter {
public:
  // The answer of an alert closed without a button (escape, window closed, dismissed by the controller).
  static constexpr int kNoButton = -1;

  virtual ~RecordingAlertPresenter() = default;
  // Shows the alert; `answer` runs once on the main thread with the chosen button's position
  // (0 = first) or `kNoButton`.
  virtual void present(const RecordingAlert& alert, QWidget* parent, std::function<void(int)> answer) = 0;
  // Closes every alert still open; each answers `kNoButton`.
  virtual void dismissAll() = 0;
  virtual int openAlertCount() const = 0;
};

// Message boxes, one per alert, deleted when answered.
class MessageBoxAlertPresenter : public QObject, public RecordingAlertPresenter {
  Q_OBJECT
public:
  explicit MessageBoxAlertPresenter(QObject* parent = nullptr);
  ~MessageBoxAlertPresenter() override;

  void present(const RecordingAlert& alert, QWidget* parent, std::function<void(int)> answer) override;
  void dismissAll() override;
  int openAlertCount() const override;

private:
  std::vector<QPointer<QMessageBox>> open_;
};

}  // namespace qf
