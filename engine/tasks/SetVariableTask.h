#pragma once

// The set-variable task: assigns a value to a user variable while the script runs, or appends to
// it, or counts it up or down by one. Later tasks read the variable as "<Name>".

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>

// Script files store the ordinal.
enum TSetVariableOp : uint8_t { svoNone, svoAppend, svoIncrement, svoDecrement };

// The member of "FailTaskOn" that fails the task when the value cannot be expanded.
inline constexpr uint32_t SetVariableFailExpandError = 1;

class TSetVariableTaskOptions final : public TGenericTaskOptions {
public:
  TSetVariableTaskOptions(TGenericTaskOptions* _parentOptions,
                          TOptionStoreNotifyEvent _valueModified);

  QString Variable() const;
  void SetVariable(const QString& _value);
  QString Value() const;
  void SetValue(const QString& _value);
  // A number that no value string offers reads as svoNone.
  TSetVariableOp Op() const;
  void SetOp(TSetVariableOp _value);
  bool ExpandValue() const;
  void SetExpandValue(bool _value);
  TSetOptionValue ErrorConditions() const;
  void SetErrorConditions(const TSetOptionValue& _value);

private:
  TOptionRef<TStringOption> FVariable;
  TOptionRef<TStringOption> FValue;
  TOptionRef<TIntegerOption> FOp;
  TOptionRef<TBooleanOption> FExpandValue;
  TSetOption* FErrorConditions = nullptr;
};

class TSetVariableTask final : public TGenericTask {
public:
  TSetVariableTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                   TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TSetVariableTaskOptions& Options() { return FUserOptions; }
  const TSetVariableTaskOptions& Options() const { return FUserOptions; }

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaSetVariable; }
  bool LogsStartAndFinish() const override { return false; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  // The new value of the variable from its old one; raises on a built-in name or a failed
  // expansion that the options make fatal.
  QString NewValue(const QString& _old);

  TSetVariableTaskOptions FUserOptions;
};

// _value counted up (+1) or down (-1) as a signed 64-bit number; empty counts as 0. False when
// _value is not such a number or the result would not fit in 64 bits.
bool StepIntegerText(const QString& _value, int _step, QString& _result);
