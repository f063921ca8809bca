#pragma once
// The two names of the account running the application, as a diagnostics bundle must never show
// them: the full name (the first comma-separated field of the password entry's comment) and the
// login name. A plain value, so redaction can be run for any account in tests.
#include <string>
#include <vector>

namespace qf {

struct DiagnosticsUserNames {
  std::string fullName;
  std::string accountName;

  // The running account's names from the password database; empty texts when it has no entry.
  static DiagnosticsUserNames current();
  // The names worth looking for: those of three or more user-perceived characters (a shorter one
  // would match inside ordinary words), full name first.
  std::vector<std::string> searchableNames() const;
  bool operator==(const DiagnosticsUserNames&) const = default;
};

}  // namespace qf
