#pragma once

#include "foundation/LogEvent.h"
#include "foundation/LogWriter.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A log writer that keeps a copy of every event it receives. The test may read it while a run's
// worker writes to it.
class TRecordingLogWriter final : public TGenericLogWriter {
public:
  struct TLine {
    TLogEventType Type;
    TLogEventPriority Priority;
    TLogEventInvoker Invoker;
    QString Text; // as the task gave it ("#src" and "#dest" not filled in)
    int16_t TaskID;
    int Indent;
    QString AsText; // as a log file shows it: time, marker, indent, text
  };

  QString ClassName() const override { return QStringLiteral("TRecordingLogWriter"); }
  bool Write(const std::shared_ptr<TLogEvent>& _event) override;

  std::vector<TLine> Lines() const;
  std::vector<TLine> LinesOfType(TLogEventType _type) const;
  // The texts, in order.
  QStringList Texts() const;
  bool Contains(const QString& _text) const;
  bool ContainsPrefix(const QString& _prefix) const;
  // Lines of this invoker with exactly this text.
  int Count(TLogEventInvoker _invoker, const QString& _text) const;
  void Clear();

private:
  mutable std::mutex FMutex;
  std::vector<TLine> FLines;
};
