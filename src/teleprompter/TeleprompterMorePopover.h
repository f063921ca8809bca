#pragma once
// The "Reading tools" popup: three lines back, start over, find, the cues with jump and remove,
// a bookmark of the current paragraph, the note on Space and the global key hint. Main thread.
#include <QFrame>

#include <functional>

class QVBoxLayout;

namespace qf {

class TeleprompterStore;

class TeleprompterMorePopover : public QFrame {
  Q_OBJECT
public:
  TeleprompterMorePopover(TeleprompterStore& store, std::function<void()> onRewind, std::function<void()> onFind,
                          QWidget* parent = nullptr);
  void refresh();

private:
  TeleprompterStore& store_;
  std::function<void()> onRewind_;
  std::function<void()> onFind_;
  QVBoxLayout* content_ = nullptr;
};

}  // namespace qf
