// The built launcher on a desktop, as a double-click starts it: its boxes are answered with keys,
// the real GUI runner runs the script and its window is closed, and the launcher must end by
// itself with the code the runner or its own failure gives, never by a signal.

#include "tests/common/TestDesktop.h"
#include "tests/launcher/LauncherFixtures.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace LauncherFixtures;

namespace {

using LauncherDesktopE2eTest = TDesktopTest;

// The launcher's boxes and the runner's error box are captioned with the program's name alone;
// the progress window with the script's name before it.
const QString BoxTitle = QStringLiteral("^Zentavo$");
const QString ProgressWindowTitle = QStringLiteral(" - Zentavo$");

QString Launcher() {
  return TestEnv::HelperDir() + QStringLiteral("/zentavo");
}

// A script of one task that asks before it runs (the default); its log file lies beside it.
QString WriteDesktopScript(const QString& _dir, const TScriptKeys& _task) {
  QString path = _dir + QStringLiteral("/night.zent");
  TScriptKeys keys{{QStringLiteral("Zentavo/TasksCount"), QStringLiteral("1")}};
  keys.insert(keys.end(), _task.begin(), _task.end());
  WriteScript(path, keys);
  return path;
}

TEST_F(LauncherDesktopE2eTest, CancelEndsWithZeroAndRunsNothing) {
  const QString script =
      WriteDesktopScript(FDir, {{QStringLiteral("Task1/Type"), QStringLiteral("2")},
                                {QStringLiteral("Task1/Timeout"), QStringLiteral("1")}});
  StartProgram(Launcher(), {script});
  ASSERT_TRUE(Answer(BoxTitle, QStringLiteral("Escape")));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(QFile::exists(FDir + QStringLiteral("/night.log"))) << "the script ran";
}

struct TDesktopRunCase {
  const char* Name;
  TScriptKeys Keys;
  int ExitCode;
};

class LauncherDesktopRunTest : public LauncherDesktopE2eTest,
                               public ::testing::WithParamInterface<TDesktopRunCase> {};

TEST_P(LauncherDesktopRunTest, OkRunsTheScriptAndEndsWithTheRunnersCode) {
  const QString script = WriteDesktopScript(FDir, GetParam().Keys);
  StartProgram(Launcher(), {script});
  ASSERT_TRUE(Answer(BoxTitle, QStringLiteral("Return")));
  // The window stays when the run ended (no end action); closed only then, it asks nothing.
  const QString log = FDir + QStringLiteral("/night.log");
  ASSERT_TRUE(TTestDesktop::WaitFor([&] { return TestEnv::ReadFile(log).contains("--- Finished"); },
                                    &FProgram))
      << Output();
  ASSERT_TRUE(Answer(ProgressWindowTitle, QStringLiteral("alt+F4")));
  EXPECT_EQ(ExitCode(), GetParam().ExitCode) << TestEnv::ReadFile(log).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherDesktopRunTest,
    ::testing::Values(
        // A script id that is not the system's own is a warning.
        TDesktopRunCase{"Warnings",
                        {{QStringLiteral("Zentavo/ScriptID"), QStringLiteral("nightly")},
                         {QStringLiteral("Task1/Type"), QStringLiteral("2")},
                         {QStringLiteral("Task1/Timeout"), QStringLiteral("1")}},
                        1},
        TDesktopRunCase{"Errors",
                        {{QStringLiteral("Task1/Type"), QStringLiteral("4")},
                         {QStringLiteral("Task1/ProcName"), QStringLiteral("/bin/false")}},
                        2}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// A missing script is not asked about: the runner says that it cannot open it and ends with 2.
TEST_F(LauncherDesktopE2eTest, MissingScriptGivesTheRunnersErrorBoxAndCode) {
  StartProgram(Launcher(), {FDir + QStringLiteral("/gone.zent")});
  ASSERT_TRUE(Answer(BoxTitle, QStringLiteral("Return")));
  EXPECT_EQ(ExitCode(), 2);
}

// The launcher's own error box, after its question, in the one process: no runner beside it.
TEST_F(LauncherDesktopE2eTest, RunnerThatCannotStartGivesTheErrorBoxAndThree) {
  const QString programs = TestEnv::MakeTempDir(QStringLiteral("programs"));
  const QString launcher = programs + QStringLiteral("/zentavo");
  ASSERT_TRUE(QFile::copy(Launcher(), launcher));
  ASSERT_TRUE(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::ExeOwner));
  const QString script =
      WriteDesktopScript(FDir, {{QStringLiteral("Task1/Type"), QStringLiteral("2")}});
  StartProgram(launcher, {script});
  ASSERT_TRUE(Answer(BoxTitle, QStringLiteral("Return")));
  ASSERT_TRUE(Answer(BoxTitle, QStringLiteral("Return")));
  EXPECT_EQ(ExitCode(), 3);
}

} // namespace
