/*
 * Tests ShellExecuteRunAs and RunElevated with pkexec replaced by a helper that writes its
 * argument list to a file, so each case can check the exact argv that pkexec would have passed on.
 * SetUp installs the substitute through a TPkexecCommandScope, and Recorded reads the file back. A
 * test can emplace a different command into the scope partway through, as the missing-pkexec case
 * does.
 */
#include "platform/Elevation.h"

#include "foundation/runtime/LastError.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

// pkexec is replaced by the helper program, which records its arguments (NUL-separated) and
// ends: nothing is ever elevated.
class Elevation : public ::testing::Test {
protected:
  void SetUp() override {
    FHelper = TestEnv::HelperDir() + QStringLiteral("/zt-test-helper");
    FRecord = TestEnv::MakeTempDir() + QStringLiteral("/argv");
    // The scope is held in an optional so that a test can replace the command later. The
    // substitute is run as the helper, the word argv and the record path, which are the three
    // leading entries that Recorded strips.
    FPkexec.emplace(QStringList{FHelper, QStringLiteral("argv"), FRecord});
  }

  // The arguments after the recorder's own three.
  QStringList Recorded() const {
    QStringList all;
    // Each argument ends with a NUL, so splitting leaves one empty trailing item. For example,
    // "a\0b\0" gives a, b and an empty item.
    for (const QByteArray& item : TestEnv::ReadFile(FRecord).split('\0'))
      all.append(QString::fromUtf8(item));
    if (!all.isEmpty())
      all.removeLast(); // after the last terminator
    return all.mid(3);
  }

  QString FHelper;
  QString FRecord;
  std::optional<ElevationTesting::TPkexecCommandScope> FPkexec;
};

TEST_F(Elevation, StartsTheProgramThroughPkexecWithAnArgumentList) {
  TChildProcess process;
  // The argument string combines spaces in quotes, an escaped quote, a variable, a glob and a
  // semicolon, so any shell expansion or naive splitting would show up in the recorded list.
  ASSERT_TRUE(ShellExecuteRunAs(FHelper, QStringLiteral("/FILEASSO \"a b\" c\\\"d $HOME * ;ls"),
                                process, SEE_MASK_NOCLOSEPROCESS));
  ASSERT_TRUE(process.IsValid());
  ASSERT_EQ(process.WaitFor(TestEnv::ScaledMs(30000)), TWaitResult::Ended);
  EXPECT_EQ(process.ExitCode(), 0u);
  // Split as a command line, nothing expanded, never through a shell.
  EXPECT_EQ(Recorded(), (QStringList{FHelper, "/FILEASSO", "a b", "c\"d", "$HOME", "*", ";ls"}));

  // A bare name is found in PATH, a relative path made absolute: pkexec gets the real program.
  const QString sh = QStandardPaths::findExecutable(QStringLiteral("sh"));
  ASSERT_FALSE(sh.isEmpty());
  // Empty parameters must add no empty argument: the recorded list is only the PATH-resolved sh.
  ASSERT_TRUE(ShellExecuteRunAs(QStringLiteral("sh"), QString(), process, SEE_MASK_NOCLOSEPROCESS));
  ASSERT_EQ(process.WaitFor(TestEnv::ScaledMs(30000)), TWaitResult::Ended);
  EXPECT_EQ(Recorded(), QStringList{sh});

  // The working directory is changed only around the call and is restored before any assertion, so
  // a failing ASSERT cannot leave the process in the helper's folder.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(QFileInfo(FHelper).absolutePath());
  const bool started = ShellExecuteRunAs(QStringLiteral("./zt-test-helper"), QString(), process,
                                         SEE_MASK_NOCLOSEPROCESS);
  QDir::setCurrent(cwd);
  ASSERT_TRUE(started);
  ASSERT_EQ(process.WaitFor(TestEnv::ScaledMs(30000)), TWaitResult::Ended);
  EXPECT_EQ(Recorded(), QStringList{QFileInfo(FHelper).absoluteFilePath()});
}

TEST_F(Elevation, RunElevatedAndFailures) {
  // RunElevated gives the test no process to wait on, so the test polls for the record file for up
  // to a scaled 30 s.
  ASSERT_TRUE(RunElevated(FHelper, QStringLiteral("x")));
  const auto deadline =
      std::chrono::steady_clock::now() + TestEnv::Scaled(std::chrono::seconds(30));
  while (!QFile::exists(FRecord) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Recorded(), (QStringList{FHelper, "x"}));
  // The record is removed so that the final existence check shows the missing-pkexec call started
  // nothing.
  QFile::remove(FRecord);

  TChildProcess process;
  // A nonexistent absolute path must fail with ERROR_FILE_NOT_FOUND and leave the process object
  // invalid, which is checked further down.
  EXPECT_FALSE(ShellExecuteRunAs(TestEnv::Root() + QStringLiteral("/no-such-program"), QString(),
                                 process, SEE_MASK_NOCLOSEPROCESS));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RunElevated(QStringLiteral("zt-no-such-program-in-path"), QString()));
  EXPECT_FALSE(process.IsValid());

  // pkexec itself missing.
  FPkexec.emplace(QStringList{TestEnv::Root() + QStringLiteral("/no-pkexec")});
  EXPECT_FALSE(RunElevated(FHelper, QString()));
  EXPECT_FALSE(QFile::exists(FRecord));
}

} // namespace
