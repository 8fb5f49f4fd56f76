/*
 * Runs the GUI runner end to end through RunGuiRunner with command-line argument lists, and checks
 * its exit code, the message boxes it shows and the log file a script writes. Each test gets its
 * own temporary folder, and WriteScript saves into it a script of wait tasks whose folders already
 * exist, so a run ends without waiting. A hook records the text of every message dialog and closes
 * it, so no test stops on a modal box. Task selection dialogs are answered by a hook scope set up
 * inside each test. TearDown clears the language file setting in the registry so one test's
 * damaged language file never reaches later tests.
 */
#include "runner-gui/GuiRunner.h"

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestDialogs.h"
#include "platform/KestUtilsRegistry.h"
#include "runner-gui/SelectTasksForm.h"
#include "tests/common/TestEnv.h"
#include "widgets/TaskListBox.h"

#include "tests/common/GuiTestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class GuiRunnerGuiTest : public TGuiTest {
protected:
  void SetUp() override { FDir = TestEnv::MakeTempDir("gui-runner"); }
  void TearDown() override {
    // Runs after every test, not only the language test, so a failed assertion there still leaves
    // the setting cleared.
    RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("LangFileName"), {});
  }

  // A script of wait tasks, each waiting for a folder that exists (so it ends at once), that
  // closes the window when it ends and logs to a file of the test.
  QString WriteScript(const QStringList& _folders, bool _selectTasks) {
    TBackupSet script;
    for (const QString& folder : _folders) {
      // The folder is made before the task points at it, so each wait finds its folder and ends at
      // once.
      QDir().mkpath(FDir + "/" + folder);
      TWaitTask* task = script.NewWaitTask();
      auto& options = static_cast<TWaitTaskOptions&>(task->UserOptions());
      options.SetDrive(FDir + "/" + folder);
      options.SetDuration(30);
    }
    // faExit closes the window when the script ends, so RunGuiRunner returns without anyone
    // closing it.
    script.UserOptions().SetBackupFinishedAction(faExit);
    script.UserOptions().SetSelectTasksAtStartup(_selectTasks);
    script.UserOptions().SetLogFile(true);
    // The log lives in the test folder; its absence is how a test proves a script never started.
    script.UserOptions().SetLogFileName(LogPath());
    QString fileName = FDir + "/script.zent";
    script.SaveFileAs(fileName);
    return fileName;
  }

  QString LogPath() const { return FDir + "/run.log"; }
  QString Log() const { return QString::fromUtf8(TestEnv::ReadFile(LogPath())); }

  QString FDir;
  QStringList FMessages;
  // Declared after FMessages, so it is destroyed first and the hook is gone before the list it
  // appends to. Closing the form ends the modal dialog so the runner goes on.
  const MessageDialogTesting::TDialogHookScope FMessageHook{[this](TMessageForm& _form) {
    FMessages.append(_form.Text());
    _form.close();
  }};
};

TEST_F(GuiRunnerGuiTest, NoArgumentsShowsOneErrorAndExitsWith2) {
  // Only the program name and no script: one message, and exit code 2.
  EXPECT_EQ(RunGuiRunner({"zentavo-gui"}), 2);
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_EQ(FMessages[0], LoadString(S_NOTHING_TO_DO));
}

TEST_F(GuiRunnerGuiTest, AScriptThatCannotBeOpenedExitsWith2) {
  EXPECT_EQ(RunGuiRunner({"zentavo-gui", FDir + "/missing.zent"}), 2);
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].contains("missing.zent"));
}

TEST_F(GuiRunnerGuiTest, CancellingTheSelectionEndsWithoutARun) {
  const QString fileName = WriteScript({"a"}, true);
  bool shown = false;
  const SelectTasksTesting::TDialogHookScope selection([&](TfrmSelectTasks& _dialog) {
    // Records that the selection dialog really appeared with this title; cancelling it makes the
    // runner return 2 without starting the script.
    shown = _dialog.windowTitle() == "Select tasks to run";
    _dialog.butCancel->click();
  });
  EXPECT_EQ(RunGuiRunner({"zentavo-gui", fileName}), 2);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(QFile::exists(LogPath())) << "the script never started";
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(GuiRunnerGuiTest, AnUncheckedTaskIsSkippedAndTheFileStaysAsItWas) {
  const QString fileName = WriteScript({"first", "second"}, true);
  const QByteArray before = TestEnv::ReadFile(fileName);
  const SelectTasksTesting::TDialogHookScope selection([&](TfrmSelectTasks& _dialog) {
    TkTaskListBox& list = *_dialog.lbTasks;
    // Row 0 is the script itself, rows 1 and 2 the tasks "first" and "second".
    ASSERT_EQ(list.Count(), 3);
    // Clicking row 2's check box unchecks "second" for this run.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.CheckBoxRect(2).center());
    _dialog.butOK->click();
  });
  EXPECT_EQ(RunGuiRunner({"zentavo-gui", fileName}), 0) << Log().toStdString();
  const QString log = Log();
  EXPECT_TRUE(log.contains(FDir + "/first"));
  // The skipped task's title still appears in the log, but no line says it started.
  EXPECT_TRUE(log.contains(LangStringFmt(S_WAITING_FOR_DRIVE, FDir + "/second")));
  EXPECT_FALSE(log.contains(
      LangStringFmt(S_TASK_STARTED, LangStringFmt(S_WAITING_FOR_DRIVE, FDir + "/second"))));
  // A byte-for-byte comparison shows the unchecked state was not saved to the script file.
  EXPECT_EQ(TestEnv::ReadFile(fileName), before);
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(GuiRunnerGuiTest, ADamagedLanguageFileShowsOneErrorAndTheRunGoesOnInEnglish) {
  // Without task selection no dialog appears, and the run starts at once.
  const QString fileName = WriteScript({"a"}, false);
  const QString language = FDir + "/damaged.lang";
  TestEnv::WriteFile(language, QByteArray("not a language file at all"));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, "LangFileName", language));
  EXPECT_EQ(RunGuiRunner({"zentavo-gui", fileName}), 0);
  // Exactly one message, for the bad language file; the strings fall back to English and the task
  // still runs.
  EXPECT_EQ(FMessages.size(), 1);
  EXPECT_EQ(LoadString(S_TERMINATE), "Terminate");
  EXPECT_TRUE(Log().contains(
      LangStringFmt(S_TASK_STARTED, LangStringFmt(S_WAITING_FOR_DRIVE, FDir + "/a"))));
}

} // namespace
