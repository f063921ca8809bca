#pragma once
// The strip at the bottom of the notes while editing: the Emphasis menu (Bold, Stage note, Remove
// emphasis), the recovery of a draft that failed to save or could not be read ("Save new draft",
// "Retry" and the error), the word count and the text appearance button. It edits no text itself.
// Main thread.
#include "teleprompter/TeleprompterScript.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace qf {

class TeleprompterStore;

class TeleprompterEditingBar : public QWidget {
  Q_OBJECT
public:
  TeleprompterEditingBar(TeleprompterStore& store, std::function<void(std::optional<TeleprompterEmphasisStyle>)> applyEmphasis,
                         std::function<void()> toggleAppearance, QWidget* parent = nullptr);
  // Reads the store again.
  void refresh();
  QWidget* appearanceButton() const;

private:
  TeleprompterStore& store_;
  QToolButton* emphasis_ = nullptr;
  QPushButton* recovery_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* wordCount_ = nullptr;
  QToolButton* appearance_ = nullptr;
};

}  // namespace qf
