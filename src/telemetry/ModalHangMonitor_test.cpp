#include "telemetry/ModalHangMonitor.h"

#include "telemetry/CrashReporting.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace qf {
namespace {

// A running client that sends nothing: the monitor's tags land on its process-wide scope.
class ModalHangMonitorTest : public ::testing::Test {
protected:
  void SetUp() override {
    CrashReporting::Configuration configuration;
    configuration.crashFolder = folder.path();
    configuration.installCrashHandler = false;
    reporting.start(configuration, {{"PATH", "/usr/bin"}});
    ASSERT_TRUE(reporting.isEnabled());
  }

  std::optional<std::string> tag(std::string_view key) const {
    const auto tags = reporting.currentScope().tags;
    if (auto found = tags.find(key); found != tags.end()) return found->second;
    return std::nullopt;
  }

  // Messages of the monitor's log lines, checking each is in the "AppDelegate" category.
  std::vector<std::string> modalLines() const {
    std::vector<std::string> lines;
    for (const auto& line : log.linesWithTag("[MODAL_HANG]")) {
      EXPECT_EQ(line.value("category", std::string()), "AppDelegate");
      lines.push_back(line.value("message", std::string()));
    }
    return lines;
  }

  test::TempDir folder;
  CrashReporting reporting;
  std::vector<std::string> analytics;
  ModalHangMonitor monitor{reporting, [this](std::string_view name) { analytics.emplace_back(name); }};
  test::LogCapture log;
};

TEST_F(ModalHangMonitorTest, OneSessionSetsTagsWhileOpenAndRemovesThemAtTheEnd) {
  monitor.modalWillBegin("alert");
  EXPECT_EQ(tag("modal_presented"), "alert");
  EXPECT_EQ(tag("modal_depth"), "1");
  EXPECT_TRUE(tag("modal_app_active") == "true" || tag("modal_app_active") == "false");
  EXPECT_EQ(tag("modal_policy"), "0");
  monitor.modalDidEnd();
  for (const auto* key : {"modal_presented", "modal_depth", "modal_app_active", "modal_policy"}) {
    EXPECT_FALSE(tag(key).has_value()) << key;
  }
  const auto lines = modalLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[MODAL_HANG] enter kind=alert app_active=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" policy=0"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "[MODAL_HANG] exit kind=alert");
  EXPECT_TRUE(analytics.empty());
}

TEST_F(ModalHangMonitorTest, AnEndWithoutABeginChangesNothing) {
  reporting.configureScope([](CrashScope& scope) { scope.setTag("other", "kept"); });
  const auto before = reporting.currentScope().tags;
  monitor.modalDidEnd();
  EXPECT_EQ(reporting.currentScope().tags, before);
  EXPECT_EQ(monitor.depth(), 0);
  EXPECT_TRUE(modalLines().empty());
}

TEST_F(ModalHangMonitorTest, NestedSessionUnderARealModalBoxKeepsTheOuterKind) {
  QMessageBox box(QMessageBox::Warning, "Recording failed", "The recording could not start.");
  box.setWindowModality(Qt::ApplicationModal);
  monitor.modalWillBegin("alert");
  box.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &box; }, 10'000));
  ASSERT_TRUE(ModalHangMonitor::hasModalWindow());

  monitor.modalWillBegin("open_panel");
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> seen{
      {tag("modal_presented"), tag("modal_depth")}};
  monitor.modalDidEnd();
  seen.emplace_back(tag("modal_presented"), tag("modal_depth"));
  box.hide();
  monitor.modalDidEnd();

  using Seen = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(seen, (std::vector<Seen>{{"alert", "2"}, {"alert", "1"}}));
  EXPECT_FALSE(tag("modal_presented").has_value());
  EXPECT_FALSE(tag("modal_tag_self_healed").has_value());
  EXPECT_EQ(monitor.selfHealCount(), 0);
  const auto lines = modalLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[MODAL_HANG] exit kind=alert");
}

TEST_F(ModalHangMonitorTest, ALostEndIsHealedAtTheNextBeginWithoutAModalWindow) {
  ASSERT_FALSE(ModalHangMonitor::hasModalWindow());
  monitor.modalWillBegin("alert");  // its end is lost
  monitor.modalWillBegin("save_panel");
  EXPECT_EQ(tag("modal_tag_self_healed"), "true");
  EXPECT_EQ(tag("modal_presented"), "save_panel");
  EXPECT_EQ(tag("modal_depth"), "1");
  EXPECT_EQ(monitor.depth(), 1);
  EXPECT_EQ(analytics, std::vector<std::string>{"modal_tag_self_healed"});
  const auto lines = modalLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[MODAL_HANG] cleared a stale modal_presented tag; no modal session is open");
  EXPECT_EQ(lines[2].rfind("[MODAL_HANG] enter kind=save_panel", 0), 0u) << lines[2];
  monitor.modalDidEnd();
  EXPECT_EQ(tag("modal_tag_self_healed"), "true");  // never removed
}

TEST_F(ModalHangMonitorTest, OnlyTheFirstThreeSelfHealsSendAnEvent) {
  struct Row {
    int heal;
    std::size_t eventsAfter;
  };
  const std::string healed = "[MODAL_HANG] cleared a stale modal_presented tag; no modal session is open";
  const auto healLines = [&] {
    const auto lines = modalLines();
    return std::count(lines.begin(), lines.end(), healed);
  };
  monitor.modalWillBegin("alert");
  for (const Row row : {Row{1, 1}, Row{2, 2}, Row{3, 3}, Row{4, 3}, Row{5, 3}}) {
    reporting.configureScope([](CrashScope& scope) { scope.removeTag("modal_tag_self_healed"); });
    const auto before = healLines();
    monitor.modalWillBegin("alert");  // heals the one before, opens a new one
    EXPECT_EQ(healLines(), before + 1) << "heal " << row.heal;
    EXPECT_EQ(tag("modal_tag_self_healed"), "true") << "heal " << row.heal;
    EXPECT_EQ(analytics.size(), row.eventsAfter) << "heal " << row.heal;
    EXPECT_EQ(monitor.depth(), 1) << "heal " << row.heal;
  }
  monitor.modalDidEnd();
}

TEST_F(ModalHangMonitorTest, ABeginOffTheMainThreadLeavesTheApplicationStateUnknown) {
  reporting.configureScope([](CrashScope& scope) {
    scope.setTag("modal_app_active", "true");
    scope.setTag("modal_policy", "0");
  });
  std::thread([&] { monitor.modalWillBegin("alert"); }).join();
  EXPECT_EQ(tag("modal_presented"), "alert");
  EXPECT_FALSE(tag("modal_app_active").has_value());
  EXPECT_FALSE(tag("modal_policy").has_value());
  const auto lines = modalLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[MODAL_HANG] enter kind=alert app_active=unknown policy=unknown");
  monitor.modalDidEnd();
}

TEST(ModalHangScope, BracketsOneRunOfTheSharedMonitor) {
  const int before = ModalHangMonitor::shared().depth();
  {
    ModalHangScope scope("alert");
    EXPECT_EQ(ModalHangMonitor::shared().depth(), before + 1);
  }
  EXPECT_EQ(ModalHangMonitor::shared().depth(), before);
}

}  // namespace
}  // namespace qf
