#pragma once

#include "foundation/runtime/DateTime.h"

#include <QString>

#include <atomic>
#include <cstdint>

// What a log event is about; each kind has its own line marker, count and icon.
enum TLogEventType : uint8_t { ltInfo, ltWarning, ltError };

// Who caused a log event.
enum TLogEventInvoker : uint8_t { liTaskOutput, liProgramFlow, liUserAction };

enum TLogEventPriority : uint8_t { lpNormal, lpHigh, lpLow, lpDebug };

// What happened to a file, for copy-task events.
enum TLogEventOperation : uint8_t {
  loOther,
  loFileNew,
  loFileUpdated,
  loFileDeleted,
  loFileExcluded,
  loDirExcluded
};

// One report of a run: a time stamp, a kind, a text and optional file paths. The text may hold
// the placeholders "#src" and "#dest", which DisplayText fills with the paths.
class TLogEvent {
public:
  // Stamps the event with the current local time (from the installed clock).
  TLogEvent();

  TLogEventType EventType() const { return FEventType; }
  void SetEventType(TLogEventType _value) { FEventType = _value; }
  TLogEventInvoker Invoker() const { return FInvoker; }
  void SetInvoker(TLogEventInvoker _value) { FInvoker = _value; }
  TLogEventPriority Priority() const { return FPriority; }
  void SetPriority(TLogEventPriority _value) { FPriority = _value; }
  TLogEventOperation Operation() const { return FOperation; }
  void SetOperation(TLogEventOperation _value) { FOperation = _value; }
  const QString& Text() const { return FText; }
  void SetText(const QString& _value) { FText = _value; }
  TDateTime Time() const { return FTime; }
  int16_t TaskID() const { return FTaskID; }
  void SetTaskID(int16_t _value) { FTaskID = _value; }
  uint8_t Indent() const { return FIndent; }
  void SetIndent(uint8_t _value) { FIndent = _value; }
  const QString& Source() const { return FSource; }
  void SetSource(const QString& _value) { FSource = _value; }
  const QString& Dest() const { return FDest; }
  void SetDest(const QString& _value) { FDest = _value; }
  uint32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint32_t _value) { FErrorCode = _value; }
  bool OwnedByWriter() const { return FOwnedByWriter.load(); }
  // Only True is stored: once a writer keeps the event, it stays kept.
  void SetOwnedByWriter(bool _value);

  // The time in the long time format of the process's format settings.
  QString TimeAsText() const;
  // The text with "#src" and "#dest" (any letter case) replaced by the paths.
  QString DisplayText() const;
  // Time, the four-character type marker, two blanks per indent level, the display text.
  QString AsText() const;
  // As AsText with two blanks in place of the marker (the log view draws an icon instead).
  QString AsTextWithoutEventType() const;

private:
  QString IndentText() const;

  TLogEventType FEventType = ltInfo;
  TLogEventInvoker FInvoker = liTaskOutput;
  TLogEventPriority FPriority = lpNormal;
  TLogEventOperation FOperation = loOther;
  QString FText;
  TDateTime FTime = 0;
  int16_t FTaskID = -1;
  uint8_t FIndent = 0;
  QString FSource;
  QString FDest;
  uint32_t FErrorCode = 0;
  // Atomic: a later writer may set it while a reader of the log buffer looks at the event.
  std::atomic<bool> FOwnedByWriter = false;
};
