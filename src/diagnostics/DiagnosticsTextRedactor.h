#pragma once
// The one redaction every text of a diagnostics bundle passes before it is written (log lines,
// summaries, collection notes): file paths and URLs, e-mail addresses, long opaque strings,
// descriptions of the capture target, pointer click lines, coordinates, keyboard capture lines
// and the user's own names go; project, recording-session and export-attempt identifiers and
// capture device identifiers written as key=value stay, so support can match the files.
//
//   const DiagnosticsTextRedactor redactor;            // this account's names, patterns compiled
//   std::string safe = redactor.redact(line);           // any thread, any number at once
//
// Paths are recognised by the usual roots of both desktop families and this user's own folders
// (`userPrivacyFolders`): /home, /root, /media, /mnt, /run/user, the XDG folders, $HOME.
#include "diagnostics/DiagnosticsUserNames.h"

#include <memory>
#include <string>
#include <string_view>

namespace qf {

class DiagnosticsTextRedactor {
public:
  explicit DiagnosticsTextRedactor(DiagnosticsUserNames names = DiagnosticsUserNames::current());
  ~DiagnosticsTextRedactor();
  DiagnosticsTextRedactor(const DiagnosticsTextRedactor&) = delete;
  DiagnosticsTextRedactor& operator=(const DiagnosticsTextRedactor&) = delete;

  // Never fails; empty in, empty out. Const and free of shared state: safe on several threads.
  std::string redact(std::string_view text) const;

private:
  struct Patterns;
  std::unique_ptr<const Patterns> patterns_;
};

// One redaction with this account's names (compiles the name patterns on every call; a caller
// redacting many lines keeps a DiagnosticsTextRedactor instead).
std::string redactDiagnosticsText(std::string_view text);

}  // namespace qf
