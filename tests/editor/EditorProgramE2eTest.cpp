// The built editor on a desktop: opened on a script, a box shown and answered, the window closed
// with keys; the program must end by itself with 0, never by a signal. Without a display it
// ends with 1 and one line.

#include "engine/core/BackupSet.h"
#include "tests/common/TestDesktop.h"
#include "tests/common/TestEnv.h"

#include <QProcess>
#include <QProcessEnvironment>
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

// The widget library would abort with its own lines and advice to reinstall; the editor says in
// one line what is missing and ends with its code, whether no display is set or the one set is
// not there.
TEST(EditorProgramWithoutDisplayE2eTest, EndsWith1AndOneLine) {
  const QString script = TestEnv::MakeTempDir(QStringLiteral("no-display")) + "/night.zent";
  TBackupSet().SaveFileAs(script);
  struct TCase {
    const char* Name;
    const char* Display;
    const char* Line;
  };
  const TCase cases[] = {
      {"none set", "",
       "zentavo-editor needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are "
       "empty)."},
      {"one that is not there", ":987", "zentavo-editor could not open the graphical display."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.Display));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString());
    QProcess editor;
    editor.setProcessEnvironment(environment);
    editor.start(TestEnv::HelperDir() + QStringLiteral("/zentavo-editor"), {script});
    ASSERT_TRUE(editor.waitForFinished(TestEnv::ScaledMs(60000)));
    const QString errors = QString::fromLocal8Bit(editor.readAllStandardError());
    EXPECT_EQ(editor.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(editor.exitCode(), 1);
    EXPECT_EQ(errors, QString::fromUtf8(c.Line) + u'\n');
    EXPECT_TRUE(editor.readAllStandardOutput().isEmpty());
  }
}

} // namespace
