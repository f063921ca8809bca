#pragma once
// The privacy filters every telemetry value passes before it is stored or sent: a key rule that
// drops properties naming credentials, identities, typed text, bodies or error descriptions (and
// any key ending in path or url), a value sanitiser that refuses what cannot be sent, and two text
// redactors that remove local paths, quoted names, e-mail addresses and access tokens.
//
// The patterns are compiled once per process on first use (`warmUpPrivacyFilters` compiles them
// ahead of time) and are then used concurrently without a lock. A pattern that fails to compile is
// skipped; the other steps still run.
#include "telemetry/TelemetryValue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

using TextRedactor = std::string (*)(std::string_view);

// Standard redaction: local paths (to the end of their line), quoted item names after a describing
// word ("the file 'x'"), e-mail addresses, access tokens and quoted file names become "[redacted]".
// Local paths include the Linux user locations: /home, /root, /media, /mnt, /run/user, ~/, the
// user's XDG folders, $HOME and the temporary folders.
std::string redactSensitiveText(std::string_view text);
// Strict redaction: any quoted text and any path or URL (web URLs too), then the standard steps.
std::string redactSensitiveTextStrict(std::string_view text);

// This user's folders wherever the session put them: $HOME, the XDG base folders, the user's
// named folders (Documents, Desktop, Downloads, Videos, Pictures, Music) and the temporary folder,
// absolute, without a trailing slash, each once. Fixed prefixes (/home/, /media/, ...) catch the
// usual places; this list catches the rest (a home under /srv, a runtime folder elsewhere).
std::vector<std::string> userPrivacyFolders();

// The 36 normalised keys that are never sent.
const std::set<std::string, std::less<>>& blockedPropertyKeys();
// The key, lower-cased and reduced to letters and digits (and that form without a leading "ns"),
// is blocked when it is in the deny set (the exact key "$device_name" excepted) or ends in "path"
// or "url".
bool isBlockedPropertyKey(std::string_view key);

// Dictionaries and arrays met deeper than this arrive empty.
inline constexpr int kTelemetryMaxDepth = 7;

// Strings through `redactor`; URLs, other objects and non-finite numbers become null; blocked keys
// of nested dictionaries disappear.
TelemetryValue sanitizeTelemetryValue(const TelemetryValue& value, int depth, TextRedactor redactor);
TelemetryProperties sanitizeTelemetryDictionary(const TelemetryProperties& dictionary, int depth,
                                                TextRedactor redactor);
TelemetryProperties redactProperties(const TelemetryProperties& dictionary, int depth = 0);
TelemetryProperties redactPropertiesStrict(const TelemetryProperties& dictionary, int depth = 0);
// The capture filter for data attached to crash reports: absent stays absent; otherwise blocked
// keys dropped and values sanitised at depth 1 with the standard redactor.
std::optional<TelemetryProperties> sanitizedTelemetryProperties(const std::optional<TelemetryProperties>& properties);
// The same filter on a dictionary that is present (the analytics gate).
TelemetryProperties filterCapturedProperties(const TelemetryProperties& properties);

// Compiles every pattern now, so none is compiled for the first time on a hot path or in a crash.
void warmUpPrivacyFilters();

}  // namespace qf
