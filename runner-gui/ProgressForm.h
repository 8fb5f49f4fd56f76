#pragma once

// The GUI runner's main window. It starts the script as soon as it is shown, shows the current
// task's progress (two text lines, a state and percent line, a bar), lets the user pause, resume
// and terminate the run, and holds a collapsible live log. It mirrors the progress on the
// desktop's task bar entry and keeps a few settings of its own. The script runs on the engine's
// worker thread; the window only reads its state and progress (every 100 ms while it runs) and
// calls its control operations.

#include "engine/core/BackupSet.h"
#include "foundation/KestProgramOptions.h"
#include "runner-gui/LogListBox.h"
#include "runner-gui/TaskbarButton.h"
#include "widgets/ProgressImages.h"

#include <QString>
#include <QWidget>

#include <memory>

class QMenu;
class QProgressBar;
class QTimer;
class QToolBar;
class QToolButton;
class TBooleanOption;
class TEllipsisLabel;
class TIntegerOption;
class TLogBuffer;

// ---- What the window shows, as a pure function of the run's state ----

enum TProgressBarState : uint8_t { pbsNormal, pbsPaused, pbsError };

struct TProgressSnapshot {
  TBackupState State = bstNotStarted;
  TTaskProgress Progress;
  bool DetailedProgress = false;
  bool ShowTitleProgress = false;
  bool CanPause = false;
  bool CanResume = false;
  bool CanTerminate = false;
  int ErrorCount = 0;
  int WarningCount = 0;
  QString StateText; // the script's StateAsText
  QString FriendlyFileName;
  QString ErrorAndWarningCountText;
  // The highest progress shown for the current task so far; -1 none. The progress shown never
  // goes below it within one task.
  int ShownProgress = -1;
};

struct TProgressDisplay {
  TProgressBarState BarState = pbsNormal;
  bool Marquee = false;
  int Progress = -1; // the bar's position; -1: no percentage (the bar keeps its position)
  QString Text1;
  QString Text2;
  QString PercentText;
  QString Caption;
  QString LogCaption;
  bool PauseEnabled = false;
  bool TerminateEnabled = false;
  TTaskbarIconOverlay Overlay = ovNone;
};

TProgressDisplay FormatProgress(const TProgressSnapshot& _snapshot);
// "40% - name - Zentavo" (the percent only with _showTitleProgress and a progress of 0 or more).
QString ProgressCaption(int _progress, bool _showTitleProgress, const QString& _friendlyFileName);

// ---- The window ----

class TfrmProgress final : public QWidget {
  Q_OBJECT

public:
  // The window's settings, under "Software\Kest Software\Zentavo\2.0\Progress".
  class TOptions final : public TProgramOptions {
  public:
    explicit TOptions(int _minimumLogHeight);
    bool LogExpanded() const;
    void SetLogExpanded(bool _value);
    bool LogRestoreExpanded() const;
    void SetLogRestoreExpanded(bool _value);
    int LogHeight() const;
    void SetLogHeight(int _value);

  private:
    TBooleanOption* FLogExpanded = nullptr;
    TBooleanOption* FLogRestoreExpanded = nullptr;
    TIntegerOption* FLogHeight = nullptr;
  };

  // _taskbar: null gives the desktop's launcher entry.
  explicit TfrmProgress(std::unique_ptr<TTaskbarButton> _taskbar = nullptr,
                        QWidget* _parent = nullptr);
  ~TfrmProgress() override;

  TBackupSet* BackupSet() const { return FBackupSet; }
  // Not owned; it must outlive the window. Gives the script the window's log buffer.
  void SetBackupSet(TBackupSet* _backupSet);

  void StartScript();
  bool ConfirmTerminate();
  // Terminates the run when it can be terminated and the user confirms.
  void TerminateScript();
  // Pauses, or resumes a paused run.
  void PauseButtonClick();
  void ToggleLog();
  void ToggleDetailedProgress();
  void UpdateProgress();
  void UpdateCaption(int _progress);
  void OpenLogInExternalViewer();
  // The window's help page; an error box when it cannot be opened.
  void ShowHelp();

  TOptions& FormOptions() const { return *FFormOptions; }
  // The client height with the log collapsed (the window's height then).
  int HeightWithCollapsedLog() const { return FormHeightWithCollapsedLog; }
  int MinimumLogHeight() const { return FMinimumLogHeight; }
  TLogListBox* LogView() const { return lbLog; }
  TLogBuffer& LogBuffer() const { return *Log; }
  TTaskbarIconOverlay CurrentOverlay() const { return CurrentTaskbarIconOverlay; }
  QMenu* OptionsMenu() const { return pmnuOptions; }
  QMenu* LogMenu() const { return pmnuLog; }
  // Builds the log menu for the current row (as opening it does), without showing it.
  void PrepareLogMenu();
  // Builds the options menu (as opening it does), without showing it.
  void PrepareOptionsMenu();

signals:
  void Closed();

protected:
  void showEvent(QShowEvent* _event) override;
  void closeEvent(QCloseEvent* _event) override;
  void resizeEvent(QResizeEvent* _event) override;
  void changeEvent(QEvent* _event) override;
  void keyReleaseEvent(QKeyEvent* _event) override;
  bool eventFilter(QObject* _watched, QEvent* _event) override;

private:
  void CreateControls();
  void SetTexts();
  void Layout();
  void ApplyLogExpanded();
  void ApplySizeLimits();
  void OnBackupStateChange();
  void SetPauseImage(TProgressImage _image);
  void UpdateTaskbar(const TProgressDisplay& _display);
  void PaintLogHeader(QPainter& _painter);
  bool HandleKey(QKeyEvent* _event);
  void ShowLogMenu(const QPoint& _globalPos);
  void OpenEventFolder(bool _source);
  void SaveSettings();

  // Controls (children).
  TEllipsisLabel* lblProgress1 = nullptr;
  TEllipsisLabel* lblPercent = nullptr;
  QProgressBar* ProgressBar = nullptr;
  TEllipsisLabel* lblProgress2 = nullptr;
  QToolBar* tbControl = nullptr;
  QToolButton* butPause = nullptr;
  QToolButton* butTerminate = nullptr;
  QToolBar* tbOptions = nullptr;
  QToolButton* butOptions = nullptr;
  QWidget* hdrLog = nullptr;
  TLogListBox* lbLog = nullptr;
  QTimer* timerProgress = nullptr;
  QMenu* pmnuOptions = nullptr;
  QMenu* pmnuLog = nullptr;

  TTaskbarIconOverlay CurrentTaskbarIconOverlay = ovNone;
  bool FormCreated = false;
  int FormHeightWithCollapsedLog = 0;
  TBackupSet* FBackupSet = nullptr;
  QString LogCaption;
  std::unique_ptr<TLogBuffer> Log;
  std::unique_ptr<TOptions> FFormOptions;
  TImageList ToolbarImages;
  bool LogHeaderPressedDown = false;

  std::unique_ptr<TTaskbarButton> FTaskbar;
  int FMinimumLogHeight = 0;
  int FPercentHeight = 0;
  int FLogViewHeight = 0;
  bool FStarted = false;
  bool FClosing = false;
  bool FUrgent = false;
  TProgressBarState FBarState = pbsNormal;
  int FBarPosition = 0;
  const TGenericTask* FShownTask = nullptr;
  int FShownProgress = -1;
  bool FOptionsMenuBuilt = false;
  bool FLogMenuBuilt = false;
};
