/*
 * Builds the editor window's command set. Each command is a QAction made by Make, which also
 * records the action in FActions and its language text id in FCaptions. The constructor adds all
 * actions to the window, builds the menu bar and the pop-up menus from them, and then the tool
 * bar, which needs those pop-up menus to exist already. Menus, pop-ups and tool buttons only hold
 * pointers to the same actions, so enabling, checking or triggering an action shows everywhere it
 * appears. UpdateCaptions later swaps the English design captions for the current language's
 * texts.
 */
#include "editor/window/EditorActions.h"

#include "editor/window/EditorToolbarImages.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace {

// Width and height of the tool bar icons, in pixels.
constexpr int cToolbarImageSize = 24;

} // namespace

TEditorActions::TEditorActions(QMainWindow& _window) : QObject(&_window) {
  MakeActions();
  // Adding the actions to the window itself lets their shortcuts fire even for actions shown in no
  // menu or button. MakeToolbar must follow MakeMenus, because it attaches pmnuMRU, pmnuRun and
  // pmnuTaskNew.
  _window.addActions(QList<QAction*>(FActions.begin(), FActions.end()));
  MakeMenus(_window);
  MakeToolbar(_window);
}

QAction* TEditorActions::Make(QAction*& _field, const char* _name, const char* _designCaption,
                              uint32_t _textID, const QKeySequence& _key) {
  // The action is parented to this object, so it is deleted together with it. The design caption
  // stays shown until UpdateCaptions runs.
  _field = new QAction(QString::fromUtf8(_designCaption), this);
  _field->setObjectName(QString::fromLatin1(_name));
  if (!_key.isEmpty())
    _field->setShortcut(_key);
  FActions.push_back(_field);
  // Each action is listed once in both vectors; UpdateCaptions reaches every action's text only
  // through FCaptions.
  FCaptions.push_back({_field, _textID});
  // The action is returned so a caller can adjust it in the same statement, as
  // actViewShowCmdLineSyntax does with setCheckable.
  return _field;
}

void TEditorActions::MakeActions() {
  // This empty sequence is passed for commands without a keyboard shortcut, and Make then sets
  // none.
  const QKeySequence none;
  Make(actFileNew, "actFileNew", "&New", S_ACT_FILE_NEW, Qt::CTRL | Qt::Key_N);
  Make(actFileOpen, "actFileOpen", "Open...", S_ACT_FILE_OPEN, Qt::CTRL | Qt::Key_O);
  Make(actFileSave, "actFileSave", "Save", S_ACT_FILE_SAVE, Qt::CTRL | Qt::Key_S);
  Make(actFileSaveAs, "actFileSaveAs", "Save &as...", S_ACT_FILE_SAVE_AS, none);
  Make(actFileShowLogFile, "actFileShowLogFile", "Show &log file", S_ACT_FILE_SHOW_LOG_FILE, none);
  Make(actFileCopyFileName, "actFileCopyFileName", "Copy file name", S_ACT_FILE_COPY_FILE_NAME,
       none);
  Make(actFileShortcut, "actFileShortcut", "Create s&hortcut in...", S_ACT_FILE_SHORTCUT, none);
  Make(actFileRecentFilesClear, "actFileRecentFilesClear", "Clear", S_ACT_FILE_RECENT_FILES_CLEAR,
       none);
  Make(actFileRecentFilesRemoveNonExistent, "actFileRecentFilesRemoveNonExistent",
       "Remove non-existent", S_ACT_FILE_RECENT_FILES_REMOVE_NON_EXISTENT, none);
  Make(actFileExit, "actFileExit", "E&xit", S_ACT_FILE_EXIT, none);

  Make(actTaskNewCopyTask, "actTaskNewCopyTask", "&Copy task", S_ACT_TASK_NEW_COPY_TASK, none);
  Make(actTaskNewCopySource, "actTaskNewCopySource", "Copy &source", S_ACT_TASK_NEW_COPY_SOURCE,
       none);
  Make(actTaskNewShowMsgTask, "actTaskNewShowMsgTask", "Show &message task",
       S_ACT_TASK_NEW_SHOW_MSG_TASK, none);
  Make(actTaskNewWaitTask, "actTaskNewWaitTask", "&Wait task", S_ACT_TASK_NEW_WAIT_TASK, none);
  Make(actTaskNewProcessTask, "actTaskNewProcessTask", "Start/stop &process task",
       S_ACT_TASK_NEW_PROCESS_TASK, none);
  Make(actTaskNewEmailTask, "actTaskNewEmailTask", "Send &e-mail task", S_ACT_TASK_NEW_EMAIL_TASK,
       none);
  Make(actTaskNewRegistryTask, "actTaskNewRegistryTask", "Registry task",
       S_ACT_TASK_NEW_REGISTRY_TASK, none);
  Make(actTaskNewSetVarTask, "actTaskNewSetVarTask", "Set &variable task",
       S_ACT_TASK_NEW_SET_VAR_TASK, none);
  Make(actTaskNewSetOptionTask, "actTaskNewSetOptionTask", "Set &option task",
       S_ACT_TASK_NEW_SET_OPTION_TASK, none);
  Make(actTaskNewIfStatement, "actTaskNewIfStatement", "IF statement", S_ACT_TASK_NEW_IF_STATEMENT,
       none);
  Make(actTaskNewElseStatement, "actTaskNewElseStatement", "ELSE statement",
       S_ACT_TASK_NEW_ELSE_STATEMENT, none);
  Make(actTaskNewEndIfStatement, "actTaskNewEndIfStatement", "ENDIF statement",
       S_ACT_TASK_NEW_END_IF_STATEMENT, none);
  Make(actTaskDuplicate, "actTaskDuplicate", "D&uplicate", S_ACT_TASK_DUPLICATE,
       Qt::CTRL | Qt::Key_D);
  // The Delete key deletes only in the task list (the window passes it on there); as a shortcut
  // of the window it would take the key from the option grid's value field.
  Make(actTaskDelete, "actTaskDelete", "&Delete", S_ACT_TASK_DELETE, none);

  // actRun takes S_MNU_RUN, so its caption is the same text as the Run menu's title; actHelp does
  // the same with S_MNU_HELP.
  Make(actRun, "actRun", "Run", S_MNU_RUN, Qt::CTRL | Qt::Key_R);
  Make(actRunGUI, "actRunGUI", "Run G&UI", S_ACT_RUN_GUI, none);
  Make(actRunConsole, "actRunConsole", "Run co&nsole", S_ACT_RUN_CONSOLE,
       Qt::CTRL | Qt::SHIFT | Qt::Key_R);

  Make(actViewExpandGroups, "actViewExpandGroups", "&Expand option groups",
       S_ACT_VIEW_EXPAND_GROUPS, Qt::CTRL | Qt::Key_E);
  Make(actViewCollapseGroups, "actViewCollapseGroups", "&Collapse option groups",
       S_ACT_VIEW_COLLAPSE_GROUPS, Qt::CTRL | Qt::SHIFT | Qt::Key_E);
  // Checkable, so the action carries an on/off state that its menu entry shows as a check mark.
  Make(actViewShowCmdLineSyntax, "actViewShowCmdLineSyntax", "Show command line &syntax of options",
       S_ACT_VIEW_SHOW_CMD_LINE_SYNTAX, none)
      ->setCheckable(true);

  Make(actToolsCopyOptionAsCmdLine, "actToolsCopyOptionAsCmdLine",
       "Copy option as command line parameter", S_ACT_TOOLS_COPY_OPTION_AS_CMD_LINE,
       Qt::CTRL | Qt::SHIFT | Qt::Key_C);
  Make(actToolsCopyScriptAsCmdLine, "actToolsCopyScriptAsCmdLine",
       "Copy entire script as command line", S_ACT_TOOLS_COPY_SCRIPT_AS_CMD_LINE, none);
  Make(actToolsChooseLang, "actToolsChooseLang", "&Language...", S_ACT_TOOLS_CHOOSE_LANG, none);
  Make(actToolsTranslex, "actToolsTranslex", "Language Editor", S_ACT_TOOLS_TRANSLEX, none);
  Make(actToolsResetRunCount, "actToolsResetRunCount", "Reset <RunCount> of current script...",
       S_ACT_TOOLS_RESET_RUN_COUNT, none);
  Make(actToolsUpdateFileAsso, "actToolsUpdateFileAsso", "Make/update script file &association",
       S_ACT_TOOLS_UPDATE_FILE_ASSO, none);

  Make(actHelp, "actHelp", "&Help", S_MNU_HELP, Qt::Key_F1);
  Make(actHelpUserManual, "actHelpUserManual", "User's ma&nual (PDF)", S_ACT_HELP_USER_MANUAL,
       none);
  Make(actHelpSampleScripts, "actHelpSampleScripts", "Sa&mple scripts", S_ACT_HELP_SAMPLE_SCRIPTS,
       none);
  Make(actHelpCopySysInfo, "actHelpCopySysInfo", "Copy system &info", S_ACT_HELP_COPY_SYS_INFO,
       none);
  Make(actHelpCheckForUpdate, "actHelpCheckForUpdate", "Check for &update",
       S_ACT_HELP_CHECK_FOR_UPDATE, none);
  Make(actHelpCheckForUpdateConfig, "actHelpCheckForUpdateConfig", "Configure update check...",
       S_ACT_HELP_CHECK_FOR_UPDATE_CONFIG, none);
  Make(actHelpAbout, "actHelpAbout", "A&bout", S_ACT_HELP_ABOUT, none);
}

std::vector<QAction*> TEditorActions::NewTaskActions() const {
  // This is the same order as AddNewTaskActions with _setOptionFirst false, minus its separators,
  // so a new task action must be added to both lists.
  return {actTaskNewCopyTask,     actTaskNewCopySource,    actTaskNewShowMsgTask,
          actTaskNewWaitTask,     actTaskNewProcessTask,   actTaskNewEmailTask,
          actTaskNewRegistryTask, actTaskNewSetVarTask,    actTaskNewSetOptionTask,
          actTaskNewIfStatement,  actTaskNewElseStatement, actTaskNewEndIfStatement};
}

void TEditorActions::AddNewTaskActions(QMenu& _menu, bool _setOptionFirst) const {
  _menu.addActions({actTaskNewCopyTask, actTaskNewCopySource, actTaskNewShowMsgTask,
                    actTaskNewWaitTask, actTaskNewProcessTask, actTaskNewEmailTask,
                    actTaskNewRegistryTask});
  _menu.addSeparator();
  // The Add button's pop-up passes true and puts Set option before Set variable. The menu bar's
  // and the task list's Add submenus pass false and keep Set variable first.
  if (_setOptionFirst)
    _menu.addActions({actTaskNewSetOptionTask, actTaskNewSetVarTask});
  else
    _menu.addActions({actTaskNewSetVarTask, actTaskNewSetOptionTask});
  _menu.addSeparator();
  _menu.addActions({actTaskNewIfStatement, actTaskNewElseStatement, actTaskNewEndIfStatement});
}

void TEditorActions::MakeMenus(QMainWindow& _window) {
  QMenuBar* bar = _window.menuBar();
  mnuFile = bar->addMenu(QStringLiteral("&File"));
  mnuFile->addActions({actFileNew, actFileOpen});
  // Reopen starts with a separator followed by the two clean-up entries, so entries inserted
  // before mnuFileReopenSeparator appear above them.
  mnuFileReopen = mnuFile->addMenu(QStringLiteral("&Reopen"));
  mnuFileReopenSeparator = mnuFileReopen->addSeparator();
  mnuFileReopen->addActions({actFileRecentFilesClear, actFileRecentFilesRemoveNonExistent});
  mnuFile->addActions({actFileSave, actFileSaveAs});
  mnuFile->addSeparator();
  mnuFile->addAction(actFileShowLogFile);
  mnuFile->addSeparator();
  mnuFile->addActions({actFileCopyFileName, actFileShortcut});
  mnuFile->addSeparator();
  mnuFile->addAction(actFileExit);

  mnuTask = bar->addMenu(QStringLiteral("&Task"));
  mnuTaskAdd = mnuTask->addMenu(QStringLiteral("&Add"));
  AddNewTaskActions(*mnuTaskAdd, false);
  mnuTask->addSeparator();
  mnuTask->addAction(actTaskDuplicate);
  mnuTask->addSeparator();
  mnuTask->addAction(actTaskDelete);

  mnuRun = bar->addMenu(QStringLiteral("&Run"));
  mnuRun->addActions({actRun, actRunGUI, actRunConsole});

  mnuView = bar->addMenu(QStringLiteral("&View"));
  mnuView->addActions({actViewExpandGroups, actViewCollapseGroups});
  mnuView->addSeparator();
  mnuView->addAction(actViewShowCmdLineSyntax);

  mnuTools = bar->addMenu(QStringLiteral("T&ools"));
  mnuTools->addActions({actToolsCopyOptionAsCmdLine, actToolsCopyScriptAsCmdLine});
  mnuTools->addSeparator();
  mnuTools->addActions({actToolsChooseLang, actToolsTranslex});
  mnuTools->addSeparator();
  mnuTools->addAction(actToolsResetRunCount);
  mnuTools->addSeparator();
  mnuTools->addAction(actToolsUpdateFileAsso);

  mnuHelp = bar->addMenu(QStringLiteral("&Help"));
  mnuHelp->addActions({actHelp, actHelpUserManual, actHelpSampleScripts});
  mnuHelp->addSeparator();
  mnuHelp->addAction(actHelpCopySysInfo);
  mnuHelp->addSeparator();
  mnuHelp->addActions({actHelpCheckForUpdate, actHelpCheckForUpdateConfig});
  mnuHelp->addSeparator();
  mnuHelp->addAction(actHelpAbout);

  // Pop-up menus are parented to the window, which owns them. They are not on the menu bar and
  // open only where they are attached to a button or popped up explicitly.
  pmnuTaskNew = new QMenu(&_window);
  AddNewTaskActions(*pmnuTaskNew, true);
  pmnuTasks = new QMenu(&_window);
  // The caption of this submenu has no language text.
  pmnuTasksAdd = pmnuTasks->addMenu(QStringLiteral("Add"));
  AddNewTaskActions(*pmnuTasksAdd, false);
  pmnuTasks->addSeparator();
  pmnuTasks->addAction(actTaskDuplicate);
  pmnuTasks->addSeparator();
  pmnuTasks->addAction(actTaskDelete);
  // Nothing is added to pmnuMRU here, so it starts empty.
  pmnuMRU = new QMenu(&_window);
  pmnuRun = new QMenu(&_window);
  // The Run button's drop-down offers only the two run variants; actRun itself is what a click on
  // the button triggers.
  pmnuRun->addActions({actRunGUI, actRunConsole});
}

void TEditorActions::MakeToolbar(QMainWindow& _window) {
  MainToolbar = _window.addToolBar(QStringLiteral("MainToolbar"));
  MainToolbar->setObjectName(QStringLiteral("MainToolbar"));
  // The tool bar is fixed: it cannot be moved, floated or hidden through its toggle action. The
  // window's own context menu, which would list tool bars, is also switched off.
  MainToolbar->setMovable(false);
  MainToolbar->setFloatable(false);
  MainToolbar->toggleViewAction()->setVisible(false);
  MainToolbar->setIconSize(QSize(cToolbarImageSize, cToolbarImageSize));
  MainToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _window.setContextMenuPolicy(Qt::NoContextMenu);

  // The icons are set on the actions rather than on the buttons, so the menu entries of these five
  // actions show them too.
  actFileNew->setIcon(EditorToolbarImage(tiFileNew));
  actFileOpen->setIcon(EditorToolbarImage(tiFileOpen));
  actFileSave->setIcon(EditorToolbarImage(tiFileSave));
  actTaskDelete->setIcon(EditorToolbarImage(tiTaskDelete));
  actRun->setIcon(EditorToolbarImage(tiRun));

  const auto button = [this](QAction* _action, QMenu* _menu) {
    MainToolbar->addAction(_action);
    // QToolBar creates a tool button for each added action, and the cast reaches it so a menu can
    // be attached. With MenuButtonPopup, a click triggers the action and only the arrow opens the
    // menu.
    auto* result = qobject_cast<QToolButton*>(MainToolbar->widgetForAction(_action));
    if (_menu != nullptr) {
      result->setMenu(_menu);
      result->setPopupMode(QToolButton::MenuButtonPopup);
    }
    return result;
  };
  tbFileNew = button(actFileNew, nullptr);
  tbFileOpen = button(actFileOpen, pmnuMRU);
  tbFileSave = button(actFileSave, nullptr);
  MainToolbar->addSeparator();
  // The Add button is no action of its own: it only opens the new-task menu.
  tbTaskAdd = new QToolButton(MainToolbar);
  tbTaskAdd->setObjectName(QStringLiteral("tbTaskAdd"));
  // This is only the design caption; UpdateCaptions replaces it with the Task > Add title text.
  tbTaskAdd->setText(QStringLiteral("Add..."));
  tbTaskAdd->setIcon(EditorToolbarImage(tiTaskAdd));
  tbTaskAdd->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Text beside icon and auto-raise are set so this button looks like the buttons the tool bar
  // makes for actions.
  tbTaskAdd->setAutoRaise(true);
  tbTaskAdd->setMenu(pmnuTaskNew);
  // InstantPopup makes a press anywhere on the button open pmnuTaskNew, since there is no action
  // to trigger.
  tbTaskAdd->setPopupMode(QToolButton::InstantPopup);
  MainToolbar->addWidget(tbTaskAdd);
  tbTaskDelete = button(actTaskDelete, nullptr);
  MainToolbar->addSeparator();
  // A click runs actRun, and the arrow offers Run GUI and Run console.
  tbRun = button(actRun, pmnuRun);
}

void TEditorActions::UpdateCaptions() {
  // Until the first call, every action and menu shows its English design caption.
  for (const TCaption& caption : FCaptions)
    caption.Action->setText(LoadString(caption.TextID));
  // Menu titles and tbTaskAdd are not in FCaptions, so each gets its text here one by one; a new
  // menu needs its own line.
  mnuFile->setTitle(LoadString(S_MNU_FILE));
  mnuFileReopen->setTitle(LoadString(S_MNU_FILE_REOPEN));
  mnuTask->setTitle(LoadString(S_MNU_TASK));
  mnuTaskAdd->setTitle(LoadString(S_MNU_TASK_ADD));
  tbTaskAdd->setText(LoadString(S_MNU_TASK_ADD));
  mnuRun->setTitle(LoadString(S_MNU_RUN));
  mnuView->setTitle(LoadString(S_MNU_VIEW));
  mnuTools->setTitle(LoadString(S_MNU_TOOLS));
  mnuHelp->setTitle(LoadString(S_MNU_HELP));
}
