// The editor and the console runner together: a script made in the editor window through its
// commands, with a task of every type, is saved and run by the real zentavo-con.

#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestOptionsListEditor.h"
#include "editor/window/EditorActions.h"
#include "editor/window/EditorFormMain.h"
#include "engine/core/TaskList.h"
#include "platform/KestUtilsRegistry.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/window/EditorWindowFixture.h"
#include "widgets/TaskListBox.h"
#include "widgets/TaskManager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

namespace {

using EditorFormMainE2eTest = TEditorWindowTest;

// Types a value into the grid's field of the option and presses Enter, as the user does.
void TypeOption(TfrmEditor& _window, const char* _name, const QString& _value) {
  TkOptionList& grid = *_window.lbOptions;
  grid.ExpandGroups(true);
  const int row = grid.DisplayList().FindByName(QString::fromLatin1(_name));
  ASSERT_GE(row, 0) << _name;
  grid.Select(row, false);
  QWidget* field = grid.RowEditor()->ValueEditBox();
  ASSERT_TRUE(field->isVisible()) << _name;
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, _value);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(grid.SelectedOption()->ValueAsText(), _value) << _name;
}

// Appends a task through its command (the script row selected) and sets its options in the
// grid; the new task is the selected row afterwards.
void AddTask(TfrmEditor& _window, QAction* _action,
             const std::vector<std::pair<const char*, QString>>& _options) {
  _window.SelectTaskByIndex(0);
  _action->trigger();
  for (const auto& [name, value] : _options)
    TypeOption(_window, name, value);
}

TEST_F(EditorFormMainE2eTest, ScriptWithEveryTaskTypeMadeInTheEditorRunsInTheConsoleRunner) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("source"));
  const QString target = TestEnv::MakeTempDir(QStringLiteral("target"));
  TestEnv::WriteFile(source + QStringLiteral("/report.txt"), "quarterly figures");

  const auto window = MakeEditor();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), TestEnv::ScaledMs(5000)));
  TEditorActions& a = window->Actions();
  // The new script's copy task (row 1) and its source (row 2).
  window->SelectTaskByIndex(1);
  TypeOption(*window, "DestDir", target);
  window->SelectTaskByIndex(2);
  TypeOption(*window, "SourceDir", source);

  AddTask(*window, a.actTaskNewShowMsgTask, {{"Text", QStringLiteral("Backup starts")}});
  // Shortens the wait task below to a second (0 would wait until stopped); it finds the task by
  // name when it runs.
  AddTask(*window, a.actTaskNewSetOptionTask,
          {{"Task", QStringLiteral("Pause")},
           {"Option", QStringLiteral("Timeout")},
           {"Value", QStringLiteral("1")}});
  AddTask(*window, a.actTaskNewWaitTask,
          {{"TaskName", QStringLiteral("Pause")}, {"Timeout", QStringLiteral("30")}});
  AddTask(*window, a.actTaskNewProcessTask, {{"ProcName", QStringLiteral("/bin/true")}});
  AddTask(*window, a.actTaskNewSetVarTask,
          {{"Var", QStringLiteral("Result")}, {"Value", QStringLiteral("ok")}});
  AddTask(*window, a.actTaskNewRegistryTask,
          {{"Key", QStringLiteral("HKEY_CURRENT_USER\\Software\\ZentavoE2e")},
           {"Value", QStringLiteral("Step")},
           {"Data", QStringLiteral("<Result>")}});
  AddTask(*window, a.actTaskNewIfStatement,
          {{"Var", QStringLiteral("<Result>")}, {"Value", QStringLiteral("failed")}});
  // Never reached: there is no mail server here.
  AddTask(*window, a.actTaskNewEmailTask, {});
  AddTask(*window, a.actTaskNewElseStatement, {});
  AddTask(*window, a.actTaskNewShowMsgTask, {{"Text", QStringLiteral("All went well")}});
  AddTask(*window, a.actTaskNewEndIfStatement, {});

  TBackupSet& script = window->BackupSet();
  const QString fileName = FFolder + QStringLiteral("/every task.zent");
  Ui.SaveAnswers = {fileName};
  a.actFileSave->trigger();
  ASSERT_FALSE(script.Modified());
  ASSERT_TRUE(Ui.Questions.empty()) << Ui.Texts().join(QLatin1Char('\n')).toStdString();
  for (const TTaskType type :
       {btaCopyFiles, btaShowMessage, btaWait, btaProcess, btaEmail, btaRegistry, btaSetVariable,
        btaSetOption, btaIfStatement, btaElseStatement, btaEndIfStatement}) {
    bool found = false;
    for (int i = 0; i < script.TaskCount(); ++i)
      found = found || script.Tasks(i)->TaskType() == type;
    EXPECT_TRUE(found) << int(type);
  }

  QProcess runner;
  runner.setProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
  runner.setArguments({fileName});
  runner.setStandardInputFile(QProcess::nullDevice());
  runner.setProcessChannelMode(QProcess::MergedChannels);
  runner.start();
  ASSERT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(60000)));
  const QString output = QString::fromLocal8Bit(runner.readAll());
  EXPECT_EQ(runner.exitCode(), 0) << output.toStdString();
  EXPECT_EQ(TestEnv::ReadFile(target + QStringLiteral("/report.txt")), "quarterly figures");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, QStringLiteral("Software\\ZentavoE2e"),
                          QStringLiteral("Step"), QString()),
            QStringLiteral("ok"));
  EXPECT_TRUE(output.contains(QStringLiteral("All went well"))) << output.toStdString();
}

} // namespace
