/*
 * The editor's main window. It owns the editor settings, the open script (backupSet) and a
 * TaskManager built over that script, and shows the tasks in lbTasks, the selected task's options
 * in lbOptions and help text in lblHelp. The constructor creates the controls, connects the menu
 * actions, loads settings and language, starts an empty script and opens any script named on the
 * command line; a single-shot timer then offers the language choice and an update check. Opening
 * and new-file commands follow one order: release the grid's store, empty the list and set
 * FRowsStale, change the script, rebuild TaskManager, clear FRowsStale, then RefreshTaskList.
 * FScriptFileStamp, retaken after each read or write, lets a plain save detect that another
 * program changed the file.
 */
#include "editor/window/EditorFormMain.h"

#include "editor/EditorOptions.h"
#include "editor/dialogs/EditorHelp.h"
#include "editor/dialogs/EditorUi.h"
#include "editor/dialogs/FormAbout.h"
#include "editor/dialogs/KestSysInfo.h"
#include "editor/dialogs/LangSelectForm.h"
#include "editor/grid/KestOptionsEditAge.h"
#include "editor/grid/KestOptionsEditSize.h"
#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestSplitter.h"
#include "editor/translex/TranslexForm.h"
#include "editor/window/EditorActions.h"
#include "editor/window/ProcessStarter.h"
#include "engine/core/BackupSet.h"
#include "foundation/Globals.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "foundation/gui/LangKestDialogs.h"
#include "foundation/gui/WindowPosition.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/LastError.h"
#include "platform/DesktopShortcut.h"
#include "platform/KestUtilsRegistry.h"
#include "widgets/TaskListBox.h"
#include "widgets/TaskManager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

// The window's design: client area, smallest size, controls.
constexpr int cClientWidth = 872;
constexpr int cClientHeight = 676;
constexpr int cMinWidth = 785;
constexpr int cMinHeight = 523;
constexpr int cSplitterWidth = 7;
constexpr int cSplitterMin = 200;
// Only the starting maximum: FormResize resets it to half the client width at every resize.
constexpr int cSplitterMax = 200;
// The startup timer is started at the end of the constructor, so timStartupTimer runs this many
// milliseconds later, once the event loop is running.
constexpr int cStartupDelayMs = 200;
// The help topics of the Help command and of the predecessor import's message.
constexpr int cHelpContextEditor = 14;
constexpr int cHelpContextImport = 5;

// The name under which LoadFormPosition and SaveFormPosition keep the window's position in the
// editor settings.
const QString cWindowName = QStringLiteral("Window");
const QString cTranslexRegistryKey =
    QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Translex");

// The hourglass while the window works; the previous cursor afterwards, also after an error.
class TWaitCursor final {
public:
  // Qt stacks override cursors, so each constructor's push is undone by exactly one restore in the
  // destructor, also when an exception unwinds. Copying is deleted so that no copy can restore a
  // second time.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// A file name as a menu entry: "&" belongs to the name, not to a mnemonic.
QString RecentFileCaption(const QString& _fileName) {
  // Example: "A&B.zent" becomes "A&&B.zent", which the menu shows as A&B.zent with no underlined
  // B.
  QString caption = _fileName;
  return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Meaningful only while an exception is being handled; every caller here calls it inside catch
// (...).
QString CurrentErrorMessage() {
  return ExceptionMessage(std::current_exception());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and teardown

TfrmEditor::TfrmEditor(const QStringList& _arguments, QWidget* _parent)
    : QMainWindow(_parent), FApplicationHelp(&ShowHelpTopic) {
  // The settings and the actions exist before CreateControls and ConnectActions, which wire
  // controls and menus to them; the resize below needs the actions' tool bar.
  FEditorOptions = std::make_unique<TEditorOptions>(EditorRegistryKey);
  FActions = new TEditorActions(*this);
  CreateControls();
  ConnectActions();
  // The window size is the design client area plus the heights of the menu bar and the tool bar,
  // for instance 872 wide and 676 plus both size hints high.
  resize(cClientWidth, cClientHeight + menuBar()->sizeHint().height() +
                           FActions->MainToolbar->sizeHint().height());
  LoadEditorOptions();
  LoadLanguage();
  UpdateUIFromUserLanguage();

  backupSet = std::make_unique<TBackupSet>();
  // A failure to create the empty script is kept rather than shown at once, so the task manager
  // and the list are still built; the message comes once the list is filled.
  QString error;
  try {
    backupSet->NewFile(true);
  } catch (...) {
    error = CurrentErrorMessage();
  }
  // TaskManager is built over *backupSet and must not outlive it, which is why the destructor
  // resets it first.
  TaskManager = std::make_unique<TTaskManager>(*backupSet);
  TaskManager->Rebuild();
  lbTasks->SetTaskManager(TaskManager.get());
  backupSet->SetOnOptionModified([this](TBackupSet& /*_sender*/) {
    // While a file is read the rows still point into the tasks it replaces.
    if (!FRowsStale)
      RefreshTaskList(false, -1);
  });
  // Without this, dragEnterEvent and dropEvent are never called.
  setAcceptDrops(true);
  RefreshTaskList(true, -1);
  if (!error.isEmpty())
    ShowError(error);
  // This runs before the startup timer starts, so a script named on the command line is open, or
  // its error shown, before the language and update prompts.
  OpenCommandLineScript(_arguments);
  timStartup->start();
}

TfrmEditor::~TfrmEditor() {
  // The controls outlive this body (Qt frees them with the window): they let go of the script
  // before it goes.
  lbOptions->SetOptionStore(nullptr);
  lbTasks->SetCount(0);
  lbTasks->SetTaskManager(nullptr);
  // TaskManager goes before backupSet, the script it was built over.
  TaskManager.reset();
  backupSet.reset();
}

// Controls are placed by hand in FormResize and ArrangeControls, not by a layout. The client
// area's resizes and the task list's key presses reach eventFilter.
void TfrmEditor::CreateControls() {
  setMinimumSize(cMinWidth, cMinHeight);
  FClientArea = new QWidget(this);
  FClientArea->setObjectName(QStringLiteral("ClientArea"));
  FClientArea->setBackgroundRole(QPalette::Base);
  FClientArea->setAutoFillBackground(true);
  FClientArea->installEventFilter(this);
  setCentralWidget(FClientArea);

  lbTasks = new TkTaskListBox(FClientArea);
  lbTasks->setObjectName(QStringLiteral("lbTasks"));
  lbTasks->setFrameShape(QFrame::NoFrame);
  lbTasks->setContextMenuPolicy(Qt::CustomContextMenu);
  lbTasks->installEventFilter(this);
  connect(lbTasks, &TkTaskListBox::customContextMenuRequested, this,
          &TfrmEditor::lbTasksContextPopup);
  // While FSelecting is set, SelectTaskByID and SelectTaskByIndex move the row themselves and
  // update the grid afterwards, so the row change must not trigger a second update.
  connect(lbTasks, &TkTaskListBox::CurrentRowChanged, this, [this] {
    if (!FSelecting)
      lbTasksClick();
  });
  // A press reports the click before the list moves its selection: handled once it has.
  connect(lbTasks, &TkTaskListBox::Clicked, this, &TfrmEditor::lbTasksClick, Qt::QueuedConnection);
  // Before a move inside the list, the grid lets go of the options it shows; after the drop the
  // list is rebuilt and the moved task selected by its ID.
  lbTasks->SetOnBeforeDrop([this] { ReleaseOptionStore(); });
  lbTasks->SetOnDragDrop([this](int _selectedID) { lbTasksDragDrop(_selectedID); });

  Splitter = new TkSplitter(FClientArea);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->resize(cSplitterWidth, Splitter->height());
  Splitter->SetMin(cSplitterMin);
  Splitter->SetMax(cSplitterMax);
  Splitter->OnEndMove = [this](TkSplitter& /*_sender*/) { ArrangeControls(); };
  Splitter->OnPaint = [this](TkSplitter& /*_sender*/) { SplitterPaint(); };

  lbOptions = new TkOptionList(FClientArea);
  lbOptions->setObjectName(QStringLiteral("lbOptions"));
  lbOptions->setFrameShape(QFrame::NoFrame);
  // Only a starting value: ArrangeControls sets the name column to a third of the grid at every
  // layout.
  lbOptions->SetSplitterPosition(50);
  lbOptions->SetMinDividerMargin(0);
  lbOptions->OnEditButtonClick = [this](TkOptionList& /*_sender*/,
                                        TCustomInheritingOption* _option) {
    if (_option != nullptr)
      EditOption(*_option);
  };
  lbOptions->OnHelpText = [this](TkOptionList& /*_sender*/, TCustomInheritingOption& _option,
                                 QString& _helpText) { _helpText = lbOptionsHelpText(_option); };
  lbOptions->OnSelectionChange = [this](TkOptionList& /*_sender*/,
                                        TCustomInheritingOption* /*_option*/) {
    lbOptionsSelectionChange();
  };
  lbOptions->OnValueModified = [this](TkOptionList& /*_sender*/, TCustomInheritingOption* _option) {
    if (_option != nullptr)
      lbOptionsValueModified(*_option);
  };

  lblHelp = new QLabel(FClientArea);
  lblHelp->setObjectName(QStringLiteral("lblHelp"));
  lblHelp->setTextFormat(Qt::PlainText);
  lblHelp->setWordWrap(true);
  lblHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Single-shot, so the startup work runs once per window.
  timStartup = new QTimer(this);
  timStartup->setSingleShot(true);
  timStartup->setInterval(cStartupDelayMs);
  connect(timStartup, &QTimer::timeout, this, &TfrmEditor::timStartupTimer);
}

// Index 0 is taken as the program, so only the second argument is read; further arguments are
// ignored and a blank one is skipped.
void TfrmEditor::OpenCommandLineScript(const QStringList& _arguments) {
  // The script in memory is the fresh one: nothing to ask.
  if (_arguments.size() > 1 && !_arguments.at(1).trimmed().isEmpty())
    OpenScript(_arguments.at(1));
}

// The language offer comes first; the update check runs only if the setting allows it, and with
// errors hidden.
void TfrmEditor::timStartupTimer() {
  FirstStartLanguageSelection(GetProgramDir());
  if (FEditorOptions->AutoUpdateCheck())
    StartUpdater({QStringLiteral("/silent")}, false);
}

// Ignoring the event keeps the window open after Cancel or after a save that failed or was
// cancelled.
void TfrmEditor::closeEvent(QCloseEvent* _event) {
  if (!QuerySaveChanges(false)) {
    _event->ignore();
    return;
  }
  // A failure to save the settings is shown, and the window closes all the same.
  SaveEditorOptions();
  _event->accept();
}

// ---------------------------------------------------------------------------------------------
// Layout

void TfrmEditor::showEvent(QShowEvent* _event) {
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored; only the application's own showing rearranges the controls.
  QMainWindow::showEvent(_event);
  // A hidden window's controls learn their sizes only when it is shown, after the client area's
  // layout: the grid would keep a name column measured against no width at all.
  if (!_event->spontaneous())
    ArrangeControls();
}

// Delete with no modifier triggers the menu action, so the action's enabled state applies, since
// QAction::trigger does nothing when the action is disabled. Returning true keeps the list from
// handling the key itself; all other events go to the base class.
bool TfrmEditor::eventFilter(QObject* _watched, QEvent* _event) {
  if (_watched == FClientArea && _event->type() == QEvent::Resize) {
    FormResize();
  } else if (_watched == lbTasks && _event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(_event);
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      FActions->actTaskDelete->trigger();
      return true;
    }
  }
  return QMainWindow::eventFilter(_watched, _event);
}

// The maximum becomes half the client width, and a splitter beyond it is pulled back: at width 700
// the maximum is 350, so a splitter at x 400 moves to 350.
void TfrmEditor::FormResize() {
  const int width = FClientArea->width();
  Splitter->SetMax(width / 2);
  const int left = std::min(Splitter->x(), Splitter->Max());
  // The tool bar is outside the client area here: the controls start at its top.
  Splitter->setGeometry(left, 0, Splitter->width(), FClientArea->height());
  ArrangeControls();
}

// Worked case: a client area of 872 by 676 with the splitter at 250 (width 7) gives a task list
// 247 wide and 450 high (676 / 3 = 225, times 2) at (3, 3), and a grid at x 258 that is 611 wide
// and 670 high.
void TfrmEditor::ArrangeControls() {
  const int clientHeight = FClientArea->height();
  const int clientWidth = FClientArea->width();
  const int right = Splitter->x() + Splitter->width();
  lbTasks->setGeometry(3, 3, Splitter->x() - 3, (clientHeight / 3) * 2);
  // As it always was, the help text may reach below the window's edge; it is cut off there.
  lblHelp->setGeometry(9, lbTasks->y() + lbTasks->height() + 5, lbTasks->width() - 18,
                       clientHeight / 2 - 20);
  lbOptions->setGeometry(right + 1, lbTasks->y(), clientWidth - right - 4,
                         clientHeight - lbTasks->y() - 3);
  // The name column goes back to a third of the grid at every layout.
  const QScrollBar* scrollBar = lbOptions->verticalScrollBar();
  // maximumViewportSize is the viewport width as if no scroll bar were shown, so a visible bar's
  // width is subtracted before dividing by three.
  const int scrollBarWidth = scrollBar->isVisibleTo(lbOptions) ? scrollBar->width() : 0;
  lbOptions->SetSplitterPosition((lbOptions->maximumViewportSize().width() - scrollBarWidth) / 3);
}

// Draws one dark vertical line two pixels in from the splitter's left edge, two pixels short of
// the top and four short of the bottom.
void TfrmEditor::SplitterPaint() {
  QPainter painter(Splitter);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(2, 2, 2, Splitter->height() - 4);
}

// Settings that fail to load are reported, and the splitter is still placed. The saved position is
// clamped between Min and the width minus the current Max and the splitter width: with width 872,
// Max 200 and width 7 the bound is 665, so a saved 900 becomes 665 and a saved 50 becomes 200.
void TfrmEditor::LoadEditorOptions() {
  try {
    FEditorOptions->Load();
    LoadFormPosition(*FEditorOptions, this, cWindowName, false);
  } catch (...) {
    ShowError(CurrentErrorMessage());
  }
  // The window's width stands for its client area's: nothing lies beside the central area.
  const int bound = width() - Splitter->Max() - Splitter->width();
  const int position = FEditorOptions->SplitterPos();
  Splitter->move(position > bound ? bound : std::max(position, Splitter->Min()), 0);
}

// The splitter position is copied into the settings before Save so it is stored with them. The
// result reports a failure, but closeEvent and RestartEditor carry on either way.
bool TfrmEditor::SaveEditorOptions() {
  try {
    FEditorOptions->SetSplitterPos(Splitter->x());
    FEditorOptions->Save();
    SaveFormPosition(*FEditorOptions, this, cWindowName, false);
    return true;
  } catch (...) {
    ShowError(CurrentErrorMessage());
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Script files

bool TfrmEditor::QuerySaveChanges(bool _forRun) {
  // A pending grid edit is committed first so that Modified takes it into account.
  lbOptions->SavePendingEdit();
  if (!backupSet->Modified())
    return true;
  // A run offers no No button: the script is either saved or the run is cancelled.
  const TMsgDlgButtons buttons =
      _forRun ? TMsgDlgButtons{mbYes, mbCancel} : TMsgDlgButtons{mbYes, mbNo, mbCancel};
  switch (EditorUi().Ask(LangStringFmt(S_SAVE_CHANGES_QUERY, backupSet->FriendlyFileName()),
                         mtConfirmation, buttons)) {
  case mrYes:
    // Yes returns whether the save succeeded, so a failed save or a cancelled Save As dialog also
    // cancels the caller.
    return SaveScript(false);
  case mrNo:
    return true;
  default:
    return false;
  }
}

// Called before the tasks behind the grid's options are replaced or removed: the grid keeps no
// unsaved edit and no longer refers to them.
void TfrmEditor::ReleaseOptionStore() {
  lbOptions->SavePendingEdit();
  lbOptions->SetOptionStore(nullptr);
}

void TfrmEditor::NewFileExecute() {
  if (!QuerySaveChanges(false))
    return;
  ReleaseOptionStore();
  lbTasks->SetCount(0);
  QString error;
  // While this is set, the option-modified callback does not refresh and UpdateActions looks at no
  // row, because the list's rows still refer to the old tasks until Rebuild.
  FRowsStale = true;
  try {
    backupSet->NewFile(true);
  } catch (...) {
    error = CurrentErrorMessage();
  }
  // The task manager is rebuilt also after a failure, before the error is shown, so the list
  // matches whatever the script now holds.
  TaskManager->Rebuild();
  FRowsStale = false;
  RememberScriptFile();
  RefreshTaskList(true, -1);
  if (!error.isEmpty())
    ShowError(error);
}

void TfrmEditor::OpenScript(const QString& _fileName) {
  QString error;
  bool opened = false;
  {
    // The wait cursor is restored when this block ends, before any message box appears.
    const TWaitCursor waitCursor;
    ReleaseOptionStore();
    lbTasks->SetCount(0);
    FRowsStale = true;
    try {
      backupSet->OpenFile(_fileName, true);
      opened = true;
    } catch (...) {
      error = CurrentErrorMessage();
    }
    TaskManager->Rebuild();
    FRowsStale = false;
    // The stamp is retaken even after a failed open, from whatever file name the script now has.
    RememberScriptFile();
    // Only a file that opened, and not an imported one (it must be saved under a new name).
    if (opened && backupSet->Version() != 1)
      FEditorOptions->RecentlyUsedFiles().Add(backupSet->FileName());
    RefreshTaskList(true, -1);
  }
  if (!error.isEmpty())
    ShowError(error);
  else if (backupSet->Version() == 1)
    EditorUi().Ask(LoadString(S_LEGACY_SCRIPT_IMPORTED), mtInformation, {mbOK, mbHelp},
                   cHelpContextImport);
}

void TfrmEditor::OpenScriptDialog() {
  const QString fileName =
      EditorUi().OpenFileName(this, LastScriptFolder(), GetScriptFileFilter(true));
  if (!fileName.isEmpty())
    OpenScript(fileName);
}

// A named script is saved in place only if ConfirmOverwriteOfChangedFile agrees; an unnamed
// script, or Save As, goes through the dialog. Errors are shown and give false. Caption and
// actions are refreshed in every case, because the name and the modified mark may have changed.
bool TfrmEditor::SaveScript(bool _saveAs) {
  bool saved = false;
  try {
    if (!_saveAs && backupSet->UserFileNameSpecified()) {
      if (ConfirmOverwriteOfChangedFile()) {
        backupSet->SaveFile();
        RememberScriptFile();
        saved = true;
      }
    } else {
      saved = SaveScriptAs();
    }
  } catch (...) {
    ShowError(CurrentErrorMessage());
  }
  RefreshTaskList(false, -1);
  return saved;
}

bool TfrmEditor::SaveScriptAs() {
  const QString fileName =
      EditorUi().SaveFileName(this, backupSet->FriendlyFileName(), LastScriptFolder(),
                              GetScriptFileFilter(false), QStringLiteral("zent"));
  // An empty name means the dialog was cancelled: false, with nothing saved. Exceptions from
  // SaveFileAs reach the catch in SaveScript.
  if (fileName.isEmpty())
    return false;
  backupSet->SaveFileAs(fileName);
  RememberScriptFile();
  FEditorOptions->RecentlyUsedFiles().Add(backupSet->FileName());
  return true;
}

QString TfrmEditor::LastScriptFolder() const {
  // The file dialogs otherwise start wherever a dialog of the process was last (the language
  // editor's folder, say).
  if (backupSet->UserFileNameSpecified())
    return ExtractFilePath(backupSet->FileName());
  return ExtractFilePath(FEditorOptions->RecentlyUsedFiles().MostRecentFile());
}

// Must follow every read or write of the file; otherwise the next save would mistake the editor's
// own write for a change by another program.
void TfrmEditor::RememberScriptFile() {
  FScriptFileStamp = backupSet->UserFileNameSpecified() ? backupSet->FileStamp() : std::nullopt;
}

bool TfrmEditor::ConfirmOverwriteOfChangedFile() {
  // A file that is gone holds nothing to lose: saving makes it again.
  const std::optional<TFileStamp> now = ScriptFileStamp(backupSet->FileName());
  // Only an existing file whose stamp differs from the stored one raises the question, with No as
  // the default; only Yes lets the save go ahead.
  if (!now || now == FScriptFileStamp)
    return true;
  return EditorUi().MessageDlg(LangStringFmt(S_SCRIPT_CHANGED_ON_DISK, backupSet->FileName()),
                               mtWarning, {mbYes, mbNo}, 0, mbNo) == mrYes;
}

// The menus keep the index, not the name, so this opens whatever the list holds at that index now.
// An empty name neither asks nor opens.
void TfrmEditor::OpenRecentFile(int _index) {
  const QString fileName = FEditorOptions->RecentlyUsedFiles().GetItem(_index);
  if (!fileName.isEmpty() && QuerySaveChanges(false))
    OpenScript(fileName);
}

void TfrmEditor::OpenDroppedFile(const QString& _fileName) {
  // A name that FileExists rejects is ignored without asking about unsaved changes.
  if (FileExists(_fileName) && QuerySaveChanges(false))
    OpenScript(_fileName);
}

void TfrmEditor::dragEnterEvent(QDragEnterEvent* _event) {
  const QList<QUrl> urls = _event->mimeData()->urls();
  // Accepted as soon as at least one URL is a local file; a drag with only remote URLs is refused.
  if (std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& _url) { return _url.isLocalFile(); }))
    _event->acceptProposedAction();
}

void TfrmEditor::dropEvent(QDropEvent* _event) {
  // Only the first file counts; the others are ignored.
  for (const QUrl& url : _event->mimeData()->urls()) {
    if (url.isLocalFile()) {
      _event->acceptProposedAction();
      OpenDroppedFile(url.toLocalFile());
      return;
    }
  }
}

// The entries in front of mnuFileReopenSeparator are the file entries from the last fill;
// everything from the separator on stays. actions() returns a copy, so removing during the loop is
// fine, and deleteLater defers deletion until the menu has finished showing.
void TfrmEditor::FillReopenMenu() {
  QMenu& menu = *FActions->mnuFileReopen;
  for (QAction* action : menu.actions()) {
    if (action == FActions->mnuFileReopenSeparator)
      break;
    menu.removeAction(action);
    action->deleteLater();
  }
  const TRecentlyUsedList& files = FEditorOptions->RecentlyUsedFiles();
  for (int i = 0; i < files.Count(); ++i) {
    auto* action = new QAction(RecentFileCaption(files.GetItem(i)), &menu);
    connect(action, &QAction::triggered, this, [this, i] { OpenRecentFile(i); });
    menu.insertAction(FActions->mnuFileReopenSeparator, action);
  }
}

void TfrmEditor::FillMRUMenu() {
  QMenu& menu = *FActions->pmnuMRU;
  // QMenu::clear deletes the actions the menu owns, and addAction with a functor creates actions
  // the menu owns, so no entries pile up between fills.
  menu.clear();
  const TRecentlyUsedList& files = FEditorOptions->RecentlyUsedFiles();
  for (int i = 0; i < files.Count(); ++i)
    menu.addAction(RecentFileCaption(files.GetItem(i)), this, [this, i] { OpenRecentFile(i); });
}

// ---------------------------------------------------------------------------------------------
// Task list and option grid

void TfrmEditor::RefreshTaskList(bool _rebuild, int _selectID) {
  // With _rebuild the rows are read again and _selectID is selected; an ID for which
  // GetIndexFromID gives a negative index, -1 for instance, selects the first row.
  if (_rebuild) {
    lbTasks->Rebuild();
    SelectTaskByID(_selectID);
  }
  UpdateCaption();
  UpdateActions();
}

void TfrmEditor::SelectTaskByID(int _id) {
  if (lbTasks->Count() == 0)
    return;
  const int index = std::max(TaskManager->GetIndexFromID(_id), 0);
  // FSelecting suppresses the row-change handler while the row is set; lbTasksClick then runs
  // exactly once, below.
  FSelecting = true;
  lbTasks->SetItemIndex(index);
  lbTasks->MakeVisible(index);
  FSelecting = false;
  lbTasksClick();
}

void TfrmEditor::SelectTaskByIndex(int _index) {
  if (lbTasks->Count() == 0)
    return;
  FSelecting = true;
  // An index outside the list selects the first row. Only the grid is updated here; the
  // description label keeps its text.
  lbTasks->SetItemIndex(_index >= 0 && _index < lbTasks->Count() ? _index : 0);
  FSelecting = false;
  ShowSelectedTaskOptions();
}

void TfrmEditor::lbTasksClick() {
  ShowSelectedTaskOptions();
  ShowSelectedTaskDescription();
}

void TfrmEditor::ShowSelectedTaskOptions() {
  UpdateActions();
  const TTaskInfo* row = TaskManager->GetTask(lbTasks->ItemIndex());
  TCustomOptionStore* store =
      row != nullptr && row->UserOptions != nullptr ? &row->UserOptions->OptionStore() : nullptr;
  // The grid starts over (first row selected) only for another store.
  if (store == nullptr || store != lbOptions->OptionStore())
    lbOptions->SetOptionStore(store);
}

void TfrmEditor::ShowSelectedTaskDescription() {
  const TTaskInfo* row = TaskManager->GetTask(lbTasks->ItemIndex());
  lblHelp->setText(row != nullptr ? row->Description() : QString());
}

void TfrmEditor::lbTasksContextPopup(const QPoint& _position) {
  // A right click on empty space keeps the current selection, and the menu opens anyway.
  const int index = lbTasks->ItemAtPos(_position);
  if (index >= 0)
    SelectTaskByIndex(index);
  FActions->pmnuTasks->popup(lbTasks->viewport()->mapToGlobal(_position));
}

void TfrmEditor::lbTasksDragDrop(int _selectedID) {
  RefreshTaskList(true, _selectedID);
}

void TfrmEditor::lbOptionsSelectionChange() {
  UpdateHelpText();
  UpdateActions();
}

void TfrmEditor::UpdateHelpText() {
  TCustomInheritingOption* option = lbOptions->SelectedOption();
  if (option == nullptr) {
    lblHelp->clear();
    return;
  }
  QString text = option->HelpText();
  // With the syntax setting on, the help gets a blank line, the localized heading, another blank
  // line and then Name=Syntax of the option.
  if (FEditorOptions->ShowOptionCmdLineSyntax())
    text += QStringLiteral("\n\n") + LoadString(S_COMMAND_LINE_SYNTAX) + QStringLiteral("\n\n") +
            option->Name() + QLatin1Char('=') + option->Syntax();
  lblHelp->setText(text);
}

QString TfrmEditor::lbOptionsHelpText(TCustomInheritingOption& _option) const {
  QString text = _option.Caption();
  // A HelpTextID of zero or less means no help; otherwise the text is caption, " - ", help.
  const QString help =
      _option.HelpTextID() > 0 ? LoadString(uint32_t(_option.HelpTextID())) : QString();
  if (!help.isEmpty())
    text += QStringLiteral(" - ") + help;
  return text;
}

void TfrmEditor::lbOptionsValueModified(TCustomInheritingOption& _option) {
  // Switching DeleteSourceFiles on asks for confirmation with No as the default, and any answer
  // other than Yes sets it back to false.
  if (_option.Name() == QStringLiteral("DeleteSourceFiles")) {
    auto* option = dynamic_cast<TCustomInheritingBooleanOption*>(&_option);
    if (option != nullptr && option->Value() &&
        EditorUi().MessageDlg(LoadString(S_CONFIRM_DELETE_SOURCE_FILES), mtWarning, {mbYes, mbNo},
                              0, mbNo) != mrYes)
      option->SetValue(false);
  } else if (_option.Name() == QStringLiteral("TaskName")) {
    // A task name containing blanks or full stops is written back cleaned: "My task.1" becomes
    // "Mytask1".
    const QString value = _option.ValueAsText();
    const QString cleaned = CleanTaskName(value);
    if (cleaned != value)
      _option.SetValueAsText(cleaned);
  }
  // Titles and marks of the rows follow the options.
  lbTasks->viewport()->update();
}

void TfrmEditor::UpdateCaption() {
  setWindowTitle(EscapeWindowTitle(EditorCaption(*backupSet)));
}

// Commands that need a file name wait for a user-given one, and the recent-file commands wait for
// at least one entry. While FRowsStale is set, no row is consulted, which disables the task
// commands.
void TfrmEditor::UpdateActions() {
  const bool named = backupSet->UserFileNameSpecified();
  const bool anyRecent = FEditorOptions->RecentlyUsedFiles().Count() > 0;
  const int index = lbTasks->ItemIndex();
  const TTaskInfo* row = FRowsStale ? nullptr : TaskManager->GetTask(index);
  const TEditorActions& actions = *FActions;
  actions.actFileCopyFileName->setEnabled(named);
  actions.actFileShortcut->setEnabled(named);
  actions.actToolsResetRunCount->setEnabled(named);
  actions.actFileRecentFilesClear->setEnabled(anyRecent);
  actions.actFileRecentFilesRemoveNonExistent->setEnabled(anyRecent);
  actions.actTaskNewCopySource->setEnabled(row != nullptr &&
                                           (row->IsCopyTask() || row->IsCopySource()));
  const bool canDelete = row != nullptr && TaskManager->CanDelete(index);
  actions.actTaskDuplicate->setEnabled(canDelete);
  actions.actTaskDelete->setEnabled(canDelete);
  actions.actToolsCopyOptionAsCmdLine->setEnabled(lbOptions->SelectedOption() != nullptr);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfrmEditor::ConnectActions() {
  ConnectFileActions();
  ConnectTaskActions();
  ConnectToolActions();
  ConnectHelpActions();
}

void TfrmEditor::ConnectFileActions() {
  const TEditorActions& a = *FActions;
  // Whether the log file exists is checked each time the File menu opens, not when the script
  // changes.
  connect(a.mnuFile, &QMenu::aboutToShow, this, &TfrmEditor::FileShowLogFileUpdate);
  connect(a.mnuFileReopen, &QMenu::aboutToShow, this, &TfrmEditor::FillReopenMenu);
  connect(a.pmnuMRU, &QMenu::aboutToShow, this, &TfrmEditor::FillMRUMenu);
  connect(a.actFileNew, &QAction::triggered, this, &TfrmEditor::NewFileExecute);
  connect(a.actFileOpen, &QAction::triggered, this, [this] {
    if (QuerySaveChanges(false))
      OpenScriptDialog();
  });
  connect(a.actFileSave, &QAction::triggered, this, [this] { SaveScript(false); });
  connect(a.actFileSaveAs, &QAction::triggered, this, [this] { SaveScript(true); });
  connect(a.actFileShowLogFile, &QAction::triggered, this,
          [this] { ShellOpen(GetLogFileName(backupSet->FileName()), true); });
  connect(a.actFileCopyFileName, &QAction::triggered, this, &TfrmEditor::CopyFileNameExecute);
  connect(a.actFileShortcut, &QAction::triggered, this, &TfrmEditor::ShortcutExecute);
  connect(a.actFileRecentFilesClear, &QAction::triggered, this, [this] {
    FEditorOptions->RecentlyUsedFiles().Clear();
    UpdateActions();
  });
  connect(a.actFileRecentFilesRemoveNonExistent, &QAction::triggered, this, [this] {
    FEditorOptions->RecentlyUsedFiles().RemoveNonExistentFiles();
    UpdateActions();
  });
  connect(a.actFileExit, &QAction::triggered, this, &QWidget::close);
}

void TfrmEditor::ConnectTaskActions() {
  const TEditorActions& a = *FActions;
  const std::pair<QAction*, TTaskType> newTasks[] = {
      {a.actTaskNewCopyTask, btaCopyFiles},
      {a.actTaskNewShowMsgTask, btaShowMessage},
      {a.actTaskNewWaitTask, btaWait},
      {a.actTaskNewProcessTask, btaProcess},
      {a.actTaskNewEmailTask, btaEmail},
      {a.actTaskNewRegistryTask, btaRegistry},
      {a.actTaskNewSetVarTask, btaSetVariable},
      {a.actTaskNewSetOptionTask, btaSetOption},
      {a.actTaskNewIfStatement, btaIfStatement},
      {a.actTaskNewElseStatement, btaElseStatement},
      {a.actTaskNewEndIfStatement, btaEndIfStatement}};
  for (const auto& [action, type] : newTasks)
    connect(action, &QAction::triggered, this, [this, type = type] { NewTask(type); });
  connect(a.actTaskNewCopySource, &QAction::triggered, this, &TfrmEditor::NewCopySourceExecute);
  connect(a.actTaskDuplicate, &QAction::triggered, this, &TfrmEditor::DuplicateExecute);
  connect(a.actTaskDelete, &QAction::triggered, this, &TfrmEditor::DeleteExecute);
  connect(a.actRun, &QAction::triggered, this, [this] { RunExecute(TRunMode::Run); });
  connect(a.actRunGUI, &QAction::triggered, this, [this] { RunExecute(TRunMode::Gui); });
  connect(a.actRunConsole, &QAction::triggered, this, [this] { RunExecute(TRunMode::Console); });
}

void TfrmEditor::ConnectToolActions() {
  const TEditorActions& a = *FActions;
  // The check mark is synchronized each time the View menu opens, so it always shows the stored
  // setting.
  connect(a.mnuView, &QMenu::aboutToShow, this, [this] {
    FActions->actViewShowCmdLineSyntax->setChecked(FEditorOptions->ShowOptionCmdLineSyntax());
  });
  connect(a.actViewExpandGroups, &QAction::triggered, this,
          [this] { lbOptions->ExpandGroups(true); });
  connect(a.actViewCollapseGroups, &QAction::triggered, this,
          [this] { lbOptions->ExpandGroups(false); });
  connect(a.actViewShowCmdLineSyntax, &QAction::triggered, this, [this] {
    const bool show = !FEditorOptions->ShowOptionCmdLineSyntax();
    FEditorOptions->SetShowOptionCmdLineSyntax(show);
    FActions->actViewShowCmdLineSyntax->setChecked(show);
    UpdateHelpText();
  });
  connect(a.actToolsCopyOptionAsCmdLine, &QAction::triggered, this,
          &TfrmEditor::CopyOptionAsCmdLineExecute);
  connect(a.actToolsCopyScriptAsCmdLine, &QAction::triggered, this, [this] {
    SetClipboardText(ShellCommandLine(backupSet->GetAsCommandLineArguments()), false);
  });
  connect(a.actToolsChooseLang, &QAction::triggered, this,
          [this] { ChooseLanguage(GetProgramDir()); });
  connect(a.actToolsTranslex, &QAction::triggered, this, [] {
    ShowTranslexEmbedded(QStringLiteral("Zentavo"), ProgramLangAppID, cTranslexRegistryKey);
  });
  connect(a.actToolsResetRunCount, &QAction::triggered, this, &TfrmEditor::ResetRunCountExecute);
  connect(a.actToolsUpdateFileAsso, &QAction::triggered, this, &TfrmEditor::UpdateFileAssoExecute);
}

void TfrmEditor::ConnectHelpActions() {
  const TEditorActions& a = *FActions;
  connect(a.actHelp, &QAction::triggered, this, [] { ShowHelpTopic(cHelpContextEditor); });
  connect(a.actHelpUserManual, &QAction::triggered, this, &TfrmEditor::OpenUserManual);
  connect(a.actHelpSampleScripts, &QAction::triggered, this,
          [this] { ShellOpen(SampleScriptsFolder(), true); });
  connect(a.actHelpCopySysInfo, &QAction::triggered, this, &TfrmEditor::CopySysInfoExecute);
  connect(a.actHelpCheckForUpdate, &QAction::triggered, this,
          [this] { StartUpdater({QStringLiteral("/checknow")}, true); });
  connect(a.actHelpCheckForUpdateConfig, &QAction::triggered, this, [this] {
    // The window's id goes to the updater as a decimal number.
    StartUpdater({QStringLiteral("/configure"), QString::number(winId())}, true);
  });
  connect(a.actHelpAbout, &QAction::triggered, this, [] { ShowAboutBox(); });
}

void TfrmEditor::ShowError(const QString& _text) {
  EditorUi().Ask(_text, mtError, {mbOK});
}

void TfrmEditor::ShellOpen(const QString& _file, bool _showErrors) {
  ShellOpenDocument(_file, _showErrors);
}

void TfrmEditor::OpenUserManual() {
  // None is installed with the programs here: saying so beats "cannot find the file".
  const QString manual = UserManualFile();
  if (QFileInfo::exists(manual))
    ShellOpen(manual, true);
  else
    ShowError(LangStringFmt(S_OPEN_FAILED, manual, LoadString(S_NO_USER_MANUAL)));
}

// A missing or non-executable updater gives the no-updater text, and a failed start gives the
// starter's error. Either is shown only with _showErrors, so the silent startup check fails
// without a message.
void TfrmEditor::StartUpdater(const QStringList& _arguments, bool _showErrors) {
  const QString program = UpdaterFile();
  QString error;
  if (!QFileInfo(program).isExecutable())
    error = LoadString(S_NO_UPDATER); // none comes with the programs here
  else if (ProcessStarter().StartDetached(program, _arguments, error))
    return;
  if (_showErrors)
    ShowError(LangStringFmt(S_OPEN_FAILED, program, error));
}

void TfrmEditor::RunScript(const QString& _fileName, TRunMode _mode) {
  const QString launcher = LauncherFile();
  QString error;
  if (!ProcessStarter().StartDetached(launcher, RunScriptArguments(_fileName, _mode), error))
    ShowError(LangStringFmt(S_OPEN_FAILED, launcher, error));
}

// A named script only needs its changes saved. An unnamed one must go through Save As; the
// explanation before it appears while SaveBeforeRunMsgShown is true, and ticking the box in the
// dialog clears that setting.
bool TfrmEditor::PrepareRun() {
  if (backupSet->UserFileNameSpecified())
    return QuerySaveChanges(true);
  if (FEditorOptions->SaveBeforeRunMsgShown()) {
    bool dontShowAgain = false;
    EditorUi().MessageDlgCheck(LoadString(S_SAVE_BEFORE_RUN), mtInformation, {mbOK}, 0,
                               dontShowAgain);
    if (dontShowAgain)
      FEditorOptions->SetSaveBeforeRunMsgShown(false);
  }
  return SaveScript(true);
}

void TfrmEditor::RunExecute(TRunMode _mode) {
  // The launcher runs the file on disk, which PrepareRun has just made current.
  if (PrepareRun())
    RunScript(backupSet->FileName(), _mode);
}

void TfrmEditor::FileShowLogFileUpdate() {
  FActions->actFileShowLogFile->setEnabled(backupSet->UserFileNameSpecified() &&
                                           FileExists(GetLogFileName(backupSet->FileName())));
}

// The name is wrapped in double quotes and its own characters are left as they are.
void TfrmEditor::CopyFileNameExecute() {
  SetClipboardText(QLatin1Char('"') + backupSet->FileName() + QLatin1Char('"'), false);
}

void TfrmEditor::ShortcutExecute() {
  const QString folder =
      EditorUi().FolderName(this, FActions->actFileShortcut->text().remove(QLatin1Char('&')));
  if (folder.isEmpty())
    return;
  if (!CreateShortcut(backupSet->FileName(), ShortcutFileName(folder, backupSet->FileName())))
    ShowError(LastErrorText());
}

void TfrmEditor::NewTask(TTaskType _type) {
  // The new task is placed relative to the selected task's ID. When no task comes back, newID
  // stays -1 and the first row is selected.
  const int selectedID = TaskManager->GetIdFromIndex(lbTasks->ItemIndex());
  int newID = -1;
  QString error;
  try {
    const TGenericTask* task = backupSet->NewTask(_type, static_cast<int16_t>(selectedID));
    if (task != nullptr)
      newID = task->ID();
  } catch (...) {
    error = CurrentErrorMessage();
  }
  // Rebuilt also after a failure, before the error is shown.
  TaskManager->Rebuild();
  RefreshTaskList(true, newID);
  if (!error.isEmpty())
    ShowError(error);
}

void TfrmEditor::NewCopySourceExecute() {
  int newID = -1;
  QString error;
  try {
    const TGenericTask* source = TaskManager->NewCopySource(lbTasks->ItemIndex());
    if (source != nullptr)
      newID = source->ID();
  } catch (...) {
    error = CurrentErrorMessage();
  }
  RefreshTaskList(true, newID);
  if (!error.isEmpty())
    ShowError(error);
}

void TfrmEditor::DuplicateExecute() {
  int newID = -1;
  QString error;
  try {
    newID = TaskManager->Duplicate(lbTasks->ItemIndex());
  } catch (...) {
    error = CurrentErrorMessage();
  }
  RefreshTaskList(true, newID);
  if (!error.isEmpty())
    ShowError(error);
}

// The title is passed through QuotedWithinQuotes because the message puts it in single quotes. The
// grid is released only after Yes, so a cancelled delete leaves it untouched.
void TfrmEditor::DeleteExecute() {
  const int index = lbTasks->ItemIndex();
  if (!TaskManager->CanDelete(index))
    return;
  if (EditorUi().Ask(LangStringFmt(S_CONFIRM_DELETE_TASK,
                                   QuotedWithinQuotes(TaskManager->GetTask(index)->Title())),
                     mtConfirmation, {mbYes, mbCancel}) != mrYes)
    return;
  ReleaseOptionStore();
  int newID = -1;
  QString error;
  try {
    newID = TaskManager->Delete(index);
  } catch (...) {
    error = CurrentErrorMessage();
  }
  RefreshTaskList(true, newID);
  if (!error.isEmpty())
    ShowError(error);
}

// Age and Size come only from ChooseOptionEditor's class tests, never from the name table, so the
// reference casts below match the option's class.
void TfrmEditor::EditOption(TCustomInheritingOption& _option) {
  const TOptionEditorChoice choice = ChooseOptionEditor(_option);
  switch (choice.Editor) {
  case TOptionEditor::None:
    break;
  case TOptionEditor::Variables:
    EditOptionValue(_option, choice.Mode, backupSet.get(), lbTasks->ItemHeight(),
                    FEditorOptions.get());
    break;
  case TOptionEditor::RegistryFile: {
    // The file dialog opens with no preset name or folder, and the chosen name becomes the
    // option's text as it stands.
    const QString fileName = EditorUi().SaveFileName(
        this, QString(), QString(), QStringLiteral("*.reg (*.reg)"), QStringLiteral("reg"));
    if (!fileName.isEmpty())
      _option.SetValueAsText(fileName);
    break;
  }
  case TOptionEditor::RegistryEditor:
    ShowError(
        LangStringFmt(S_OPEN_FAILED, QStringLiteral("regedit"), LoadString(S_NO_REGISTRY_BROWSER)));
    break;
  case TOptionEditor::Age:
    EditAgeOption(dynamic_cast<TInheritingAgeOption&>(_option));
    break;
  case TOptionEditor::Size:
    EditSizeOption(dynamic_cast<TInheritingSizeOption&>(_option));
    break;
  }
}

void TfrmEditor::CopyOptionAsCmdLineExecute() {
  const TCustomInheritingOption* option = lbOptions->SelectedOption();
  // A secret's value shows as its mask here, as in every command line the system writes.
  if (option != nullptr)
    SetClipboardText(ShellCommandLine({option->CommandLineParam()}), false);
}

void TfrmEditor::ResetRunCountExecute() {
  if (EditorUi().Ask(LoadString(S_CONFIRM_RESET_RUN_COUNT), mtConfirmation, {mbOK, mbCancel}) !=
      mrOk)
    return;
  // The key the runners count under: the script id when it is valid, else one made from the
  // script file's path; never a text taken from the file.
  if (!RegWriteInteger(HKEY_CURRENT_USER, backupSet->RunCountKey(), QStringLiteral("RunCount"), 0))
    ShowError(LastErrorText());
}

// The callback holds a QPointer, so it does nothing if the window is gone by the time the launcher
// exits; exit code 0 counts as success. Without error output, the message reports the exit code
// instead.
void TfrmEditor::UpdateFileAssoExecute() {
  const QString launcher = LauncherFile();
  const QString argument = QStringLiteral("/FILEASSO");
  // The registration is the user's own (below the user's data folder): no elevation needed.
  ProcessStarter().Start(
      launcher, {argument},
      [window = QPointer<TfrmEditor>(this), launcher, argument](int _exitCode,
                                                                const QString& _errorOutput) {
        if (_exitCode == 0 || window == nullptr)
          return;
        const QString reason =
            _errorOutput.isEmpty() ? LangStringFmt(S_PROGRAM_EXIT_CODE, _exitCode) : _errorOutput;
        window->ShowError(
            LangStringFmt(S_OPEN_FAILED, launcher + QLatin1Char(' ') + argument, reason));
      });
}

void TfrmEditor::CopySysInfoExecute() {
  const TWaitCursor waitCursor;
  // The wait cursor stays until the text is on the clipboard, since gathering it can take a while.
  SetClipboardText(GetSystemInfoText(), false);
}

// ---------------------------------------------------------------------------------------------
// Language

void TfrmEditor::LoadLanguage() {
  // An empty language setting leaves the current language as it is; a failure is shown and the
  // editor keeps going.
  try {
    const QString fileName = LoadLanguageFileSetting();
    if (!fileName.isEmpty())
      SetLanguageFile(fileName, ProgramLangAppID);
  } catch (...) {
    ShowError(CurrentErrorMessage());
  }
}

void TfrmEditor::UpdateUIFromUserLanguage() {
  UpdateOptionListTexts();
  LoadDialogTexts();
  FActions->UpdateCaptions();
}

void TfrmEditor::UpdateOptionListTexts() {
  lbOptions->SetLangStrValueInherit(LoadString(S_INHERIT));
  lbOptions->SetLangStrValueLoadDefault(LoadString(S_LOAD_DEFAULT_VALUE));
  lbOptions->SetLangStrValueEdit(LoadString(S_EDIT_VALUE));
  TkOptionList::SetLangStrInherited(LoadString(S_INHERITED_VALUE));
  TkOptionList::SetLangStrBoolTrue(LoadString(S_YES));
  TkOptionList::SetLangStrBoolFalse(LoadString(S_NO));
  TkOptionList::SetLangStrValueNotSpecified(LoadString(S_NOT_SPECIFIED));
}

void TfrmEditor::FirstStartLanguageSelection(const QString& _langFileDir) {
  // Skipped when the offer was already made or no language file is found in _langFileDir.
  if (FEditorOptions->SelectLanguageFormShown() || CountLanguageFiles(_langFileDir) == 0)
    return;
  // Offered once, also when the user cancels it.
  FEditorOptions->SetSelectLanguageFormShown(true);
  ChooseLanguage(_langFileDir);
}

void TfrmEditor::ChooseLanguage(const QString& _langFileDir) {
  // The dialog's texts are set before it opens. The current file is preselected, and a cancel
  // returns without changing anything.
  TUITextRecord& texts = UIText();
  texts.Caption = LoadString(S_SELECT_LANGUAGE);
  texts.BuiltInLangFormat = LoadString(S_BUILT_IN_LANGUAGE);
  texts.ButtonOK = LoadString(S_BTN_OK);
  texts.ButtonCancel = LoadString(S_BTN_CANCEL);
  uint32_t localeID = 0;
  QString fileName = FEditorOptions->LangFileLessPath();
  if (!SelectInstalledLanguage(_langFileDir, ProgramLangAppID, localeID, fileName))
    return;
  FEditorOptions->SetLangFileLessPath(fileName);
  RestartEditor(LoadString(S_RESTART_FOR_LANGUAGE));
}

void TfrmEditor::RestartEditor(const QString& _question) {
  // Yes is the default. No, or a cancel in the save question, leaves the editor running.
  if (EditorUi().MessageDlg(_question, mtConfirmation, {mbYes, mbNo}, 0, mbYes) != mrYes ||
      !QuerySaveChanges(false))
    return;
  // Settings are saved before the new process starts, so it can read them; a named script is
  // passed as its only argument.
  SaveEditorOptions();
  QStringList arguments;
  if (backupSet->UserFileNameSpecified())
    arguments.append(backupSet->FileName());
  const QString program = QCoreApplication::applicationFilePath();
  QString error;
  if (!ProcessStarter().StartDetached(program, arguments, error)) {
    // The editor stays: the user would otherwise be left without one.
    ShowError(LangStringFmt(S_OPEN_FAILED, program, error));
    return;
  }
  // Not quit(): closing would ask about the changes a second time.
  QCoreApplication::exit(0);
}
