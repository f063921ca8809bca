#pragma once
// The update state the interface can observe. Checks go straight to the bridge and its notice
// shows their answers, so nothing changes these values today; they stay for views that show them.
#include <QObject>

#include <optional>
#include <string>

namespace qf {

class UpdateViewModel : public QObject {
  Q_OBJECT
public:
  enum class UpdateState { idle, checking };
  struct ManualCheckResult {
    enum class Kind { failed, upToDate };
    Kind kind = Kind::upToDate;
    std::string message;  // failed
    bool operator==(const ManualCheckResult& other) const {
      return kind == other.kind && (kind == Kind::upToDate || message == other.message);
    }
  };

  using QObject::QObject;
  UpdateState state() const { return state_; }
  const std::optional<ManualCheckResult>& manualCheckResult() const { return manualCheckResult_; }

signals:
  void changed();

private:
  UpdateState state_ = UpdateState::idle;
  std::optional<ManualCheckResult> manualCheckResult_;
};

}  // namespace qf
