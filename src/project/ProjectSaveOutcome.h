#pragma once
// How Save or Save As of a project ended; a failure carries the alert's title and message.
#include <string>
#include <utility>

namespace qf {

struct ProjectSaveOutcome {
  enum class Kind { saved, cancelled, failed };
  Kind kind = Kind::saved;
  std::string title;
  std::string message;
  static ProjectSaveOutcome saved() { return {Kind::saved, {}, {}}; }
  static ProjectSaveOutcome cancelled() { return {Kind::cancelled, {}, {}}; }
  static ProjectSaveOutcome failed(std::string title, std::string message) { return {Kind::failed, std::move(title), std::move(message)}; }
  bool operator==(const ProjectSaveOutcome&) const = default;
};

}  // namespace qf
