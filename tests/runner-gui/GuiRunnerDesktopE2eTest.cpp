// The built GUI runner on a desktop: its windows are answered and closed with keys or stop
// signals, and the program must end by itself with the script's error level (2 for a failure
// before the run), never by a signal.

#include "engine/core/BackupSet.h"
#include "engine/tasks/ShowMsgTask.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "tests/common/TestDesktop.h"

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include <sys/types.h>

namespace {

using GuiRunnerDesktopE2eTest = TDesktopTest;

QString GuiRunner() {
  return TestEnv::HelperDir() + QStringLiteral("/zentavo-gui");
}

// A script of one wait task that ends at once (its folder is there), with its log file beside it.
QString WriteWaitScript(const QString& _dir, bool _selectTasks) {
  QString fileName = _dir + QStringLiteral("/wait.zent");
  TBackupSet script;
  TWaitTask* task = script.NewWaitTask();
  auto& options = static_cast<TWaitTaskOptions&>(task->UserOptions());
  options.SetDuration(30);
  options.SetDrive(_dir);
  script.UserOptions().SetSelectTasksAtStartup(_selectTasks);
  script.SaveFileAs(fileName);
  return fileName;
}

TEST_F(GuiRunnerDesktopE2eTest, ClosingTheWindowAfterTheRunEndsWithItsErrorLevel) {
  StartProgram(GuiRunner(), {WriteWaitScript(FDir, false)});
  const QString log = FDir + QStringLiteral("/wait.log");
  ASSERT_TRUE(TTestDesktop::WaitFor([&] { return TestEnv::ReadFile(log).contains("--- Finished"); },
                                    &FProgram))
      << Output();
  ASSERT_TRUE(Answer(QStringLiteral("^wait - Zentavo$"), QStringLiteral("alt+F4")));
  EXPECT_EQ(ExitCode(), 0) << TestEnv::ReadFile(log).toStdString();
}

TEST_F(GuiRunnerDesktopE2eTest, ErrorBoxOfAMissingScriptEndsWithTwo) {
  StartProgram(GuiRunner(), {FDir + QStringLiteral("/gone.zent")});
  ASSERT_TRUE(Answer(QStringLiteral("^Zentavo$"), QStringLiteral("Return")));
  EXPECT_EQ(ExitCode(), 2);
}

TEST_F(GuiRunnerDesktopE2eTest, CancelledTaskSelectionEndsWithTwoAndRunsNothing) {
  StartProgram(GuiRunner(), {WriteWaitScript(FDir, true)});
  ASSERT_TRUE(Answer(QStringLiteral("^Select tasks to run$"), QStringLiteral("Escape")));
  EXPECT_EQ(ExitCode(), 2);
  EXPECT_FALSE(QFile::exists(FDir + QStringLiteral("/wait.log"))) << "the script ran";
}

// A stop signal while the runner shows a box or a question: what the test does to get there, and
// how the program must end.
struct TStopCase {
  const char* Name;
  QString Text;     // the one show-message task's text; empty: a long wait task
  bool SelectTasks; // the task selection at start
  // Pressed in the first window titled FirstTitle (a regular expression); the box shows then,
  // titled BoxTitle, beside that window when both titles match.
  QString FirstTitle;
  QString Keys;
  bool PressAgain; // the window takes the keys only once the run offers the command
  QString BoxTitle;
  int Signal;
  int ExitCode; // the run's: a stop is a warning here; a task left without its answer fails
};

void PrintTo(const TStopCase& _case, std::ostream* _out) {
  *_out << _case.Name;
}

class GuiRunnerStopSignalE2eTest : public TDesktopTest,
                                   public ::testing::WithParamInterface<TStopCase> {
protected:
  // The script of the case, with its log file beside it.
  QString WriteScript(const QString& _log) const {
    const TStopCase& c = GetParam();
    QString fileName = FDir + QStringLiteral("/box.zent");
    TBackupSet script;
    if (c.Text.isEmpty()) {
      TWaitTask* task = script.NewWaitTask();
      auto& options = static_cast<TWaitTaskOptions&>(task->UserOptions());
      options.SetDuration(600);
      options.SetDrive(FDir + QStringLiteral("/never-there"));
    } else {
      script.NewShowMsgTask()->Options().SetText(c.Text);
    }
    script.UserOptions().SetSelectTasksAtStartup(c.SelectTasks);
    script.UserOptions().SetLogTerminatedAs(lasWarning);
    script.UserOptions().SetLogFileName(_log);
    script.SaveFileAs(fileName);
    return fileName;
  }

  // Waits for the box of the case; empty when it did not show.
  QString OpenBox() {
    const TStopCase& c = GetParam();
    if (c.Keys.isEmpty())
      return FDesktop.WaitForWindow(c.BoxTitle, FProgram);
    const QString first = FDesktop.WaitForWindow(c.FirstTitle, FProgram);
    if (first.isEmpty())
      return {};
    QString box;
    bool pressed = false;
    // The progress window takes a key only for a command the run offers, which it shows a moment
    // after the task offered it: a key that came too early is pressed again.
    TTestDesktop::WaitFor(
        [&] {
          for (const QString& window : FDesktop.VisibleWindows(c.BoxTitle))
            if (window != first)
              box = window;
          if (box.isEmpty() && (!pressed || c.PressAgain))
            pressed = FDesktop.PressKeys(first, c.Keys);
          return !box.isEmpty();
        },
        &FProgram);
    return box;
  }
};

// A stop signal (a service stop, a log-out, Ctrl+C in a terminal) while the runner shows a box or
// a question of the run: the box closes, the run stops as the Terminate button stops it (a task
// that asked gets no answer), and the program ends by itself with the run's exit code and its
// log closed. A stop at the task selection keeps the run from starting.
TEST_P(GuiRunnerStopSignalE2eTest, EveryBoxOfARunClosesOnAStopSignalAndTheRunEnds) {
  const TStopCase& c = GetParam();
  const QString log = FDir + QStringLiteral("/box.log");
  StartProgram(GuiRunner(), {WriteScript(log)});
  ASSERT_FALSE(OpenBox().isEmpty()) << Output();
  ASSERT_EQ(::kill(static_cast<pid_t>(FProgram.processId()), c.Signal), 0);
  EXPECT_EQ(ExitCode(), c.ExitCode) << TestEnv::ReadFile(log).toStdString();
  if (c.SelectTasks) {
    EXPECT_FALSE(QFile::exists(log)) << "the script ran";
    return;
  }
  const QString text = QString::fromUtf8(TestEnv::ReadFile(log));
  EXPECT_TRUE(text.contains(LoadString(S_USER_TERMINATED_TASK)) ||
              text.contains(LoadString(S_USER_TERMINATED_BACKUP)))
      << text.toStdString();
  EXPECT_TRUE(text.trimmed().section(u'\n', -1).startsWith(QStringLiteral("--- Finished")))
      << "the log was not closed:\n"
      << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, GuiRunnerStopSignalE2eTest,
    ::testing::Values(TStopCase{"MessageBox",
                                QStringLiteral("Hello from the run"),
                                false,
                                {},
                                {},
                                false,
                                QStringLiteral("^Zentavo$"),
                                SIGTERM,
                                1},
                      TStopCase{"TerminateQuestion",
                                {},
                                false,
                                QStringLiteral("^box - Zentavo$"),
                                QStringLiteral("t"),
                                true,
                                QStringLiteral("^Zentavo$"),
                                SIGINT,
                                1},
                      TStopCase{"InputPrompt",
                                QStringLiteral("<UserInput prompt=Name>"),
                                false,
                                {},
                                {},
                                false,
                                QStringLiteral("^Zentavo$"),
                                SIGHUP,
                                2},
                      TStopCase{"PasswordMismatchError",
                                QStringLiteral("<UserInput password confirm>"), false,
                                QStringLiteral("^Zentavo$"), QStringLiteral("a Tab b Return"),
                                false, QStringLiteral("^Zentavo$"), SIGTERM, 2},
                      TStopCase{"FolderDialog",
                                QStringLiteral("<BrowsePath prompt=Backups>"),
                                false,
                                {},
                                {},
                                false,
                                QStringLiteral("^Backups$"),
                                SIGTERM,
                                2},
                      TStopCase{"FileDialog",
                                QStringLiteral("<BrowseFile title=Listing>"),
                                false,
                                {},
                                {},
                                false,
                                QStringLiteral("^Listing$"),
                                SIGTERM,
                                2},
                      TStopCase{"TaskSelection",
                                QStringLiteral("Never shown"),
                                true,
                                {},
                                {},
                                false,
                                QStringLiteral("^Select tasks to run$"),
                                SIGTERM,
                                2}),
    [](const ::testing::TestParamInfo<TStopCase>& _info) { return std::string(_info.param.Name); });

} // namespace
