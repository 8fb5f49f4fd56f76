// The built GUI runner on a desktop: its windows are answered and closed with keys, and the
// program must end by itself with the script's error level (2 for a failure before the run),
// never by a signal.

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "tests/common/TestDesktop.h"

#include <QFile>
#include <gtest/gtest.h>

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

} // namespace
