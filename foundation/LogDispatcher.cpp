/*
 * Implements the writer list and the dispatcher. Every dispatcher method that touches state takes
 * the process-wide recursive lock. That lock must be recursive because InitializeAndRegisterWriter
 * calls LogEvent while already holding it. Each event is built, counted, kept as summary text
 * while there is room, and passed to the writers in registration order. The text-file writer is
 * remembered separately, so that its stream can be closed and reopened.
 */
#include "foundation/LogDispatcher.h"

#include "foundation/LangString.h"
#include "foundation/LogWriter.h"
#include "foundation/StringIds.h"

#include <algorithm>
#include <exception>

using TGuard = std::lock_guard<std::recursive_mutex>;

// --- TLogWriterList --------------------------------------------------------------------------

void TLogWriterList::Add(TGenericLogWriter* _writer) {
  FItems.push_back(_writer);
}

void TLogWriterList::Remove(TGenericLogWriter* _writer) {
  // Removes every occurrence of the pointer; one that is not listed leaves the list unchanged.
  std::erase(FItems, _writer);
}

void TLogWriterList::Write(const std::shared_ptr<TLogEvent>& _event) const {
  // Null entries are skipped.
  for (TGenericLogWriter* writer : FItems)
    if (writer)
      writer->Write(_event);
}

// --- TLogDispatcher --------------------------------------------------------------------------

TLogDispatcher::TLogDispatcher() {
  // Starts from the same empty state that Reset gives between runs.
  Reset();
}

TLogDispatcher::~TLogDispatcher() = default;

std::recursive_mutex& TLogDispatcher::ProcessLock() {
  // Several dispatchers may live at once (the editor holds one per script); one lock for the
  // lifetime of the process covers all of them.
  static std::recursive_mutex lock;
  return lock;
}

void TLogDispatcher::Reset() {
  const TGuard guard(ProcessLock());
  FIndent = 0;
  FErrorsCount = 0;
  FWarningsCount = 0;
  // Writers are only forgotten here, never freed.
  FLogWritersList.Clear();
  FErrorsAndWarningsList.clear();
  // The writers are freed by their owner after a run; the dispatcher must not reach them.
  FTxtLogWriterRef = nullptr;
}

int TLogDispatcher::Indent() const {
  const TGuard guard(ProcessLock());
  return FIndent;
}

void TLogDispatcher::SetIndent(int _value) {
  const TGuard guard(ProcessLock());
  FIndent = _value;
}

void TLogDispatcher::IncreaseIndent() {
  const TGuard guard(ProcessLock());
  ++FIndent;
}

void TLogDispatcher::DecreaseIndent() {
  const TGuard guard(ProcessLock());
  if (FIndent > 0)
    --FIndent;
}

int TLogDispatcher::ErrorsCount() const {
  const TGuard guard(ProcessLock());
  return FErrorsCount;
}

int TLogDispatcher::WarningCount() const {
  const TGuard guard(ProcessLock());
  return FWarningsCount;
}

QStringList TLogDispatcher::ErrorsAndWarnings() const {
  const TGuard guard(ProcessLock());
  // Returns a copy, so the caller can read it after the lock is released.
  return FErrorsAndWarningsList;
}

void TLogDispatcher::InitializeAndRegisterWriter(TGenericLogWriter* _writer) {
  if (!_writer)
    return;
  const TGuard guard(ProcessLock());
  // Set only in a catch branch, so a non-null value means Initialize raised.
  QString failure;
  try {
    _writer->Initialize();
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!failure.isNull()) {
    // Logged before the writer is added, so the failing writer never receives its own failure
    // report.
    LogEvent(ltError, lpHigh,
             LangStringFmt(S_LOG_WRITER_INIT_FAILED, _writer->ClassName(), failure), liProgramFlow,
             -1);
    return;
  }
  FLogWritersList.Add(_writer);
  // Only a text writer is remembered; registering another one replaces the earlier reference.
  if (auto* txtWriter = dynamic_cast<TTxtLogWriter*>(_writer))
    FTxtLogWriterRef = txtWriter;
}

void TLogDispatcher::UnregisterWriter(TGenericLogWriter* _writer) {
  const TGuard guard(ProcessLock());
  FLogWritersList.Remove(_writer);
  // Dropping the reference keeps CloseLogFileStream and ReopenLogFileStream from reaching a writer
  // that is about to be freed.
  if (_writer && _writer == FTxtLogWriterRef)
    FTxtLogWriterRef = nullptr;
}

void TLogDispatcher::LogEvent(TLogEventType _type, TLogEventPriority _priority,
                              const QString& _text, TLogEventInvoker _invoker, int16_t _taskID) {
  // No source or destination, operation loOther and error code 0.
  LogEventEx(_type, _priority, _text, QString(), QString(), loOther, 0, _taskID, _invoker);
}

void TLogDispatcher::LogEventEx(TLogEventType _type, TLogEventPriority _priority,
                                const QString& _text, const QString& _source, const QString& _dest,
                                TLogEventOperation _operation, uint32_t _errorCode, int16_t _taskID,
                                TLogEventInvoker _invoker) {
  const TGuard guard(ProcessLock());
  // A writer that keeps the event holds its own reference; otherwise it is freed on return.
  const auto event = std::make_shared<TLogEvent>();
  event->SetEventType(_type);
  event->SetPriority(_priority);
  event->SetInvoker(_invoker);
  event->SetText(_text);
  event->SetSource(_source);
  event->SetDest(_dest);
  event->SetErrorCode(_errorCode);
  event->SetOperation(_operation);
  event->SetTaskID(_taskID);
  // The event holds 8 bits of indent, so an indent of 300 is stored as 44.
  event->SetIndent(static_cast<uint8_t>(FIndent & 0xFF));
  if (_type == ltError)
    ++FErrorsCount;
  else if (_type == ltWarning)
    ++FWarningsCount;
  // Every non-info event is kept until 100 texts are stored; beyond that only the counters grow,
  // so 150 errors give a count of 150 but 100 texts.
  if (_type != ltInfo && FErrorsAndWarningsList.size() < KMaxErrorsAndWarnings)
    FErrorsAndWarningsList.append(event->AsText());
  // Writing under the lock gives every writer the same global order of events.
  FLogWritersList.Write(event);
}

void TLogDispatcher::CloseLogFileStream() {
  const TGuard guard(ProcessLock());
  if (FTxtLogWriterRef)
    FTxtLogWriterRef->CloseStream();
}

void TLogDispatcher::ReopenLogFileStream() {
  const TGuard guard(ProcessLock());
  if (FTxtLogWriterRef)
    FTxtLogWriterRef->ReopenStream();
}
