/*
 * Drives the script editor's main window through its actions, menus, option grid and task list,
 * and checks what it asks, saves, starts and opens. The shared fixture builds each window with
 * MakeEditor and answers message boxes and file dialogs from Ui's queues, recording every
 * question. It records the programs the window starts in Starter and the paths handed to the
 * desktop in Desktop, and keeps scripts in FFolder. Queued answers are used in the order the
 * window asks, so each answer list must match the sequence of questions a command raises. Some
 * tests install hooks for dialogs or for the file table's statx to reach states a user could only
 * cause through timing.
 */
#include "editor/window/EditorFormMain.h"

#include "editor/EditorOptions.h"
#include "editor/dialogs/EditorFormVars.h"
#include "editor/dialogs/EditorHelp.h"
#include "editor/dialogs/FormAbout.h"
#include "editor/dialogs/LangSelectForm.h"
#include "editor/grid/KestOptionsEditAge.h"
#include "editor/grid/KestOptionsEditSize.h"
#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestOptionsListEditor.h"
#include "editor/grid/KestOptionsListRows.h"
#include "editor/grid/KestSplitter.h"
#include "editor/window/EditorActions.h"
#include "editor/window/EditorCommands.h"
#include "engine/core/TaskList.h"
#include "foundation/Globals.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/LangFile.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "platform/KestUtilsRegistry.h"
#include "platform/RegistryStore.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/window/EditorWindowFixture.h"
#include "widgets/TaskListBox.h"
#include "widgets/TaskManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using EditorFormMainGuiTest = TEditorWindowTest;

// Looks the option up by its exact name in the task's own store. Callers dereference the result
// directly, so the name must exist for that task type.
TCustomInheritingOption* OptionOf(TGenericTask& _task, const char* _name) {
  return _task.UserOptions().OptionStore().FindByName(QString::fromLatin1(_name));
}

// Selects an option row of the grid as a click would, its group opened.
void SelectOption(TfrmEditor& _window, const char* _name) {
  // Groups are expanded first because FindByName searches the displayed rows, and a collapsed
  // group hides its rows from that list.
  _window.lbOptions->ExpandGroups(true);
  _window.lbOptions->Select(_window.lbOptions->DisplayList().FindByName(QString::fromLatin1(_name)),
                            false);
}

// The question asked when a change would be lost, formatted with the script's display name, which
// is Untitled for a new script.
QString SaveChangesText(const QString& _name) {
  return LangStringFmt(S_SAVE_CHANGES_QUERY, _name);
}

// ---- Files ----

TEST_F(EditorFormMainGuiTest, UnsavedChangesAnswersDecideForNewOpenAndClose) {
  // YesThenCancelSaveAs answers Yes to the question; with no file name queued the save dialog is
  // then cancelled, and the command stops.
  enum TAnswer : uint8_t { Cancel, No, YesThenCancelSaveAs };
  struct TCommand {
    const char* Name;
    std::function<bool(TfrmEditor&)> Run; // true when the window closed
  };
  // Each command returns false except Close, which returns QWidget::close's result: true only when
  // the window agreed to close.
  const TCommand commands[] = {
      {"New", [](TfrmEditor& _w) { return _w.Actions().actFileNew->trigger(), false; }},
      {"Open", [](TfrmEditor& _w) { return _w.Actions().actFileOpen->trigger(), false; }},
      {"Close", [](TfrmEditor& _w) { return _w.close(); }},
  };
  for (const TCommand& command : commands) {
    for (const TAnswer answer : {Cancel, No, YesThenCancelSaveAs}) {
      SCOPED_TRACE(std::string(command.Name) + " answer " + std::to_string(answer));
      // Ui is reset and a fresh window is made for each pair, so question and dialog counts start
      // at zero.
      Ui = {};
      const auto window = MakeEditor();
      Modify(*window);
      // One answer is queued, for the single save-changes question each command raises.
      Ui.Answers = {answer == Cancel ? mrCancel : answer == No ? mrNo : mrYes};
      const bool closed = command.Run(*window);

      ASSERT_EQ(Ui.Questions.size(), 1u);
      EXPECT_EQ(Ui.Questions[0].Text, SaveChangesText(QStringLiteral("Untitled")));
      EXPECT_EQ(Ui.Questions[0].Buttons, (TMsgDlgButtons{mbYes, mbNo, mbCancel}));
      EXPECT_EQ(Ui.SaveDialogs, answer == YesThenCancelSaveAs ? 1 : 0);
      const bool goesOn = answer == No;
      // Only No lets the command go on: Close then closes the window, Open shows its dialog and
      // New replaces the script.
      EXPECT_EQ(closed, command.Name == std::string("Close") && goesOn);
      EXPECT_EQ(Ui.OpenDialogs, command.Name == std::string("Open") && goesOn ? 1 : 0);
      // Kept: the change is still there; New after No: a fresh script.
      const bool fresh = command.Name == std::string("New") && goesOn;
      EXPECT_EQ(window->BackupSet().Modified(), !fresh);
    }
  }
}

TEST_F(EditorFormMainGuiTest, UnchangedScriptClosesAndOpensWithoutAQuestion) {
  const auto window = MakeEditor();
  EXPECT_TRUE(window->close());
  // With nothing changed, Open goes straight to its dialog.
  window->Actions().actFileOpen->trigger();
  EXPECT_TRUE(Ui.Questions.empty());
  EXPECT_EQ(Ui.OpenDialogs, 1);
  // Open's filter also takes the older .zts format, which the editor imports.
  EXPECT_EQ(Ui.OpenDialogFilters, QStringList{QStringLiteral("Zentavo (*.zent *.zts)")});
}

TEST_F(EditorFormMainGuiTest, SaveAsOffersTheScriptsNameAndFolderAndNamesTheScript) {
  const auto window = MakeEditor();
  const QString fileName = FFolder + QStringLiteral("/Daily.zent");
  Ui.SaveAnswers = {fileName};
  window->Actions().actFileSave->trigger();
  // An unnamed script offers Untitled and an empty folder, leaving the starting place to the
  // dialog.
  EXPECT_EQ(Ui.SaveDialogNames, QStringList{QStringLiteral("Untitled")});
  EXPECT_EQ(Ui.SaveDialogFolders, QStringList{QString()});
  EXPECT_EQ(Ui.SaveDialogFilters, QStringList{QStringLiteral("Zentavo (*.zent)")});
  EXPECT_TRUE(QFileInfo::exists(fileName));
  EXPECT_TRUE(window->BackupSet().UserFileNameSpecified());
  // A successful save also puts the file at the top of the recent list.
  EXPECT_EQ(window->EditorOptions().RecentlyUsedFiles().MostRecentFile(), fileName);

  // Named: Save writes without a dialog; Save As offers the file's folder.
  Modify(*window);
  // Now that the script is named, Save writes in place, so the dialog count stays at one.
  window->Actions().actFileSave->trigger();
  EXPECT_EQ(Ui.SaveDialogs, 1);
  EXPECT_FALSE(window->BackupSet().Modified());
  window->Actions().actFileSaveAs->trigger();
  EXPECT_EQ(Ui.SaveDialogs, 2);
  EXPECT_EQ(Ui.SaveDialogNames.last(), QStringLiteral("Daily"));
  // The folder offered ends in a slash: the file's folder path plus '/'.
  EXPECT_EQ(Ui.SaveDialogFolders.last(), FFolder + QLatin1Char('/'));
}

TEST_F(EditorFormMainGuiTest, FileDialogsStartInTheLastScriptsFolder) {
  const auto window = MakeEditor();
  // With the recent list empty there is no folder to go by, and an empty folder is passed.
  window->EditorOptions().RecentlyUsedFiles().Clear();
  window->Actions().actFileOpen->trigger();
  EXPECT_EQ(Ui.OpenDialogFolders, QStringList{QString()}); // nothing to go by: the dialog's own

  const QString folder = FFolder + QStringLiteral("/sub/");
  QDir().mkpath(folder);
  // The script is written under FFolder's sub folder made above, so that folder becomes the last
  // script's.
  const QString file = WriteScript(QStringLiteral("sub/last.zent"));
  window->OpenScript(file);
  window->Actions().actFileOpen->trigger();
  EXPECT_EQ(Ui.OpenDialogFolders.last(), folder);
  // A new script has no folder of its own: the last script's is where the user works.
  window->Actions().actFileNew->trigger();
  window->Actions().actFileOpen->trigger();
  EXPECT_EQ(Ui.OpenDialogFolders.last(), folder);
  window->Actions().actFileSave->trigger();
  EXPECT_EQ(Ui.SaveDialogFolders, QStringList{folder});
  EXPECT_TRUE(Ui.Questions.empty()) << Ui.Texts().join('\n').toStdString();
}

TEST_F(EditorFormMainGuiTest, SavingAnOpenedScriptAgainWritesTheSameBytes) {
  const QString fileName = FFolder + QStringLiteral("/copy.zent");
  QFile::copy(TestEnv::SourceDir() + QStringLiteral("/examples/backup.zent"), fileName);
  const auto window = MakeEditor({fileName});
  // The first save may rewrite the example in the editor's own form; only the second save after
  // reopening must match it byte for byte.
  window->Actions().actFileSave->trigger();
  const QByteArray first = TestEnv::ReadFile(fileName);
  window->OpenScript(fileName);
  window->Actions().actFileSave->trigger();
  EXPECT_EQ(TestEnv::ReadFile(fileName), first);
  EXPECT_TRUE(Ui.Questions.empty()) << Ui.Texts().join('\n').toStdString();
}

TEST_F(EditorFormMainGuiTest, SavingOverAFileAnotherProgramChangedAsksAndNoKeepsBoth) {
  struct TChange {
    const char* Name;
    std::function<void(const QString&)> Make;
  };
  const QByteArray theirs = "[Zentavo]\r\nTheirs=1\r\n";
  // Three kinds of outside change: new content, a new inode holding identical bytes and times, and
  // only a changed modification time. Each must make Save ask.
  const TChange changes[] = {
      {"rewritten in place", [&](const QString& _file) { TestEnv::WriteFile(_file, theirs); }},
      {"replaced, same size and time",
       [&](const QString& _file) {
         // Another inode holding the same bytes and time: only the identity tells.
         const QByteArray path = QFile::encodeName(_file);
         // The copy is made beside the file, so the rename stays on one filesystem and replaces
         // the path in one step.
         const QByteArray other = path + ".new";
         ASSERT_TRUE(QFile::copy(_file, QFile::decodeName(other)));
         struct stat st {};
         ASSERT_EQ(::stat(path.constData(), &st), 0);
         // The copy gets the original's access and modification times, so after the rename only
         // the inode differs.
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.constData(), times, 0), 0);
         ASSERT_EQ(::rename(other.constData(), path.constData()), 0);
       }},
      {"touched",
       [](const QString& _file) {
         QFile file(_file);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // An hour in the past: clearly apart from the time the editor saw when it loaded the
         // file.
         ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
       }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    Ui = {};
    const QString fileName = WriteScript(QStringLiteral("watched.zent"));
    const auto window = MakeEditor({fileName});
    Modify(*window);
    change.Make(fileName);
    // The bytes after the outside change; every No below must leave exactly these on disk.
    const QByteArray onDisk = TestEnv::ReadFile(fileName);

    // No keeps both the other program's file and the editor's unsaved changes.
    Ui.Answers = {mrNo};
    window->Actions().actFileSave->trigger();
    ASSERT_EQ(Ui.Questions.size(), 1u);
    EXPECT_EQ(Ui.Questions[0].Text, LangStringFmt(S_SCRIPT_CHANGED_ON_DISK, fileName));
    EXPECT_EQ(Ui.Questions[0].Type, mtWarning);
    EXPECT_EQ(Ui.Questions[0].Buttons, (TMsgDlgButtons{mbYes, mbNo}));
    // No is the default, so pressing Enter never overwrites the other program's file.
    EXPECT_EQ(Ui.Questions[0].DefaultButton, mbNo);
    EXPECT_EQ(TestEnv::ReadFile(fileName), onDisk);
    EXPECT_TRUE(window->BackupSet().Modified());
    // Closing stops at the same question: the user's changes are never dropped silently.
    Ui.Answers = {mrYes, mrNo};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(TestEnv::ReadFile(fileName), onDisk);

    // Yes overwrites the other program's file with the script.
    Ui.Answers = {mrYes};
    window->Actions().actFileSave->trigger();
    EXPECT_NE(TestEnv::ReadFile(fileName), onDisk);
    EXPECT_FALSE(window->BackupSet().Modified());
    // The editor's own save is the file it knows now.
    Modify(*window);
    window->Actions().actFileSave->trigger();
    // Four questions in all: the first No, the two asked on close and the Yes. The last save, over
    // the file the editor itself wrote, asked nothing.
    EXPECT_EQ(Ui.Questions.size(), 4u) << Ui.Texts().join('\n').toStdString();
    EXPECT_FALSE(window->BackupSet().Modified());
    // Removed so the next kind of change starts from a new file of the same name.
    QFile::remove(fileName);
  }

  // A file that is gone holds nothing to lose: Save makes it again without a question.
  Ui = {};
  const QString fileName = WriteScript(QStringLiteral("gone.zent"));
  const auto window = MakeEditor({fileName});
  Modify(*window);
  // Removed after loading, so the editor holds the stamp of a file that no longer exists.
  QFile::remove(fileName);
  window->Actions().actFileSave->trigger();
  EXPECT_TRUE(Ui.Questions.empty()) << Ui.Texts().join('\n').toStdString();
  EXPECT_TRUE(QFileInfo::exists(fileName));
}

// Another program replaces the watched script as soon as the editor has read it: at the first
// look at the file after the read was closed, before the look is made.
struct TReplaceAfterRead {
  // The encoded path of the script whose first read is awaited.
  static inline std::string Path;
  static inline int Watch = -1; // inotify: the script's descriptor closed without writing
  // Set once the swap has happened, so later looks at the file pass straight through.
  static inline bool Replaced = false;

  // Replaces the file table's statx. After inotify reports that the script was closed without
  // writing, the first look at that path swaps in another file and then calls the system's statx.
  static int Statx(int _dirFd, const char* _path, int _flags, unsigned _mask,
                   struct statx* _result) {
    // The events are only drained, never parsed: the watch reports nothing but close-without-write
    // on the script.
    char events[4096];
    if (!Replaced && TestEnv::CalledPath(_dirFd, _path) == Path &&
        ::read(Watch, events, sizeof events) > 0) {
      Replaced = true;
      const QString theirs = QFile::decodeName(QByteArray::fromStdString(Path + ".theirs"));
      // The other program's file is written beside the script and renamed over it, so the path now
      // names a new inode with new content.
      TestEnv::WriteFile(theirs, "[Zentavo]\r\nTheirs=1\r\n");
      ::rename((Path + ".theirs").c_str(), Path.c_str());
    }
    // The system's statx then runs and sees the replaced file, not the one the editor read.
    return FileOps::SystemTable().Statx(_dirFd, _path, _flags, _mask, _result);
  }
};

// The stamp Save compares with is that of the file the editor read, however soon after the read
// another program replaced it.
TEST_F(EditorFormMainGuiTest, AFileReplacedRightAfterItWasReadIsAChangeSaveAsksAbout) {
  const QString fileName = WriteScript(QStringLiteral("raced.zent"));
  TReplaceAfterRead::Path = QFile::encodeName(fileName).toStdString();
  TReplaceAfterRead::Replaced = false;
  // Non-blocking, because Statx reads this descriptor at every look at the script path and must
  // not wait there.
  TReplaceAfterRead::Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(TReplaceAfterRead::Watch, 0);
  // Closes the descriptor even when an assertion below returns early.
  const auto closeWatch = qScopeGuard([] { ::close(TReplaceAfterRead::Watch); });
  ASSERT_GE(::inotify_add_watch(TReplaceAfterRead::Watch, TReplaceAfterRead::Path.c_str(),
                                IN_CLOSE_NOWRITE),
            0);
  // A copy of the system table with only statx replaced; the scope installs it for the editor's
  // file operations until the test ends.
  FileOps::TTable table = FileOps::SystemTable();
  table.Statx = &TReplaceAfterRead::Statx;
  const FileOps::TTableScope scope(table);

  const auto window = MakeEditor({fileName});
  // Loading leaves the script unmodified even though the file was swapped during the load.
  EXPECT_FALSE(window->BackupSet().Modified());
  Modify(*window);
  Ui.Answers = {mrNo};
  window->Actions().actFileSave->trigger();
  // Shows that the hook fired; without the swap the question checked below would prove nothing.
  EXPECT_TRUE(TReplaceAfterRead::Replaced);
  ASSERT_EQ(Ui.Questions.size(), 1u) << Ui.Texts().join('\n').toStdString();
  EXPECT_EQ(Ui.Questions[0].Text, LangStringFmt(S_SCRIPT_CHANGED_ON_DISK, fileName));
  // No left the other program's content on disk.
  EXPECT_EQ(TestEnv::ReadFile(fileName), "[Zentavo]\r\nTheirs=1\r\n");
  EXPECT_TRUE(window->BackupSet().Modified());
}

TEST_F(EditorFormMainGuiTest, RecentFilesKeepTheLastFiveMostRecentFirst) {
  QStringList files;
  // Six scripts for a list that holds five, so the first one opened drops out.
  for (int i = 0; i < 6; ++i)
    files.append(WriteScript(QStringLiteral("s%1.zent").arg(i)));
  const auto window = MakeEditor();
  for (const QString& file : files)
    window->OpenScript(file);
  const TRecentlyUsedList& recent = window->EditorOptions().RecentlyUsedFiles();
  // Most recent first; files[0] is gone.
  const QStringList expected{files[5], files[4], files[3], files[2], files[1]};
  QStringList listed;
  for (int i = 0; i < recent.Count(); ++i)
    listed.append(recent.GetItem(i));
  EXPECT_EQ(listed, expected);

  // The Reopen menu lists them above its fixed entries; picking one moves it to the top.
  window->FillReopenMenu();
  const QList<QAction*> entries = window->Actions().mnuFileReopen->actions();
  // Five file entries, then the separator and two fixed entries after it.
  ASSERT_EQ(entries.size(), 5 + 3);
  EXPECT_EQ(entries[0]->text(), files[5]);
  EXPECT_EQ(entries[5], window->Actions().mnuFileReopenSeparator);
  // entries[3] is the fourth newest, files[2]; reopening it moves it to the top.
  entries[3]->trigger();
  EXPECT_EQ(window->BackupSet().FileName(), files[2]);
  EXPECT_EQ(recent.MostRecentFile(), files[2]);
  // The Open button's menu: the same list, refilled each time it opens.
  window->FillMRUMenu();
  // The Open button's popup has the five files only, without the fixed entries.
  ASSERT_EQ(window->Actions().pmnuMRU->actions().size(), 5);
  EXPECT_EQ(window->Actions().pmnuMRU->actions()[0]->text(), files[2]);
}

TEST_F(EditorFormMainGuiTest, FailedOpenIsShownAndStaysOutOfTheRecentFiles) {
  // The '&' in both names tests menu captions; the missing file tests the error path.
  const QString missing = FFolder + QStringLiteral("/missing & gone.zent");
  const QString good = WriteScript(QStringLiteral("good & well.zent"));
  const auto window = MakeEditor({good});
  window->OpenScript(missing);
  ASSERT_EQ(Ui.Questions.size(), 1u);
  EXPECT_EQ(Ui.Questions[0].Type, mtError);
  EXPECT_TRUE(Ui.Questions[0].Text.contains(missing)) << Ui.Questions[0].Text.toStdString();
  const TRecentlyUsedList& recent = window->EditorOptions().RecentlyUsedFiles();
  // Only the good file, opened at start, is listed: the failed open added nothing.
  EXPECT_EQ(recent.Count(), 1);
  // The window stays usable: a script row, no task.
  EXPECT_EQ(window->lbTasks->Count(), 1);
  EXPECT_EQ(window->lbTasks->ItemIndex(), 0);

  // "&" in a menu entry is the file's, not a mnemonic.
  window->FillReopenMenu();
  EXPECT_EQ(window->Actions().mnuFileReopen->actions()[0]->text(),
            QString(good).replace(QStringLiteral("&"), QStringLiteral("&&")));
  // Clear is enabled while the list has entries.
  EXPECT_TRUE(window->Actions().actFileRecentFilesClear->isEnabled());
  QFile::remove(good);
  // Removing the entries whose files are gone empties the list, which disables both list commands.
  window->Actions().actFileRecentFilesRemoveNonExistent->trigger();
  EXPECT_EQ(recent.Count(), 0);
  EXPECT_FALSE(window->Actions().actFileRecentFilesClear->isEnabled());
  EXPECT_FALSE(window->Actions().actFileRecentFilesRemoveNonExistent->isEnabled());
}

TEST_F(EditorFormMainGuiTest, PredecessorImportSaysSoStaysUnnamedAndOutOfTheRecentFiles) {
  const QString file = FFolder + QStringLiteral("/old.zts");
  // A script in the older .zts format, which the open filter also accepts.
  QFile::copy(TestEnv::FixturePath(QStringLiteral("scripts/predecessor.zts")), file);
  const auto window = MakeEditor();
  window->OpenScript(file);
  ASSERT_EQ(Ui.Questions.size(), 1u);
  EXPECT_EQ(Ui.Questions[0].Text, LoadString(S_LEGACY_SCRIPT_IMPORTED));
  EXPECT_EQ(Ui.Questions[0].Type, mtInformation);
  EXPECT_EQ(Ui.Questions[0].Buttons, (TMsgDlgButtons{mbOK, mbHelp}));
  EXPECT_EQ(Ui.Questions[0].HelpContext, 5);
  // That dialog's Help opens the page on importing, and the dialog stays until OK.
  bool stayed = false;
  {
    // For this scope the hook clicks Help, notes whether the box is still shown, then clicks OK.
    const MessageDialogTesting::TDialogHookScope user([&](TMessageForm& _form) {
      _form.Button(mbHelp)->click();
      stayed = _form.isVisible();
      _form.Button(mbOK)->click();
    });
    // The recorded question is shown again here with its own text, type, buttons and help context,
    // so the effect of its Help button can be checked.
    EXPECT_EQ(ShowMessageDlg(Ui.Questions[0].Text, Ui.Questions[0].Type, Ui.Questions[0].Buttons,
                             Ui.Questions[0].HelpContext),
              mrOk);
  }
  EXPECT_TRUE(stayed);
  // Help opened the topic file through the desktop, and that file exists in the build tree.
  EXPECT_EQ(Desktop.Opened, QStringList{HelpTopicFile(5)});
  EXPECT_TRUE(QFileInfo::exists(HelpTopicFile(5))) << HelpTopicFile(5).toStdString();
  // The direct ShowMessageDlg call is not counted among the window's questions.
  EXPECT_EQ(Ui.Questions.size(), 1u);
  EXPECT_EQ(window->EditorOptions().RecentlyUsedFiles().Count(), 0);
  // The imported script stays unnamed, so nothing is written over the .zts file without a dialog.
  EXPECT_FALSE(window->BackupSet().UserFileNameSpecified());
  // More than the script row: the imported tasks are listed.
  EXPECT_GT(window->lbTasks->Count(), 1);
  // The next Save asks for a name.
  window->Actions().actFileSave->trigger();
  EXPECT_EQ(Ui.SaveDialogs, 1);
}

TEST_F(EditorFormMainGuiTest, DropOpensTheFirstFileOnlyAndIgnoresAMissingOne) {
  const QString first = WriteScript(QStringLiteral("first.zent"));
  const QString second = WriteScript(QStringLiteral("second.zent"));
  const auto window = MakeEditor();
  window->show();
  const auto drop = [&window](const QStringList& _files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : _files)
      urls.append(QUrl::fromLocalFile(file));
    data.setUrls(urls);
    // The drop goes to the window that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &event);
  };
  // Only the first file counts: when it is missing the drop is ignored without a message, and the
  // existing second file is not opened instead.
  drop({FFolder + QStringLiteral("/nothing.zent"), first});
  EXPECT_FALSE(window->BackupSet().UserFileNameSpecified());
  EXPECT_TRUE(Ui.Questions.empty());
  // Two existing files: the first is opened and the second ignored.
  drop({first, second});
  EXPECT_EQ(window->BackupSet().FileName(), first);
  // A changed script asks first.
  Modify(*window);
  drop({second});
  // The question names the script by its base name, not by its path.
  EXPECT_EQ(Ui.Texts(), QStringList{SaveChangesText(QStringLiteral("first"))});
  // No answer is queued, so the question ends without opening the dropped file.
  EXPECT_EQ(window->BackupSet().FileName(), first);
}

TEST_F(EditorFormMainGuiTest, CaptionFollowsTheScriptAndShowsBracketsOfTheNameLiterally) {
  const auto window = MakeEditor();
  window->show();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled - Zentavo Editor"));
  Modify(*window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled* - Zentavo Editor"));

  // The file name holds the [*] marker that Qt uses for the modified mark; the title must show it
  // literally.
  const QString file = WriteScript(QStringLiteral("a[*]b.zent"));
  // No discards the change when Open asks; the Open dialog itself is cancelled, and the script is
  // then opened directly.
  Ui.Answers = {mrNo};
  window->Actions().actFileOpen->trigger();
  window->OpenScript(file);
  const QString expected =
      QStringLiteral("a[*]b [") + FFolder + QStringLiteral("] - Zentavo Editor");
  ASSERT_NE(window->windowHandle(), nullptr);
  // The native window's title is the one Qt shows after resolving [*]; the widget's own title
  // holds the escaped form.
  EXPECT_EQ(window->windowHandle()->title(), expected);
}

// ---- Run ----

TEST_F(EditorFormMainGuiTest, RunModesStartTheLauncherWithTheSavedScript) {
  const QString file = WriteScript(QStringLiteral("run me.zent"));
  const auto window = MakeEditor({file});
  window->Actions().actRun->trigger();
  window->Actions().actRunGUI->trigger();
  window->Actions().actRunConsole->trigger();
  // Three commands, three starts, each detached from the editor.
  ASSERT_EQ(Starter.Started.size(), 3u);
  for (const TStartedProgram& started : Starter.Started) {
    EXPECT_EQ(started.Program, LauncherFile());
    EXPECT_TRUE(started.Detached);
  }
  EXPECT_EQ(Starter.Started[0].Arguments, RunScriptArguments(file, TRunMode::Run));
  EXPECT_EQ(Starter.Started[1].Arguments, RunScriptArguments(file, TRunMode::Gui));
  EXPECT_EQ(Starter.Started[2].Arguments, RunScriptArguments(file, TRunMode::Console));
  EXPECT_TRUE(Ui.Questions.empty());

  // A launcher that cannot be started is said.
  Starter.FailReason = QStringLiteral("No such file or directory");
  window->Actions().actRun->trigger();
  // The failure is shown once, naming the launcher and the reason.
  EXPECT_EQ(Ui.Texts(), QStringList{LangStringFmt(S_OPEN_FAILED, LauncherFile(),
                                                  QStringLiteral("No such file or directory"))});
}

TEST_F(EditorFormMainGuiTest, RunOfAChangedScriptAsksYesOrCancelAndSavesFirst) {
  const QString file = WriteScript(QStringLiteral("changed.zent"));
  const auto window = MakeEditor({file});
  Modify(*window);
  // Cancel first, so nothing starts; then Yes, so the script is saved and then run.
  Ui.Answers = {mrCancel, mrYes};
  window->Actions().actRun->trigger();
  EXPECT_TRUE(Starter.Started.empty());
  window->Actions().actRun->trigger();
  ASSERT_EQ(Ui.Questions.size(), 2u);
  EXPECT_EQ(Ui.Questions[0].Buttons, (TMsgDlgButtons{mbYes, mbCancel}));
  EXPECT_FALSE(window->BackupSet().Modified());
  ASSERT_EQ(Starter.Started.size(), 1u);
  // The runner runs what was saved.
  TBackupSet saved;
  saved.OpenFile(file, false);
  // The saved file holds the change: its first task is named Changed.
  EXPECT_EQ(saved.Tasks(0)->Name(), QStringLiteral("Changed"));
}

TEST_F(EditorFormMainGuiTest, RunOfANeverSavedScriptExplainsUntilTickedThenAsksForAName) {
  const auto window = MakeEditor();
  // Cancelled save: nothing runs, and the hint comes again next time.
  window->Actions().actRunConsole->trigger();
  window->Actions().actRunConsole->trigger();
  // Both runs showed the hint, and after each one a save dialog that was cancelled.
  ASSERT_EQ(Ui.Questions.size(), 2u);
  for (const TEditorQuestion& question : Ui.Questions) {
    EXPECT_EQ(question.Text, LoadString(S_SAVE_BEFORE_RUN));
    EXPECT_TRUE(question.CheckBox);
    EXPECT_EQ(question.Buttons, TMsgDlgButtons{mbOK});
  }
  EXPECT_EQ(Ui.SaveDialogs, 2);
  EXPECT_TRUE(Starter.Started.empty());

  // Ticked once: never again; the saved script runs.
  Ui.Answers = {mrOk};
  // The hint's check box is ticked, and a file name is queued, so the save goes through and the
  // run starts.
  Ui.TickCheckBox = true;
  Ui.SaveAnswers = {FFolder + QStringLiteral("/new.zent")};
  window->Actions().actRunConsole->trigger();
  EXPECT_FALSE(window->EditorOptions().SaveBeforeRunMsgShown());
  ASSERT_EQ(Starter.Started.size(), 1u);
  // The run is given the file that was just saved.
  EXPECT_EQ(Starter.Started[0].Arguments.first(), FFolder + QStringLiteral("/new.zent"));
  const auto next = MakeEditor();
  next->EditorOptions().SetSaveBeforeRunMsgShown(false);
  next->Actions().actRun->trigger();
  EXPECT_EQ(Ui.Questions.size(), 3u);
}

// ---- Task list ----

TEST_F(EditorFormMainGuiTest, CommandStatesFollowTheSelectedRowAndTheScriptsName) {
  const auto window = MakeEditor();
  TEditorActions& a = window->Actions();
  struct TState {
    // The three commands whose enabled state depends on the selected row.
    bool Delete, Duplicate, CopySource;
  };
  const auto state = [&a]() {
    return TState{a.actTaskDelete->isEnabled(), a.actTaskDuplicate->isEnabled(),
                  a.actTaskNewCopySource->isEnabled()};
  };
  const auto expect = [&](int _row, TState _expected) {
    window->SelectTaskByIndex(_row);
    const TState s = state();
    EXPECT_EQ(s.Delete, _expected.Delete) << "row " << _row;
    EXPECT_EQ(s.Duplicate, _expected.Duplicate) << "row " << _row;
    EXPECT_EQ(s.CopySource, _expected.CopySource) << "row " << _row;
  };
  // Rows: the script, the new script's copy task and its source, then a wait task.
  window->SelectTaskByIndex(0);
  // With the script row selected, the wait task is appended after the copy task and its source.
  a.actTaskNewWaitTask->trigger();
  ASSERT_EQ(window->lbTasks->Count(), 4);
  expect(0, {false, false, false}); // the script row
  expect(1, {true, true, true});    // a copy task
  expect(2, {true, true, true});    // a copy source
  expect(3, {true, true, false});   // a wait task

  // These commands need a file name, so they stay off until the script is saved.
  for (QAction* named : {a.actFileCopyFileName, a.actFileShortcut, a.actToolsResetRunCount})
    EXPECT_FALSE(named->isEnabled()) << named->objectName().toStdString();
  Ui.SaveAnswers = {FFolder + QStringLiteral("/named.zent")};
  a.actFileSave->trigger();
  for (QAction* named : {a.actFileCopyFileName, a.actFileShortcut, a.actToolsResetRunCount})
    EXPECT_TRUE(named->isEnabled()) << named->objectName().toStdString();
}

TEST_F(EditorFormMainGuiTest, EveryNewTaskActionAddsItsTypeBeforeTheSelectedTask) {
  const auto window = MakeEditor();
  TEditorActions& a = window->Actions();
  const std::pair<QAction*, TTaskType> actions[] = {{a.actTaskNewShowMsgTask, btaShowMessage},
                                                    {a.actTaskNewWaitTask, btaWait},
                                                    {a.actTaskNewProcessTask, btaProcess},
                                                    {a.actTaskNewEmailTask, btaEmail},
                                                    {a.actTaskNewRegistryTask, btaRegistry},
                                                    {a.actTaskNewSetVarTask, btaSetVariable},
                                                    {a.actTaskNewSetOptionTask, btaSetOption},
                                                    {a.actTaskNewIfStatement, btaIfStatement},
                                                    {a.actTaskNewElseStatement, btaElseStatement},
                                                    {a.actTaskNewEndIfStatement, btaEndIfStatement},
                                                    {a.actTaskNewCopyTask, btaCopyFiles}};
  for (const auto& [action, type] : actions) {
    // The script row is selected: appended; the new task is selected.
    window->SelectTaskByIndex(0);
    action->trigger();
    // The new task is the last one in the script.
    const int last = window->BackupSet().TaskCount() - 1;
    EXPECT_EQ(window->BackupSet().Tasks(last)->TaskType(), type);
    // The selected row maps back to that task's id through the task manager.
    EXPECT_EQ(window->GetTaskManager().GetIdFromIndex(window->lbTasks->ItemIndex()),
              window->BackupSet().Tasks(last)->ID());
  }
  EXPECT_TRUE(window->BackupSet().Modified());
  EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Untitled*")));
  // With a task selected the new one goes before it.
  window->SelectTaskByIndex(1);
  a.actTaskNewWaitTask->trigger();
  // Row 1 is the first task, so the new wait task becomes task 0 and takes row 1.
  EXPECT_EQ(window->BackupSet().Tasks(0)->TaskType(), btaWait);
  EXPECT_EQ(window->lbTasks->ItemIndex(), 1);
  // The Add button's menu lists the same actions, Set option before Set variable.
  const QList<QAction*> popup = a.pmnuTaskNew->actions();
  EXPECT_LT(popup.indexOf(a.actTaskNewSetOptionTask), popup.indexOf(a.actTaskNewSetVarTask));
  EXPECT_EQ(a.tbTaskAdd->menu(), a.pmnuTaskNew);
}

TEST_F(EditorFormMainGuiTest, DuplicateAndDeleteWorkOnTheSelectedRowAfterTheQuestion) {
  const auto window = MakeEditor();
  TEditorActions& a = window->Actions();
  window->SelectTaskByIndex(1);
  a.actTaskDuplicate->trigger();
  // Rows: the script, the copy task and its source, the copy with its own source.
  ASSERT_EQ(window->BackupSet().TaskCount(), 2);
  EXPECT_EQ(window->lbTasks->ItemIndex(), 3);
  // Two separate objects, not one task listed twice.
  EXPECT_NE(window->BackupSet().Tasks(1), window->BackupSet().Tasks(0));

  // The title of the duplicate at row 3; it must hold an apostrophe for the quoting check below.
  const QString title = window->GetTaskManager().GetTask(3)->Title();
  // Cancel for the command, then Yes for the Delete key.
  Ui.Answers = {mrCancel, mrYes};
  a.actTaskDelete->trigger();
  EXPECT_EQ(window->BackupSet().TaskCount(), 2);
  // The Delete key in the task list is the same command.
  window->lbTasks->setFocus();
  QTest::keyClick(window->lbTasks, Qt::Key_Delete);
  EXPECT_EQ(window->BackupSet().TaskCount(), 1);
  ASSERT_EQ(Ui.Questions.size(), 2u);
  // The title's own quotes do not nest in those of the question.
  ASSERT_TRUE(title.contains(u'\'')) << title.toStdString();
  EXPECT_EQ(Ui.Questions[1].Text, LangStringFmt(S_CONFIRM_DELETE_TASK, QuotedWithinQuotes(title)));
  // Only the question's own two quotes remain as apostrophes; those of the title have turned
  // double.
  EXPECT_EQ(Ui.Questions[1].Text.count(u'\''), 2) << Ui.Questions[1].Text.toStdString();
  EXPECT_EQ(Ui.Questions[1].Buttons, (TMsgDlgButtons{mbYes, mbCancel}));
  // Nothing to delete on the script row: no question.
  window->SelectTaskByIndex(0);
  // The task list still has focus from above.
  QTest::keyClick(window->lbTasks, Qt::Key_Delete);
  EXPECT_EQ(Ui.Questions.size(), 2u);
}

TEST_F(EditorFormMainGuiTest, ContextMenuSelectsTheRowUnderThePointer) {
  const auto window = MakeEditor();
  window->show();
  window->SelectTaskByIndex(0);
  // Row 1 is not selected yet; the position of the request must select it.
  const QPoint point = window->lbTasks->ItemRect(1).center();
  // The signal is emitted directly, as the list emits it on a right click.
  emit window->lbTasks->customContextMenuRequested(point);
  EXPECT_EQ(window->lbTasks->ItemIndex(), 1);
  EXPECT_TRUE(window->Actions().pmnuTasks->isVisible());
  // The popup is closed so no menu is left open.
  window->Actions().pmnuTasks->close();
  EXPECT_EQ(window->Actions().pmnuTasksAdd->title(), QStringLiteral("Add"));
}

// ---- Option grid ----

TEST_F(EditorFormMainGuiTest, EditButtonOpensTheEditorTheOptionNeeds) {
  const auto window = MakeEditor();
  window->SelectTaskByIndex(0);
  window->Actions().actTaskNewSetVarTask->trigger();
  window->SelectTaskByIndex(0);
  window->Actions().actTaskNewRegistryTask->trigger();
  TBackupSet& script = window->BackupSet();
  // The tasks were appended in order after the copy task, so the set-variable task is task 1 and
  // the registry task is task 2.
  TGenericTask& setVariable = *script.Tasks(1);
  TGenericTask& registry = *script.Tasks(2);

  std::vector<TVariableMode> variableModes;
  // The hooks only record which editor opened and in which mode.
  const EditVariablesTesting::TDialogHookScope variables(
      [&](TfrmEditVariables& _dialog) { variableModes.push_back(_dialog.Mode()); });
  int ageEditors = 0;
  int sizeEditors = 0;
  const TDialogHookSeam<TfrmEditAge>::TScope age([&](TfrmEditAge&) { ++ageEditors; });
  const TDialogHookSeam<TfrmEditSize>::TScope size([&](TfrmEditSize&) { ++sizeEditors; });

  // "Value" is a variables text in any task.
  window->EditOption(*OptionOf(setVariable, "Value"));
  window->EditOption(*OptionOf(registry, "Value"));
  window->EditOption(*OptionOf(registry, "Data"));
  // Value is in the name table, so it gives vmAll in both tasks; Data gives the registry mode.
  EXPECT_EQ(variableModes, (std::vector<TVariableMode>{vmAll, vmAll, vmRegistryTask}));
  // Age and size options by their class; other options open nothing.
  TBackupSetOptions& options = script.UserOptions();
  window->EditOption(*options.OptionStore().FindByName(QStringLiteral("MaxFileAge")));
  window->EditOption(*options.OptionStore().FindByName(QStringLiteral("MaxFileSize")));
  EXPECT_EQ(ageEditors, 1);
  EXPECT_EQ(sizeEditors, 1);
  // A boolean option has no editor: nothing opens and nothing is asked.
  window->EditOption(*OptionOf(setVariable, "Enabled"));
  EXPECT_TRUE(Ui.Questions.empty());
  EXPECT_EQ(variableModes.size(), 3u);

  // The registry file: the save dialog, and its answer is the value.
  const QString export_ = FFolder + QStringLiteral("/keys.reg");
  Ui.SaveAnswers = {export_};
  window->EditOption(*OptionOf(registry, "RegFile"));
  // The save dialog is filtered to registry files.
  EXPECT_EQ(Ui.SaveDialogFilters, QStringList{QStringLiteral("*.reg (*.reg)")});
  EXPECT_EQ(OptionOf(registry, "RegFile")->ValueAsText(), export_);
  // There is no registry browser to start: said plainly, nothing started.
  window->EditOption(*OptionOf(registry, "Key"));
  EXPECT_EQ(Ui.Texts(), QStringList{LangStringFmt(S_OPEN_FAILED, QStringLiteral("regedit"),
                                                  LoadString(S_NO_REGISTRY_BROWSER))});
  // A message is shown instead, and nothing is started.
  EXPECT_TRUE(Starter.Started.empty());
}

TEST_F(EditorFormMainGuiTest, TaskNamesLoseBlanksAndDeletingSourceFilesNeedsAYes) {
  const auto window = MakeEditor();
  window->SelectTaskByIndex(1);
  TGenericTask& copy = *window->BackupSet().Tasks(0);
  // The grid shows the selected copy task's own store, so setting the option is what an edit in
  // the grid does.
  ASSERT_EQ(window->lbOptions->OptionStore(), &copy.UserOptions().OptionStore());
  // The name is cleaned on set: blanks and dots are dropped.
  OptionOf(copy, "TaskName")->SetValueAsText(QStringLiteral("My task.old"));
  EXPECT_EQ(OptionOf(copy, "TaskName")->ValueAsText(), QStringLiteral("Mytaskold"));

  window->SelectTaskByIndex(2); // the copy task's source
  auto* deleteSources = dynamic_cast<TCustomInheritingBooleanOption*>(
      OptionOf(*window->GetTaskManager().GetTask(2)->Task, "DeleteSourceFiles"));
  ASSERT_NE(deleteSources, nullptr);
  // No refuses the first change and Yes accepts the second.
  Ui.Answers = {mrNo, mrYes};
  deleteSources->SetValue(true);
  // The refused change leaves the option false.
  EXPECT_FALSE(deleteSources->Value());
  deleteSources->SetValue(true);
  EXPECT_TRUE(deleteSources->Value());
  ASSERT_EQ(Ui.Questions.size(), 2u);
  EXPECT_EQ(Ui.Questions[0].Text, LoadString(S_CONFIRM_DELETE_SOURCE_FILES));
  EXPECT_EQ(Ui.Questions[0].Type, mtWarning);
  // No is the default button of this warning.
  EXPECT_EQ(Ui.Questions[0].DefaultButton, mbNo);
}

// Common extractors open an AES archive only with a password of at most 99 bytes in UTF-8: the
// password option takes no longer one, typed in the grid or entered in the variables dialog, and
// says why; the classic method has no such bound.
TEST_F(EditorFormMainGuiTest, ZipPasswordTheExtractorsCannotOpenIsRefusedWhereverItIsEntered) {
  const auto window = MakeEditor();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), TestEnv::ScaledMs(5000)));
  window->SelectTaskByIndex(1);
  TGenericTask& copy = *window->BackupSet().Tasks(0);
  auto* password = dynamic_cast<TCustomInheritingStringOption*>(OptionOf(copy, "ZipPwd"));
  ASSERT_NE(password, nullptr);
  password->SetInheritValue(false); // a task's own password, typed over the script's
  TkOptionList& grid = *window->lbOptions;
  grid.ExpandGroups(true);
  const int row = grid.DisplayList().FindByName(QStringLiteral("ZipPwd"));
  ASSERT_GE(row, 0);
  grid.Select(row, false);
  QWidget* field = grid.RowEditor()->ValueEditBox();
  ASSERT_TRUE(field->isVisible());
  // Selects all before typing, so each call replaces the value; Enter stores it.
  const auto type = [field](const QString& _text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : _text) // keyClicks takes ASCII only
      QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(field, Qt::Key_Return);
  };
  const QString tooLong(50, QChar(0xE9)); // 100 bytes
  // 49 two-byte characters and one ASCII letter make 99 bytes, exactly the bound.
  const QString atBound = QString(49, QChar(0xE9)) + u'a';
  // The refusal names the bound, 99.
  const QString refusal = LangStringFmt(S_ZIP_AES_PASSWORD_TOO_LONG, 99);

  type(tooLong);
  // The refusal is shown once and the value stays empty.
  EXPECT_EQ(StrayMessages, std::vector<QString>{refusal});
  EXPECT_EQ(password->Value(), QString());
  type(atBound);
  EXPECT_EQ(password->Value(), atBound);

  // The variables dialog is given the long password and then OK.
  const EditVariablesTesting::TDialogHookScope user([&](TfrmEditVariables& _dialog) {
    _dialog.SetValue(tooLong);
    _dialog.butOK->click();
  });
  grid.RowEditor()->EditButtonClick();
  EXPECT_EQ(StrayMessages, (std::vector<QString>{refusal, refusal}));
  // The dialog's value was refused as well, and the earlier value stays.
  EXPECT_EQ(password->Value(), atBound);

  // With the classic method the same 100-byte password is stored and no refusal is added.
  OptionOf(copy, "ZipEncrypt")->SetValueAsText(QStringLiteral("Zip"));
  type(tooLong);
  EXPECT_EQ(password->Value(), tooLong);
  EXPECT_EQ(StrayMessages.size(), 2u);
}

TEST_F(EditorFormMainGuiTest, HelpTextShowsTheOptionAndOnRequestItsSyntax) {
  const auto window = MakeEditor();
  // Selecting a row shows its description: the script row has one, task rows none.
  window->SelectTaskByID(window->BackupSet().Tasks(0)->ID());
  EXPECT_EQ(window->lblHelp->text(), QString());
  window->SelectTaskByID(-1);
  EXPECT_FALSE(window->lblHelp->text().isEmpty());

  window->lbOptions->Select(1, false);
  TCustomInheritingOption* option = window->lbOptions->SelectedOption();
  ASSERT_NE(option, nullptr);
  EXPECT_TRUE(window->lblHelp->text().startsWith(option->Caption()));
  EXPECT_FALSE(window->lblHelp->text().contains(LoadString(S_COMMAND_LINE_SYNTAX)));
  window->Actions().actViewShowCmdLineSyntax->trigger();
  EXPECT_TRUE(window->EditorOptions().ShowOptionCmdLineSyntax());
  // With the setting on, the help ends with a blank line, the syntax heading, another blank line
  // and Name=Syntax.
  EXPECT_TRUE(window->lblHelp->text().endsWith(
      QStringLiteral("\n\n") + LoadString(S_COMMAND_LINE_SYNTAX) + QStringLiteral("\n\n") +
      option->Name() + QLatin1Char('=') + option->Syntax()));
  // The View menu shows the setting as its check mark.
  window->EditorOptions().SetShowOptionCmdLineSyntax(false);
  // aboutToShow takes the check mark from the setting, which was changed without going through the
  // action.
  emit window->Actions().mnuView->aboutToShow();
  EXPECT_FALSE(window->Actions().actViewShowCmdLineSyntax->isChecked());
}

// ---- Tools ----

TEST_F(EditorFormMainGuiTest, ClipboardCommandsNeverCarryAPassword) {
  const auto window = MakeEditor();
  TBackupSet& script = window->BackupSet();
  script.UserOptions()
      .OptionStore()
      .FindByName(QStringLiteral("ZipPwd"))
      ->SetValueAsText(QStringLiteral("s3cret pass"));
  OptionOf(*script.Tasks(0), "DestDir")->SetValueAsText(QStringLiteral("/backup/my files"));
  QClipboard& clipboard = *QGuiApplication::clipboard();

  window->Actions().actToolsCopyScriptAsCmdLine->trigger();
  // A value with a blank is double-quoted for the runner, then the whole argument is single-quoted
  // for the shell.
  EXPECT_TRUE(clipboard.text().contains(QStringLiteral("'DestDir=\"/backup/my files\"'")))
      << clipboard.text().toStdString();
  // The script's password is left out of the line.
  EXPECT_FALSE(clipboard.text().contains(QStringLiteral("s3cret")));

  window->SelectTaskByIndex(1);
  SelectOption(*window, "DestDir");
  ASSERT_TRUE(window->Actions().actToolsCopyOptionAsCmdLine->isEnabled());
  window->Actions().actToolsCopyOptionAsCmdLine->trigger();
  // A single option gets the same quoting, followed by a blank.
  EXPECT_EQ(clipboard.text(), QStringLiteral("'DestDir=\"/backup/my files\"' "));

  window->SelectTaskByIndex(0);
  TCustomInheritingOption* password =
      script.UserOptions().OptionStore().FindByName(QStringLiteral("ZipPwd"));
  SelectOption(*window, "ZipPwd");
  ASSERT_EQ(window->lbOptions->SelectedOption(), password);
  window->Actions().actToolsCopyOptionAsCmdLine->trigger();
  // The password option copied on its own is masked with five asterisks.
  EXPECT_EQ(clipboard.text(), QStringLiteral("'ZipPwd=*****' "));

  Ui.SaveAnswers = {FFolder + QStringLiteral("/my script.zent")};
  window->Actions().actFileSave->trigger();
  window->Actions().actFileCopyFileName->trigger();
  // The file name is copied in double quotes, blank included.
  EXPECT_EQ(clipboard.text(), QStringLiteral("\"") + FFolder + QStringLiteral("/my script.zent\""));
}

// The arguments /bin/sh gives a program when it runs _line after it, in an empty folder that
// must stay empty (a redirection would make a file there).
QStringList ArgumentsThroughShell(const QString& _line) {
  const QString record = TestEnv::MakeTempDir() + QStringLiteral("/argv");
  const QString helper =
      QFileInfo(TestEnv::HelperDir() + QStringLiteral("/zt-test-helper")).absoluteFilePath();
  const QString folder = TestEnv::MakeTempDir();
  QProcess shell;
  shell.setWorkingDirectory(folder);
  // The helper and its record file are quoted as single arguments; _line goes in unquoted, so the
  // shell splits and expands it as it would a pasted line.
  shell.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), ShellQuoteArgument(helper) + QStringLiteral(" argv ") +
                                         ShellQuoteArgument(record) + QLatin1Char(' ') + _line});
  EXPECT_TRUE(shell.waitForFinished(TestEnv::ScaledMs(30000)));
  EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  // An empty working folder after the run shows that no part of the line was taken as a
  // redirection.
  EXPECT_TRUE(QDir(folder).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
  QStringList arguments;
  for (const QByteArray& argument : TestEnv::ReadFile(record).split('\0'))
    arguments.append(QString::fromUtf8(argument));
  arguments.removeLast();  // after the last terminator
  return arguments.mid(3); // the helper, its command and its record file
}

TEST_F(EditorFormMainGuiTest, ScriptCopiedAsCommandLineReachesTheProgramThroughAShellUnchanged) {
  const auto window = MakeEditor();
  TBackupSet& script = window->BackupSet();
  const auto set = [](TGenericTask& _task, const char* _name, const QString& _value) {
    OptionOf(_task, _name)->SetValueAsText(_value);
  };
  // The log file name holds an apostrophe, double quotes, $HOME, backquotes and $(...), each of
  // which the shell would expand or end a quote on.
  script.UserOptions().SetLogFileName(QStringLiteral("/var/log/it's \"$HOME\" `id` $(id).log"));
  // The destination set next holds ~, braces, brackets and ?, and the exclude mask holds ~$ and #;
  // unquoted, the shell would expand or treat each of these specially.
  TGenericTask& copy = *script.Tasks(0);
  set(copy, "DestDir", QStringLiteral("~/backup/<Date>/{a,b}/[x]?/"));
  set(copy, "ExclFileMask", QStringLiteral("*.tmp;~$*;#*"));
  // The message text holds shell operators, a tab, a newline, both kinds of quote, and blanks at
  // both ends.
  TGenericTask& message = *script.NewTask(btaShowMessage, -1);
  set(message, "Text",
      QStringLiteral(" a;b&c|d(e)f!g\\h\tk^l%m=n:o,p@q+r \u00E9\u20AC\nsecond 'line' \"/\" "));
  // The condition's value holds >, < and 2>&1, which would be redirections if left unquoted.
  TGenericTask& condition = *script.NewTask(btaIfStatement, -1);
  set(condition, "Var", QStringLiteral("<Stamp>"));
  set(condition, "Value", QStringLiteral("x > Cond=contains < y 2>&1"));
  script.NewTask(btaEndIfStatement, -1);
  script.UserOptions()
      .OptionStore()
      .FindByName(QStringLiteral("ZipPwd"))
      ->SetValueAsText(QStringLiteral("s3cret"));

  window->Actions().actToolsCopyScriptAsCmdLine->trigger();
  const QString line = QGuiApplication::clipboard()->text();
  const QStringList arguments = ArgumentsThroughShell(line);
  // The arguments the shell delivered equal the script's own argument list, so the copied line
  // quotes everything the shell would change.
  EXPECT_EQ(arguments, script.GetAsCommandLineArguments()) << line.toStdString();
  EXPECT_FALSE(line.contains(QStringLiteral("s3cret")));

  // The runner reads those arguments back as the same script.
  TBackupSet parsed;
  // The program name goes first, so the parser is given a whole argument vector.
  parsed.ParseCommandLine(QStringList{QStringLiteral("zentavo-con")} + arguments);
  for (const TCmdLineParamParseResult& entry : parsed.CmdLineParamParseLog())
    EXPECT_EQ(entry.Res, parOK) << entry.Text.toStdString();
  EXPECT_EQ(parsed.GetAsCommandLineArguments(), script.GetAsCommandLineArguments());
  // The copy task and the three tasks added above; sources are not counted as tasks.
  ASSERT_EQ(parsed.TaskCount(), 4);
  EXPECT_EQ(OptionOf(*parsed.Tasks(1), "Text")->ValueAsText(),
            OptionOf(message, "Text")->ValueAsText());
}

TEST_F(EditorFormMainGuiTest, ResetRunCountWritesZeroUnderTheRunnersKeyOnly) {
  const QString file = WriteScript(QStringLiteral("counted.zent"));
  const auto window = MakeEditor({file});
  // The run count lives under the scripts key followed by the script's id.
  const QString key = ScriptsRegistryKey + window->BackupSet().ID();
  ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, key, QStringLiteral("RunCount"), 7));
  // Cancel leaves the count at 7; OK writes 0.
  Ui.Answers = {mrCancel, mrOk};
  window->Actions().actToolsResetRunCount->trigger();
  EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, key, QStringLiteral("RunCount"), -1), 7);
  window->Actions().actToolsResetRunCount->trigger();
  EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, key, QStringLiteral("RunCount"), -1), 0);
  EXPECT_EQ(Ui.Questions[0].Text, LoadString(S_CONFIRM_RESET_RUN_COUNT));
  EXPECT_EQ(Ui.Questions[0].Buttons, (TMsgDlgButtons{mbOK, mbCancel}));

  // A file whose id is not twelve digits never names the key: its path does, as for the runner.
  const QString hostile = FFolder + QStringLiteral("/hostile.zent");
  QByteArray bytes = TestEnv::ReadFile(file);
  const QString id = window->BackupSet().ID();
  // The id is replaced at byte level as UTF-16 code units; the new id's 12 characters take 24
  // bytes.
  bytes.replace(QByteArray(reinterpret_cast<const char*>(id.utf16()), id.size() * 2),
                QByteArray(reinterpret_cast<const char*>(u"..\\..\\Editor"), 24));
  TestEnv::WriteFile(hostile, bytes);
  window->OpenScript(hostile);
  // The key derived for this file holds nothing of the forged id.
  ASSERT_FALSE(window->BackupSet().RunCountKey().contains(QStringLiteral("Editor")));
  Ui.Answers = {mrOk};
  window->Actions().actToolsResetRunCount->trigger();
  EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, window->BackupSet().RunCountKey(),
                           QStringLiteral("RunCount"), -1),
            0);
  // For such a file the key is the scripts key followed by "path-" and what the file's path gives.
  EXPECT_TRUE(
      window->BackupSet().RunCountKey().startsWith(ScriptsRegistryKey + QStringLiteral("path-")));
}

TEST_F(EditorFormMainGuiTest, FileAssociationRunsTheLauncherAndReportsItsFailure) {
  const auto window = MakeEditor();
  window->Actions().actToolsUpdateFileAsso->trigger();
  ASSERT_EQ(Starter.Started.size(), 1u);
  EXPECT_EQ(Starter.Started[0].Program, LauncherFile());
  EXPECT_EQ(Starter.Started[0].Arguments, QStringList{QStringLiteral("/FILEASSO")});
  // Not detached: the editor waits for the launcher's exit code and error output.
  EXPECT_FALSE(Starter.Started[0].Detached);
  EXPECT_TRUE(Ui.Questions.empty());

  // Exit code 3 with error output: the output becomes the reason shown.
  Starter.ExitCode = 3;
  Starter.ErrorOutput = QStringLiteral("cannot write mimeapps.list");
  window->Actions().actToolsUpdateFileAsso->trigger();
  // The same failure without error output: the exit code becomes the reason instead.
  Starter.ErrorOutput.clear();
  window->Actions().actToolsUpdateFileAsso->trigger();
  const QString program = LauncherFile() + QStringLiteral(" /FILEASSO");
  EXPECT_EQ(Ui.Texts(),
            (QStringList{
                LangStringFmt(S_OPEN_FAILED, program, QStringLiteral("cannot write mimeapps.list")),
                LangStringFmt(S_OPEN_FAILED, program, LangStringFmt(S_PROGRAM_EXIT_CODE, 3))}));
}

TEST_F(EditorFormMainGuiTest, ShortcutIsAnExecutableDesktopEntryInTheChosenFolder) {
  const QString file = WriteScript(QStringLiteral("night run.zent"));
  const auto window = MakeEditor({file});
  window->Actions().actFileShortcut->trigger(); // cancelled
  // The folder dialog is now answered with a new folder.
  Ui.FolderAnswer = TestEnv::MakeTempDir(QStringLiteral("desktop"));
  window->Actions().actFileShortcut->trigger();
  EXPECT_EQ(Ui.FolderTitles.first(), QStringLiteral("Create shortcut in..."));
  // The entry is named after the script's base name, with .desktop.
  const QString entry = Ui.FolderAnswer + QStringLiteral("/night run.desktop");
  ASSERT_TRUE(QFileInfo::exists(entry));
  // The owner's execute bit is set on the entry.
  EXPECT_TRUE(QFileInfo(entry).permissions() & QFile::ExeOwner);
  EXPECT_TRUE(TestEnv::ReadFile(entry).contains("night run.zent"));
  EXPECT_TRUE(Ui.Questions.empty());
}

TEST_F(EditorFormMainGuiTest, LogFileCommandOpensTheScriptsLogOnlyWhenThere) {
  const QString file = WriteScript(QStringLiteral("logged.zent"));
  const auto window = MakeEditor({file});
  // The File menu's aboutToShow enables the log command only when the script's .log is there
  // beside it.
  emit window->Actions().mnuFile->aboutToShow();
  EXPECT_FALSE(window->Actions().actFileShowLogFile->isEnabled());
  TestEnv::WriteFile(FFolder + QStringLiteral("/logged.log"), "log");
  emit window->Actions().mnuFile->aboutToShow();
  ASSERT_TRUE(window->Actions().actFileShowLogFile->isEnabled());
  window->Actions().actFileShowLogFile->trigger();
  EXPECT_EQ(Desktop.Opened, QStringList{FFolder + QStringLiteral("/logged.log")});
}

TEST_F(EditorFormMainGuiTest, MissingHelpFilesAndUpdaterAreSaidExceptAtStart) {
  const auto window = MakeEditor();
  // The editor's help page is there (beside the build tree's bin/ as when installed).
  window->Actions().actHelp->trigger();
  // Only the help page opens; the manual and the updater are missing and each gives one message.
  EXPECT_EQ(Desktop.Opened, QStringList{HelpTopicFile(14)});
  window->Actions().actHelpUserManual->trigger();
  window->Actions().actHelpCheckForUpdate->trigger();
  window->Actions().actHelpCheckForUpdateConfig->trigger();
  // Each says what is missing here, not that some file cannot be found.
  const QString noUpdater = LangStringFmt(S_OPEN_FAILED, UpdaterFile(), LoadString(S_NO_UPDATER));
  EXPECT_EQ(Ui.Texts(), (QStringList{LangStringFmt(S_OPEN_FAILED, UserManualFile(),
                                                   LoadString(S_NO_USER_MANUAL)),
                                     noUpdater, noUpdater}));
  EXPECT_EQ(Desktop.Opened.size(), 1);
  // The start-up check is silent.
  window->EditorOptions().SetAutoUpdateCheck(true);
  // The language dialog counts as already shown, so the start-up run does not offer it.
  window->EditorOptions().SetSelectLanguageFormShown(true);
  // A zero interval runs the start-up work on the next pass of the event loop; the macro waits
  // until the timer has fired.
  window->StartupTimer()->start(0);
  QTRY_VERIFY_WITH_TIMEOUT(!window->StartupTimer()->isActive(), TestEnv::ScaledMs(5000));
  // Still three messages, and no updater was started.
  EXPECT_EQ(Ui.Questions.size(), 3u);
  EXPECT_TRUE(Starter.Started.empty());
}

TEST_F(EditorFormMainGuiTest, HelpThatTheDesktopCannotOpenNamesAMissingOpener) {
  const auto window = MakeEditor();
  // From here on, every open through the desktop fails.
  Desktop.Opens = false;
  const QByteArray path = qgetenv("PATH");
  const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
  const QString programs = TestEnv::MakeTempDir();
  // PATH holds only an empty folder, so no opener is found, and the first Help names the missing
  // xdg-open.
  qputenv("PATH", QFile::encodeName(programs));
  window->Actions().actHelp->trigger();
  // An opener that is there but fails gets the general reason.
  const QString opener = programs + QStringLiteral("/xdg-open");
  TestEnv::WriteFile(opener, "#!/bin/sh\nexit 1\n");
  // An opener that exits with 1: it is found, but the open fails.
  QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner);
  window->Actions().actHelp->trigger();
  EXPECT_EQ(Ui.Texts(),
            (QStringList{LangStringFmt(S_OPEN_FAILED, HelpTopicFile(14),
                                       LangStringFmt(S_DESKTOP_OPENER_MISSING, "xdg-open")),
                         LangStringFmt(S_OPEN_FAILED, HelpTopicFile(14),
                                       SysErrorMessage(ERROR_OPEN_FAILED))}));
}

// ---- Layout and language ----

TEST_F(EditorFormMainGuiTest, LayoutKeepsTheSplitterLeftOfTheMiddleAndTheGridColumnAtAThird) {
  const auto window = MakeEditor();
  window->show();
  // Shown at the size it was made with: the controls learn their sizes only now.
  EXPECT_EQ(window->lbOptions->SplitterPosition(), window->lbOptions->viewport()->width() / 3);
  window->resize(1000, 700);
  QCoreApplication::processEvents();
  QWidget& client = *window->ClientArea();
  // The splitter is moved near the right edge, past the middle it is allowed.
  window->Splitter->move(client.width() - 100, 0);
  // A resize makes the window lay out again, which pulls the splitter back to the middle.
  window->resize(1001, 700);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->Splitter->x(), client.width() / 2);
  EXPECT_EQ(window->Splitter->Max(), client.width() / 2);
  EXPECT_EQ(window->lbTasks->geometry(),
            QRect(3, 3, window->Splitter->x() - 3, (client.height() / 3) * 2));
  // A gap of one pixel separates the splitter from the grid.
  EXPECT_EQ(window->lbOptions->x(), window->Splitter->x() + window->Splitter->width() + 1);
  EXPECT_EQ(window->lbOptions->SplitterPosition(), window->lbOptions->viewport()->width() / 3);
  // After the main splitter's move ends, the grid's column goes back to a third wherever it was
  // set.
  window->lbOptions->SetSplitterPosition(20);
  window->Splitter->OnEndMove(*window->Splitter);
  EXPECT_EQ(window->lbOptions->SplitterPosition(), window->lbOptions->viewport()->width() / 3);
}

TEST_F(EditorFormMainGuiTest, SettingsAndWindowPlaceSurviveAClose) {
  {
    const auto window = MakeEditor();
    window->show();
    // Moved to 260 and closed; close writes the layout and the options.
    window->Splitter->move(260, 0);
    window->EditorOptions().SetShowOptionCmdLineSyntax(true);
    EXPECT_TRUE(window->close());
  }
  const auto window = MakeEditor();
  EXPECT_EQ(window->Splitter->x(), 260);
  EXPECT_TRUE(window->EditorOptions().ShowOptionCmdLineSyntax());
  // The window's left position was written under the editor's key.
  EXPECT_NE(RegReadInteger(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("WindowLeft"), -1),
            -1);
}

TEST_F(EditorFormMainGuiTest, ClosingGoesOnWhenTheSettingsCannotBeSaved) {
  EXPECT_TRUE(MakeEditor()->close()); // the settings' key exists from now on
  const auto window = MakeEditor();
  {
    // The user's registry cannot be written any more.
    RegistryStore::CloseAll();
    // The probe reports every key as not writable.
    const RegistryStore::TWritableProbeScope readOnly([](const QString&) { return false; });
    EXPECT_TRUE(window->close());
    RegistryStore::CloseAll();
  }
  // The failure is shown as one error, and the window still closes.
  ASSERT_EQ(Ui.Questions.size(), 1u);
  EXPECT_EQ(Ui.Questions[0].Type, mtError);
}

TEST_F(EditorFormMainGuiTest, FirstStartOffersTheLanguagesOnceAndAChoiceAsksToRestart) {
  const QString folder = TestEnv::MakeTempDir(QStringLiteral("lang"));
  TTranslatedStringList german;
  german.SetLocaleID(1031);
  german.SetAppID(ProgramLangAppID);
  // One translation is enough for the dialog to list the file.
  german.NewTranslation(1, QStringLiteral("x"));
  german.SaveToFile(folder + QStringLiteral("/ZentavoDEU.lang"));
  int dialogs = 0;
  const LangSelectTesting::TDialogHookScope choose([&](TfrmSelectLang& _dialog) {
    ++dialogs;
    _dialog.SelectListBoxItem(QStringLiteral("ZentavoDEU.lang"));
    _dialog.ClickOk();
  });
  const QString file = WriteScript(QStringLiteral("lang.zent"));
  const auto window = MakeEditor({file});
  // No answers the restart question that follows the choice.
  Ui.Answers = {mrNo};
  // A folder without language files offers no dialog and leaves the flag unset, so the next call
  // still offers.
  window->FirstStartLanguageSelection(TestEnv::MakeTempDir(QStringLiteral("none")));
  EXPECT_EQ(dialogs, 0);
  window->FirstStartLanguageSelection(folder);
  // The second call with files present shows nothing: the dialog has been shown once.
  window->FirstStartLanguageSelection(folder);
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(window->EditorOptions().SelectLanguageFormShown());
  EXPECT_EQ(window->EditorOptions().LangFileLessPath(), QStringLiteral("ZentavoDEU.lang"));
  ASSERT_EQ(Ui.Questions.size(), 1u);
  EXPECT_EQ(Ui.Questions[0].Text, LoadString(S_RESTART_FOR_LANGUAGE));
  EXPECT_EQ(Ui.Questions[0].DefaultButton, mbYes);
  // No: nothing is restarted.
  EXPECT_TRUE(Starter.Started.empty());

  // Yes: the settings are saved and a new editor opens the script.
  Ui.Answers = {mrYes};
  window->RestartEditor(LoadString(S_RESTART_FOR_LANGUAGE));
  ASSERT_EQ(Starter.Started.size(), 1u);
  // The restart runs the same program with the open script as its only argument.
  EXPECT_EQ(Starter.Started[0].Program, QCoreApplication::applicationFilePath());
  EXPECT_EQ(Starter.Started[0].Arguments, QStringList{file});
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("LangFileName"),
                          QString()),
            QStringLiteral("ZentavoDEU.lang"));
}

TEST_F(EditorFormMainGuiTest, CaptionsComeFromTheLanguageTexts) {
  const auto window = MakeEditor();
  TEditorActions& a = window->Actions();
  EXPECT_EQ(a.actTaskDelete->text(), LoadString(S_ACT_TASK_DELETE));
  EXPECT_EQ(a.actRun->text(), LoadString(S_MNU_RUN));
  EXPECT_EQ(a.actHelp->text(), LoadString(S_MNU_HELP));
  EXPECT_EQ(a.tbTaskAdd->text(), LoadString(S_MNU_TASK_ADD));
  EXPECT_EQ(a.mnuTools->title(), LoadString(S_MNU_TOOLS));
  EXPECT_EQ(a.actFileOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(a.actRunConsole->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  EXPECT_EQ(a.tbRun->menu(), a.pmnuRun);
  EXPECT_EQ(a.tbFileOpen->menu(), a.pmnuMRU);
  // The grid's edit button text also comes from the language texts.
  EXPECT_EQ(window->lbOptions->LangStrValueEdit(), LoadString(S_EDIT_VALUE));
}

// ---- Freed tasks and options ----

// Types into the grid's value field of the option without storing it (no Enter).
void TypeIntoGrid(TfrmEditor& _window, const char* _option, const QString& _text) {
  _window.lbOptions->ExpandGroups(true);
  _window.lbOptions->Select(
      _window.lbOptions->DisplayList().FindByName(QString::fromLatin1(_option)), true);
  // The field is taken from the focus after selecting, and nothing presses Enter, so the typed
  // text stays unstored.
  QWidget* field = QApplication::focusWidget();
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, _text);
}

// The paths that free tasks and option stores while the grid shows them and a value is typed
// but not stored. Under the sanitizers a use after free fails this test.
TEST_F(EditorFormMainGuiTest, ViewCommandsOpenAndCloseEveryOptionGroup) {
  const auto window = MakeEditor();
  window->SelectTaskByIndex(0);
  const TDisplayList& rows = window->lbOptions->DisplayList();
  window->Actions().actViewCollapseGroups->trigger();
  // The number of rows with every group collapsed.
  const int collapsed = rows.Count();
  window->Actions().actViewExpandGroups->trigger();
  // Expanding shows every group's options, more than twenty extra rows.
  EXPECT_GT(rows.Count(), collapsed + 20);
  window->Actions().actViewCollapseGroups->trigger();
  EXPECT_EQ(rows.Count(), collapsed);
}

TEST_F(EditorFormMainGuiTest, ExitAsksAboutChangesAsClosingDoes) {
  const auto window = MakeEditor();
  window->show();
  Modify(*window);
  Ui.Answers = {mrCancel};
  // Cancel keeps the window shown.
  window->Actions().actFileExit->trigger();
  EXPECT_TRUE(window->isVisible());
  Ui.Answers = {mrNo};
  // No discards the change, and the window closes.
  window->Actions().actFileExit->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Ui.Questions.size(), 2u);
}

TEST_F(EditorFormMainGuiTest, HelpAndToolCommandsOpenTheirWindowsAndReports) {
  const auto window = MakeEditor();
  window->show();
  int about = 0;
  const AboutBoxTesting::TDialogHookScope aboutBox([&about](TfrmAbout& /*_dialog*/) { ++about; });
  window->Actions().actHelpAbout->trigger();
  EXPECT_EQ(about, 1);

  int languages = 0;
  const LangSelectTesting::TDialogHookScope choose(
      [&languages](TfrmSelectLang& /*_dialog*/) { ++languages; });
  window->Actions().actToolsChooseLang->trigger();
  EXPECT_EQ(languages, 1); // cancelled: nothing to restart for
  EXPECT_TRUE(Ui.Questions.empty());

  // The language editor is modal: closed as soon as it shows.
  QString shown;
  // Posted before the trigger, because the modal dialog runs its own event loop and the timer
  // fires inside it.
  QTimer::singleShot(0, window.get(), [&shown] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      shown = QString::fromLatin1(dialog->metaObject()->className());
      dialog->close();
    }
  });
  window->Actions().actToolsTranslex->trigger();
  EXPECT_EQ(shown, QStringLiteral("TfrmTranslex"));

  window->Actions().actHelpCopySysInfo->trigger();
  const QString report = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(report.contains(QStringLiteral("zentavo-con"))) << report.toStdString();
  // The report ends with the program title and a blank line.
  EXPECT_TRUE(report.endsWith(GetProgramTitle(true, false) + QStringLiteral("\n\n")))
      << report.toStdString();

  // The build tree has no sample scripts folder; an installation has share/zentavo/examples.
  window->Actions().actHelpSampleScripts->trigger();
  // With no sample folder here, the open fails with file-not-found.
  EXPECT_EQ(Ui.Texts(), QStringList{LangStringFmt(S_OPEN_FAILED, SampleScriptsFolder(),
                                                  SysErrorMessage(ERROR_FILE_NOT_FOUND))});
}

TEST_F(EditorFormMainGuiTest, FreeingTasksWhileTheGridEditsOneNeverTouchesFreedOptions) {
  // The written script gets a copy task and a wait task added.
  const QString file = WriteScript(QStringLiteral("sources.zent"), [](TBackupSet& _script) {
    _script.NewTask(btaCopyFiles, -1);
    _script.NewTask(btaWait, -1);
  });
  const auto window = MakeEditor({file});
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), TestEnv::ScaledMs(5000)));
  TTaskManager& rows = window->GetTaskManager();
  // The first row of a type, or -1 when no row has it.
  const auto firstRowOf = [&rows](TTaskType _type) {
    for (int i = 0; i < rows.Count(); ++i)
      if (rows.GetTaskType(i) == _type)
        return i;
    return -1;
  };
  // Gives each copy task that has no source one through the command, so there are sources to edit
  // and move.
  const auto addSources = [&] {
    for (int i = 0; i < rows.Count(); ++i)
      if (rows.GetTask(i)->IsCopyTask() && !rows.GetTask(i)->HasCopySources()) {
        window->SelectTaskByIndex(i);
        window->Actions().actTaskNewCopySource->trigger();
      }
  };

  // New, with a source's value typed.
  addSources();
  window->SelectTaskByIndex(firstRowOf(btaCopySource));
  TypeIntoGrid(*window, "SourceDir", QStringLiteral("/typed"));
  Ui.Answers = {mrNo};
  window->Actions().actFileNew->trigger();
  // New replaced the script with one of a single task, freeing the source whose field held typed
  // text.
  EXPECT_EQ(window->BackupSet().TaskCount(), 1);

  // Open, with the new script's task name typed.
  window->SelectTaskByIndex(1);
  TypeIntoGrid(*window, "TaskName", QStringLiteral("typed"));
  Ui.Answers = {mrNo};
  // With the recent list cleared, OpenRecentFile(0) has nothing to open.
  window->Actions().actFileRecentFilesClear->trigger();
  window->OpenRecentFile(0); // nothing in the list: nothing happens
  Ui.OpenAnswers = {file};
  window->Actions().actFileOpen->trigger();
  ASSERT_EQ(window->BackupSet().FileName(), file);

  // Delete the task being edited.
  window->SelectTaskByIndex(firstRowOf(btaWait));
  TypeIntoGrid(*window, "TaskName", QStringLiteral("gone"));
  Ui.Answers = {mrYes};
  // Yes confirms deleting the wait task whose name was being typed.
  window->Actions().actTaskDelete->trigger();
  EXPECT_EQ(firstRowOf(btaWait), -1);

  // Move a source, being edited, to the other copy task: the old source is freed.
  addSources();
  const int source = firstRowOf(btaCopySource);
  window->SelectTaskByIndex(source);
  TypeIntoGrid(*window, "SourceDir", QStringLiteral("/moved"));
  window->lbTasks->setFocus();
  QWidget* viewport = window->lbTasks->viewport();
  const auto middle = [&](int _row) { return window->lbTasks->ItemRect(_row).center(); };
  // The last row, a source of the other copy task.
  const int target = rows.Count() - 1; // the last source of the second copy task
  QTest::mousePress(viewport, Qt::LeftButton, {}, middle(source));
  // A small move first starts the drag, then the pointer goes to the target.
  QTest::mouseMove(viewport, middle(source) + QPoint(0, 4));
  QTest::mouseMove(viewport, middle(target));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle(target));
  QCoreApplication::processEvents();
  // After the drop the moved source is selected, and the grid still has a store.
  EXPECT_EQ(rows.GetTaskType(window->lbTasks->ItemIndex()), btaCopySource);
  EXPECT_NE(window->lbOptions->OptionStore(), nullptr);

  // Undo by opening the file again, the change discarded.
  TypeIntoGrid(*window, "SourceDir", QStringLiteral("/again"));
  Ui.Answers = {mrNo};
  Ui.OpenAnswers = {file};
  window->Actions().actFileOpen->trigger();
  // Reopened without saving, so the script is unmodified.
  EXPECT_FALSE(window->BackupSet().Modified());
  // The last row can be selected after the reload, and the grid has a store for it.
  window->SelectTaskByIndex(rows.Count() - 1);
  EXPECT_NE(window->lbOptions->OptionStore(), nullptr);
}

} // namespace
