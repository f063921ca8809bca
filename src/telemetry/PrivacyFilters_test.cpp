#include "telemetry/PrivacyFilters.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qf {
namespace {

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
  for (const auto& entry : cases) {
    EXPECT_EQ(redactSensitiveText(entry.input), entry.standard) << entry.input;
    EXPECT_EQ(redactSensitiveTextStrict(entry.input), entry.strict) << entry.input;
  }
}

TEST(PrivacyFilters, RedactsTheUsersOwnFoldersWhereverTheyAre) {
  // $HOME is read once, at the first use of the patterns in this process.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string path = std::string(home) + "/Projects/secret plan.txt";
  EXPECT_EQ(redactSensitiveText("saved " + path), "saved [redacted]");
}

TEST(PrivacyFilters, KeyRuleDropsDeniedAndPathOrUrlKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"$device_name", false}, {"device_name", true},      {"DeviceName", true},     {"NSLocalizedDescription", true},
      {"nsfw", false},         {"export_url_kind", false}, {"sourceURL", true},      {"output_path", true},
      {"filePath", true},      {"count", false},           {"typed_text", true},     {"windowTitle", true},
      {"frame_count", false},  {"Authorization", true},    {"recording_session_id", false},
      {"e-mail", true},        {"api.key", true},
  };
  for (auto [key, blocked] : cases) EXPECT_EQ(isBlockedPropertyKey(key), blocked) << key;
  EXPECT_EQ(blockedPropertyKeys().size(), 36u);
}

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
  for (auto key : {"infinite", "nan", "when", "link"}) EXPECT_TRUE(output.at(key).isNull()) << key;
  EXPECT_EQ(output.at("note"), TelemetryValue("from [redacted]"));
  EXPECT_EQ(output.at("list"), TelemetryValue(TelemetryArray{"ok", nullptr, 2}));
  EXPECT_EQ(output.at("inner"), TelemetryValue(TelemetryProperties{{"kept", 1}}));

  // Top-level values are at depth 1: what sits at depth 7 keeps its members, at depth 8 it arrives empty.
  for (TelemetryValue leaf : {TelemetryValue(TelemetryProperties{{"x", 1}}), TelemetryValue(TelemetryArray{1})}) {
    const bool isDictionary = leaf.dictionary() != nullptr;
    for (int depth : {7, 8}) {
      auto output = filterCapturedProperties({{"root", nested(depth - 1, leaf)}});
      EXPECT_EQ(innermost(output.at("root"), depth - 1),
                depth == 7 ? leaf : isDictionary ? TelemetryValue(TelemetryProperties{}) : TelemetryValue(TelemetryArray{}))
          << "depth " << depth;
    }
  }
}

TEST(PrivacyFilters, AbsentBreadcrumbDataStaysAbsent) {
  EXPECT_EQ(sanitizedTelemetryProperties(std::nullopt), std::nullopt);
  EXPECT_EQ(sanitizedTelemetryProperties(TelemetryProperties{{"typed_text", "x"}, {"frame_count", 2}}),
            (TelemetryProperties{{"frame_count", 2}}));
}

}  // namespace
}  // namespace qf
