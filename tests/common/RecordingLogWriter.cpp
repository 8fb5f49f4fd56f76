/*
 * Write copies each event's fields into a TLine and appends it to FLines. Every query reads that
 * list under the same mutex, so lines come back in the order the writes took the lock.
 */
#include "tests/common/RecordingLogWriter.h"

#include <algorithm>

// The event is read before the lock is taken; only the append is guarded. Every event gives true.
bool TRecordingLogWriter::Write(const std::shared_ptr<TLogEvent>& _event) {
  TLine line{_event->EventType(), _event->Priority(), _event->Invoker(), _event->Text(),
             _event->TaskID(),    _event->Indent(),   _event->AsText()};
  const std::lock_guard lock(FMutex);
  FLines.push_back(std::move(line));
  return true;
}

std::vector<TRecordingLogWriter::TLine> TRecordingLogWriter::Lines() const {
  const std::lock_guard lock(FMutex);
  return FLines;
}

std::vector<TRecordingLogWriter::TLine>
TRecordingLogWriter::LinesOfType(TLogEventType _type) const {
  // Filters the copy that Lines() returns, so the lock is not held while erasing and FLines stays
  // as it was.
  std::vector<TLine> lines = Lines();
  std::erase_if(lines, [&](const TLine& _line) { return _line.Type != _type; });
  return lines;
}

QStringList TRecordingLogWriter::Texts() const {
  QStringList texts;
  for (const TLine& line : Lines())
    texts.append(line.Text);
  return texts;
}

bool TRecordingLogWriter::Contains(const QString& _text) const {
  const std::lock_guard lock(FMutex);
  return std::any_of(FLines.begin(), FLines.end(),
                     [&](const TLine& _line) { return _line.Text == _text; });
}

bool TRecordingLogWriter::ContainsPrefix(const QString& _prefix) const {
  const std::lock_guard lock(FMutex);
  return std::any_of(FLines.begin(), FLines.end(),
                     [&](const TLine& _line) { return _line.Text.startsWith(_prefix); });
}

// Both the invoker and the whole text must match, so the same text from another invoker is not
// counted.
int TRecordingLogWriter::Count(TLogEventInvoker _invoker, const QString& _text) const {
  const std::lock_guard lock(FMutex);
  return static_cast<int>(std::count_if(FLines.begin(), FLines.end(), [&](const TLine& _line) {
    return _line.Invoker == _invoker && _line.Text == _text;
  }));
}

void TRecordingLogWriter::Clear() {
  const std::lock_guard lock(FMutex);
  FLines.clear();
}
