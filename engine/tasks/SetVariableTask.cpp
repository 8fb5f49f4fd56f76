/*
 * Sets a user variable from the value in the options. It can assign, append, or step the variable
 * as a whole number by one up or down. The options constructor adds the "FailTaskOn" set option
 * before the task's own table and then sorts the store by name. DoExecute refuses built-in names
 * and reads the variable's current value. NewValue expands the value and applies the operation,
 * and DoExecute stores the result and logs it. A thrown Exception becomes a logged error and
 * resError.
 */
#include "engine/tasks/SetVariableTask.h"

#include "engine/variables/UserVariables.h"
#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/OptionTable.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"

#include <limits>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Options

TSetVariableTaskOptions::TSetVariableTaskOptions(TGenericTaskOptions* _parentOptions,
                                                 TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  using C = TSetVariableTaskOptions;
  using Def = TOptionDef<C>;
  MakeTerminateOnFailureDefault();
  // "FailTaskOn" belongs to the base group: the task's own group opens after it.
  FErrorConditions = FOptionStore->CreateSetOption(
      SetOptionValueOf({SetVariableFailExpandError}), QStringLiteral("FailTaskOn"),
      LoadString(S_OPT_FAIL_TASK_ON), S_OPT_FAIL_TASK_ON_HELP);
  // The default set already holds the expand-error condition, so a failed expansion fails the task
  // by default instead of giving an empty value.
  FErrorConditions->AddValueString(SetVariableFailExpandError, LoadString(S_OPT_FAIL_EXPAND_ERROR),
                                   QStringLiteral("ExpandError"));
  static TOptionTables<C> tables;
  CreateOptionTable<C>(
      *FOptionStore, *this, nullptr, false, tables.Get([]() -> std::vector<TOptionGroupDef<C>> {
        return {
            {"SetVariable",
             S_GROUP_SET_VARIABLE,
             44,
             false,
             true,
             {
                 Def(&C::FVariable, "Var", S_OPT_VARIABLE, S_OPT_SETVAR_VARIABLE_HELP, QString())
                     .WithFlags({flValueRequired}),
                 Def(&C::FValue, "Value", S_OPT_VALUE, S_OPT_SETVAR_VALUE_HELP, QString())
                     .WithFlags({flShowEditButton}),
                 Def(&C::FOp, "Op", S_OPT_SETVAR_OPERATION, 0, int32_t{svoNone})
                     .WithValues({ValueText(svoNone, "none", S_OPT_SETVAR_OP_ASSIGN),
                                  ValueText(svoAppend, "append", S_OPT_SETVAR_OP_APPEND),
                                  ValueText(svoIncrement, "inc", S_OPT_SETVAR_OP_INCREMENT),
                                  ValueText(svoDecrement, "dec", S_OPT_SETVAR_OP_DECREMENT)})
                     .WithFlags({flValueStringsOnly}),
                 Def(&C::FExpandValue, "Expand", S_OPT_EXPAND_VALUE, S_OPT_EXPAND_VALUE_HELP, true),
             }}};
      }));
  // Runs after all options exist, the base ones included, so the order by name covers every one of
  // them.
  FOptionStore->SortByName();
}

QString TSetVariableTaskOptions::Variable() const {
  return FVariable->Value();
}
void TSetVariableTaskOptions::SetVariable(const QString& _value) {
  FVariable->SetValue(_value);
}
QString TSetVariableTaskOptions::Value() const {
  return FValue->Value();
}
void TSetVariableTaskOptions::SetValue(const QString& _value) {
  FValue->SetValue(_value);
}
TSetVariableOp TSetVariableTaskOptions::Op() const {
  // Returns a plain enum. The switches in DoGetTitle and NewValue send any value other than
  // append, inc or dec to the assignment path.
  return EnumOptionValue<TSetVariableOp>(*FOp);
}
void TSetVariableTaskOptions::SetOp(TSetVariableOp _value) {
  FOp->SetValue(_value);
}
bool TSetVariableTaskOptions::ExpandValue() const {
  return FExpandValue->Value();
}
void TSetVariableTaskOptions::SetExpandValue(bool _value) {
  FExpandValue->SetValue(_value);
}
TSetOptionValue TSetVariableTaskOptions::ErrorConditions() const {
  // NewValue checks this set for SetVariableFailExpandError.
  return FErrorConditions->Value();
}
void TSetVariableTaskOptions::SetErrorConditions(const TSetOptionValue& _value) {
  FErrorConditions->SetValue(_value);
}

// ---------------------------------------------------------------------------------------------
// Task

bool StepIntegerText(const QString& _value, int _step, QString& _result) {
  // An empty old value counts as 0, so incrementing a variable that holds nothing gives "1".
  int64_t number = 0;
  // Text that is not an integer, such as "abc", returns false, and the caller keeps the old value.
  if (!_value.isEmpty() && !TryStrToInt64(_value, number))
    return false;
  int64_t stepped = 0;
  // A counter at the end of the range is no number any more: it stays as it is.
  if (__builtin_add_overflow(number, int64_t{_step}, &stepped))
    return false;
  // For example, decrementing "-1" gives "-2".
  _result = QString::number(stepped);
  return true;
}

TSetVariableTask::TSetVariableTask(TGenericTaskOptions* _parentOptions,
                                   TLogDispatcher* _logDispatcher,
                                   TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

QString TSetVariableTask::DoGetTitle() const {
  QString name = FUserOptions.Variable().trimmed();
  if (name.isEmpty())
    name = u'(' + LoadString(S_NOT_SPECIFIED) + u')';
  // Appending shows the value first and then the variable name.
  switch (FUserOptions.Op()) {
  case svoAppend:
    return LangStringFmt(S_TITLE_APPEND_VARIABLE, FUserOptions.Value(), name);
  case svoIncrement:
    return LangStringFmt(S_TITLE_INCREMENT_VARIABLE, name);
  case svoDecrement:
    return LangStringFmt(S_TITLE_DECREMENT_VARIABLE, name);
  case svoNone:
    break;
  }
  return LangStringFmt(S_TITLE_SET_VARIABLE, name, FUserOptions.Value());
}

QString TSetVariableTask::NewValue(const QString& _old) {
  QString value = FUserOptions.Value();
  // Also for counting: an interactive variable in the value still asks.
  if (FUserOptions.ExpandValue()) {
    QString expanded;
    QString error;
    if (ExpandVariables(value, MessageTextVariableSets, expanded, error)) {
      value = expanded;
    } else if (SetValueContainsAny(FUserOptions.ErrorConditions(), {SetVariableFailExpandError})) {
      throw Exception(LangStringFmt(S_EXPAND_VARIABLES_FAILED, error));
    } else {
      value.clear();
    }
  }
  QString stepped;
  switch (FUserOptions.Op()) {
  case svoAppend:
    // For example, old "ab" and value "cd" give "abcd".
    return _old + value;
  case svoIncrement:
    // Stepping ignores the expanded value: only the old value is stepped, and it is kept when
    // stepping fails.
    return StepIntegerText(_old, 1, stepped) ? stepped : _old;
  case svoDecrement:
    return StepIntegerText(_old, -1, stepped) ? stepped : _old;
  case svoNone:
    break;
  }
  return value;
}

TTaskExecuteResult TSetVariableTask::DoExecute() {
  try {
    const QString name = FUserOptions.Variable().trimmed();
    // Built-in names are refused before anything is read or expanded.
    if (IsBuiltInVariableName(name))
      throw Exception(LangStringFmt(S_USER_VARIABLE_IS_BUILT_IN, name));
    // The current value is read first, because appending and stepping build on it.
    const QString value = NewValue(UserVariableList().GetValueByName(name));
    UserVariableList().SetValue(name, value);
    LogEvent(
        ltInfo, lpDebug,
        LangStringFmt(S_USER_VARIABLE_SET, name, HidePasswordValue(FUserOptions.Value(), value)),
        liTaskOutput);
    return resSuccess;
  } catch (const Exception& e) {
    // The message gets the task's short title and a colon as a prefix.
    LogEvent(ltError, lpHigh, ShortTitle() + QStringLiteral(": ") + e.Message(), liTaskOutput);
    return resError;
  }
}
