/*
 * Evaluates If conditions and defines the options of If, Else and EndIf statements. An If holds a
 * variable expression, a condition code and a value. Evaluate expands only the variable and passes
 * both sides to EvaluateIfCondition. Comparisons are numeric when both sides pass the integer
 * test, otherwise textual with only ASCII letters folded. The remaining conditions test
 * containment or an existing path. One table of codes, names and texts feeds the value strings of
 * every condition option. Loading keeps an out-of-range stored condition rather than the default.
 */
#include "engine/tasks/IfStatement.h"

#include "engine/variables/Variables.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/IniFile.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Hidden by all three statement kinds, which show only their own options.
const QString BasicTaskOptionsGroup = QStringLiteral("BasicTaskOptions");

struct TConditionName {
  TIfCondition Condition;
  const char* Name; // in script files and on the command line
  const char* Text; // shown in the editor and in titles
};

// One entry per condition code; ConditionValueStrings turns each into a value string of the
// condition option.
constexpr std::array<TConditionName, 10> ConditionNames{{
    {eqEquals, "=", "is equal"},
    {eqNotEquals, "<>", "is not equal"},
    {eqGreaterThan, ">", "is greater"},
    {eqGreaterThanOrEqual, ">=", "is greater or equal"},
    {eqLessThan, "<", "is less"},
    {eqLessThanOrEqual, "<=", "is less or equal"},
    {eqContains, "contains", "contains"},
    {eqNotContains, "not_contains", "does not contain"},
    {eqFileExists, "file_exists", "file/directory exists"},
    {eqNotFileExists, "not_file_exists", "file/directory does not exist"},
}};

// Empty counts as 0 once both sides passed the number test.
int64_t NumberValue(const QString& _text) {
  int64_t value = 0;
  if (!_text.isEmpty())
    TryStrToInt64(_text, value);
  return value;
}

struct TComparison {
  bool Numbers;
  int64_t LeftNumber;
  int64_t RightNumber;
  int TextOrder;

  // Each test uses the numbers when both sides were integers, otherwise the sign of the text
  // order.
  bool Equal() const { return Numbers ? LeftNumber == RightNumber : TextOrder == 0; }
  bool Greater() const { return Numbers ? LeftNumber > RightNumber : TextOrder > 0; }
  bool Less() const { return Numbers ? LeftNumber < RightNumber : TextOrder < 0; }
};

TComparison Compare(const QString& _left, const QString& _right) {
  TComparison result{};
  // Numbers only when both sides pass. "10" against "9" gives 10 > 9. "10" against "9a" compares
  // as text, where '1' < '9' makes "10" the lesser.
  result.Numbers = IsIntegerValue(_left, true) && IsIntegerValue(_right, true);
  if (result.Numbers) {
    result.LeftNumber = NumberValue(_left);
    result.RightNumber = NumberValue(_right);
  } else {
    result.TextOrder = CompareTextAscii(_left, _right);
  }
  return result;
}

bool Contains(const QString& _left, const QString& _right) {
  // Case is ignored through the default locale's upper case. An empty right side never matches, so
  // eqNotContains is true for it.
  const QLocale locale;
  return !_right.isEmpty() && locale.toUpper(_left).contains(locale.toUpper(_right));
}

bool PathExists(const QString& _path) {
  return FileExists(_path, true) || DirectoryExistsQuiet(_path);
}

char16_t FoldAscii(char16_t _char) {
  // Only a to z are folded; every other code unit compares as it is.
  return (_char >= u'a' && _char <= u'z') ? static_cast<char16_t>(_char - (u'a' - u'A')) : _char;
}

} // namespace

int CompareTextAscii(const QString& _left, const QString& _right) {
  const qsizetype common = std::min(_left.size(), _right.size());
  // "abc" against "ABD" differs at index 2, where 'C' < 'D' gives -1. "ab" against "abc" runs out
  // of common characters, and the shorter side gives -1.
  for (qsizetype i = 0; i < common; ++i) {
    const char16_t left = FoldAscii(_left[i].unicode());
    const char16_t right = FoldAscii(_right[i].unicode());
    if (left != right)
      return left < right ? -1 : 1;
  }
  if (_left.size() == _right.size())
    return 0;
  return _left.size() < _right.size() ? -1 : 1;
}

// A code outside the ten, such as the UINT8_MAX that Condition() returns for unknown numbers,
// matches no case and yields false.
bool EvaluateIfCondition(const QString& _left, TIfCondition _condition, const QString& _right) {
  switch (_condition) {
  case eqEquals:
    return Compare(_left, _right).Equal();
  case eqNotEquals:
    return !Compare(_left, _right).Equal();
  case eqGreaterThan:
    return Compare(_left, _right).Greater();
  // One comparison serves both parts of greater-or-equal and less-or-equal.
  case eqGreaterThanOrEqual: {
    const TComparison comparison = Compare(_left, _right);
    return comparison.Equal() || comparison.Greater();
  }
  case eqLessThan:
    return Compare(_left, _right).Less();
  case eqLessThanOrEqual: {
    const TComparison comparison = Compare(_left, _right);
    return comparison.Equal() || comparison.Less();
  }
  case eqContains:
    return Contains(_left, _right);
  case eqNotContains:
    return !Contains(_left, _right);
  // Only the left side, the expanded variable, is tested as a path; the value is not used.
  case eqFileExists:
    return PathExists(_left);
  case eqNotFileExists:
    return !PathExists(_left);
  }
  return false;
}

namespace {

// Made once and shared by the condition option of every If: a script of many Ifs would
// otherwise hold the same ten texts once per statement.
const QList<TCustomInheritingIntegerOption::TValueString>& ConditionValueStrings() {
  // Built on first call and kept for the life of the program; every option gets the same items.
  static const QList<TCustomInheritingIntegerOption::TValueString> list = [] {
    QList<TCustomInheritingIntegerOption::TValueString> items;
    items.reserve(static_cast<qsizetype>(ConditionNames.size()));
    // The display texts are fixed words, the same in every language.
    for (const TConditionName& name : ConditionNames)
      items.push_back(
          {name.Condition, QString::fromLatin1(name.Text), QString::fromLatin1(name.Name)});
    return items;
  }();
  return list;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TIfStatementOptions::TIfStatementOptions(TGenericTaskOptions* _parentOptions,
                                         TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  FOptionStore->SetGroupVisible(BasicTaskOptionsGroup, false);
  FOptionStore->NewGroup(QStringLiteral("IfStatement"), LoadString(S_GROUP_IF), 0, 0);
  FVariable = FOptionStore->CreateStringOption(QString(), QStringLiteral("Var"),
                                               LoadString(S_OPT_VARIABLE), S_OPT_IF_HELP);
  // The variable must be filled in and gets an edit button.
  FVariable->AddOptionListFlags({flShowEditButton, flValueRequired});
  FCondition = FOptionStore->CreateIntegerOption(eqEquals, QStringLiteral("Cond"),
                                                 LoadString(S_OPT_IF_CONDITION), S_OPT_IF_HELP);
  // Only the listed conditions are offered for this option.
  FCondition->AddOptionListFlags({flValueStringsOnly});
  FCondition->AssignValueStrings(ConditionValueStrings());
  FValue = FOptionStore->CreateStringOption(QString(), QStringLiteral("Value"),
                                            LoadString(S_OPT_VALUE), S_OPT_IF_HELP);
}

QString TIfStatementOptions::Variable() const {
  return FVariable->Value();
}
void TIfStatementOptions::SetVariable(const QString& _value) {
  FVariable->SetValue(_value);
}
TIfCondition TIfStatementOptions::Condition() const {
  const int32_t value = FCondition->Value();
  // A number no condition has (set as text at run time) must stay one: narrowed to the
  // enumeration's byte, 256 would read as eqEquals.
  if (value < eqEquals || value > eqNotFileExists)
    return static_cast<TIfCondition>(UINT8_MAX);
  return static_cast<TIfCondition>(value);
}
void TIfStatementOptions::SetCondition(TIfCondition _value) {
  FCondition->SetValue(_value);
}
QString TIfStatementOptions::Value() const {
  return FValue->Value();
}
void TIfStatementOptions::SetValue(const QString& _value) {
  FValue->SetValue(_value);
}

QString TIfStatementOptions::GetIfConditionAsDisplayText() const {
  const QString variable = Variable();
  if (variable.trimmed().isEmpty())
    return QLatin1Char('(') + LoadString(S_NOT_SPECIFIED) + QLatin1Char(')');
  const int32_t condition = FCondition->Value();
  // The raw stored number is looked up, not the UINT8_MAX that Condition() substitutes. Variable
  // "%X%", eqEquals and value "5" give "%X% is equal '5'".
  QString result = variable + QLatin1Char(' ') + FCondition->ValueStringFromValue(condition);
  // Existence tests take no value, so nothing is quoted after them.
  if (condition != eqFileExists && condition != eqNotFileExists)
    result += QStringLiteral(" '") + Value() + QLatin1Char('\'');
  return result;
}

void TIfStatementOptions::KeepStoredCondition(const TMemIniFile& _ini, const QString& _section) {
  // The raw integer as written in the file; a missing entry reads as eqEquals.
  const int32_t stored = _ini.ReadInteger(_section, FCondition->Name(), eqEquals);
  // In range, the normal load has already set the value.
  if (stored >= eqEquals && stored <= eqNotFileExists)
    return; // loaded as it is
  // An inherit marker or an inheriting option takes the parent's value, so nothing is forced.
  if (stored == TIntegerOption::InheritMarker || FCondition->InheritValue())
    return;
  // The out-of-range number is set with modified events off, so loading raises no notification.
  // The previous setting is restored afterwards.
  const bool ignoring = std::exchange(FOptionStore->IgnoreOptionModifiedEvent, true);
  FCondition->SetValue(stored);
  FOptionStore->IgnoreOptionModifiedEvent = ignoring;
}

TElseStatementOptions::TElseStatementOptions(TGenericTaskOptions* _parentOptions,
                                             TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  FOptionStore->SetGroupVisible(BasicTaskOptionsGroup, false);
}

TEndIfStatementOptions::TEndIfStatementOptions(TGenericTaskOptions* _parentOptions,
                                               TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  FOptionStore->SetGroupVisible(BasicTaskOptionsGroup, false);
}

// ---------------------------------------------------------------------------------------------

TIfStatement::TIfStatement(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                           TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TIfElseEndStatement(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

bool TIfStatement::Evaluate() const {
  const QString variable = FUserOptions.Variable();
  // A blank variable is a script error, raised before any expansion.
  if (variable.trimmed().isEmpty())
    throw EIfStatementError(LangStringFmt(S_OPTION_REQUIRES_VALUE, LoadString(S_OPT_VARIABLE)));
  QString left;
  QString errorText;
  // An expansion failure raises EIfStatementError carrying the expander's text.
  if (!ExpandVariables(variable, IfStatementVariableSets, left, errorText))
    throw EIfStatementError(errorText);
  // The value is compared as written, without expansion.
  return EvaluateIfCondition(left, FUserOptions.Condition(), FUserOptions.Value());
}

void TIfStatement::LoadFromFile(TMemIniFile& _ini, const QString& _section) {
  TIfElseEndStatement::LoadFromFile(_ini, _section);
  // Runs after the base load, so an out-of-range condition it wrote is restored over whatever the
  // base load kept.
  FUserOptions.KeepStoredCondition(_ini, _section);
}

QString TIfStatement::DoGetTitle() const {
  // For example a display text "%X% is equal '5'" gives the title "If %X% is equal '5' then".
  return Format(QStringLiteral("If %s then"), ConditionAsDisplayText());
}

TElseStatement::TElseStatement(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                               TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TIfElseEndStatement(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

TEndIfStatement::TEndIfStatement(TGenericTaskOptions* _parentOptions,
                                 TLogDispatcher* _logDispatcher,
                                 TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TIfElseEndStatement(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}
