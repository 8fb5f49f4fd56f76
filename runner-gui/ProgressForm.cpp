/*
 * The window that shows a running script. SetBackupSet hands the set the window's log buffer and a
 * state-change callback that is forwarded to the window's thread. The first show starts the
 * script. While the run is active, a 100 ms timer calls UpdateProgress, which copies the set's
 * state into a TProgressSnapshot, turns it into display values with FormatProgress, and applies
 * them to the labels, bar, title, log list, log header and task bar entry. The controls are placed
 * by hand in Layout. The log pane's expanded state and height are kept in TOptions and saved with
 * the window position when the window closes. Closing stops an active run only after confirmation,
 * and the Closed signal tells the owner that the window is gone.
 */
#include "runner-gui/ProgressForm.h"

#include "engine/core/TaskRunner.h"
#include "foundation/DesktopEntryIds.h"
#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/LogBuffer.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "foundation/gui/LangKestDialogs.h"
#include "foundation/gui/WindowPosition.h"
#include "widgets/DesktopActions.h"
#include "widgets/EllipsisLabel.h"
#include "widgets/HelpPages.h"
#include "widgets/ToolTips.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyleOptionHeader>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <exception>

namespace {

// The options and the window position are loaded from and saved under this key.
const QString ProgressRegistryKey =
    QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Progress");
const QString WindowPositionName = QStringLiteral("Window");
// How often the timer polls the run while it is active.
constexpr int TimerIntervalMs = 100;
// The width before a saved position is applied; the height follows from Layout.
constexpr int DefaultWidth = 600;
constexpr int MinimumWidth = 492;
// Left edge of the progress texts; also the log's text margin.
constexpr int ContentLeft = 25;
constexpr int ToolButtonSize = 28;
constexpr int BarHeight = 18;
// The help page of the window (F1).
constexpr int cProgressHelpContext = 16;

// The order of the end actions in the options menu.
constexpr std::array<TBackupFinishedAction, 8> FinishedActions{
    faNone, faExit, faExitIfNoErrors, faShutDown, faStandBy, faHibernate, faRestart, faLogOff};

// " (L)": the key letter of a command in brackets.
QString KeyHint(Qt::Key _key) {
  // NativeText gives the platform's name for the key; for Qt::Key_O this yields " (O)".
  return QStringLiteral(" (") + QKeySequence(_key).toString(QKeySequence::NativeText) +
         QLatin1Char(')');
}

// The style animates a busy bar through an animation it gives the bar as a child, and stops it
// only when it paints some progress: a bar left empty after its busy state would go on being
// repainted many times a second for good. Ends that animation (the style makes a new one when the
// bar is busy again).
void StopBusyAnimation(QProgressBar& _bar) {
  // Only direct children are deleted, and the style makes a new animation the next time the bar is
  // busy.
  for (QAbstractAnimation* animation :
       _bar.findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
    delete animation;
}

// These are the states in which the run moves on: the timer runs only in them, and only in them
// does an unknown figure show a busy bar.
bool RunStateActive(TBackupState _state) {
  return _state == bstRunning || _state == bstPausing || _state == bstResuming ||
         _state == bstTerminating;
}

// The clickable header of the log: painted by the window, pressed and released like a button.
class TLogHeader final : public QWidget {
public:
  // The window sets these; a callback left unset makes the event do nothing.
  std::function<void(QPainter&)> OnPaint;
  std::function<void()> OnPress;
  std::function<void()> OnRelease;

  explicit TLogHeader(QWidget* _parent) : QWidget(_parent) {
    // The widget is marked opaque, so OnPaint must cover the whole rectangle; PaintLogHeader draws
    // a full header section over it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (OnPaint)
      OnPaint(painter);
  }
  void mousePressEvent(QMouseEvent* _event) override {
    if (_event->button() == Qt::LeftButton && OnPress)
      OnPress();
  }
  // The release does the action. Qt delivers the release to the widget that got the press, so a
  // release outside the header still counts.
  void mouseReleaseEvent(QMouseEvent* _event) override {
    if (_event->button() == Qt::LeftButton && OnRelease)
      OnRelease();
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Formatting

QString ProgressCaption(int _progress, bool _showTitleProgress, const QString& _friendlyFileName) {
  QString caption;
  // Example: progress 42 with title progress on and name "Daily" gives "42% - Daily - " followed
  // by the program title. A negative figure or the option off leaves the percent out.
  if (_showTitleProgress && _progress >= 0)
    caption = QString::number(_progress) + QStringLiteral("% - ");
  return caption + _friendlyFileName + QStringLiteral(" - ") + GetProgramTitle(false, false);
}

TProgressDisplay FormatProgress(const TProgressSnapshot& _snapshot) {
  TProgressDisplay display;
  const TBackupState state = _snapshot.State;
  // A paused run shows the paused bar, a stopped run the error bar, and every other state the
  // normal bar.
  display.BarState = state == bstPaused ? pbsPaused : state == bstTerminated ? pbsError : pbsNormal;
  int progress = _snapshot.Progress.Progress;
  // Within one task the bar never moves back: with 45 shown, a report of 30 still shows 45. An
  // unknown figure (negative) stays unknown.
  if (progress >= 0 && progress < _snapshot.ShownProgress)
    progress = _snapshot.ShownProgress;
  // The last task's figure stays in the shared state after the run (often short of 100, its
  // last report before it ended): a run that got to its end shows it complete.
  if (state == bstFinished || state == bstExitProgram)
    progress = 100;
  // An unknown figure shows a busy bar only while the run moves on; in any other state the bar
  // just keeps its last position.
  if (progress < 0) {
    display.Progress = -1;
    display.Marquee = RunStateActive(state);
  } else {
    // Figures above 100 are cut to 100.
    display.Progress = std::min(progress, 100);
  }

  const TTaskProgress& texts = _snapshot.Progress;
  display.Text1 = _snapshot.DetailedProgress ? texts.Text1Detailed : texts.Text1Simple;
  display.Text2 = _snapshot.DetailedProgress ? texts.Text2Detailed : texts.Text2Simple;
  // Every task ends with "Finished task", also one that was stopped: over the red bar of a
  // stopped run the headline names the stop instead.
  if (state == bstTerminated && !texts.Title.isEmpty())
    display.Text1 = LangStringFmt(S_SCRIPT_TERMINATED_IN_TASK, texts.Title);

  // An unknown figure or an ended run shows only the state text. A running run shows only the
  // percent text, and any other state (for example paused) shows the state text, " - " and the
  // percent text.
  if (display.Progress < 0 || state == bstTerminated || state == bstFinished ||
      state == bstExitProgram)
    display.PercentText = _snapshot.StateText;
  else if (state == bstRunning)
    display.PercentText = LangStringFmt(S_PERCENT_COMPLETE, display.Progress);
  else
    display.PercentText = _snapshot.StateText + QStringLiteral(" - ") +
                          LangStringFmt(S_PERCENT_COMPLETE, display.Progress);

  // One button serves for both pause and resume.
  display.PauseEnabled = _snapshot.CanPause || _snapshot.CanResume;
  display.TerminateEnabled = _snapshot.CanTerminate;
  display.Caption =
      ProgressCaption(display.Progress, _snapshot.ShowTitleProgress, _snapshot.FriendlyFileName);
  display.LogCaption = LangStringFmt(S_LOG_HEADER, _snapshot.ErrorAndWarningCountText);
  // Errors win over warnings, and warnings win over a clean finish; a stopped run with neither
  // gets no badge.
  display.Overlay = _snapshot.ErrorCount > 0     ? ovError
                    : _snapshot.WarningCount > 0 ? ovWarning
                    : state == bstFinished       ? ovOK
                                                 : ovNone;
  return display;
}

// ---------------------------------------------------------------------------------------------
// Options

TfrmProgress::TOptions::TOptions(int _minimumLogHeight) : TProgramOptions(ProgressRegistryKey) {
  // The log starts collapsed, without restoring its state, and with the minimum height passed in
  // as its height.
  TOptionStore& store = OptionStore();
  FLogExpanded = store.CreateBooleanOption(false, QStringLiteral("LogExpanded"), QString(), 0);
  FLogRestoreExpanded =
      store.CreateBooleanOption(false, QStringLiteral("LogRestoreExpanded"), QString(), 0);
  FLogHeight =
      store.CreateIntegerOption(_minimumLogHeight, QStringLiteral("LogHeight"), QString(), 0);
}

bool TfrmProgress::TOptions::LogExpanded() const {
  return FLogExpanded->Value();
}

void TfrmProgress::TOptions::SetLogExpanded(bool _value) {
  FLogExpanded->SetValue(_value);
}

bool TfrmProgress::TOptions::LogRestoreExpanded() const {
  return FLogRestoreExpanded->Value();
}

void TfrmProgress::TOptions::SetLogRestoreExpanded(bool _value) {
  FLogRestoreExpanded->SetValue(_value);
}

int TfrmProgress::TOptions::LogHeight() const {
  return FLogHeight->Value();
}

void TfrmProgress::TOptions::SetLogHeight(int _value) {
  FLogHeight->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// Creation

TfrmProgress::TfrmProgress(std::unique_ptr<TTaskbarButton> _taskbar, QWidget* _parent)
    : QWidget(_parent), Log(std::make_unique<TLogBuffer>()), FTaskbar(std::move(_taskbar)) {
  setObjectName(QStringLiteral("frmProgress"));
  // The owner destroys the window, so closing it must not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(MinimumWidth);
  setWindowIcon(ProgramIcon());
  setAutoFillBackground(true);
  // The window takes the base colour as its background, so the form and the borderless log list
  // look like one surface.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  // Without a given task bar button, the window uses the launcher entry of the run command.
  if (!FTaskbar)
    FTaskbar = CreateLauncherEntryTaskbarButton(QLatin1String(RunEntryId));

  // A failure while making the controls or reading the settings still leaves a window that has
  // options.
  try {
    ToolbarImages = ProgressImages(*style());
    CreateControls();
    lbLog->SetLog(Log.get());
    lbLog->SetTextMargin(ContentLeft);
    lbLog->SetImageList(&ToolbarImages);
    lbLog->SetImageIndexWarning(piWarning);
    lbLog->SetImageIndexError(piError);
    SetTexts();
    // The minimum log height is eight rows plus one pixel; with rows 18 pixels high that is 145.
    FMinimumLogHeight = lbLog->ItemHeight() * 8 + 1;
    FFormOptions = std::make_unique<TOptions>(FMinimumLogHeight);
    try {
      FFormOptions->Load();
    } catch (...) {
      // Settings that cannot be read leave the defaults.
    }
    // Unless the user chose to restore it, the log starts collapsed on every run; its saved height
    // stays.
    if (!FFormOptions->LogRestoreExpanded())
      FFormOptions->SetLogExpanded(false);
  } catch (...) {
    if (!FFormOptions)
      FFormOptions = std::make_unique<TOptions>(FMinimumLogHeight);
  }

  // Layout does nothing until this is set, so resize events that arrive during construction are
  // ignored.
  FormCreated = true;
  // This first Layout at the default width yields FormHeightWithCollapsedLog, which the default
  // placement needs.
  resize(DefaultWidth, height());
  Layout();
  QRect placement(0, 0, DefaultWidth, FormHeightWithCollapsedLog);
  // By default the window is centred on the primary screen; a saved position can replace this, and
  // failing to read it falls back to the centre.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    placement.moveCenter(screen->availableGeometry().center());
  try {
    LoadFormPosition(*FFormOptions, this, WindowPositionName, placement, true);
  } catch (...) {
    setGeometry(placement);
  }
  // The position that was loaded may have changed the width, so the controls are placed again
  // before the log state sets the height.
  Layout();
  ApplyLogExpanded();
}

TfrmProgress::~TfrmProgress() {
  // The timer stops first, so no UpdateProgress runs while the window is taken apart.
  timerProgress->stop();
  if (FBackupSet) {
    // The callback is cleared before the run is stopped, so the stop's state changes do not reach
    // a half-destroyed window.
    FBackupSet->SetOnStateChange({});
    // The window owns the log buffer the run writes into: a run still going (the window was
    // destroyed without closing) must end before the buffer goes.
    if (FBackupSet->TaskRunner().RunActive()) {
      FBackupSet->TerminateBackup();
      FBackupSet->TaskRunner().Shutdown();
    }
    // The set no longer points at the buffer, which goes with the window.
    FBackupSet->SetLogBuffer(nullptr);
  }
  if (FTaskbar)
    FTaskbar->Clear();
}

void TfrmProgress::CreateControls() {
  // The controls are children of the window and owned by it; Layout places them, since no layout
  // manager does.
  lblProgress1 = new TEllipsisLabel(TEllipsisLabel::elPath, this);
  lblProgress1->setObjectName(QStringLiteral("lblProgress1"));
  lblPercent = new TEllipsisLabel(TEllipsisLabel::elEnd, this);
  lblPercent->setObjectName(QStringLiteral("lblPercent"));
  QFont bold = lblPercent->font();
  bold.setBold(true);
  lblPercent->setFont(bold);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // The bar holds 0 to 100, and a busy bar switches it to 0 to 0 for a while.
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  lblProgress2 = new TEllipsisLabel(TEllipsisLabel::elWrapEnd, this);
  lblProgress2->setObjectName(QStringLiteral("lblProgress2"));

  const auto makeButton = [this](QToolBar* _bar, const char* _name, TProgressImage _image) {
    auto* button = new QToolButton(_bar);
    button->setObjectName(QString::fromLatin1(_name));
    button->setIcon(ToolbarImages[_image]);
    button->setIconSize(QSize(16, 16));
    // The buttons never take focus, so keys stay with the window and the log list, where HandleKey
    // and the event filter see them.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    _bar->addWidget(button);
    return button;
  };
  tbControl = new QToolBar(this);
  tbControl->setObjectName(QStringLiteral("tbControl"));
  tbControl->setFloatable(false);
  tbControl->setMovable(false);
  butPause = makeButton(tbControl, "butPause", piPause);
  butTerminate = makeButton(tbControl, "butTerminate", piTerminate);
  for (QToolButton* button : {butPause, butTerminate})
    button->setFixedSize(ToolButtonSize, ToolButtonSize);
  connect(butPause, &QToolButton::clicked, this, &TfrmProgress::PauseButtonClick);
  connect(butTerminate, &QToolButton::clicked, this, &TfrmProgress::TerminateScript);

  tbOptions = new QToolBar(this);
  tbOptions->setObjectName(QStringLiteral("tbOptions"));
  tbOptions->setFloatable(false);
  tbOptions->setMovable(false);
  butOptions = makeButton(tbOptions, "butOptions", piOptions);
  butOptions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The menu opens on a single click.
  butOptions->setPopupMode(QToolButton::InstantPopup);
  pmnuOptions = new QMenu(this);
  pmnuOptions->setObjectName(QStringLiteral("pmnuOptions"));
  butOptions->setMenu(pmnuOptions);
  // The menu is built on its first opening, and its checks are refreshed at every opening.
  connect(pmnuOptions, &QMenu::aboutToShow, this, &TfrmProgress::PrepareOptionsMenu);

  auto* header = new TLogHeader(this);
  header->setObjectName(QStringLiteral("hdrLog"));
  header->OnPaint = [this](QPainter& _painter) { PaintLogHeader(_painter); };
  header->OnPress = [this] {
    LogHeaderPressedDown = true;
    hdrLog->update();
  };
  header->OnRelease = [this] {
    LogHeaderPressedDown = false;
    ToggleLog();
  };
  hdrLog = header;

  lbLog = new TLogListBox(this);
  lbLog->setObjectName(QStringLiteral("lbLog"));
  lbLog->setFrameShape(QFrame::NoFrame);
  // The list's key presses are filtered, and so are its viewport's context menu events, which Qt
  // delivers to the viewport.
  lbLog->installEventFilter(this);
  lbLog->viewport()->installEventFilter(this);
  pmnuLog = new QMenu(this);
  pmnuLog->setObjectName(QStringLiteral("pmnuLog"));

  // The timer is not started here; OnBackupStateChange starts and stops it.
  timerProgress = new QTimer(this);
  timerProgress->setInterval(TimerIntervalMs);
  connect(timerProgress, &QTimer::timeout, this, &TfrmProgress::UpdateProgress);
}

void TfrmProgress::SetTexts() {
  butOptions->setText(LoadString(S_PROGRESS_OPTIONS));
  butOptions->setToolTip(PlainToolTip(LoadString(S_PROGRESS_OPTIONS) + KeyHint(Qt::Key_O)));
  butPause->setToolTip(PlainToolTip(LoadString(S_PAUSE_RESUME) + KeyHint(Qt::Key_P)));
  butTerminate->setToolTip(PlainToolTip(LoadString(S_TERMINATE) + KeyHint(Qt::Key_T)));
  hdrLog->setToolTip(PlainToolTip(LoadString(S_SHOW_HIDE_LOG_HINT) + KeyHint(Qt::Key_L)));
  // This height comes from the bold font and is used by Layout; because it depends on the texts,
  // SetTexts must run before the first Layout.
  FPercentHeight = QFontMetrics(lblPercent->font()).height() + 2;
  LoadDialogTexts();
}

// ---------------------------------------------------------------------------------------------
// Layout

void TfrmProgress::Layout() {
  if (!FormCreated)
    return;
  const bool expanded = FFormOptions && FFormOptions->LogExpanded();
  // Before anything moves, the user's current log height is saved: with the window 500 high and
  // the collapsed form 200 high, it is 300. FormHeightWithCollapsedLog still holds the value from
  // the last Layout. A maximized window or a hidden log keeps the saved value.
  if (expanded && !isMaximized() && FormHeightWithCollapsedLog > 0 && lbLog->isVisible())
    FFormOptions->SetLogHeight(height() - FormHeightWithCollapsedLog);

  // This is one line of text, ascenders and descenders included; each progress label gets two
  // lines plus 2 pixels.
  const int h = fontMetrics().size(Qt::TextSingleLine, QStringLiteral("Ij")).height();
  const int width = this->width();
  const QSize controlSize = tbControl->sizeHint();
  // The label leaves room on its right for the control buttons and 75 pixels of margins.
  lblProgress1->setGeometry(ContentLeft, 10, width - controlSize.width() - 75, 2 * h + 2);
  tbControl->setGeometry(width - ContentLeft - controlSize.width(),
                         lblProgress1->y() + (lblProgress1->height() - controlSize.height()) / 2,
                         controlSize.width(), controlSize.height());
  lblPercent->setGeometry(ContentLeft, lblProgress1->geometry().bottom() + 1 + 5,
                          lblProgress1->width(), FPercentHeight);
  ProgressBar->setGeometry(ContentLeft, lblPercent->geometry().bottom() + 1 + 5,
                           width - 2 * ContentLeft, BarHeight);
  const QSize optionsSize = tbOptions->sizeHint();
  lblProgress2->setGeometry(ContentLeft, ProgressBar->geometry().bottom() + 1 + 8,
                            width - optionsSize.width() - 75, 2 * h + 2);
  tbOptions->setGeometry(width - ContentLeft - optionsSize.width(),
                         lblProgress2->y() + (lblProgress2->height() - optionsSize.height()) / 2,
                         optionsSize.width(), optionsSize.height());
  // The options button may be taller than the text lines (large fonts): the header goes below
  // both.
  const int above = std::max(lblProgress2->geometry().bottom(), tbOptions->geometry().bottom());
  hdrLog->setGeometry(0, above + 1 + 10, width, lbLog->ItemHeight() + 7);
  const int logTop = hdrLog->geometry().bottom() + 1;
  const int logHeight = std::max(0, height() - logTop);
  lbLog->setGeometry(0, logTop, width, logHeight);
  // When the log pane becomes lower and holds events, the last row is kept in view.
  if (logHeight < FLogViewHeight && Log->Count() > 0)
    lbLog->MakeLastItemVisible();
  FLogViewHeight = logHeight;
  // The collapsed form ends where the log begins.
  FormHeightWithCollapsedLog = logTop;
}

void TfrmProgress::ApplySizeLimits() {
  // A collapsed log fixes the window's height, so it cannot be dragged taller.
  if (!FFormOptions->LogExpanded()) {
    setMinimumHeight(FormHeightWithCollapsedLog);
    setMaximumHeight(FormHeightWithCollapsedLog);
    return;
  }
  setMinimumHeight(FormHeightWithCollapsedLog + FMinimumLogHeight);
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // With the log expanded, the window can grow to the screen's available height, but never below
  // its own minimum; without any screen there is no limit.
  setMaximumHeight(screen ? std::max(screen->availableGeometry().height(), minimumHeight())
                          : QWIDGETSIZE_MAX);
}

void TfrmProgress::ApplyLogExpanded() {
  const bool expanded = FFormOptions->LogExpanded();
  if (!expanded) {
    lbLog->hide();
    // The limits are set before the resize, so the old limits cannot clamp the new height.
    ApplySizeLimits();
    resize(width(), FormHeightWithCollapsedLog);
    return;
  }
  lbLog->show();
  ApplySizeLimits();
  // A maximized window keeps its size; otherwise the saved log height returns.
  if (!isMaximized())
    resize(width(), FFormOptions->LogHeight() + FormHeightWithCollapsedLog);
  // Focus goes to the log only when the window is shown, and only if the list takes focus.
  if (isVisible() && lbLog->focusPolicy() != Qt::NoFocus)
    lbLog->setFocus();
  lbLog->MakeLastItemVisible();
}

void TfrmProgress::resizeEvent(QResizeEvent* _event) {
  QWidget::resizeEvent(_event);
  Layout();
}

// ---------------------------------------------------------------------------------------------
// Script

void TfrmProgress::SetBackupSet(TBackupSet* _backupSet) {
  // The previous set stops calling this window.
  if (FBackupSet)
    FBackupSet->SetOnStateChange({});
  FBackupSet = _backupSet;
  if (!FBackupSet)
    return;
  FBackupSet->SetLogBuffer(Log.get());
  // Run states can change on worker threads, so the callback goes to the window's thread through a
  // queued call and widgets are only touched there.
  FBackupSet->SetOnStateChange([this](TBackupSet&) {
    if (QThread::currentThread() == thread())
      OnBackupStateChange();
    else
      QMetaObject::invokeMethod(
          this, [this] { OnBackupStateChange(); }, Qt::QueuedConnection);
  });
  // The new set's state is shown at once, before any timer tick.
  SetPauseImage(piPause);
  UpdateProgress();
}

void TfrmProgress::showEvent(QShowEvent* _event) {
  QWidget::showEvent(_event);
  // The script starts only on the first show; showing the window again (for example after it was
  // minimized) does not start it again.
  if (FStarted || !FBackupSet)
    return;
  FStarted = true;
  // The title shows no percent until progress is known.
  UpdateCaption(-1);
  if (FBackupSet->UserOptions().StartMinimized())
    setWindowState(windowState() | Qt::WindowMinimized);
  StartScript();
}

void TfrmProgress::StartScript() {
  if (!FBackupSet)
    return;
  try {
    FBackupSet->Execute(false, this);
  } catch (...) {
    ShowMessageDlg(ExceptionMessage(std::current_exception()), mtError, {mbOK}, 0,
                   GetProgramTitle(false, false));
  }
}

bool TfrmProgress::ConfirmTerminate() {
  // Only Yes confirms; No or closing the box keeps the run going.
  return ShowMessageDlg(LoadString(S_CONFIRM_TERMINATE), mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
}

void TfrmProgress::TerminateScript() {
  // The stop needs a run that offers it and the user's confirmation.
  if (FBackupSet && FBackupSet->CanTerminate() && ConfirmTerminate())
    FBackupSet->TerminateBackup();
}

void TfrmProgress::PauseButtonClick() {
  if (!FBackupSet)
    return;
  // When both are possible, pausing comes first.
  if (FBackupSet->CanPause())
    FBackupSet->Pause();
  else if (FBackupSet->CanResume())
    FBackupSet->Resume();
}

void TfrmProgress::OnBackupStateChange() {
  if (!FBackupSet)
    return;
  const TBackupState state = FBackupSet->State();
  // The timer polls only while the run moves on; every settled state stops it.
  if (RunStateActive(state)) {
    timerProgress->start();
  } else {
    timerProgress->stop();
    // The close is queued, so it runs after the set's state change has finished.
    if (state == bstExitProgram) {
      // Not from inside the script's state change: the window goes away with the program.
      QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    } else if (state == bstFinished && QApplication::activeWindow() == nullptr) {
      FlashTaskbarButton(this);
      FUrgent = true;
      FTaskbar->SetUrgent(true);
    }
  }
  // The icon shows what a click would do; when neither is possible, it keeps its last image.
  if (FBackupSet->CanPause())
    SetPauseImage(piPause);
  else if (FBackupSet->CanResume())
    SetPauseImage(piResume);
  // The new state shows at once, including the final one after the timer has stopped.
  UpdateProgress();
}

void TfrmProgress::SetPauseImage(TProgressImage _image) {
  butPause->setIcon(ToolbarImages[_image]);
}

// ---------------------------------------------------------------------------------------------
// Progress

void TfrmProgress::UpdateCaption(int _progress) {
  if (FBackupSet)
    setWindowTitle(ProgressCaption(_progress, FBackupSet->UserOptions().ShowTitleProgress(),
                                   FBackupSet->FriendlyFileName()));
}

void TfrmProgress::UpdateProgress() {
  if (!FBackupSet)
    return;
  TProgressSnapshot snapshot;
  snapshot.State = FBackupSet->State();
  snapshot.Progress = FBackupSet->CurrentTaskProgress();
  const TBackupSetOptions& options = FBackupSet->UserOptions();
  snapshot.DetailedProgress = options.DetailedProgress();
  snapshot.ShowTitleProgress = options.ShowTitleProgress();
  snapshot.CanPause = FBackupSet->CanPause();
  snapshot.CanResume = FBackupSet->CanResume();
  snapshot.CanTerminate = FBackupSet->CanTerminate();
  snapshot.ErrorCount = FBackupSet->ErrorCount();
  snapshot.WarningCount = FBackupSet->WarningCount();
  snapshot.StateText = FBackupSet->StateAsText();
  snapshot.FriendlyFileName = FBackupSet->FriendlyFileName();
  snapshot.ErrorAndWarningCountText = FBackupSet->ErrorAndWarningCountAsText();
  const TGenericTask* task = FBackupSet->TaskRunner().CurrentTask();
  // A new task resets the figure that keeps the bar from moving back: with task A shown at 80,
  // task B's first report of 5 shows 5.
  if (task != FShownTask) {
    FShownTask = task;
    FShownProgress = -1;
  }
  snapshot.ShownProgress = FShownProgress;
  const TProgressDisplay display = FormatProgress(snapshot);
  // The shown figure is remembered only while a task runs.
  if (display.Progress >= 0 && task != nullptr)
    FShownProgress = display.Progress;

  // The bar's palette changes only when its state changes; the normal state uses the window's own
  // highlight colour.
  if (display.BarState != FBarState) {
    FBarState = display.BarState;
    QPalette palette = ProgressBar->palette();
    palette.setColor(QPalette::Highlight, FBarState == pbsPaused ? QColor(0xd8, 0xb0, 0x00)
                                          : FBarState == pbsError
                                              ? QColor(0xd0, 0x20, 0x20)
                                              : this->palette().color(QPalette::Highlight));
    ProgressBar->setPalette(palette);
  }
  if (display.Marquee) {
    ProgressBar->setRange(0, 0);
  } else {
    // Leaving the busy state ends the style's animation (see StopBusyAnimation).
    if (ProgressBar->maximum() == 0)
      StopBusyAnimation(*ProgressBar);
    // An unknown figure keeps the bar at its last position.
    if (display.Progress >= 0)
      FBarPosition = display.Progress;
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(FBarPosition);
  }

  lblProgress1->SetText(display.Text1);
  lblProgress2->SetText(display.Text2);
  lblPercent->SetText(display.PercentText);
  butPause->setEnabled(display.PauseEnabled);
  butTerminate->setEnabled(display.TerminateEnabled);
  setWindowTitle(display.Caption);

  // Each update takes in the new log events; the header is repainted only when its caption text
  // changes.
  lbLog->UpdateView();
  if (display.LogCaption != LogCaption) {
    LogCaption = display.LogCaption;
    hdrLog->update();
  }
  UpdateTaskbar(display);
}

void TfrmProgress::UpdateTaskbar(const TProgressDisplay& _display) {
  const TTaskbarProgressState state = FBarState == pbsPaused  ? tpsPaused
                                      : FBarState == pbsError ? tpsError
                                                              : tpsNormal;
  // The task bar entry shows the same state and position as the bar.
  FTaskbar->SetProgress(state, FBarPosition);
  // The window icon gets a new badge only when the badge changes; the header is repainted too,
  // since its icon depends on the same counts.
  if (_display.Overlay != CurrentTaskbarIconOverlay) {
    CurrentTaskbarIconOverlay = _display.Overlay;
    setWindowIcon(BadgedProgramIcon(_display.Overlay, *style()));
    hdrLog->update();
  }
}

void TfrmProgress::ToggleLog() {
  // The option is flipped first, so the header arrow and ApplyLogExpanded both read the new state.
  FFormOptions->SetLogExpanded(!FFormOptions->LogExpanded());
  hdrLog->update();
  ApplyLogExpanded();
}

void TfrmProgress::ToggleDetailedProgress() {
  if (!FBackupSet)
    return;
  TBackupSetOptions& options = FBackupSet->UserOptions();
  // This changes the run's own user options, which the options menu's check also reads.
  options.SetDetailedProgress(!options.DetailedProgress());
  UpdateProgress();
}

void TfrmProgress::PaintLogHeader(QPainter& _painter) {
  const QRect rect = hdrLog->rect();
  // While pressed, the icon, text and arrow move by one pixel, which looks like a pressed button.
  const int shift = LogHeaderPressedDown ? 1 : 0;
  QStyleOptionHeader option;
  option.initFrom(hdrLog);
  // The section starts one pixel down, so the line drawn in the Dark colour marks the top edge.
  option.rect = rect.adjusted(0, 1, 0, 0);
  option.state |= LogHeaderPressedDown ? QStyle::State_Sunken : QStyle::State_Raised;
  option.position = QStyleOptionHeader::OnlyOneSection;
  style()->drawControl(QStyle::CE_HeaderSection, &option, &_painter, hdrLog);
  _painter.setPen(palette().color(QPalette::Dark));
  _painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());

  constexpr int imageSize = 16;
  const int middle = rect.top() + 1 + (rect.height() - 1) / 2;
  // The margin shows an icon only for a non-zero error level: the error icon when there are
  // errors, otherwise the warning icon.
  if (FBackupSet && FBackupSet->ErrorLevel() != 0) {
    const TProgressImage image = FBackupSet->ErrorCount() > 0 ? piError : piWarning;
    ToolbarImages[image].paint(&_painter, (ContentLeft - imageSize) / 2 + shift,
                               middle - imageSize / 2 + shift, imageSize, imageSize);
  }
  int left = ContentLeft + shift;
  _painter.setPen(palette().color(QPalette::ButtonText));
  const QRect textRect(left, rect.top() + 1 + shift, rect.width() - left, rect.height() - 3);
  _painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, LogCaption);
  // The arrow sits 2 pixels after the caption text.
  left += _painter.fontMetrics().horizontalAdvance(LogCaption) + 2;
  const TProgressImage arrow = FFormOptions->LogExpanded() ? piLogExpanded : piLogCollapsed;
  ToolbarImages[arrow].paint(&_painter, left, middle - imageSize / 2 + shift, imageSize, imageSize);
}

// ---------------------------------------------------------------------------------------------
// Keys and menus

bool TfrmProgress::HandleKey(QKeyEvent* _event) {
  // Keys act on release, and repeats are ignored, so holding a key acts once. Only keys without
  // Shift, Ctrl or Alt count.
  if (_event->isAutoRepeat())
    return false;
  const Qt::KeyboardModifiers modifiers =
      _event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (modifiers != Qt::NoModifier)
    return false;
  switch (_event->key()) {
  case Qt::Key_Space:
  case Qt::Key_L:
    ToggleLog();
    return true;
  case Qt::Key_D:
    ToggleDetailedProgress();
    return true;
  case Qt::Key_O:
    pmnuOptions->popup(butOptions->mapToGlobal(QPoint(0, butOptions->height())));
    return true;
  case Qt::Key_P:
    // P and T count as handled even while their button is disabled, so the key goes no further.
    if (butPause->isEnabled())
      butPause->click();
    return true;
  case Qt::Key_T:
    if (butTerminate->isEnabled())
      butTerminate->click();
    return true;
  case Qt::Key_F1:
    ShowHelp();
    return true;
  case Qt::Key_F3:
    // F3 expands a collapsed log first, so the row it selects can be seen.
    if (!FFormOptions->LogExpanded())
      ToggleLog();
    lbLog->SelectNextWarningOrError();
    return true;
  default:
    return false;
  }
}

void TfrmProgress::keyReleaseEvent(QKeyEvent* _event) {
  if (!HandleKey(_event))
    QWidget::keyReleaseEvent(_event);
}

bool TfrmProgress::eventFilter(QObject* _watched, QEvent* _event) {
  switch (_event->type()) {
  case QEvent::KeyPress:
    if (_watched == lbLog) {
      auto* key = static_cast<QKeyEvent*>(_event);
      // Ctrl+C in the log copies only the selected rows.
      if (key->key() == Qt::Key_C && key->modifiers() == Qt::ControlModifier) {
        lbLog->CopyToClipboard(true);
        return true;
      }
      // Space belongs to the window (it shows and hides the log).
      if (key->key() == Qt::Key_Space)
        return true;
    }
    break;
  case QEvent::ContextMenu:
    if (_watched == lbLog->viewport()) {
      const auto* menu = static_cast<QContextMenuEvent*>(_event);
      // A right click on a row outside the selection makes that row current; on a selected row the
      // selection stays, so the menu's copy takes every selected row.
      const int row = lbLog->ItemAtPos(menu->pos());
      if (row >= 0 && !lbLog->Selected(row))
        lbLog->SetItemIndex(row);
      ShowLogMenu(menu->globalPos());
      return true;
    }
    break;
  default:
    break;
  }
  return QWidget::eventFilter(_watched, _event);
}

// The menu is built once. On every opening its checks are set again by object name: the end-action
// items are the remaining checkable items, matched by their data.
void TfrmProgress::PrepareOptionsMenu() {
  if (!FOptionsMenuBuilt) {
    FOptionsMenuBuilt = true;
    QAction* detailed = pmnuOptions->addAction(LoadString(S_OPT_DETAILED_UI) + KeyHint(Qt::Key_D));
    detailed->setObjectName(QStringLiteral("pmnuOptionsDetailedProgress"));
    detailed->setCheckable(true);
    connect(detailed, &QAction::triggered, this, &TfrmProgress::ToggleDetailedProgress);
    pmnuOptions->addSeparator();
    QAction* restore = pmnuOptions->addAction(LoadString(S_LOG_STORE_VIEW_STATE));
    restore->setObjectName(QStringLiteral("pmnuOptionsLogRestoreExpanded"));
    restore->setCheckable(true);
    connect(restore, &QAction::triggered, this,
            [this] { FFormOptions->SetLogRestoreExpanded(!FFormOptions->LogRestoreExpanded()); });
    pmnuOptions->addSeparator();
    QAction* heading = pmnuOptions->addAction(LoadString(S_OPT_END_ACTION) + QLatin1Char(':'));
    heading->setObjectName(QStringLiteral("pmnuOptionsFinishedAction"));
    // The heading is disabled, so it works only as a label.
    heading->setEnabled(false);
    // The group makes the end actions exclusive, so only one is checked.
    auto* group = new QActionGroup(pmnuOptions);
    for (const TBackupFinishedAction action : FinishedActions) {
      QAction* item = pmnuOptions->addAction(GetBackupFinishedActionTitle(action));
      item->setObjectName(QStringLiteral("pmnuOptionsFinishedAction%1").arg(int(action)));
      item->setCheckable(true);
      item->setData(int(action));
      group->addAction(item);
      connect(item, &QAction::triggered, this, [this, action] {
        if (FBackupSet)
          FBackupSet->UserOptions().SetBackupFinishedAction(action);
      });
    }
  }
  for (QAction* item : pmnuOptions->actions()) {
    const QString name = item->objectName();
    if (name == QStringLiteral("pmnuOptionsDetailedProgress"))
      item->setChecked(FBackupSet && FBackupSet->UserOptions().DetailedProgress());
    else if (name == QStringLiteral("pmnuOptionsLogRestoreExpanded"))
      item->setChecked(FFormOptions->LogRestoreExpanded());
    else if (item->isCheckable() && FBackupSet)
      item->setChecked(item->data().toInt() ==
                       int(FBackupSet->UserOptions().BackupFinishedAction()));
  }
}

void TfrmProgress::PrepareLogMenu() {
  // The menu is built on its first opening; its enabled, checked and visible states are set again
  // at each opening.
  if (!FLogMenuBuilt) {
    FLogMenuBuilt = true;
    const auto add = [this](const char* _name, const QString& _caption, auto _slot) {
      QAction* action = pmnuLog->addAction(_caption);
      action->setObjectName(QString::fromLatin1(_name));
      connect(action, &QAction::triggered, this, _slot);
      return action;
    };
    add("pmnuLogFindError",
        LoadString(S_LOG_FIND_NEXT_ERROR) + QLatin1Char('\t') +
            QKeySequence(Qt::Key_F3).toString(QKeySequence::NativeText),
        [this] { lbLog->SelectNextWarningOrError(); });
    pmnuLog->addSeparator();
    add("pmnuLogCopyAll", LoadString(S_LOG_COPY_ALL), [this] { lbLog->CopyToClipboard(false); });
    add("pmnuLogCopySelection", LoadString(S_LOG_COPY_SELECTED),
        [this] { lbLog->CopyToClipboard(true); });
    pmnuLog->addSeparator();
    QAction* autoScroll = add("pmnuLogAutoScroll", LoadString(S_LOG_AUTO_SCROLL),
                              [this] { lbLog->SetAutoScroll(!lbLog->AutoScroll()); });
    autoScroll->setCheckable(true);
    pmnuLog->addSeparator();
    add("pmnuLogOpenSourceDir", LoadString(S_LOG_OPEN_SOURCE_DIR),
        [this] { OpenEventFolder(true); });
    add("pmnuLogOpenDestDir", LoadString(S_LOG_OPEN_DEST_DIR), [this] { OpenEventFolder(false); });
    pmnuLog->addSeparator()->setObjectName(QStringLiteral("pmnuLogFolderSeparator"));
    add("pmnuLogExternalViewer", LoadString(S_LOG_EXTERNAL_VIEWER),
        &TfrmProgress::OpenLogInExternalViewer);
  }
  const auto item = [this](const char* _name) {
    return pmnuLog->findChild<QAction*>(QString::fromLatin1(_name));
  };
  // The folder commands depend on the current row's event; no event hides both of them and their
  // separator.
  const auto event = Log->GetEvent(lbLog->ItemIndex());
  // Finding the next warning or error is offered only when the run has a non-zero error level.
  item("pmnuLogFindError")->setEnabled(FBackupSet && FBackupSet->ErrorLevel() != 0);
  item("pmnuLogCopySelection")->setEnabled(lbLog->SelCount() > 0);
  item("pmnuLogAutoScroll")->setChecked(lbLog->AutoScroll());
  const bool source = event && !event->Source().isEmpty();
  const bool dest = event && !event->Dest().isEmpty();
  item("pmnuLogOpenSourceDir")->setVisible(source);
  item("pmnuLogOpenDestDir")->setVisible(dest);
  item("pmnuLogFolderSeparator")->setVisible(source || dest);
  // The external viewer is offered only when the run writes a log file.
  item("pmnuLogExternalViewer")->setEnabled(FBackupSet && FBackupSet->UserOptions().LogFile());
}

void TfrmProgress::ShowLogMenu(const QPoint& _globalPos) {
  PrepareLogMenu();
  pmnuLog->popup(_globalPos);
}

void TfrmProgress::OpenEventFolder(bool _source) {
  // The current row is used; the context menu has already made a clicked row outside the selection
  // current.
  const auto event = Log->GetEvent(lbLog->ItemIndex());
  if (!event)
    return;
  const QString path = _source ? event->Source() : event->Dest();
  if (!path.isEmpty())
    DesktopActions().ShowInFileManager(path);
}

void TfrmProgress::OpenLogInExternalViewer() {
  if (!FBackupSet || !FBackupSet->UserOptions().LogFile())
    return;
  const QString fileName = FBackupSet->LogFileName();
  if (!DesktopActions().OpenDocument(fileName))
    ShowMessageDlg(LangStringFmt(S_OPEN_LOG_FAILED, fileName), mtError, {mbOK}, 0,
                   LoadString(S_ERROR_CAPTION));
}

void TfrmProgress::ShowHelp() {
  const QString fileName = HelpTopicFile(cProgressHelpContext);
  // An empty reason means the document was opened.
  const QString reason = OpenDocumentFailure(fileName);
  if (!reason.isEmpty())
    ShowMessageDlg(LangStringFmt(S_OPEN_FAILED, fileName, reason), mtError, {mbOK}, 0,
                   LoadString(S_ERROR_CAPTION));
}

// ---------------------------------------------------------------------------------------------
// Closing

void TfrmProgress::changeEvent(QEvent* _event) {
  QWidget::changeEvent(_event);
  // The urgent mark set at the end of the run is cleared once the user activates the window.
  if (_event->type() == QEvent::ActivationChange && isActiveWindow() && FUrgent) {
    FUrgent = false;
    FTaskbar->SetUrgent(false);
  }
}

void TfrmProgress::closeEvent(QCloseEvent* _event) {
  // A second close while the run is being stopped waits for the first.
  if (FClosing) {
    _event->ignore();
    return;
  }
  // A run that never started has nothing to stop.
  if (FBackupSet) {
    const TBackupState state = FBackupSet->State();
    // The same states as in TStopSignalWatcher: only a run that is under way needs to be stopped.
    if (state != bstNotStarted && state != bstTerminated && state != bstFinished &&
        state != bstExitProgram) {
      // A run that offers no stop, or a user who answers No, keeps the window open.
      if (!FBackupSet->CanTerminate() || !ConfirmTerminate()) {
        _event->ignore();
        return;
      }
      // FClosing is set around TerminateBackup, so a close that arrives during the stop is
      // ignored.
      FClosing = true;
      FBackupSet->TerminateBackup();
      FClosing = false;
      // The task may have withdrawn the command meanwhile: the run goes on, and so does the
      // window.
      const TBackupState after = FBackupSet->State();
      if (after != bstTerminated && after != bstFinished && after != bstExitProgram) {
        _event->ignore();
        return;
      }
    }
  }
  // The settings are saved before Closed is emitted, and the owner's event loop then ends.
  SaveSettings();
  _event->accept();
  emit Closed();
}

void TfrmProgress::SaveSettings() {
  try {
    // Saving the options first stores the log state and height; the window position follows.
    FFormOptions->Save();
    SaveFormPosition(*FFormOptions, this, WindowPositionName, true);
  } catch (...) {
    // Settings that cannot be written are not worth a message at the end of a run.
  }
}
