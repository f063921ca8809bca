// Which microphone a device refresh selects, under both rules.
#include "capture/MicrophoneSelectionRefreshPolicy.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace MicrophoneSelectionRefreshPolicy;
using Ids = std::vector<std::string>;
using Id = std::optional<std::string>;

// Walks the fallback chain one step per row, from a listed explicit choice down to a list with
// nothing usable.
TEST(MicrophoneSelectionRefreshPolicy, ResolveHonoursTheExplicitChoiceThenTheSystemDefault) {
  struct Case {
    const char* name;
    Ids available;
    Id explicitChoice, systemDefault;
    Resolution expected;
  };
  // Each expected result reads selected device, kept preference, reason. In the rows with "x" the
  // preference survives although another device, or none, is selected.
  const Case cases[] = {
      {"explicit listed beats the default", {"a", "b"}, "b", "a", {"b", "b", Reason::explicitPreference}},
      {"explicit missing, default listed", {"a", "b"}, "x", "a", {"a", "x", Reason::explicitUnavailableUsedSystemDefault}},
      {"explicit and default missing", {"a", "b"}, "x", "y", {"a", "x", Reason::explicitUnavailableUsedEnumerationFallback}},
      {"empty explicit counts as none", {"a", "b"}, "", "b", {"b", std::nullopt, Reason::adoptedSystemDefault}},
      {"no choice, no default", {"a", "b"}, std::nullopt, std::nullopt, {"a", std::nullopt, Reason::adoptedInitialDefault}},
      {"only empty strings listed", {"", ""}, "x", "", {std::nullopt, "x", Reason::noAvailableDevice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole resolution, so a right device with a wrong preference or reason fails
    // too.
    EXPECT_EQ(resolve(c.available, c.explicitChoice, c.systemDefault), c.expected);
  }
}

// Covers the rule that prefers keeping a choice over finding a working device.
TEST(MicrophoneSelectionRefreshPolicy, TheSessionRuleKeepsItsPreference) {
  struct Case {
    const char* name;
    Ids available;
    Id previous, session;
    Resolution expected;
  };
  // In the second row the previous selection "a" is present, yet nothing is selected, because the
  // session preference "x" outranks it. In the fourth row "a" is both selected and stored, where
  // `resolve` would leave the preference empty.
  const Case cases[] = {
      {"session preference listed", {"a", "b"}, "a", "b", {"b", "b", Reason::preservedPreference}},
      {"session preference missing selects nothing", {"a", "b"}, "a", "x", {std::nullopt, "x", Reason::preferredDeviceUnavailable}},
      {"previous selection kept", {"a", "b"}, "b", std::nullopt, {"b", "b", Reason::preservedPreference}},
      {"neither: the first, stored", {"a", "b"}, std::nullopt, std::nullopt, {"a", "a", Reason::adoptedInitialDefault}},
      {"nothing listed", {}, std::nullopt, std::nullopt, {std::nullopt, std::nullopt, Reason::noAvailableDevice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveSessionPreference(c.available, c.previous, c.session), c.expected);
  }
}

}  // namespace
}  // namespace qf
