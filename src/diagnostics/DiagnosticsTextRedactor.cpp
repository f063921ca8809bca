/*
 * Rewrites a text in fixed stages: identifiers worth keeping are swapped for short placeholders, a
 * chain of regular expressions replaces private content with bracketed markers, and the
 * identifiers are put back. The constructor compiles the patterns once, and redact() only reads
 * them while working on its own QString. Stage order matters, because later patterns see the
 * output of earlier ones and the two protection passes are undone in reverse.
 */
#include "diagnostics/DiagnosticsTextRedactor.h"

#include "telemetry/PrivacyFilters.h"

#include <QRegularExpression>
#include <QString>

#include <utility>
#include <vector>

namespace qf {
namespace {

using Regex = std::unique_ptr<QRegularExpression>;

// Returns null for an invalid pattern, which protect() and replaceAll() both accept. The Unicode
// option makes \b, \d and \s follow Unicode rather than ASCII.
Regex compile(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
  auto expression = std::make_unique<QRegularExpression>(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
  // A pattern that does not compile leaves its step out; the other steps still run.
  if (!expression->isValid()) return nullptr;
  expression->optimize();
  return expression;
}

// Up to the next key=value pair on the line, or the line's end.
const QString kUntilNextPair = QStringLiteral(R"re((?=(?:[,;]?\s+[A-Za-z][A-Za-z0-9_.-]*\s*[:=])|\n|$))re");

QString pathPattern() {
  QString roots = QStringLiteral(
      R"re(%2[fF](?:Users|Volumes|Network|private|var|tmp|Applications|Library|System|usr|opt|home|root|media|mnt|run|srv)%2[fF])re"
      R"re(|~\/|\/(?:Users|Volumes|Network|private|var|tmp|Applications|Library|System|usr|opt|home|root|media|mnt|run\/user|run\/media|srv)\/)re"
      R"re(|(?:file|smb|afp|nfs|ftp|https?):\/\/)re");
  // Escaping makes dots in a folder name literal, and the lookahead requires the name to end
  // there: /data/ann matches in /data/ann/x but not in /data/anna.
  for (const auto& folder : userPrivacyFolders())
    roots += "|" + QRegularExpression::escape(QString::fromStdString(folder)) + QStringLiteral(R"re((?=\/|\s|$))re");
  return "(?:" + roots + ")[^\\n]*?" + kUntilNextPair;
}

struct Protected {
  QString placeholder;
  QString value;
};

// Takes the identifiers that must survive out of the text (last match first, so earlier positions
// stay valid) and returns the pairs to put back.
std::vector<Protected> protect(QString& text, const QRegularExpression* pattern, const QString& prefix, int groupCount) {
  std::vector<Protected> pairs;
  if (!pattern) return pairs;
  std::vector<QRegularExpressionMatch> matches;
  for (auto it = pattern->globalMatch(text); it.hasNext();) matches.push_back(it.next());
  for (qsizetype index = static_cast<qsizetype>(matches.size()) - 1; index >= 0; --index) {
    const auto& match = matches[static_cast<std::size_t>(index)];
    int group = 0;
    // The alternatives of a pattern capture into different groups; the one that took part has a
    // start of 0 or more.
    for (int candidate = 1; candidate <= groupCount; ++candidate) {
      if (match.capturedStart(candidate) >= 0) {
        group = candidate;
        break;
      }
    }
    if (group == 0) continue;
    // The closing > keeps placeholder 1 from matching inside placeholder 11, and the brackets keep
    // its run of token characters well under 32.
    const QString placeholder = prefix + QString::number(index) + ">";
    pairs.push_back({placeholder, match.captured(group)});
    text.replace(match.capturedStart(group), match.capturedLength(group), placeholder);
  }
  return pairs;
}

void replaceAll(QString& text, const Regex& pattern, const QString& replacement) {
  if (pattern) text.replace(*pattern, replacement);
}

}  // namespace

struct DiagnosticsTextRedactor::Patterns {
  Regex correlation;
  Regex device;
  Regex path;
  Regex email;
  Regex token;
  std::vector<Regex> targets;
  Regex click;
  Regex coordinate;
  Regex keyboard;
  std::vector<Regex> names;
};

DiagnosticsTextRedactor::DiagnosticsTextRedactor(DiagnosticsUserNames names) {
  auto patterns = std::make_unique<Patterns>();
  patterns->correlation = compile(QStringLiteral(
      R"re((?i)\b(?:project_id|projectID|recording_session_id|recordingSessionID|recordingSession|session|export_attempt_id|exportAttemptID|exportAttempt)\s*[:=]\s*([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))re"));
  // Three value forms with one group each: single-quoted, double-quoted, or bare up to a space,
  // comma or semicolon. The group count passed to protect() has to match.
  patterns->device = compile(QStringLiteral(
      R"re((?i)\b(?:micID|cameraID|deviceID|uniqueID|microphoneUniqueID|cameraUniqueID)\b['"]?\s*[:=]\s*(?:'([^'\n]*)'|"([^"\n]*)"|([^\s,;]+)))re"));
  patterns->path = compile(pathPattern(), QRegularExpression::MultilineOption);
  patterns->email = compile(QStringLiteral(R"re([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re"));
  patterns->token = compile(QStringLiteral(R"re([A-Za-z0-9_-]{32,})re"));
  // In these target patterns group 1 is the label, which the \1 in the replacement keeps, so only
  // the description after it goes.
  patterns->targets.push_back(compile(QStringLiteral(
      R"re((?im)((?:Setting display target for|Activating application for window target)\s*:\s*).*$)re")));
  patterns->targets.push_back(compile(
      QStringLiteral(R"re((?im)(\b(?:target|screen|uiScreen|scScreen|chosenScreen)\s*[:=]\s*).*?)re") + kUntilNextPair));
  patterns->targets.push_back(compile(QStringLiteral(R"re((?im)(\b(?:Window|Display):\s*).*?)re") + kUntilNextPair));
  // The dot does not match a line feed, so the outer .* take one whole line and leave its
  // neighbours.
  patterns->click = compile(QStringLiteral(R"re(.*(?:\[(?:CURSOR_RCA|CURSOR_SYNC_RCA)\]\[CLICK[^\]]*\]|\[ClickFilter\]).*)re"));
  patterns->coordinate = compile(QStringLiteral(R"re(=\s*\(\s*[-+]?\d+(?:\.\d+)?\s*,\s*[-+]?\d+(?:\.\d+)?\s*\))re"));
  patterns->keyboard = compile(QStringLiteral(R"re(.*\[KEYBOARD_CAPTURE\].*)re"));
  // Both names are replaced: a full name and a login name often stand side by side ("Ada Lovelace (ada)").
  for (const auto& name : names.searchableNames()) {
    const QString text = QString::fromStdString(name);
    // The lookarounds reject a letter, digit or underscore on either side, so a name inside a
    // longer word stays.
    patterns->names.push_back(compile(QStringLiteral(R"re((?<![\p{L}\p{N}_]))re") + QRegularExpression::escape(text) +
                                          QStringLiteral(R"re((?![\p{L}\p{N}_]))re"),
                                      QRegularExpression::CaseInsensitiveOption));
  }
  patterns_ = std::move(patterns);
}

// Defined here because unique_ptr needs the complete Patterns type to delete it.
DiagnosticsTextRedactor::~DiagnosticsTextRedactor() = default;

std::string DiagnosticsTextRedactor::redact(std::string_view input) const {
  if (input.empty()) return {};
  const auto has = [&](char c) { return input.find(c) != std::string_view::npos; };
  const bool hasPairs = has('=') || has(':');
  QString text = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
  const auto& p = *patterns_;

  // The checks before each step only skip patterns that cannot match; the result is the same.
  std::vector<Protected> correlations;
  std::vector<Protected> devices;
  if (hasPairs) {
    correlations = protect(text, p.correlation.get(), QStringLiteral("<qf-correlation-"), 1);
    devices = protect(text, p.device.get(), QStringLiteral("<qf-device-id-"), 3);
  }
  if (has('/') || has('%') || has('~')) replaceAll(text, p.path, QStringLiteral("[path redacted]"));
  // Runs before the token step: a local part of 32 or more letters would otherwise become a marker
  // first, and the domain would stay.
  if (has('@')) replaceAll(text, p.email, QStringLiteral("[email redacted]"));
  if (text.size() >= 32) replaceAll(text, p.token, QStringLiteral("[token redacted]"));
  if (hasPairs)
    for (const auto& target : p.targets) replaceAll(text, target, QStringLiteral("\\1[target redacted]"));
  if (has('[')) replaceAll(text, p.click, QStringLiteral("[CURSOR_RCA] [click activity redacted]"));
  if (has('=') && has('(')) replaceAll(text, p.coordinate, QStringLiteral("=[coordinate redacted]"));
  if (input.find("[KEYBOARD_CAPTURE]") != std::string_view::npos)
    replaceAll(text, p.keyboard, QStringLiteral("[KEYBOARD_CAPTURE] [redacted]"));
  // The full name comes first. Replacing a login name that is also a word of it would break the
  // longer match.
  for (const auto& name : p.names) replaceAll(text, name, QStringLiteral("[user redacted]"));
  // Devices go first, because a device value may itself hold a correlation placeholder, as when a
  // quoted deviceID contains session= and a UUID. An identifier whose line was replaced has no
  // placeholder left and stays out.
  for (const auto& pair : devices) text.replace(pair.placeholder, pair.value);
  for (const auto& pair : correlations) text.replace(pair.placeholder, pair.value);
  return text.toStdString();
}

std::string redactDiagnosticsText(std::string_view text) { return DiagnosticsTextRedactor().redact(text); }

}  // namespace qf
