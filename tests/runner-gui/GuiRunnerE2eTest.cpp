// The GUI runner program itself, on the offscreen platform.

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "tests/common/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(GuiRunnerE2eTest, AOneTaskScriptWithTheExitActionEndsWithCode0) {
  int argc = 1;
  char name[] = "GuiRunnerE2eTest";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const QString dir = TestEnv::MakeTempDir("gui-e2e");
  const QString log = dir + "/run.log";
  const QString fileName = dir + "/one wait.zent";
  {
    TBackupSet script;
    TWaitTask* task = script.NewWaitTask();
    auto& options = static_cast<TWaitTaskOptions&>(task->UserOptions());
    options.SetDuration(30);
    options.SetDrive(dir); // there already: the wait ends at once
    script.UserOptions().SetBackupFinishedAction(faExit);
    script.UserOptions().SetLogFile(true);
    script.UserOptions().SetLogFileName(log);
    script.SaveFileAs(fileName);
  }
  QProcess runner;
  runner.setProcessChannelMode(QProcess::MergedChannels);
  runner.start(TestEnv::HelperDir() + "/zentavo-gui", {fileName});
  ASSERT_TRUE(runner.waitForFinished(60000)) << runner.readAll().toStdString();
  EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(runner.exitCode(), 0) << runner.readAll().toStdString();
  const QString text = QString::fromUtf8(TestEnv::ReadFile(log));
  EXPECT_TRUE(text.contains(dir)) << text.toStdString();
}

} // namespace
