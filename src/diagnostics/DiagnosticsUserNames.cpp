/*
 * Reads the running user's password entry and picks out the names long enough to search for.
 */
#include "diagnostics/DiagnosticsUserNames.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qf {

DiagnosticsUserNames DiagnosticsUserNames::current() {
  // sysconf may return -1 when there is no fixed limit; 16384 bytes then serve.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry gives 0 with found null, so both are checked. The strings point into buffer
  // and are copied before it goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  DiagnosticsUserNames names;
  if (found->pw_name) names.accountName = found->pw_name;
  if (found->pw_gecos) {
    std::string gecos = found->pw_gecos;
    // Without a comma, find gives npos and substr takes the whole field.
    names.fullName = gecos.substr(0, gecos.find(','));
  }
  return names;
}

std::vector<std::string> DiagnosticsUserNames::searchableNames() const {
  std::vector<std::string> names;
  for (const auto& name : {fullName, accountName}) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QString::fromStdString(name));
    int characters = 0;
    while (finder.toNextBoundary() != -1) ++characters;
    if (characters >= 3) names.push_back(name);
  }
  return names;
}

}  // namespace qf
