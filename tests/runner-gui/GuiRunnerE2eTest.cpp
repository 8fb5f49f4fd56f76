// The GUI runner program itself, on the offscreen platform.

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "tests/common/TestEnv.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>

namespace {

class GuiRunnerE2eTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "GuiRunnerE2eTest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
};

TEST_F(GuiRunnerE2eTest, AOneTaskScriptWithTheExitActionEndsWithCode0) {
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
  ASSERT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(60000))) << runner.readAll().toStdString();
  EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(runner.exitCode(), 0) << runner.readAll().toStdString();
  const QString text = QString::fromUtf8(TestEnv::ReadFile(log));
  EXPECT_TRUE(text.contains(dir)) << text.toStdString();
}

// SIGTERM (a log-out, a kill) stops the run the way the Terminate button does, so the run's
// end steps still happen, and the program ends by itself.
TEST_F(GuiRunnerE2eTest, SigtermStopsTheRunAndEndsTheProgram) {
  const QString dir = TestEnv::MakeTempDir("gui-e2e-term");
  const QString log = dir + "/run.log";
  const QString fileName = dir + "/long wait.zent";
  {
    TBackupSet script;
    TWaitTask* task = script.NewWaitTask();
    auto& options = static_cast<TWaitTaskOptions&>(task->UserOptions());
    options.SetDuration(120);
    options.SetDrive(dir + "/never-there");
    script.UserOptions().SetLogFile(true);
    script.UserOptions().SetLogFileName(log);
    script.SaveFileAs(fileName);
  }
  QProcess runner;
  runner.setProcessChannelMode(QProcess::MergedChannels);
  runner.start(TestEnv::HelperDir() + "/zentavo-gui", {fileName});
  ASSERT_TRUE(runner.waitForStarted(TestEnv::ScaledMs(10000)));
  const auto deadline =
      std::chrono::steady_clock::now() + TestEnv::Scaled(std::chrono::seconds(30));
  while (!TestEnv::ReadFile(log).contains("never-there") &&
         std::chrono::steady_clock::now() < deadline)
    QThread::msleep(20);
  runner.terminate();
  ASSERT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(30000))) << runner.readAll().toStdString();
  EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
  const QString text = QString::fromUtf8(TestEnv::ReadFile(log));
  EXPECT_TRUE(text.contains(LoadString(S_USER_TERMINATED_TASK))) << text.toStdString();
}

// Without a display the program ends before the widget library starts (which would abort), with
// the exit code of a failed start and one line that says what is missing and what runs the
// script instead. A display that is set but cannot be opened ends the same way, with none of the
// widget library's own lines.
TEST_F(GuiRunnerE2eTest, WithoutADisplayItEndsWith2AndOneLine) {
  const QString dir = TestEnv::MakeTempDir("gui-e2e-nodisplay");
  const QString fileName = dir + "/one wait.zent";
  {
    TBackupSet script;
    script.NewWaitTask();
    script.SaveFileAs(fileName);
  }
  struct TCase {
    const char* Name;
    const char* Display;
    QString Line;
  };
  const TCase cases[] = {
      {"none set", "",
       "zentavo-gui needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are "
       "empty). zentavo-con runs the script without one."},
      {"one that is not there", ":987",
       "zentavo-gui could not open the graphical display. zentavo-con runs the script without "
       "one."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("DISPLAY", c.Display);
    environment.insert("WAYLAND_DISPLAY", "");
    QProcess runner;
    runner.setProcessEnvironment(environment);
    runner.start(TestEnv::HelperDir() + "/zentavo-gui", {fileName});
    ASSERT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(60000)));
    const QStringList errors =
        QString::fromLocal8Bit(runner.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit) << errors.join('\n').toStdString();
    EXPECT_EQ(runner.exitCode(), 2);
    EXPECT_EQ(errors, QStringList{c.Line});
    EXPECT_TRUE(runner.readAllStandardOutput().isEmpty());
  }
}

} // namespace
