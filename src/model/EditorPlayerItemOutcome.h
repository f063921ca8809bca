#pragma once
// How the editor's preview item ended up: ready to play, or failed with the error's category and
// code. The preview reports it; the editor's opening receipt keeps it.
#include <cstdint>
#include <optional>
#include <string>

namespace qf {

struct EditorPlayerItemOutcome {
  bool ready = true;
  std::optional<std::string> errorCategory;  // failed only ("other" for our media errors)
  std::optional<std::int64_t> errorCode;     // failed only
  bool operator==(const EditorPlayerItemOutcome&) const = default;
};

}  // namespace qf
