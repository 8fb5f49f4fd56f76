#pragma once

#include "foundation/LogEvent.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TGenericLogWriter;
class TTxtLogWriter;

// The registered writers, in registration order (not owned).
class TLogWriterList {
public:
  void Add(TGenericLogWriter* _writer);
  void Remove(TGenericLogWriter* _writer);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Hands the event to every writer in turn; their results are ignored.
  void Write(const std::shared_ptr<TLogEvent>& _event) const;

private:
  std::vector<TGenericLogWriter*> FItems;
};

// Stamps every report of a run as a log event, counts errors and warnings, keeps the first
// warnings and errors for the summary and hands each event to the registered writers. All of
// it runs under one process-wide re-entrant lock, so events reach every writer one at a time and
// in the same order, from any thread.
class TLogDispatcher {
public:
  // The most warnings and errors kept as text; the counts go on beyond it.
  static constexpr int KMaxErrorsAndWarnings = 100;

  TLogDispatcher();
  ~TLogDispatcher();
  TLogDispatcher(const TLogDispatcher&) = delete;
  TLogDispatcher& operator=(const TLogDispatcher&) = delete;

  // The lock shared by every dispatcher of the process; it lives as long as the process.
  static std::recursive_mutex& ProcessLock();

  // Indent, counts and kept texts back to 0 and empty; forgets every writer.
  void Reset();

  int Indent() const;
  void SetIndent(int _value);
  void IncreaseIndent();
  // Stops at 0.
  void DecreaseIndent();

  int ErrorsCount() const;
  int WarningCount() const;
  // AsText of the first warnings and errors, in order.
  QStringList ErrorsAndWarnings() const;

  // Initialises the writer and registers it (not owned). A writer whose Initialize raises is
  // not registered; the failure is logged as an error through the writers registered already.
  // nullptr does nothing.
  void InitializeAndRegisterWriter(TGenericLogWriter* _writer);
  // Forgets a writer; its owner calls this before freeing it, so no later event reaches it.
  void UnregisterWriter(TGenericLogWriter* _writer);

  void LogEvent(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                TLogEventInvoker _invoker, int16_t _taskID);
  void LogEventEx(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                  const QString& _source, const QString& _dest, TLogEventOperation _operation,
                  uint32_t _errorCode, int16_t _taskID, TLogEventInvoker _invoker);

  // Close and reopen the registered log file (nothing without one), for example while an
  // e-mail attaches it. ReopenLogFileStream raises ELogWriterError when the file cannot be
  // opened again.
  void CloseLogFileStream();
  void ReopenLogFileStream();

private:
  TLogWriterList FLogWritersList;
  int FIndent = 0;
  int FErrorsCount = 0;
  int FWarningsCount = 0;
  QStringList FErrorsAndWarningsList;
  TTxtLogWriter* FTxtLogWriterRef = nullptr;
};
