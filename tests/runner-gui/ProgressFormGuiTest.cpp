/*
 * Tests the progress window in two layers. FormatProgress is a pure function from a
 * TProgressSnapshot to a TProgressDisplay (texts, caption, bar value and state, overlay, button
 * states), checked table-driven without widgets. The window tests build a TfrmProgress over a
 * TBackupSet of TTestTask jobs that run beside the GUI thread, with a GUI front end, a recording
 * desktop and a recording taskbar installed, and drive the window by keys, menus and direct calls
 * while the script runs. Test and task share atomics: FLongRunning says a task reached its loop,
 * and FRelease lets it end normally. TearDown takes all this down in reverse order of SetUp.
 */
#include "runner-gui/ProgressForm.h"

#include "engine/core/TaskList.h"
#include "engine/core/TaskRunner.h"
#include "engine/gui/GuiFrontEnd.h"
#include "foundation/LogBuffer.h"
#include "foundation/gui/KestDialogs.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/common/TestTask.h"
#include "widgets/DesktopActions.h"
#include "widgets/EllipsisLabel.h"
#include "widgets/HelpPages.h"

#include "tests/common/GuiTestApp.h"
#include <QAbstractAnimation>
#include <QAction>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

// ---- The pure formatter ----

TEST(FormatProgressTest, ShowsStatePercentAndBar) {
  // State and Progress go in, Shown is the value already on screen (-1 for none), and the
  // remaining fields are the expected outputs.
  struct TCase {
    TBackupState State;
    int Progress;
    int Shown;
    QString Percent;
    bool Marquee;
    int BarProgress;
    TProgressBarState Bar;
  };
  // Running or terminating with progress -1 gives the busy (marquee) bar; paused never does, and
  // terminated turns the bar to the error state.
  const TCase cases[] = {
      {bstRunning, -1, -1, "Running task", true, -1, pbsNormal},
      {bstRunning, 40, -1, "40% complete", false, 40, pbsNormal},
      {bstPausing, 40, -1, "Pausing... - 40% complete", false, 40, pbsNormal},
      {bstPaused, 40, -1, "Paused - 40% complete", false, 40, pbsPaused},
      {bstPaused, -1, -1, "Paused", false, -1, pbsPaused},
      {bstTerminating, -1, -1, "Terminating...", true, -1, pbsNormal},
      {bstTerminated, 70, -1, "Terminated", false, 70, pbsError},
      {bstFinished, 100, -1, "Finished ", false, 100, pbsNormal},
      // A run that got to its end is complete, whatever its last task reported last.
      {bstFinished, 98, -1, "Finished ", false, 100, pbsNormal},
      {bstFinished, -1, -1, "Finished ", false, 100, pbsNormal},
      // Within one task the progress never goes back.
      {bstRunning, 30, 55, "55% complete", false, 55, pbsNormal},
      {bstRunning, 60, 55, "60% complete", false, 60, pbsNormal},
  };
  for (const TCase& c : cases) {
    TProgressSnapshot snapshot;
    snapshot.State = c.State;
    snapshot.Progress.Progress = int16_t(c.Progress);
    // A lower new value keeps the shown one (30 against 55 gives 55); a higher one replaces it
    // (60).
    snapshot.ShownProgress = c.Shown;
    // A fresh script is used only for its state texts, so the expected strings match what a real
    // run shows.
    TBackupSet states; // the state texts as the script gives them
    snapshot.StateText = states.StateText(c.State);
    const TProgressDisplay display = FormatProgress(snapshot);
    EXPECT_EQ(display.PercentText, c.Percent) << int(c.State) << " " << c.Progress;
    EXPECT_EQ(display.Marquee, c.Marquee) << int(c.State) << " " << c.Progress;
    EXPECT_EQ(display.Progress, c.BarProgress) << int(c.State) << " " << c.Progress;
    EXPECT_EQ(display.BarState, c.Bar) << int(c.State) << " " << c.Progress;
  }
}

TEST(FormatProgressTest, TextsCaptionButtonsAndOverlay) {
  TProgressSnapshot snapshot;
  snapshot.State = bstRunning;
  snapshot.Progress.Progress = 12;
  snapshot.Progress.Text1Simple = "simple 1";
  snapshot.Progress.Text2Simple = "simple 2";
  snapshot.Progress.Text1Detailed = "detailed 1";
  snapshot.Progress.Text2Detailed = "detailed 2";
  snapshot.FriendlyFileName = "nightly";
  snapshot.CanResume = true;
  // DetailedProgress is off, so the simple texts are chosen; with CanResume set, pause is enabled
  // while terminate stays off.
  TProgressDisplay display = FormatProgress(snapshot);
  EXPECT_EQ(display.Text1, "simple 1");
  EXPECT_EQ(display.Text2, "simple 2");
  EXPECT_EQ(display.Caption, "nightly - Zentavo");
  EXPECT_TRUE(display.PauseEnabled);
  EXPECT_FALSE(display.TerminateEnabled);
  // An empty count text leaves just "Log ", with its trailing space.
  EXPECT_EQ(display.LogCaption, "Log ");
  EXPECT_EQ(display.Overlay, ovNone);

  snapshot.DetailedProgress = true;
  snapshot.ShowTitleProgress = true;
  snapshot.WarningCount = 1;
  snapshot.ErrorAndWarningCountText = "(1 warning)";
  // Detailed texts, the percent in the caption, the count in the log caption and a warning overlay
  // all follow from the fields set above.
  display = FormatProgress(snapshot);
  EXPECT_EQ(display.Text1, "detailed 1");
  EXPECT_EQ(display.Text2, "detailed 2");
  EXPECT_EQ(display.Caption, "12% - nightly - Zentavo");
  EXPECT_EQ(display.LogCaption, "Log (1 warning)");
  EXPECT_EQ(display.Overlay, ovWarning);

  snapshot.ErrorCount = 1;
  // An error outranks a warning in the overlay.
  EXPECT_EQ(FormatProgress(snapshot).Overlay, ovError);
  snapshot.ErrorCount = snapshot.WarningCount = 0;
  snapshot.State = bstFinished;
  // A finished run with no warnings shows OK, and its caption reads 100% although the snapshot's
  // progress is 12.
  EXPECT_EQ(FormatProgress(snapshot).Overlay, ovOK);
  EXPECT_EQ(FormatProgress(snapshot).Caption, "100% - nightly - Zentavo");
  snapshot.State = bstRunning;
  snapshot.Progress.Progress = -1;
  // Unknown progress (-1) drops the percent from the caption.
  EXPECT_EQ(FormatProgress(snapshot).Caption, "nightly - Zentavo");
}

TEST(FormatProgressTest, AStoppedRunsHeadlineNamesTheStop) {
  TProgressSnapshot snapshot;
  snapshot.State = bstTerminated;
  snapshot.Progress.Progress = 40;
  snapshot.Progress.Title = "Photos";
  snapshot.Progress.Text1Simple = snapshot.Progress.Text1Detailed = "Finished task «Photos»";
  snapshot.Progress.Text2Simple = snapshot.Progress.Text2Detailed = "/home/ann/photos/a.jpg";
  for (const bool detailed : {false, true}) {
    snapshot.DetailedProgress = detailed;
    const TProgressDisplay display = FormatProgress(snapshot);
    // A stopped run's first line names the task where it stopped, in simple and detailed mode
    // alike; the second line is left as the task reported it.
    EXPECT_EQ(display.Text1, "Script terminated in task «Photos»");
    EXPECT_EQ(display.Text2, "/home/ann/photos/a.jpg");
    EXPECT_EQ(display.Progress, 40) << "the bar shows how far the run got";
    EXPECT_EQ(display.BarState, pbsError);
  }
  snapshot.State = bstFinished;
  // A finished run keeps the task's own first line.
  EXPECT_EQ(FormatProgress(snapshot).Text1, "Finished task «Photos»");
}

// ---- The window ----

class TRecordingTaskbar final : public TTaskbarButton {
public:
  // Only the last value is kept; the taskbar state is ignored.
  void SetProgress(TTaskbarProgressState, int _value) override { Progress = _value; }
  void SetUrgent(bool _urgent) override { Urgent = _urgent; }
  void Clear() override {}
  int Progress = -1;
  bool Urgent = false;
};

class TRecordingDesktop final : public TDesktopActions {
public:
  void ShowInFileManager(const QString& _path) override { Shown.append(_path); }
  bool OpenDocument(const QString& _path) override {
    Opened.append(_path);
    // Returning false means no program opened the file, which the window reports in one error box;
    // the F1 and log viewer tests count on that box.
    return false;
  }
  QStringList Shown;
  QStringList Opened;
};

class ProgressFormGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    FFrontEnd = std::make_unique<TGuiFrontEnd>();
    FFrontEndInstalled.emplace(*FFrontEnd);
    FDesktopInstalled.emplace(FDesktop);
    FScript = std::make_unique<TBackupSet>();
  }
  void TearDown() override {
    // The hook goes first so no dialog is answered during teardown; FRelease lets a task still in
    // its loop end before the window and script are destroyed.
    FMessageHook.reset();
    FRelease = true;
    FWindow.reset();
    FScript.reset();
    FDesktopInstalled.reset();
    FFrontEndInstalled.reset();
    FFrontEnd.reset();
  }

  void AddTask(const QString& _name, TTestTask::TWork _work = {}) {
    FScript->TaskList().Add(std::make_unique<TTestTask>(*FScript, _name, std::move(_work)));
  }
  // A task that offers pause and terminate and runs until terminated or released.
  void AddLongTask() {
    // Polls for pause or terminate on each pass; a stop returns resTerminatedByUser, release
    // returns resSuccess.
    AddTask("long", [this](TTestTask& _task) {
      _task.EnableUiButtons(true, true);
      FLongRunning = true;
      while (!FRelease)
        if (_task.CheckPauseOrTerminate(10) == twrTerminated)
          return resTerminatedByUser;
      return resSuccess;
    });
  }

  TfrmProgress& Open() {
    auto taskbar = std::make_unique<TRecordingTaskbar>();
    // Keeps a pointer for checks while the window owns the taskbar.
    FTaskbar = taskbar.get();
    FWindow = std::make_unique<TfrmProgress>(std::move(taskbar));
    // The script runs once the window has it; tests wait on RunOver or FLongRunning rather than
    // starting it themselves.
    FWindow->SetBackupSet(FScript.get());
    FWindow->show();
    return *FWindow;
  }

  // Answers every message dialog: _answer gets its text and gives the button.
  void AnswerMessages(const std::function<TMsgDlgBtn(const QString&)>& _answer) {
    // emplace replaces any earlier hook. The text is recorded before the answer, so FMessages
    // holds the dialogs in the order they appeared.
    FMessageHook.emplace([this, _answer](TMessageForm& _form) {
      FMessages.append(_form.Text());
      if (QPushButton* button = _form.Button(_answer(_form.Text())))
        button->click();
    });
  }

  // Shows or hides the log whatever an earlier test in this process left in the settings.
  static void ShowLog(TfrmProgress& _window, bool _shown) {
    // ToggleLog flips the state, so it is called only when the state differs from the one wanted.
    if (_window.LogView()->isVisible() != _shown)
      _window.ToggleLog();
  }

  bool WaitFor(const std::function<bool()>& _condition) {
    return QTest::qWaitFor(_condition, TestEnv::ScaledMs(10000));
  }
  bool RunOver() const {
    // bstExitProgram counts as over too, so an exit ends the wait as a finish or a stop does.
    return FScript->State() == bstFinished || FScript->State() == bstTerminated ||
           FScript->State() == bstExitProgram;
  }

  std::unique_ptr<TGuiFrontEnd> FFrontEnd;
  // Scopes are optional so TearDown can end them in a chosen order, after the window and script.
  std::optional<TFrontEndScope> FFrontEndInstalled;
  TRecordingDesktop FDesktop;
  std::optional<TDesktopActionsScope> FDesktopInstalled;
  std::optional<MessageDialogTesting::TDialogHookScope> FMessageHook;
  std::unique_ptr<TBackupSet> FScript;
  std::unique_ptr<TfrmProgress> FWindow;
  TRecordingTaskbar* FTaskbar = nullptr;
  QStringList FMessages;
  // Atomic because the task writes and reads these from its own thread while the test polls them.
  std::atomic<bool> FLongRunning{false};
  std::atomic<bool> FRelease{false};
};

TEST_F(ProgressFormGuiTest, TheLogDecidesWhetherTheHeightCanChange) {
  TfrmProgress& window = Open();
  // With the log collapsed the height is fixed: minimum and maximum are equal.
  const int collapsed = window.HeightWithCollapsedLog();
  EXPECT_GT(collapsed, 0);
  EXPECT_EQ(window.minimumHeight(), collapsed);
  EXPECT_EQ(window.maximumHeight(), collapsed);
  EXPECT_FALSE(window.LogView()->isVisible());

  window.ToggleLog();
  EXPECT_TRUE(window.LogView()->isVisible());
  // Expanding the log adds MinimumLogHeight, eight rows plus one pixel, and lets the height grow.
  EXPECT_EQ(window.minimumHeight(), collapsed + window.MinimumLogHeight());
  EXPECT_GT(window.maximumHeight(), window.minimumHeight());
  EXPECT_EQ(window.MinimumLogHeight(), window.LogView()->ItemHeight() * 8 + 1);
  window.resize(window.width(), collapsed + 300);
  // Growing the window by 300 over the collapsed height stores 300 as the log height.
  EXPECT_EQ(window.FormOptions().LogHeight(), 300);
  // Nothing overlaps: the header lies below every progress control, the log below the header.
  QWidget* header = window.findChild<QWidget*>("hdrLog");
  for (const char* name :
       {"lblProgress1", "lblPercent", "ProgressBar", "lblProgress2", "tbControl", "tbOptions"})
    EXPECT_LE(window.findChild<QWidget*>(name)->geometry().bottom(), header->geometry().top())
        << name;
  // The log starts one pixel below the header's last row.
  EXPECT_EQ(window.LogView()->geometry().top(), header->geometry().bottom() + 1);
}

TEST_F(ProgressFormGuiTest, TheLogStartsCollapsedUnlessItsStateIsKept) {
  for (const bool keep : {false, true}) {
    {
      TfrmProgress& window = Open();
      // The window closes without a question once the run (of no tasks) is over.
      ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
      ShowLog(window, true);
      // The first pass leaves the log open without keeping it, and the second keeps it; the next
      // window reads what closing saved.
      window.FormOptions().SetLogRestoreExpanded(keep);
      window.close();
      FWindow.reset();
    }
    TfrmProgress& window = Open();
    EXPECT_EQ(window.FormOptions().LogExpanded(), keep);
    EXPECT_EQ(window.LogView()->isVisible(), keep);
    ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
    window.close();
    FWindow.reset();
  }
}

TEST_F(ProgressFormGuiTest, StoppingAsksAndOnlyYesStops) {
  AddLongTask();
  TfrmProgress& window = Open();
  // Both must hold: the task reached its loop, and the script accepts a stop.
  ASSERT_TRUE(WaitFor([&] { return FLongRunning.load() && FScript->CanTerminate(); }));
  QSignalSpy closed(&window, &TfrmProgress::Closed);

  window.UpdateProgress();
  AnswerMessages([](const QString&) { return mbNo; });
  // T asks once and close asks again; both answers are No, so two messages appear and the script
  // runs on.
  QTest::keyClick(&window, Qt::Key_T);
  window.close();
  EXPECT_EQ(FMessages.size(), 2);
  EXPECT_EQ(FMessages.value(0), "Are you sure you want to terminate running script?");
  EXPECT_EQ(FScript->State(), bstRunning);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(closed.count(), 0);

  AnswerMessages([](const QString&) { return mbYes; });
  // Yes on close stops the script, hides the window and emits Closed exactly once.
  window.close();
  EXPECT_EQ(FScript->State(), bstTerminated);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closed.count(), 1);
}

// After a stop and after a normal end: the log view shows the run's last line (also once a wide
// line brought a horizontal scroll bar, and when the pane is opened only after the run), the
// headline says how the run ended, and the bar of a finished run is full.
TEST_F(ProgressFormGuiTest, AfterTheRunTheLogShowsItsLastLineAndTheHeadlineTheEnd) {
  struct TCase {
    bool Stop;
    bool OpenLogAfterTheRun;
    QString Headline;
    int Bar;
  };
  // A stopped run's bar keeps the task's last 98; a finished run's bar is full.
  const TCase cases[] = {{true, false, "Script terminated in task «Test long»", 98},
                         {false, true, "Finished task «Test long»", 100}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Headline.toStdString());
    FScript = std::make_unique<TBackupSet>();
    FLongRunning = false;
    FRelease = false;
    AddTask("long", [this](TTestTask& _task) {
      _task.EnableUiButtons(true, true);
      for (int i = 0; i < 60; ++i)
        _task.LogEvent(ltInfo, lpNormal, i == 58 ? QString(400, 'w') : QString::number(i),
                       liTaskOutput);
      _task.SetProgress("-1", "-1", 98, "", "");
      FLongRunning = true;
      while (!FRelease)
        if (_task.CheckPauseOrTerminate(10) == twrTerminated)
          return resTerminatedByUser;
      return resSuccess;
    });
    TfrmProgress& window = Open();
    // In the second case the log starts hidden and is opened only after the run ends.
    ShowLog(window, !c.OpenLogAfterTheRun);
    ASSERT_TRUE(WaitFor([&] { return FLongRunning.load() && FScript->CanTerminate(); }));
    // The view takes the lines in at its next update, and draws the wide one.
    ASSERT_TRUE(WaitFor([&] { return window.LogView()->Count() == window.LogBuffer().Count(); }));
    // Painting the window draws the wide line, so its width reaches the log's horizontal extent.
    window.grab();
    QTest::qWait(100);
    if (c.Stop) {
      AnswerMessages([](const QString&) { return mbYes; });
      window.TerminateScript();
    } else {
      FRelease = true;
    }
    ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
    if (c.OpenLogAfterTheRun)
      ShowLog(window, true);
    ASSERT_TRUE(WaitFor([&] { return window.LogView()->Count() == window.LogBuffer().Count(); }));
    window.grab();
    QTest::qWait(200);

    const TLogListBox& log = *window.LogView();
    // The extent exceeding the viewport shows a horizontal scroll bar took room, the case where
    // following the end is hardest.
    ASSERT_GT(log.HorizontalExtent(), log.viewport()->width()) << "the wide line was drawn";
    EXPECT_EQ(log.Count(), window.LogBuffer().Count());
    // The last row is in view: top plus visible rows reach the count.
    EXPECT_GE(log.TopIndex() + log.VisibleRows(), log.Count())
        << "top " << log.TopIndex() << ", rows " << log.VisibleRows() << ", count " << log.Count();
    EXPECT_EQ(window.findChild<TEllipsisLabel*>("lblProgress1")->Text(), c.Headline);
    EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar")->value(), c.Bar);
    window.close();
    FWindow.reset();
  }
}

// However the run ends after its bar showed the busy state, the window shows the end and then
// stays idle: no timer runs, and no animation of the bar's style keeps it repainting.
TEST_F(ProgressFormGuiTest, AfterABusyTaskTheEndedRunLeavesNothingRunning) {
  enum TEnd { enFails, enFinishes, enIsStopped };
  for (const TEnd end : {enFails, enFinishes, enIsStopped}) {
    SCOPED_TRACE(int(end));
    FScript = std::make_unique<TBackupSet>();
    FLongRunning = false;
    FRelease = false;
    AddTask("busy", [this, end](TTestTask& _task) {
      // With terminate on failure, resError ends the run as terminated, as the check below
      // expects.
      _task.Options.SetTerminateOnFailure(true);
      _task.EnableUiButtons(false, true);
      FLongRunning = true;
      while (!FRelease)
        if (_task.CheckPauseOrTerminate(10) == twrTerminated)
          return resTerminatedByUser;
      return end == enFails ? resError : resSuccess;
    });
    TfrmProgress& window = Open();
    auto* bar = window.findChild<QProgressBar*>("ProgressBar");
    // A bar whose maximum is 0 is Qt's busy indicator.
    ASSERT_TRUE(WaitFor([&] { return FLongRunning.load() && bar->maximum() == 0; }));
    window.grab(); // the style draws the busy bar
    QTest::qWait(100);
    if (end == enIsStopped) {
      AnswerMessages([](const QString&) { return mbYes; });
      window.TerminateScript();
    } else {
      FRelease = true;
    }
    ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
    QTest::qWait(100);
    window.grab();
    QTest::qWait(100);
    EXPECT_EQ(FScript->State(), end == enFinishes ? bstFinished : bstTerminated);
    // After the end the bar has a range again, no child timer is active and no style animation is
    // running.
    EXPECT_GT(bar->maximum(), 0) << "the bar is not busy";
    for (const QTimer* timer : window.findChildren<QTimer*>())
      EXPECT_FALSE(timer->isActive()) << timer->interval();
    for (const QAbstractAnimation* animation : window.findChildren<QAbstractAnimation*>())
      EXPECT_NE(animation->state(), QAbstractAnimation::Running)
          << animation->metaObject()->className();
    window.close();
    FWindow.reset();
  }
}

TEST_F(ProgressFormGuiTest, PauseKeyPausesAndResumes) {
  AddLongTask();
  TfrmProgress& window = Open();
  ASSERT_TRUE(WaitFor([&] { return FScript->CanPause(); }));
  window.UpdateProgress();
  // P pauses at once, as the state check shows; a second P resumes.
  QTest::keyClick(&window, Qt::Key_P);
  EXPECT_EQ(FScript->State(), bstPaused);
  window.UpdateProgress();
  EXPECT_EQ(window.findChild<TEllipsisLabel*>("lblPercent")->Text(), "Paused");
  QTest::keyClick(&window, Qt::Key_P);
  EXPECT_EQ(FScript->State(), bstRunning);
  FRelease = true;
  EXPECT_TRUE(WaitFor([&] { return RunOver(); }));
}

TEST_F(ProgressFormGuiTest, AWorkerWaitingForADialogDoesNotBlockStop) {
  std::atomic<bool> asked{false};
  AddTask("asks", [&](TTestTask& _task) {
    _task.EnableUiButtons(false, true);
    FLongRunning = true;
    // The task waits until the stop is requested, then shows a dialog; the GUI thread must answer
    // it while waiting for the task to end.
    while (!TaskSharedSection().Terminated())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The GUI thread is inside the stop request now, waiting for this task.
    TMessageRequest request;
    request.Text = "Worker asks";
    FrontEnd().ShowMessage(request);
    asked = true;
    return resTerminatedByUser;
  });
  TfrmProgress& window = Open();
  ASSERT_TRUE(WaitFor([&] { return FLongRunning.load() && FScript->CanTerminate(); }));
  // Yes confirms the stop and OK answers the task, so message 0 is the question and message 1 the
  // task's.
  AnswerMessages([](const QString& _text) { return _text == "Worker asks" ? mbOK : mbYes; });
  window.TerminateScript();
  // TerminateScript returns only after the task's dialog was shown and answered.
  EXPECT_TRUE(asked);
  EXPECT_EQ(FMessages.value(1), "Worker asks");
  EXPECT_EQ(FScript->State(), bstTerminated);
}

TEST_F(ProgressFormGuiTest, OverlayFollowsWarningsAndErrorsAndStaysAfterTheRun) {
  std::atomic<int> step{0};
  // The step counter holds the task between the warning and the error, so each overlay can be seen
  // on its own.
  AddTask("warns", [&](TTestTask& _task) {
    _task.LogEvent(ltWarning, lpNormal, "first warning", liTaskOutput);
    while (step < 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    _task.LogEvent(ltError, lpNormal, "first error", liTaskOutput);
    while (step < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return resSuccess;
  });
  TfrmProgress& window = Open();
  EXPECT_TRUE(WaitFor([&] { return window.CurrentOverlay() == ovWarning; }));
  step = 1;
  EXPECT_TRUE(WaitFor([&] { return window.CurrentOverlay() == ovError; }));
  step = 2;
  ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
  window.UpdateProgress();
  // After the run and a final update the overlay still shows the error.
  EXPECT_EQ(window.CurrentOverlay(), ovError);
}

TEST_F(ProgressFormGuiTest, F3ExpandsTheLogAndFindsWarnings) {
  AddTask("mixed", [](TTestTask& _task) {
    _task.LogEvent(ltWarning, lpNormal, "look here", liTaskOutput);
    return resSuccess;
  });
  TfrmProgress& window = Open();
  ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
  window.UpdateProgress();
  // The log is hidden first, so F3 must expand it before selecting the warning.
  ShowLog(window, false);
  QTest::keyClick(&window, Qt::Key_F3);
  EXPECT_TRUE(window.LogView()->isVisible());
  const auto event = window.LogBuffer().GetEvent(window.LogView()->ItemIndex());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Text(), "look here");
}

TEST_F(ProgressFormGuiTest, F1OpensTheWindowsHelpPage) {
  TfrmProgress& window = Open();
  ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
  // The page is there (beside the build's bin/ as when installed); the recording desktop has no
  // program for it, which is one error box.
  AnswerMessages([](const QString&) { return mbOK; });
  QTest::keyClick(&window, Qt::Key_F1);
  // F1 hands the help page to the desktop, which has no program for it; that gives one error box
  // naming the page.
  ASSERT_EQ(FDesktop.Opened, QStringList{HelpTopicFile(16)});
  EXPECT_TRUE(QFileInfo::exists(HelpTopicFile(16))) << HelpTopicFile(16).toStdString();
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].contains(QStringLiteral("topic-16.html")));
}

TEST_F(ProgressFormGuiTest, LogMenuOpensFoldersAndTheViewer) {
  FScript->UserOptions().SetLogFile(true);
  // The log file is placed under the test root folder named by the environment.
  FScript->UserOptions().SetLogFileName(QString::fromLocal8Bit(qgetenv("ZT_TEST_ROOT")) +
                                        "/menu.log");
  AddTask("copies", [](TTestTask& _task) {
    // One event with a source and a destination path, the case that shows the folder items.
    _task.LogEventEx(ltInfo, lpNormal, "copied #src", "/data/a.txt", "/backup/a.txt", loFileNew, 0,
                     liTaskOutput);
    return resSuccess;
  });
  TfrmProgress& window = Open();
  ASSERT_TRUE(WaitFor([&] { return RunOver(); }));
  window.UpdateProgress();
  TLogBuffer& log = window.LogBuffer();
  int row = -1;
  // Keeps the last row whose source is the copied file.
  for (int i = 0; i < log.Count(); ++i)
    if (log.GetEvent(i)->Source() == "/data/a.txt")
      row = i;
  ASSERT_GE(row, 0);
  const auto item = [&](const char* _name) { return window.LogMenu()->findChild<QAction*>(_name); };

  window.LogView()->SetItemIndex(0);
  // Row 0 has no source path, so the source folder item is hidden.
  window.PrepareLogMenu();
  EXPECT_FALSE(item("pmnuLogOpenSourceDir")->isVisible());
  window.LogView()->SetItemIndex(row);
  window.PrepareLogMenu();
  EXPECT_TRUE(item("pmnuLogOpenSourceDir")->isVisible());
  EXPECT_TRUE(item("pmnuLogOpenDestDir")->isVisible());
  item("pmnuLogOpenSourceDir")->trigger();
  item("pmnuLogOpenDestDir")->trigger();
  // Each item passes its path to the desktop, source first, then destination.
  EXPECT_EQ(FDesktop.Shown, (QStringList{"/data/a.txt", "/backup/a.txt"}));

  // No program for the log file: one error box.
  AnswerMessages([](const QString&) { return mbOK; });
  ASSERT_TRUE(item("pmnuLogExternalViewer")->isEnabled());
  item("pmnuLogExternalViewer")->trigger();
  // The viewer item opens the script's log file; with no program for it there is one error box
  // naming the file.
  EXPECT_EQ(FDesktop.Opened, QStringList{FScript->LogFileName()});
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].contains("menu.log"));
}

TEST_F(ProgressFormGuiTest, OptionsMenuSetsTheEndActionForThisRun) {
  TfrmProgress& window = Open();
  window.PrepareOptionsMenu();
  QMenu& menu = *window.OptionsMenu();
  // Each end action is an item named by its number; a new script's faNone is the checked one.
  auto* current =
      menu.findChild<QAction*>(QStringLiteral("pmnuOptionsFinishedAction%1").arg(int(faNone)));
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->isChecked());
  menu.findChild<QAction*>(QStringLiteral("pmnuOptionsFinishedAction%1").arg(int(faExit)))
      ->trigger();
  // Choosing an item changes the script's options directly, for this run.
  EXPECT_EQ(FScript->UserOptions().BackupFinishedAction(), faExit);
  menu.findChild<QAction*>("pmnuOptionsDetailedProgress")->trigger();
  EXPECT_TRUE(FScript->UserOptions().DetailedProgress());
}

} // namespace
