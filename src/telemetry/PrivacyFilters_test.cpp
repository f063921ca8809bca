/*
 * Checks the two text redactors, the property key rule and the property sanitiser against tables
 * of inputs with their exact expected results. The filters are mostly called directly in the test
 * process. The user's own folders are the exception: they come from the environment once per
 * process, so that test runs a probe program in a child process with a chosen environment and
 * compares what it prints. Two small helpers wrap and unwrap nested dictionaries so that the depth
 * limit can be tried at an exact level.
 */
#include "telemetry/PrivacyFilters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

// One row holds an input and what each redactor must make of it. The two results differ only where
// the strict redactor removes more.
struct TextCase {
  const char* input;
  const char* standard;
  const char* strict;
};

TEST(PrivacyFilters, RedactsTextAsEachRedactorPromises) {
  const TextCase cases[] = {
      // Paths of the other platform and of Linux, quoted or not, to the end of their line.
      {"could not open /Users/ann/Movies/a.mov\nnext line", "could not open [redacted]\nnext line",
       "could not open [redacted]\nnext line"},
      {"could not open /home/ann/Videos/take 1.mp4", "could not open [redacted]", "could not open [redacted]"},
      {"wrote /root/x and /tmp/y", "wrote [redacted]", "wrote [redacted]"},
      {"on /media/ann/USB/f", "on [redacted]", "on [redacted]"},
      {"on /mnt/data/f", "on [redacted]", "on [redacted]"},
      {"socket /run/user/1000/pulse/native", "socket [redacted]", "socket [redacted]"},
      {"at ~/Videos/clip.mov", "at [redacted]", "at [redacted]"},
      {"url file:///home/ann/a.mov", "url [redacted]", "url [redacted]"},
      // Describing words stay, the quoted name goes.
      {"could not read the file 'Quarterly plan'", "could not read the file [redacted]",
       "could not read the file [redacted]"},
      {"project “Launch video” is busy", "project [redacted] is busy", "project [redacted] is busy"},
      {"mail ANN.SMITH@EXAMPLE.ORG now", "mail [redacted] now", "mail [redacted] now"},
      {"Authorization: Bearer abc.DEF-123", "Authorization: [redacted]", "Authorization: [redacted]"},
      {"key qfk_ABC123def in use", "key [redacted] in use", "key [redacted] in use"},
      {"saved \"clip.mov\" ok", "saved [redacted] ok", "saved [redacted] ok"},
      // The standard redactor keeps quoted text without an extension and web URLs; the strict one does not.
      {"state \"ready\"", "state \"ready\"", "state [redacted]"},
      {"see https://example.org/a?b=c", "see https://example.org/a?b=c", "see [redacted]"},
      // Plain words pass untouched.
      {"screen_capture_kit", "screen_capture_kit", "screen_capture_kit"},
      {"", "", ""},
  };
  // Both redactors run on every row, so a row with equal columns also pins that the strict one
  // removes nothing extra there.
  for (const auto& entry : cases) {
    EXPECT_EQ(redactSensitiveText(entry.input), entry.standard) << entry.input;
    EXPECT_EQ(redactSensitiveTextStrict(entry.input), entry.strict) << entry.input;
  }
}

// The standard redaction of each text, one per line, in a fresh process with `environment`: the
// user's folders are read from the environment once per process.
std::string redactInProcess(const std::vector<std::string>& texts, const std::vector<std::string>& environment) {
  // The parent keeps the read end, pipeEnds[0]; the write end, pipeEnds[1], becomes the child's
  // standard output.
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    // execve wants arrays of char pointers that end in a null pointer. These point into the
    // strings of the two vectors, which stay alive in the child until the exec replaces its
    // memory.
    std::vector<char*> variables;
    for (const auto& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
    // The child sees only the variables listed here, so the sanitizer options of the outer run
    // would be lost unless handed over. strdup is needed because the temporary string is gone
    // after this statement.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) variables.push_back(strdup((std::string("ASAN_OPTIONS=") + asan).c_str()));
    variables.push_back(nullptr);
    // By convention the first argument is the program's own path; then come the mode and one
    // argument for each text.
    std::vector<char*> arguments{const_cast<char*>(QF_CRASH_PROBE_PATH), const_cast<char*>("redact")};
    for (const auto& text : texts) arguments.push_back(const_cast<char*>(text.c_str()));
    arguments.push_back(nullptr);
    ::execve(QF_CRASH_PROBE_PATH, arguments.data(), variables.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  // The write end had to be closed in the parent first: while any copy of it stays open, read
  // never reports the end of the output and the loop below would hang.
  std::string output;
  char buffer[4096];
  for (ssize_t count; (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, count);
  ::close(pipeEnds[0]);
  // Waiting comes after reading, since a child with more output than the pipe holds would block
  // while the parent waited for it. A probe that cannot be executed exits with 127 and prints
  // nothing, which the caller sees as a mismatch.
  int status = 0;
  ::waitpid(child, &status, 0);
  return output;
}

TEST(PrivacyFilters, RedactsTheUsersOwnFoldersWhereverTheSessionPutsThem) {
  // None of these folders starts with a root tried in the table above, so a match has to come from
  // the environment. The row with /srv/people/other shows that a sibling of the home folder is
  // left alone.
  const std::vector<std::string> environment = {"HOME=/srv/people/ann", "XDG_CONFIG_HOME=/data/cfg/ann",
                                                "XDG_RUNTIME_DIR=/var/run/ann-session", "TMPDIR=/scratch/ann"};
  const std::pair<const char*, const char*> cases[] = {
      {"saved /srv/people/ann/Videos/take.mp4", "saved [redacted]"},
      {"read /data/cfg/ann/quillframe/settings.ini", "read [redacted]"},
      {"socket /var/run/ann-session/pulse/native", "socket [redacted]"},
      {"temp /scratch/ann/qf-1/a.mov", "temp [redacted]"},
      // Other system locations stay readable.
      {"codec /usr/lib/x86_64-linux-gnu/libx264.so", "codec /usr/lib/x86_64-linux-gnu/libx264.so"},
      {"mount /srv/people/other", "mount /srv/people/other"},
  };
  std::vector<std::string> texts;
  std::string expected;
  for (auto [text, redacted] : cases) {
    texts.emplace_back(text);
    // The probe prints one line for each text, so every expected text is followed by a newline,
    // the last one too.
    expected += std::string(redacted) + "\n";
  }
  EXPECT_EQ(redactInProcess(texts, environment), expected);
}

TEST(PrivacyFilters, KeyRuleDropsDeniedAndPathOrUrlKeys) {
  // Close pairs show that the rule is no plain substring search: "device_name" is blocked but
  // "$device_name" passes, and "sourceURL" is blocked but "export_url_kind" passes.
  const std::pair<const char*, bool> cases[] = {
      {"$device_name", false}, {"device_name", true},      {"DeviceName", true},     {"NSLocalizedDescription", true},
      {"nsfw", false},         {"export_url_kind", false}, {"sourceURL", true},      {"output_path", true},
      {"filePath", true},      {"count", false},           {"typed_text", true},     {"windowTitle", true},
      {"frame_count", false},  {"Authorization", true},    {"recording_session_id", false},
      {"e-mail", true},        {"api.key", true},
  };
  for (auto [key, blocked] : cases) EXPECT_EQ(isBlockedPropertyKey(key), blocked) << key;
  // Pins the size of the list, so adding or removing a key fails here until the number is changed
  // as well.
  EXPECT_EQ(blockedPropertyKeys().size(), 36u);
}

// Builds from the inside out: each round puts the value so far under the single key "level". With
// 0 levels the leaf comes back as it was.
TelemetryValue nested(int levels, TelemetryValue leaf) {
  TelemetryValue value = std::move(leaf);
  for (int i = 0; i < levels; ++i) {
    TelemetryProperties wrapper{{"level", std::move(value)}};
    value = std::move(wrapper);
  }
  return value;
}

// The value `levels` dictionaries below `value`.
TelemetryValue innermost(TelemetryValue value, int levels) {
  for (int i = 0; i < levels; ++i) {
    // The inner value is copied out first, because assigning to `value` replaces the dictionary
    // that holds it.
    TelemetryValue inner = value.dictionary()->at("level");
    value = std::move(inner);
  }
  return value;
}

TEST(PrivacyFilters, SanitiserRefusesWhatCannotBeSentAndLimitsDepth) {
  TelemetryProperties input{
      {"flag", true},
      {"count", 3},
      {"ratio", 0.5},
      {"infinite", std::numeric_limits<double>::infinity()},
      {"nan", std::nan("")},
      {"when", TelemetryObject{"Date"}},
      {"link", TelemetryUrl{"https://example.org"}},
      {"note", "from /home/ann/a.txt"},
      {"list", TelemetryArray{"ok", TelemetryUrl{"file:///x"}, 2}},
      {"inner", TelemetryProperties{{"file_path", "/x"}, {"kept", 1}}},
  };
  auto output = filterCapturedProperties(input);
  EXPECT_EQ(output.at("flag"), TelemetryValue(true));
  EXPECT_EQ(output.at("count"), TelemetryValue(3));
  EXPECT_EQ(output.at("ratio"), TelemetryValue(0.5));
  // A value that cannot be sent stays under its key as null, so `at` finds it. A blocked key such
  // as the inner "file_path" is removed together with its value.
  for (auto key : {"infinite", "nan", "when", "link"}) EXPECT_TRUE(output.at(key).isNull()) << key;
  EXPECT_EQ(output.at("note"), TelemetryValue("from [redacted]"));
  // The refused element turns into null in place, so the elements after it keep their positions.
  EXPECT_EQ(output.at("list"), TelemetryValue(TelemetryArray{"ok", nullptr, 2}));
  EXPECT_EQ(output.at("inner"), TelemetryValue(TelemetryProperties{{"kept", 1}}));

  // Top-level values are at depth 1: what sits at depth 7 keeps its members, at depth 8 it arrives empty.
  for (TelemetryValue leaf : {TelemetryValue(TelemetryProperties{{"x", 1}}), TelemetryValue(TelemetryArray{1})}) {
    const bool isDictionary = leaf.dictionary() != nullptr;
    for (int depth : {7, 8}) {
      // The outermost wrapper is the value at depth 1, so depth - 1 wrappers put the leaf at
      // `depth`: 6 wrappers for 7, 7 wrappers for 8.
      auto output = filterCapturedProperties({{"root", nested(depth - 1, leaf)}});
      // Past the limit the container loses its members but keeps its kind: a dictionary arrives as
      // an empty dictionary, an array as an empty array.
      EXPECT_EQ(innermost(output.at("root"), depth - 1),
                depth == 7 ? leaf : isDictionary ? TelemetryValue(TelemetryProperties{}) : TelemetryValue(TelemetryArray{}))
          << "depth " << depth;
    }
  }
}

TEST(PrivacyFilters, AbsentBreadcrumbDataStaysAbsent) {
  // An absent dictionary must not turn into an empty one; the two are different values for the
  // caller.
  EXPECT_EQ(sanitizedTelemetryProperties(std::nullopt), std::nullopt);
  EXPECT_EQ(sanitizedTelemetryProperties(TelemetryProperties{{"typed_text", "x"}, {"frame_count", 2}}),
            (TelemetryProperties{{"frame_count", 2}}));
}

}  // namespace
}  // namespace qf
