#pragma once
// The window that tells the user about updates: a newer version with "Open Download Page",
// "Skip This Version" and "Remind Me Later", or the answer of a check they asked for. Modeless;
// it deletes itself when closed. The texts are plain functions, usable without a window.
#include "settings/UpdateFeed.h"

#include <QWidget>

#include <functional>
#include <string>

namespace qf {

class UpdateNotice : public QWidget {
  Q_OBJECT
public:
  // How the user answered an offer, as reported: "install", "skip", "dismiss".
  enum class Choice { install, skip, dismiss };
  static std::string_view toString(Choice choice);

  static std::string offerHeadline(const UpdateOffer& offer);  // "Quillframe 0.2.0 is available"
  static std::string offerDetail(const UpdateOffer& offer, const std::string& currentVersion);
  static std::string upToDateHeadline();                        // "Quillframe is up to date"
  static std::string upToDateDetail(const std::string& currentVersion);
  static std::string failureHeadline();                         // "Couldn't check for updates"
  static std::string failureDetail();
  static std::string packagedDetail();                          // updates come from the system

  // An offer; `answered` runs once, with the choice (closing the window is "dismiss").
  static UpdateNotice* offer(const UpdateOffer& offer, const std::string& currentVersion,
                             std::function<void(Choice)> answered);
  // A headline and a detail with one "OK".
  static UpdateNotice* message(const std::string& headline, const std::string& detail);

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  UpdateNotice(const std::string& headline, const std::string& detail);
  void answer(Choice choice);

  std::function<void(Choice)> answered_;
};

}  // namespace qf
