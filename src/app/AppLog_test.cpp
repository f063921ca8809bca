/*
 * Pins down the parsing rules and fallbacks with tables of inputs and hand-made bundles, then
 * looks at the running process's own bundle and log handles. The verbosity level is tested through
 * its text function, because the environment is read once and the result kept.
 */
#include "app/AppLog.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ProcessFactsTest, VerbosityLevelFromEnvironmentText) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t level;
  };
  // The long row of nines is beyond 64 bits, so it fails as a number and then matches no word,
  // which gives 0 rather than the largest level.
  const Case cases[] = {
      {std::nullopt, 0}, {"", 0},          {"   ", 0},    {" 2 ", 2},   {"-3", 0},     {"+1", 1},
      {"TRUE", 1},       {"Yes", 1},       {"oN", 1},     {"maybe", 0}, {"1.5", 0},    {"99999999999999999999", 0},
      {"\n7\t", 7},      {"+", 0},         {"1a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rcaVerbosityLevelFromText(c.text), c.level) << c.text.value_or("<unset>");
}

TEST(ProcessFactsTest, BundleVersionFacts) {
  const Bundle empty{};
  EXPECT_EQ(appShortVersionString(empty), "0.0");
  EXPECT_EQ(appBuildVersionString(empty), std::nullopt);
  EXPECT_EQ(appBuildNumber(empty), 0);
  EXPECT_EQ(currentBuildIdentity(empty), "?+?");

  struct Case {
    Json build;
    std::int64_t number;
  };
  // 42 is a JSON number, not text, so it counts as missing. The last value is one past the largest
  // signed 64-bit integer.
  const Case cases[] = {{"1234", 1234}, {"+7", 7},  {"-12", -12}, {"12a", 0}, {"1.2", 0},
                        {"+", 0},       {"", 0},    {42, 0},      {"9223372036854775808", 0}};
  for (const auto& c : cases) {
    const Bundle bundle{Json{{"applicationVersion", "2.1"}, {"buildNumber", c.build}}};
    EXPECT_EQ(appBuildNumber(bundle), c.number) << c.build.dump();
  }
  // A value that is not text counts as missing.
  const Bundle numeric{Json{{"applicationVersion", 3}, {"buildNumber", "55"}}};
  EXPECT_EQ(appShortVersionString(numeric), "0.0");
  EXPECT_EQ(currentBuildIdentity(numeric), "?+55");
  const Bundle noBuild{Json{{"applicationVersion", "2.1"}}};
  EXPECT_EQ(currentBuildIdentity(noBuild), "2.1+?");
}

TEST(ProcessFactsTest, MainBundleCarriesTheCompiledVersion) {
  EXPECT_NE(appShortVersionString(), "0.0");
  ASSERT_TRUE(appBuildVersionString().has_value());
  // The fallback of -1 differs from the 0 that appBuildNumber uses, so a build number that does
  // not parse fails here instead of comparing equal.
  EXPECT_EQ(appBuildNumber(), parseDecimalInteger(*appBuildVersionString()).value_or(-1));
  EXPECT_EQ(Bundle::main().string("applicationID"), bundleIdentifier());
}

TEST(ProcessFactsTest, LogHandlesAreMadeOncePerCategory) {
  const Logger& first = appLog(AppLogCategory::windowFetcher);
  // Compares addresses, so an equal copy would not pass.
  EXPECT_EQ(&first, &appLog(AppLogCategory::windowFetcher));
  EXPECT_EQ(first.category(), "WindowFetcher");
  EXPECT_EQ(first.subsystem(), bundleIdentifier());
  EXPECT_EQ(toString(AppLogCategory::overlayView), "OverlayView_POC");
  EXPECT_EQ(toString(AppLogCategory::exportDiagnostics), "ExportDiagnostics");
}

}  // namespace
}  // namespace qf
