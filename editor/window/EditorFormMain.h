#pragma once

// The script editor's main window: one script at a time, its rows in the task list on the left,
// the options of the selected row in the option grid on the right, the help text of the selected
// row or option below the task list. It creates, opens, saves and edits scripts, and runs them
// only through the launcher. The central area is placed by hand at every resize, as the window
// always has been: the task list takes two thirds of the height, the help text the rest, and the
// grid's name column a third of the grid.
//
// Before anything frees tasks or option stores (New, Open, Delete, a copy source moved to
// another task), the grid stores the text being typed and lets go of the store it shows, so no
// control is left pointing into freed options.
//
// Questions and file dialogs go through IEditorUi, programs are started through IProcessStarter
// and documents opened through the desktop actions, so that tests drive the window headless.

#include "editor/window/EditorCommands.h"
#include "engine/core/TaskTypeIds.h"
#include "foundation/gui/KestDialogs.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLabel;
class QTimer;
class TBackupSet;
class TCustomInheritingOption;
class TEditorActions;
class TEditorOptions;
class TTaskManager;
class TkOptionList;
class TkSplitter;
class TkTaskListBox;

class TfrmEditor final : public QMainWindow {
  Q_OBJECT

public:
  // _arguments: the program's argument vector, program path first; a script named by the first
  // argument is opened.
  explicit TfrmEditor(const QStringList& _arguments, QWidget* _parent = nullptr);
  ~TfrmEditor() override;

  // ---- Script files ----
  void OpenScript(const QString& _fileName);
  void OpenScriptDialog();
  // False when the caller must stop: the user cancelled, or saving failed.
  bool QuerySaveChanges(bool _forRun);
  bool SaveScript(bool _saveAs);
  // Opens the recently used file at _index of the list, after the question about changes.
  void OpenRecentFile(int _index);
  // A file dropped on the window (the first of several); nothing when it does not exist.
  void OpenDroppedFile(const QString& _fileName);

  // ---- Task list and grid ----
  void RefreshTaskList(bool _rebuild, int _selectID);
  void SelectTaskByID(int _id);
  void SelectTaskByIndex(int _index);
  void ShowSelectedTaskOptions();
  void ShowSelectedTaskDescription();
  void UpdateActions();
  void UpdateCaption();
  void UpdateHelpText();
  // Fills the Reopen menu and the Open button's menu from the recently used files.
  void FillReopenMenu();
  void FillMRUMenu();

  // ---- Commands shared by several actions ----
  // Opens a file or folder in the desktop's program for it; text 526 on failure when asked.
  void ShellOpen(const QString& _file, bool _showErrors);
  void OpenUserManual();
  void StartUpdater(const QStringList& _arguments, bool _showErrors);
  void RunScript(const QString& _fileName, TRunMode _mode);
  // The script is saved (asking as needed) so that a run uses the saved file.
  bool PrepareRun();
  // The editor the option's edit button opens.
  void EditOption(TCustomInheritingOption& _option);
  void NewTask(TTaskType _type);
  void ShowError(const QString& _text);

  // ---- Settings and language ----
  void LoadEditorOptions();
  // False (the failure shown) when the settings could not be saved.
  bool SaveEditorOptions();
  void ArrangeControls();
  void LoadLanguage();
  void UpdateUIFromUserLanguage();
  void UpdateOptionListTexts();
  // The language files are those of _langFileDir: the program's folder.
  void ChooseLanguage(const QString& _langFileDir);
  void FirstStartLanguageSelection(const QString& _langFileDir);
  void RestartEditor(const QString& _question);

  // What the window holds, for its tests and tools.
  TBackupSet& BackupSet() const { return *backupSet; }
  TTaskManager& GetTaskManager() const { return *TaskManager; }
  TEditorOptions& EditorOptions() const { return *FEditorOptions; }
  TEditorActions& Actions() const { return *FActions; }
  QWidget* ClientArea() const { return FClientArea; }
  // The start-up timer (first-start language choice, silent update check).
  QTimer* StartupTimer() const { return timStartup; }

  TkTaskListBox* lbTasks = nullptr;
  TkSplitter* Splitter = nullptr;
  TkOptionList* lbOptions = nullptr;
  QLabel* lblHelp = nullptr;

protected:
  void closeEvent(QCloseEvent* _event) override;
  void showEvent(QShowEvent* _event) override;
  void dragEnterEvent(QDragEnterEvent* _event) override;
  void dropEvent(QDropEvent* _event) override;
  bool eventFilter(QObject* _watched, QEvent* _event) override;

private:
  void CreateControls();
  void ConnectActions();
  void ConnectFileActions();
  void ConnectTaskActions();
  void ConnectToolActions();
  void ConnectHelpActions();
  void OpenCommandLineScript(const QStringList& _arguments);
  // The save dialog, then the script saved under the chosen name; raises when saving fails.
  bool SaveScriptAs();
  void FormResize();
  void SplitterPaint();
  void timStartupTimer();
  // Saves the text being typed in the grid and empties the grid before tasks or stores are
  // freed.
  void ReleaseOptionStore();
  // Where the file dialogs start: the script's folder once it has a name, else that of the most
  // recently used script; empty when there is none.
  QString LastScriptFolder() const;
  // The script file as the editor has just read or written it.
  void RememberScriptFile();
  // False when the script file changed on disk since then and the user keeps that change.
  bool ConfirmOverwriteOfChangedFile();

  void NewFileExecute();
  void FileShowLogFileUpdate();
  void CopyFileNameExecute();
  void ShortcutExecute();
  void NewCopySourceExecute();
  void DuplicateExecute();
  void DeleteExecute();
  void RunExecute(TRunMode _mode);
  void CopyOptionAsCmdLineExecute();
  void ResetRunCountExecute();
  void UpdateFileAssoExecute();
  void CopySysInfoExecute();

  void lbTasksClick();
  void lbTasksContextPopup(const QPoint& _position);
  void lbTasksDragDrop(int _selectedID);
  void lbOptionsSelectionChange();
  void lbOptionsValueModified(TCustomInheritingOption& _option);
  QString lbOptionsHelpText(TCustomInheritingOption& _option) const;

  // The Help button of the message dialogs opens the editor's help while the window lives.
  TApplicationHelpScope FApplicationHelp;
  // Declared in the order they must be freed in reverse: the settings outlive the script, the
  // script outlives the row model over it.
  std::unique_ptr<TEditorOptions> FEditorOptions;
  std::unique_ptr<TBackupSet> backupSet;
  std::unique_ptr<TTaskManager> TaskManager;
  TEditorActions* FActions = nullptr;
  QWidget* FClientArea = nullptr;
  QTimer* timStartup = nullptr;
  // The script file as last read or written; none for a script without a file.
  std::optional<TFileStamp> FScriptFileStamp;
  // While a file is read or a new script made: the row model still points into freed tasks.
  bool FRowsStale = false;
  // While the window itself selects a row (the list's own report of it is not wanted).
  bool FSelecting = false;
};
