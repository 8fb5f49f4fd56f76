// The built editor on a desktop: opened on a script, a box shown and answered, the window closed
// with keys; the program must end by itself with 0, never by a signal.

#include "engine/core/BackupSet.h"
#include "tests/common/TestDesktop.h"

#include <gtest/gtest.h>

namespace {

using EditorProgramE2eTest = TDesktopTest;

TEST_F(EditorProgramE2eTest, ClosingTheWindowAfterABoxEndsWithZero) {
  const QString script = FDir + QStringLiteral("/night.zent");
  TBackupSet().SaveFileAs(script);
  StartProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-editor"), {script});
  const QString window = QStringLiteral("^night \\[.*\\] - Zentavo Editor$");
  // Help, Check for update: there is no update program here, which a box (captioned with the
  // program's name) says.
  ASSERT_TRUE(
      FDesktop.PressKeys(FDesktop.WaitForWindow(window, FProgram), QStringLiteral("alt+h u")));
  ASSERT_TRUE(Answer(QStringLiteral("^Zentavo Editor$"), QStringLiteral("Return")));
  ASSERT_TRUE(Answer(window, QStringLiteral("alt+F4")));
  EXPECT_EQ(ExitCode(), 0);
}

} // namespace
