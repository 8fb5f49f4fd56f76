#pragma once

// If, Else and End if statements of a task list. They are tasks of their own so that they are
// stored, listed, moved and edited like any task; running one does nothing. The task runner
// builds a tree from them and walks only the branch the If statement's condition selects.

#include "engine/core/GenericTask.h"
#include "foundation/runtime/Exception.h"

#include <QString>

#include <cstdint>

// The comparisons of an If statement; script files store the ordinal.
enum TIfCondition : uint8_t {
  eqEquals,
  eqNotEquals,
  eqGreaterThan,
  eqGreaterThanOrEqual,
  eqLessThan,
  eqLessThanOrEqual,
  eqContains,
  eqNotContains,
  eqFileExists,
  eqNotFileExists
};

// A condition that cannot be evaluated (no variable named, a reference that does not expand).
ZT_DECLARE_EXCEPTION(EIfStatementError, Exception);

// Compares _left with _right by _condition. Both sides are numbers when each is empty (counting
// as 0) or a 64-bit integer; other texts compare ordinally with ASCII letters folded. Contains
// folds case by the locale's rules; an empty _right is never contained. The file conditions ask
// whether _left names an existing file or folder. A stored value outside the enumeration gives
// false.
bool EvaluateIfCondition(const QString& _left, TIfCondition _condition, const QString& _right);

// Ordinal comparison with only the ASCII letters folded: negative, 0 or positive.
int CompareTextAscii(const QString& _left, const QString& _right);

// ---------------------------------------------------------------------------------------------
class TIfStatementOptions : public TGenericTaskOptions {
public:
  TIfStatementOptions(TGenericTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  QString Variable() const;
  void SetVariable(const QString& _value);
  // The stored number, also one that no value string offers.
  TIfCondition Condition() const;
  void SetCondition(TIfCondition _value);
  QString Value() const;
  void SetValue(const QString& _value);

  // "(not specified)" without a variable; else the variable as written, the condition's display
  // text and, but for the file conditions, the value in single quotes.
  QString GetIfConditionAsDisplayText() const;

  // After the options were loaded from a script section: a stored number that no condition has
  // stays that number (which evaluates false), as it does when set on the command line, instead
  // of the default "is equal" that loading gives an unknown ordinal.
  void KeepStoredCondition(const TMemIniFile& _ini, const QString& _section);

private:
  TStringOption* FVariable = nullptr;
  TIntegerOption* FCondition = nullptr;
  TStringOption* FValue = nullptr;
};

// The Else and End if statements have only the options every task has, hidden from the editor.
class TElseStatementOptions : public TGenericTaskOptions {
public:
  TElseStatementOptions(TGenericTaskOptions* _parentOptions,
                        TOptionStoreNotifyEvent _valueModified);
};

class TEndIfStatementOptions : public TGenericTaskOptions {
public:
  TEndIfStatementOptions(TGenericTaskOptions* _parentOptions,
                         TOptionStoreNotifyEvent _valueModified);
};

// ---------------------------------------------------------------------------------------------
// Common base of the three statements.
class TIfElseEndStatement : public TGenericTask {
public:
  using TGenericTask::TGenericTask;

protected:
  // Statements do nothing when run; only the If statement's Evaluate has an effect.
  TTaskExecuteResult DoExecute() override { return resSuccess; }
};

class TIfStatement : public TIfElseEndStatement {
public:
  // _parentOptions are the script options; _valueModified the script's modified handler;
  // _logTerminatedAs the script's "log terminated as" ordinal.
  TIfStatement(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
               TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TIfStatementOptions& Options() { return FUserOptions; }
  const TIfStatementOptions& Options() const { return FUserOptions; }

  // Expands the variable and compares it with the value as written. Independent of Enabled:
  // the runner evaluates disabled statements too. Raises EIfStatementError when no variable is
  // named or the expansion fails.
  bool Evaluate() const;
  QString ConditionAsDisplayText() const { return FUserOptions.GetIfConditionAsDisplayText(); }

  void LoadFromFile(TMemIniFile& _ini, const QString& _section) override;

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaIfStatement; }
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  TIfStatementOptions FUserOptions;
};

class TElseStatement : public TIfElseEndStatement {
public:
  TElseStatement(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                 TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

protected:
  QString DoGetTitle() const override { return QStringLiteral("Else"); }
  TTaskType GetTaskType() const override { return btaElseStatement; }
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  TElseStatementOptions FUserOptions;
};

class TEndIfStatement : public TIfElseEndStatement {
public:
  TEndIfStatement(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                  TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

protected:
  QString DoGetTitle() const override { return QStringLiteral("EndIf"); }
  TTaskType GetTaskType() const override { return btaEndIfStatement; }
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  TEndIfStatementOptions FUserOptions;
};
