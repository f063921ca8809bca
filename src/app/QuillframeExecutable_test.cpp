// The real `quillframe` program on the test display: where its control bar goes, one instance per
// user, and what a termination signal leaves of a running recording.
#include "app/testing/ShellTestSupport.h"
#include "project/QuillframeDocument.h"
#include "support/Command.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

namespace qf {
namespace {

using test::runCommand;
using test::spinUntil;

// Gives each test a private X server and private home, settings, runtime and log folders, so that
// the program under test shares no instance socket, defaults or recordings with another run. The
// helpers below all work on that display: programs go through `start`, and their windows are found
// by process and title.
class QuillframeProcess : public testing::Test {
protected:
  QuillframeProcess() {
    // The folders must exist before the environment names them, and `log` also before the program
    // starts.
    for (const char* child : {"home", "config", "data", "state", "run", "log"}) std::filesystem::create_directories(folder_ / child);
    // A display of its own: windows of tests running beside this one must not take its clicks.
    const auto displayFile = folder_ / "display";
    // With -displayfd the server picks a free display number itself and writes it to descriptor 3,
    // which the shell sends to the file. The server's own output is discarded, so that `echo $!`
    // leaves just its process id as the command's result.
    xvfb_ = runCommand("Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension Composite "
                       "+extension DAMAGE +extension XFIXES +extension RANDR 3>'" + displayFile.string() +
                       "' >/dev/null 2>&1 & echo $!");
    xvfb_ = xvfb_.substr(0, xvfb_.find('\n'));
    // The number is written once the server is up, so a non-empty file means both that the display
    // is known and that it can be used. A file holding 99 gives the display ":99".
    spinUntil([&] { return std::filesystem::exists(displayFile) && std::filesystem::file_size(displayFile) > 0; }, 30);
    std::ifstream(displayFile) >> displayNumber_;
    display_ = ":" + displayNumber_;
    // The XDG rules ask for a runtime folder that its owner alone can enter, while
    // create_directories follows the umask and usually gives wider access.
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    // The inherited environment keeps PATH and the rest; the entries set below replace the
    // inherited ones of the same name.
    environment_ = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* key, const std::filesystem::path& value) {
      environment_.insert(key, QString::fromStdString(value.string()));
    };
    set("HOME", folder_ / "home");
    set("XDG_CONFIG_HOME", folder_ / "config");
    set("XDG_DATA_HOME", folder_ / "data");
    set("XDG_STATE_HOME", folder_ / "state");
    set("XDG_RUNTIME_DIR", folder_ / "run");
    set("QF_LOG_DIR", folder_ / "log");
    environment_.insert("QF_TELEMETRY_DISABLED", "1");
    environment_.insert("DISPLAY", QString::fromStdString(display_));
  }
  ~QuillframeProcess() override {
    // Programs go before their display. One that is still running, for instance after a failed
    // assertion, is killed outright and given ten seconds to end.
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
      }
    }
    if (!xvfb_.empty()) runCommand("kill " + xvfb_);
  }
  // The DISPLAY assignment in front applies to the first program of a pipeline, which is where the
  // X tool has to stand.
  std::string x(const std::string& command) const { return runCommand("DISPLAY=" + display_ + " " + command); }

  // The reference stays valid when later starts grow the vector, because the vector moves pointers
  // and not the processes. A start that fails is reported, but the process is still returned.
  QProcess& start(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    // The program's error output shows up in the test's own log.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(QF_APP_EXECUTABLE), arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  // The visible windows of `process` titled exactly `title`.
  std::string findWindow(QProcess& process, const std::string& title) const {
    // --all asks for a window that matches the process and the name together. The name is a
    // regular expression, so without the anchors "Quillframe" would also find "Quillframe Control
    // Bar". No match gives an empty string.
    const std::string output = x("xdotool search --all --onlyvisible --pid " + std::to_string(process.processId()) +
                                          " --name '^" + title + "$' 2>/dev/null | head -1");
    return output.substr(0, output.find('\n'));
  }
  // Tells just whether the window appeared in time; callers ask `findWindow` again for its id.
  bool waitForWindow(QProcess& process, const std::string& title, double seconds = 60) {
    return spinUntil([&] { return !findWindow(process, title).empty(); }, seconds);
  }

  test::TempDir folder_;
  std::string xvfb_;
  std::string displayNumber_;
  std::string display_;
  QProcessEnvironment environment_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(QuillframeProcess, LaunchWithoutAProjectPlacesTheControlBarAboveTheBottomOfTheDisplay) {
  QProcess& app = start({});
  ASSERT_TRUE(waitForWindow(app, "Quillframe Control Bar"));
  const std::string geometry = x("xdotool getwindowgeometry " + findWindow(app, "Quillframe Control Bar"));
  std::smatch match;
  // The position and the size stand on separate lines, and [\s\S]* crosses the line break, which a
  // dot would not. The groups are x, y, width and height in that order.
  ASSERT_TRUE(std::regex_search(geometry, match, std::regex(R"(Position: (\d+),(\d+)[\s\S]*Geometry: (\d+)x(\d+))")))
      << geometry;
  const std::string screen = x("xdotool getdisplaygeometry");
  // stoi stops at the first character that is not a digit, so "1920 1080" gives 1920 here and 1080
  // from the part after the space.
  const int width = std::stoi(screen);
  const int height = std::stoi(screen.substr(screen.find(' ') + 1));
  // 80 pixels high, as wide as its labels need (within the display), centred, 60 above the bottom.
  const int barWidth = std::stoi(match[3]);
  EXPECT_GE(barWidth, 600);
  EXPECT_LE(barWidth, width);
  EXPECT_EQ(std::stoi(match[4]), 80);
  // One pixel of tolerance covers an odd remainder: on 1920 pixels a bar of 801 leaves 1119, whose
  // half is rounded.
  EXPECT_NEAR(std::stoi(match[1]), (width - barWidth) / 2, 1);
  // On the 1080 pixel high test display the top edge is at 940.
  EXPECT_EQ(std::stoi(match[2]), height - 60 - 80);
  EXPECT_TRUE(findWindow(app, "Quillframe").empty());  // no permission gate on a capable display
}

TEST_F(QuillframeProcess, ASecondStartOpensItsFirstPackageInTheRunningOneAndExits) {
  const auto demo = test::makePackage(folder_.path(), "Demo", true);
  const auto other = test::makePackage(folder_.path(), "Other", true);
  QProcess& first = start({});
  ASSERT_TRUE(waitForWindow(first, "Quillframe Control Bar"));

  // Two packages are handed over to show that the second one is left out.
  QProcess& second = start({QString::fromStdString(demo.string()), QString::fromStdString(other.string())});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  // Handing the arguments over counts as success, so a file manager or script sees no error.
  EXPECT_EQ(second.exitCode(), 0);
  // The window is looked for under the first process's id, which shows that the running program
  // opened the package and not the one that exited.
  ASSERT_TRUE(waitForWindow(first, "Editing: Demo"));
  EXPECT_TRUE(findWindow(first, "Editing: Other").empty());
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(QuillframeProcess, TerminationDuringARecordingLeavesAFinalisedPlayablePackage) {
  QProcess& app = start({});
  ASSERT_TRUE(waitForWindow(app, "Quillframe Control Bar"));
  // Display (the square button right of Quit), then Return on the preview's ready panel, as a
  // user would.
  const std::string bar = findWindow(app, "Quillframe Control Bar");
  // The coordinates count from the bar's own top-left corner, so the click does not depend on
  // where the bar was placed.
  x("xdotool mousemove --window " + bar + " 101 36 click 1");
  ASSERT_TRUE(waitForWindow(app, "Quillframe Display Preview", 30));
  x("xdotool windowfocus --sync " + findWindow(app, "Quillframe Display Preview") + " key Return");
  // The microphone is on by default and the test sound server has none: the start asks first, and
  // Return takes the alert's default, continuing without it.
  ASSERT_TRUE(spinUntil([&] {
    return !findWindow(app, "Quillframe Recording Controls").empty() || !findWindow(app, "Selected input unavailable").empty();
  }, 60));
  // The alert does not have to appear; when the controls came up directly there is nothing to
  // answer.
  if (const std::string alert = findWindow(app, "Selected input unavailable"); !alert.empty()) {
    x("xdotool windowfocus --sync " + alert + " key Return");
  }
  // Needed for the path through the alert, where the recording starts after the answer. On the
  // direct path it succeeds at once.
  ASSERT_TRUE(waitForWindow(app, "Quillframe Recording Controls", 60));
  // Leaves time for more frames than the five that the last check has to see exceeded.
  test::spinFor(2.0);

  ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
  // The long limit leaves room for finalising the recording before the process ends.
  ASSERT_TRUE(app.waitForFinished(90000));
  // A process killed by the signal itself would be reported as CrashExit, so this shows that the
  // program handled SIGTERM.
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);

  std::vector<std::filesystem::path> packages;
  // HOME points into the test's folder, so what is found here can come from this run alone.
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "home" / "Documents" / "QuillframeRecordings")) {
    packages.push_back(entry.path());
  }
  ASSERT_EQ(packages.size(), 1u);
  auto document = QuillframeDocument::open(packages.front());
  ASSERT_TRUE(document);
  // -count_frames decodes the stream and counts what could be read, so a file with a good header
  // but damaged content does not pass. The output format is one key=value pair on each line.
  const std::string probe = runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=codec_name,nb_read_frames -of default=nw=1 '" +
                                       document->paths.screenRecordingURL.string() + "'");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  std::smatch frames;
  ASSERT_TRUE(std::regex_search(probe, frames, std::regex(R"(nb_read_frames=(\d+))"))) << probe;
  EXPECT_GT(std::stoi(frames[1]), 5);
}

}  // namespace
}  // namespace qf
