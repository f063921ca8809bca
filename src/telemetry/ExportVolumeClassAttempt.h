#pragma once
// The one export attempt whose destination volume class may still be written to the crash
// scope. The volume probe ends on a utility thread, possibly after its attempt ended or a newer
// one began; its result is written only while the holder still names its attempt.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class ExportVolumeClassAttempt {
public:
  static ExportVolumeClassAttempt& shared();

  // Any thread.
  void set(std::string_view attemptId);
  void clear();
  std::optional<std::string> current() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> attemptId_;
};

}  // namespace qf
