/*
 * Holds the state that the runner thread and controlling threads share for a run: runner-side
 * setters, waits and confirmations; controlling-side requests with their confirmation waits; and
 * locked getters. Every field is read and written under FLock, and each change calls Notify so
 * that every wait on FChanged re-checks its condition. Request paths and command withdrawal take
 * FRequestLock before FLock. Pauses are numbered: SignalPause raises FPauseSeq, HoldPauseLocked
 * copies it to FPauseConfirmedSeq, SignalResume copies it to FResumedSeq, and AwaitResumeLocked or
 * ConfirmResume set FResumeConfirmedSeq. ResetAll opens a run; ConfirmTerminateBackup closes it
 * and releases all waiters.
 */
#include "engine/core/TaskSharedSection.h"

#include "engine/core/GenericTask.h"
#include "foundation/runtime/DateTime.h"

#include <algorithm>
#include <chrono>

// ---------------------------------------------------------------------------------------------
// Times

int64_t TTaskSharedSection::TSpan::Now() {
  return Clock().TickMs();
}

void TTaskSharedSection::TSpan::Begin() {
  // Begin also clears End, so the span keeps growing until Finish freezes it. For example, Start
  // 1000 and Now 1500 read as 500; after Finish at 1800 it stays 800.
  Start = Now();
  End.reset();
}

int64_t TTaskSharedSection::TSpan::ElapsedMs() const {
  // A span that was never begun, such as one reset with `= {}`, reads 0.
  if (!Start)
    return 0;
  return (End ? *End : Now()) - *Start;
}

// ---------------------------------------------------------------------------------------------
// Reset

TTaskSharedSection::TTaskSharedSection() {
  ResetTaskVariablesLocked();
}

void TTaskSharedSection::ResetAll() {
  // FRequestLock comes first, as in every request path, so no request can be between its check and
  // its signal while the run is reopened.
  const std::lock_guard requestLock(FRequestLock);
  const std::lock_guard lock(FLock);
  ResetTaskVariablesLocked();
  FTerminateBackupConfirmed = false;
  FCurrentTaskIndex = -1;
  FBackupTime = {};
  FRunActive = true;
  // A waiter left from an earlier run must not stay asleep in this one.
  ++FRunNumber;
  // Also wakes WaitUntil callers from the earlier run, whose saved run number no longer matches.
  Notify();
}

TTaskWaitResult TTaskSharedSection::ResetTaskVariables() {
  TLock requestLock(FRequestLock);
  TLock lock(FLock);
  // May block here until a pending pause is resumed; CloseRequestsLocked releases and retakes both
  // locks while it waits.
  const TTaskWaitResult result = CloseRequestsLocked(requestLock, lock);
  if (result == twrTerminated) {
    // The requester blocked in WaitForTerminateTaskConfirmation is released here, before
    // FTerminated is cleared below.
    FTerminateTaskConfirmed = true;
    Notify();
  }
  ResetTaskVariablesLocked();
  return result;
}

// The pause sequence counters are never reset, so each pause number stays unique across tasks and
// runs.
void TTaskSharedSection::ResetTaskVariablesLocked() {
  FPaused = false;
  FTerminated = false;
  FProgress = TaskProgressIndeterminate;
  FTaskTime = {};
  FDetailedText1.clear();
  FPauseButtonEnabled = false;
  FTerminateButtonEnabled = false;
}

// ---------------------------------------------------------------------------------------------
// Runner thread

void TTaskSharedSection::SetCurrentTask(TGenericTask* _task, int32_t _index) {
  // The title may take a while (variables); not under the lock.
  const QString title = _task != nullptr ? _task->ShortTitle() : QString();
  const std::lock_guard lock(FLock);
  FCurrentTask = _task;
  FCurrentTaskIndex = _index;
  // A null task keeps the last title, so a progress snapshot still shows it.
  if (_task != nullptr)
    FCurrentTaskTitle = title;
}

void TTaskSharedSection::ForgetTask(const TGenericTask* _task) {
  const std::lock_guard lock(FLock);
  // Compares by address only; when another task is current, it stays current.
  if (FCurrentTask == _task)
    FCurrentTask = nullptr;
}

void TTaskSharedSection::SetCurrentTaskProgress(const QString& _simpleText1,
                                                const QString& _simpleText2, int16_t _progress,
                                                const QString& _detailedText1,
                                                const QString& _detailedText2) {
  // A text equal to TaskProgressKeepText leaves its field unchanged.
  const auto apply = [](QString& _field, const QString& _text) {
    if (_text != TaskProgressKeepText)
      _field = _text;
  };
  const std::lock_guard lock(FLock);
  if (_progress != TaskProgressKeep)
    FProgress = _progress;
  apply(FSimpleText1, _simpleText1);
  apply(FSimpleText2, _simpleText2);
  // Copies the simple text after its update. For example, simple "Copying" with detailed "" gives
  // detailed "Copying", while a detailed TaskProgressKeepText keeps the old detailed text.
  if (_detailedText1.isEmpty())
    FDetailedText1 = FSimpleText1;
  else
    apply(FDetailedText1, _detailedText1);
  if (_detailedText2.isEmpty())
    FDetailedText2 = FSimpleText2;
  else
    apply(FDetailedText2, _detailedText2);
}

void TTaskSharedSection::EnableUiButtons(bool _pauseEnabled, bool _terminateEnabled) {
  // Because this takes FRequestLock, a Signal call that already passed its button check finishes
  // signalling before the command is withdrawn.
  const std::lock_guard requestLock(FRequestLock);
  const std::lock_guard lock(FLock);
  FPauseButtonEnabled = _pauseEnabled;
  FTerminateButtonEnabled = _terminateEnabled;
}

void TTaskSharedSection::SetTaskStartedTime() {
  const std::lock_guard lock(FLock);
  FTaskTime.Begin();
}

void TTaskSharedSection::SetTaskEndedTime() {
  const std::lock_guard lock(FLock);
  FTaskTime.Finish();
}

void TTaskSharedSection::SetBackupStartedTime() {
  const std::lock_guard lock(FLock);
  FBackupTime.Begin();
}

void TTaskSharedSection::SetBackupEndedTime() {
  const std::lock_guard lock(FLock);
  FBackupTime.Finish();
}

void TTaskSharedSection::ConfirmPause() {
  const std::lock_guard lock(FLock);
  HoldPauseLocked();
}

// Expects FLock to be held. It acts only while a pause is pending; otherwise it returns the number
// of the last confirmed pause unchanged.
uint64_t TTaskSharedSection::HoldPauseLocked() {
  if (FPaused) {
    // For example, after a second accepted pause FPauseSeq is 2; confirming sets 2, which
    // satisfies a WaitForPauseConfirmation that captured 2.
    FPauseConfirmedSeq = FPauseSeq;
    // While paused the command is the way out (resume); it must be on even when the task
    // turned it off after the request was accepted.
    FPauseButtonEnabled = true;
    Notify();
  }
  return FPauseConfirmedSeq;
}

void TTaskSharedSection::AwaitResumeLocked(TLock& _lock, uint64_t _held) {
  // Wakes on a resume that covers this pause, on terminate, or on the end of the run; only the
  // resume case confirms, and only once per pause number.
  FChanged.wait(_lock, [&] { return FResumedSeq >= _held || FTerminated || !FRunActive; });
  if (FResumedSeq >= _held && FResumeConfirmedSeq < _held) {
    FResumeConfirmedSeq = _held;
    Notify();
  }
}

void TTaskSharedSection::ConfirmResume() {
  const std::lock_guard lock(FLock);
  FResumeConfirmedSeq = FResumedSeq;
  Notify();
}

void TTaskSharedSection::ConfirmTerminateTask() {
  const std::lock_guard lock(FLock);
  FTerminateTaskConfirmed = true;
  Notify();
}

void TTaskSharedSection::ConfirmTerminateBackup() {
  const std::lock_guard requestLock(FRequestLock);
  const std::lock_guard lock(FLock);
  FTerminateBackupConfirmed = true;
  // With FRunActive false, Accepts refuses every request, and WaitUntil and AwaitResumeLocked stop
  // waiting.
  FRunActive = false;
  FPauseButtonEnabled = false;
  FTerminateButtonEnabled = false;
  Notify();
}

TTaskWaitResult TTaskSharedSection::WaitForPauseOrTerminate(int32_t _timeoutMs) {
  TLock lock(FLock);
  // A negative timeout is treated as 0, which makes this a plain poll.
  FChanged.wait_for(lock, std::chrono::milliseconds(std::max(_timeoutMs, 0)),
                    [this] { return FPaused || FTerminated; });
  // The pause is checked first, so it wins when a terminate is also set.
  if (FPaused)
    return twrPaused;
  return FTerminated ? twrTerminated : twrTimeout;
}

TTaskWaitResult TTaskSharedSection::WaitForResumeOrTerminate() {
  TLock lock(FLock);
  const uint64_t held = FPauseConfirmedSeq;
  // The resume must name the confirmed pause. For example, with pause 1 resumed (FResumedSeq 1)
  // and pause 2 held, this waits until FResumedSeq reaches 2.
  FChanged.wait(lock, [&] { return FResumedSeq >= held || FTerminated; });
  return FTerminated ? twrTerminated : twrResumed;
}

TTaskWaitResult TTaskSharedSection::CheckPauseOrTerminate(int32_t _timeoutMs) {
  TLock lock(FLock);
  FChanged.wait_for(lock, std::chrono::milliseconds(std::max(_timeoutMs, 0)),
                    [this] { return FPaused || FTerminated; });
  // The pause is confirmed and held without returning; after a resume the result is twrTimeout, as
  // if no request had come.
  if (FPaused)
    AwaitResumeLocked(lock, HoldPauseLocked());
  return FTerminated ? twrTerminated : twrTimeout;
}

TTaskWaitResult TTaskSharedSection::CloseRequests() {
  TLock requestLock(FRequestLock);
  TLock lock(FLock);
  return CloseRequestsLocked(requestLock, lock);
}

TTaskWaitResult TTaskSharedSection::CloseRequestsLocked(TLock& _requestLock, TLock& _lock) {
  for (;;) {
    // Leaves the loop when the run is closed, the task is terminated, or no pause is pending, and
    // withdraws both commands while still holding both locks.
    if (!FRunActive || FTerminated || !FPaused) {
      FPauseButtonEnabled = false;
      FTerminateButtonEnabled = false;
      // A terminate counts only while the run is still active.
      return FRunActive && FTerminated ? twrTerminated : twrTimeout;
    }
    // A pause that arrived after the task's last wait: pause here, between the tasks. The pause
    // command is on for the resume; terminate stays as the task left it.
    const uint64_t held = HoldPauseLocked();
    // FRequestLock is released for the hold, because SignalResume needs it to get through.
    _requestLock.unlock();
    AwaitResumeLocked(_lock, held);
    // Back to the lock order before looking again: a new request may have come meanwhile.
    _lock.unlock();
    _requestLock.lock();
    _lock.lock();
  }
}

// ---------------------------------------------------------------------------------------------
// Controlling side

bool TTaskSharedSection::Accepts(const TGenericTask* _requester) const {
  // A null requester is the controlling side; a task may only make requests for itself while it is
  // current.
  return FRunActive && (_requester == nullptr || _requester == FCurrentTask);
}

namespace {

void Announce(const TTaskSharedSection::TAnnounce& _announce) {
  if (!_announce)
    return;
  try {
    _announce();
  } catch (...) {
    // A log line that cannot be written must not cost the user the request.
  }
}

} // namespace

// The check runs under FLock, but the announce runs with only FRequestLock held, so no other
// request or withdrawal can come between the check and the signal.
bool TTaskSharedSection::SignalPause(const TGenericTask* _requester, const TAnnounce& _announce) {
  const std::lock_guard requestLock(FRequestLock);
  {
    const std::lock_guard lock(FLock);
    if (!Accepts(_requester) || !FPauseButtonEnabled || FPaused || FTerminated)
      return false;
  }
  Announce(_announce);
  const std::lock_guard lock(FLock);
  // Numbers this pause for the confirmation and resume handshakes.
  ++FPauseSeq;
  FPaused = true;
  Notify();
  return true;
}

bool TTaskSharedSection::SignalResume(const TGenericTask* _requester, const TAnnounce& _announce) {
  const std::lock_guard requestLock(FRequestLock);
  {
    const std::lock_guard lock(FLock);
    // A held pause can always be resumed, even when the task withdrew the command meanwhile.
    if (!Accepts(_requester) || !PauseHeld() || FTerminated)
      return false;
  }
  Announce(_announce);
  const std::lock_guard lock(FLock);
  FPaused = false;
  // Resumes up to the newest accepted pause.
  FResumedSeq = FPauseSeq;
  Notify();
  return true;
}

bool TTaskSharedSection::SignalTerminateTask(const TGenericTask* _requester,
                                             const TAnnounce& _announce) {
  const std::lock_guard requestLock(FRequestLock);
  {
    const std::lock_guard lock(FLock);
    if (!Accepts(_requester) || !FTerminateButtonEnabled || FTerminated)
      return false;
  }
  Announce(_announce);
  const std::lock_guard lock(FLock);
  // Clears any earlier confirmation before the runner thread can see the new terminate.
  FTerminateTaskConfirmed = false;
  FTerminated = true;
  Notify();
  return true;
}

bool TTaskSharedSection::WaitUntil(const std::function<bool()>& _done) {
  TLock lock(FLock);
  // Saving the run number lets a ResetAll for a new run also release this waiter.
  const uint64_t run = FRunNumber;
  FChanged.wait(lock, [&] { return _done() || !FRunActive || FRunNumber != run; });
  // A confirmation counts even when the run ended (or the next began) before this thread woke.
  return _done();
}

bool TTaskSharedSection::WaitForPauseConfirmation() {
  uint64_t wanted = 0;
  {
    const std::lock_guard lock(FLock);
    // With no pause ever accepted, wanted is 0 and the wait is satisfied at once; a confirmation
    // of this pause or a newer one also satisfies it.
    wanted = FPauseSeq;
  }
  return WaitUntil([this, wanted] { return FPauseConfirmedSeq >= wanted; });
}

bool TTaskSharedSection::WaitForResumeConfirmation() {
  uint64_t wanted = 0;
  {
    const std::lock_guard lock(FLock);
    wanted = FResumedSeq;
  }
  return WaitUntil([this, wanted] { return FResumeConfirmedSeq >= wanted; });
}

bool TTaskSharedSection::WaitForTerminateTaskConfirmation() {
  // Not numbered: the flag is cleared by SignalTerminateTask and set by a confirmation.
  return WaitUntil([this] { return FTerminateTaskConfirmed; });
}

void TTaskSharedSection::WaitForTerminateBackupConfirmation() {
  // The result is ignored; when no run is active, !FRunActive makes this return at once.
  WaitUntil([this] { return FTerminateBackupConfirmed; });
}

// ---------------------------------------------------------------------------------------------
// Both sides

bool TTaskSharedSection::Terminated() const {
  const std::lock_guard lock(FLock);
  return FTerminated;
}

bool TTaskSharedSection::Paused() const {
  const std::lock_guard lock(FLock);
  return FPaused;
}

void TTaskSharedSection::GetStatus(bool& _paused, bool& _terminated) const {
  const std::lock_guard lock(FLock);
  _paused = FPaused;
  _terminated = FTerminated;
}

bool TTaskSharedSection::PauseButtonEnabled() const {
  const std::lock_guard lock(FLock);
  return FPauseButtonEnabled;
}

bool TTaskSharedSection::TerminateButtonEnabled() const {
  const std::lock_guard lock(FLock);
  return FTerminateButtonEnabled;
}

bool TTaskSharedSection::RunActive() const {
  const std::lock_guard lock(FLock);
  return FRunActive;
}

TGenericTask* TTaskSharedSection::CurrentTask() const {
  const std::lock_guard lock(FLock);
  return FCurrentTask;
}

int64_t TTaskSharedSection::CurrentTaskElapsedTimeMS() const {
  const std::lock_guard lock(FLock);
  return FTaskTime.ElapsedMs();
}

int64_t TTaskSharedSection::BackupElapsedTimeMS() const {
  const std::lock_guard lock(FLock);
  return FBackupTime.ElapsedMs();
}

TTaskProgress TTaskSharedSection::CurrentTaskProgress() const {
  const std::lock_guard lock(FLock);
  TTaskProgress progress;
  progress.Title = FCurrentTaskTitle;
  progress.Index = FCurrentTaskIndex;
  progress.Progress = FProgress;
  progress.Text1Simple = FSimpleText1;
  progress.Text2Simple = FSimpleText2;
  progress.Text1Detailed = FDetailedText1;
  progress.Text2Detailed = FDetailedText2;
  progress.TimeElapsed = FTaskTime.ElapsedMs();
  // No estimate is ever computed.
  progress.TimeRemaining = -1;
  progress.BackupTimeElapsed = FBackupTime.ElapsedMs();
  return progress;
}

TTaskSharedSection& TaskSharedSection() {
  // Function-local static, constructed once on the first call.
  static TTaskSharedSection instance;
  return instance;
}
