#pragma once

// The editor window's action list, menus and tool bar. Every command is one QAction; the menus,
// the tool bar buttons and the context menus only point at them. Each action starts with its
// English design caption and takes its language text in UpdateCaptions. This unit only builds;
// the main window gives the actions their work and their enabled states.

#include <QObject>
#include <QString>

#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;

class TEditorActions final : public QObject {
public:
  // Makes the actions (also added to _window, so their keys work wherever the focus is), the
  // menu bar, the tool bar and the pop-up menus of _window.
  explicit TEditorActions(QMainWindow& _window);

  // Every caption from the current language.
  void UpdateCaptions();
  // The actions in the order of the action list.
  const std::vector<QAction*>& Actions() const { return FActions; }
  // The new-task actions in the order of the Task > Add menu.
  std::vector<QAction*> NewTaskActions() const;

  // File
  QAction* actFileNew = nullptr;
  QAction* actFileOpen = nullptr;
  QAction* actFileSave = nullptr;
  QAction* actFileSaveAs = nullptr;
  QAction* actFileShowLogFile = nullptr;
  QAction* actFileCopyFileName = nullptr;
  QAction* actFileShortcut = nullptr;
  QAction* actFileRecentFilesClear = nullptr;
  QAction* actFileRecentFilesRemoveNonExistent = nullptr;
  QAction* actFileExit = nullptr;
  // Task
  QAction* actTaskNewCopyTask = nullptr;
  QAction* actTaskNewCopySource = nullptr;
  QAction* actTaskNewShowMsgTask = nullptr;
  QAction* actTaskNewWaitTask = nullptr;
  QAction* actTaskNewProcessTask = nullptr;
  QAction* actTaskNewEmailTask = nullptr;
  QAction* actTaskNewRegistryTask = nullptr;
  QAction* actTaskNewSetVarTask = nullptr;
  QAction* actTaskNewSetOptionTask = nullptr;
  QAction* actTaskNewIfStatement = nullptr;
  QAction* actTaskNewElseStatement = nullptr;
  QAction* actTaskNewEndIfStatement = nullptr;
  QAction* actTaskDuplicate = nullptr;
  QAction* actTaskDelete = nullptr;
  // Run
  QAction* actRun = nullptr;
  QAction* actRunGUI = nullptr;
  QAction* actRunConsole = nullptr;
  // View
  QAction* actViewExpandGroups = nullptr;
  QAction* actViewCollapseGroups = nullptr;
  QAction* actViewShowCmdLineSyntax = nullptr;
  // Tools
  QAction* actToolsCopyOptionAsCmdLine = nullptr;
  QAction* actToolsCopyScriptAsCmdLine = nullptr;
  QAction* actToolsChooseLang = nullptr;
  QAction* actToolsTranslex = nullptr;
  QAction* actToolsResetRunCount = nullptr;
  QAction* actToolsUpdateFileAsso = nullptr;
  // Help
  QAction* actHelp = nullptr;
  QAction* actHelpUserManual = nullptr;
  QAction* actHelpSampleScripts = nullptr;
  QAction* actHelpCopySysInfo = nullptr;
  QAction* actHelpCheckForUpdate = nullptr;
  QAction* actHelpCheckForUpdateConfig = nullptr;
  QAction* actHelpAbout = nullptr;

  // The menu bar's menus.
  QMenu* mnuFile = nullptr;
  QMenu* mnuFileReopen = nullptr;
  QMenu* mnuTask = nullptr;
  QMenu* mnuTaskAdd = nullptr;
  QMenu* mnuRun = nullptr;
  QMenu* mnuView = nullptr;
  QMenu* mnuTools = nullptr;
  QMenu* mnuHelp = nullptr;
  // The fixed entries of Reopen; the recently used files go above the separator.
  QAction* mnuFileReopenSeparator = nullptr;
  // Pop-up menus: the Add button's, the task list's, the Open button's and the Run button's.
  QMenu* pmnuTaskNew = nullptr;
  QMenu* pmnuTasks = nullptr;
  QMenu* pmnuTasksAdd = nullptr;
  QMenu* pmnuMRU = nullptr;
  QMenu* pmnuRun = nullptr;

  QToolBar* MainToolbar = nullptr;
  QToolButton* tbFileNew = nullptr;
  QToolButton* tbFileOpen = nullptr;
  QToolButton* tbFileSave = nullptr;
  QToolButton* tbTaskAdd = nullptr;
  QToolButton* tbTaskDelete = nullptr;
  QToolButton* tbRun = nullptr;

private:
  struct TCaption {
    QAction* Action;
    uint32_t TextID;
  };

  QAction* Make(QAction*& _field, const char* _name, const char* _designCaption, uint32_t _textID,
                const QKeySequence& _key);
  void MakeActions();
  void MakeMenus(QMainWindow& _window);
  void MakeToolbar(QMainWindow& _window);
  void AddNewTaskActions(QMenu& _menu, bool _setOptionFirst) const;

  std::vector<QAction*> FActions;
  std::vector<TCaption> FCaptions;
};
