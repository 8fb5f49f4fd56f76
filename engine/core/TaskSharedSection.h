#pragma once

// What the runner thread and the controlling side (progress window, console signal thread,
// script queries) share during a run: the current task, its progress texts and times, which
// commands the task offers, and the pause, resume and terminate handshakes.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

class TGenericTask;

enum TTaskWaitResult : uint8_t { twrTimeout, twrPaused, twrResumed, twrTerminated };

// Progress sentinels of SetCurrentTaskProgress: this text keeps the current text; this value
// keeps the current progress; TaskProgressIndeterminate marks a progress without a percentage.
// An empty detailed text takes the simple text of its line.
inline const QString TaskProgressKeepText = QStringLiteral("-1");
inline constexpr int16_t TaskProgressKeep = -2;
inline constexpr int16_t TaskProgressIndeterminate = -1;

// A snapshot of the current task for the controlling side.
struct TTaskProgress {
  QString Title;
  int32_t Index = -1;
  int16_t Progress = TaskProgressIndeterminate;
  QString Text1Simple;
  QString Text2Simple;
  QString Text1Detailed;
  QString Text2Detailed;
  int64_t TimeElapsed = 0;    // ms the current task has run
  int64_t TimeRemaining = -1; // never known
  int64_t BackupTimeElapsed = 0;
};

// One lock and one condition over every field and handshake flag, so a wait for either of two
// requests and the decision which one came first happen atomically.
//
// A request (pause, resume, terminate) is accepted only while a run is active and the current
// task offers that command; the runner thread turns the commands off under the same lock, and
// first honours any request accepted before (CloseRequests). A refused request returns at once,
// an accepted one is always confirmed, and the end of the run (ConfirmTerminateBackup) releases
// every waiter. Each request clears its own confirmation when it is accepted, so a confirmation
// left over from an earlier request never satisfies a new wait.
//
// Elapsed times come from the monotonic clock (Clock().TickMs()).
class TTaskSharedSection {
public:
  // Runs after a request was accepted and before the runner thread can see it (the "user
  // paused task" line, so it precedes whatever the runner thread logs in reply).
  using TAnnounce = std::function<void()>;

  TTaskSharedSection();
  TTaskSharedSection(const TTaskSharedSection&) = delete;
  TTaskSharedSection& operator=(const TTaskSharedSection&) = delete;

  // --- Reset. ---
  // Start of a run: the task variables, the end-of-run confirmation, index -1, run times 0;
  // opens the run for requests.
  void ResetAll();
  // Before each task: honours a request still pending (see CloseRequests; a terminate is
  // confirmed here), then clears the pause, resume and terminate state, the progress (-1), the
  // task times, the first detailed text and both commands; the other texts stay. Returns
  // twrTerminated when a pending terminate was honoured: the caller ends the run instead of
  // starting the task. Otherwise twrTimeout.
  TTaskWaitResult ResetTaskVariables();

  // --- Runner thread and tasks. ---
  // Stores the task (not owned; may be null) and index; a task's title is taken now.
  void SetCurrentTask(TGenericTask* _task, int32_t _index);
  // A task that is freed stops being the current task (the reference outlives runs).
  void ForgetTask(const TGenericTask* _task);
  void SetCurrentTaskProgress(const QString& _simpleText1, const QString& _simpleText2,
                              int16_t _progress, const QString& _detailedText1,
                              const QString& _detailedText2);
  // Offers or withdraws the commands. Withdrawing leaves an accepted request pending; the task
  // honours it in a later wait or CloseRequests does at its end.
  void EnableUiButtons(bool _pauseEnabled, bool _terminateEnabled);
  void SetTaskStartedTime();
  void SetTaskEndedTime();
  void SetBackupStartedTime();
  void SetBackupEndedTime();
  void ConfirmPause();
  void ConfirmResume();
  void ConfirmTerminateTask();
  // The end of the run: closes it for requests, withdraws the commands and releases every
  // waiter, also those whose request was never confirmed.
  void ConfirmTerminateBackup();
  // Up to _timeoutMs for a pause or terminate request; a pause wins when both are present.
  TTaskWaitResult WaitForPauseOrTerminate(int32_t _timeoutMs);
  // Without a time-out until the pause confirmed last is resumed, or the task is terminated
  // (which wins). The caller confirms the resume.
  TTaskWaitResult WaitForResumeOrTerminate();
  // WaitForPauseOrTerminate with the whole pause in one step: a pause is confirmed and held
  // until resume (confirmed; twrTimeout, so the caller goes on as after a time-out) or
  // terminate (twrTerminated).
  TTaskWaitResult CheckPauseOrTerminate(int32_t _timeoutMs);
  // The end of a task's work: honours a pause accepted after the task's last wait (confirms
  // it and holds until resume or terminate), then withdraws both commands, so no request can be
  // accepted until the next task offers one. twrTerminated when the task was terminated (the
  // caller confirms it), else twrTimeout.
  TTaskWaitResult CloseRequests();

  // --- Controlling side. ---
  // False (refused, at once) unless the run is active and, with a _requester, it is the
  // current task. Pause needs the pause command and a task neither paused nor terminated;
  // resume a confirmed pause (confirming a pause offers the pause command again, so a held
  // pause can always be left); terminate the terminate command and a task not yet terminated.
  bool SignalPause(const TGenericTask* _requester = nullptr, const TAnnounce& _announce = {});
  bool SignalResume(const TGenericTask* _requester = nullptr, const TAnnounce& _announce = {});
  bool SignalTerminateTask(const TGenericTask* _requester = nullptr,
                           const TAnnounce& _announce = {});
  // Each waits for the confirmation of the last accepted request of its kind: true when it
  // came (at once when there is none), false when the run ended first.
  bool WaitForPauseConfirmation();
  bool WaitForResumeConfirmation();
  bool WaitForTerminateTaskConfirmation();
  // Returns once the run has ended (at once when no run is active).
  void WaitForTerminateBackupConfirmation();

  // --- Both sides. ---
  bool Terminated() const;
  bool Paused() const;
  void GetStatus(bool& _paused, bool& _terminated) const;
  bool PauseButtonEnabled() const;
  bool TerminateButtonEnabled() const;
  // Between ResetAll and ConfirmTerminateBackup.
  bool RunActive() const;
  TGenericTask* CurrentTask() const;
  int64_t CurrentTaskElapsedTimeMS() const;
  int64_t BackupElapsedTimeMS() const;
  TTaskProgress CurrentTaskProgress() const;

private:
  using TLock = std::unique_lock<std::mutex>;

  struct TSpan {
    std::optional<int64_t> Start;
    std::optional<int64_t> End;
    void Begin();
    void Finish() { End = Now(); }
    int64_t ElapsedMs() const;
    static int64_t Now();
  };

  TTaskWaitResult CloseRequestsLocked(TLock& _requestLock, TLock& _lock);
  void ResetTaskVariablesLocked();
  // Confirms the pending pause, which the runner thread is about to hold; its number.
  uint64_t HoldPauseLocked();
  // Until the pause numbered _held is resumed or the task terminated; confirms the resume.
  void AwaitResumeLocked(TLock& _lock, uint64_t _held);
  bool PauseHeld() const { return FPaused && FPauseConfirmedSeq == FPauseSeq; }
  bool Accepts(const TGenericTask* _requester) const;
  // Until _done holds or the run ends (or a new one begins); _done's final answer.
  bool WaitUntil(const std::function<bool()>& _done);
  void Notify() { FChanged.notify_all(); }

  // Held by a controlling thread from the acceptance of a request to its signal, and by the
  // runner thread whenever it withdraws commands or resets, so no request is accepted against
  // commands that are being withdrawn. Always taken before FLock.
  std::mutex FRequestLock;
  mutable std::mutex FLock;
  std::condition_variable FChanged;

  // Guarded by FLock.
  bool FRunActive = false;
  uint64_t FRunNumber = 0;
  QString FCurrentTaskTitle;
  TGenericTask* FCurrentTask = nullptr;
  int32_t FCurrentTaskIndex = -1;
  bool FTerminated = false; // terminate accepted (in this task)
  bool FPaused = false;     // pause accepted and not resumed
  // Pauses are numbered. A confirmation or a resume names the pause it belongs to, so a runner
  // thread that wakes late from one pause never mistakes the next pause for it, and a waiter
  // never takes an earlier confirmation for its own.
  uint64_t FPauseSeq = 0;          // accepted pauses
  uint64_t FPauseConfirmedSeq = 0; // the last pause the runner thread holds or held
  uint64_t FResumedSeq = 0;        // the last pause a resume ended
  uint64_t FResumeConfirmedSeq = 0;
  bool FTerminateTaskConfirmed = false;
  bool FTerminateBackupConfirmed = false;
  QString FSimpleText1;
  QString FSimpleText2;
  QString FDetailedText1;
  QString FDetailedText2;
  int16_t FProgress = TaskProgressIndeterminate;
  TSpan FTaskTime;
  TSpan FBackupTime;
  bool FPauseButtonEnabled = false;
  bool FTerminateButtonEnabled = false;
};

// The process's shared section, created on first use.
TTaskSharedSection& TaskSharedSection();
