/*
 * Holds the process-wide grid texts behind one mutex, the Boolean text helpers, and the shared
 * behaviour of TCustomOption and TCustomInheritingOption. Every change path (SetInheritValue,
 * AfterSetValue, LoadDefaultValue) ends in DoValueModified, and only when something really
 * changed. The inheriting override marks the option modified, then tells its owner if one is set,
 * or else the ValueModified handler. SetOwner and SetOnValueModified each clear the other route,
 * so the later call decides. Handler storage is created only when a non-empty handler is first
 * set.
 */
#include "foundation/KestOptions.h"

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/Format.h"

#include <algorithm>
#include <mutex>

namespace {

// The grid's replaceable texts. They change only at start-up, but the worker thread reads them
// for log lines, so reads and writes are serialised.
struct TOptionTexts {
  std::mutex Lock;
  QString Inherited = QStringLiteral("Inherit (%s)");
  QString ValueNotSpecified = QStringLiteral("not specified");
  QString BoolTrue = QStringLiteral("Yes");
  QString BoolFalse = QStringLiteral("No");
};

// A function-local static is built on first use, so a setter that runs during start-up still finds
// the texts constructed.
TOptionTexts& OptionTexts() {
  static TOptionTexts texts;
  return texts;
}

// The pointer to member lets all four getters share one locked read. The copy is taken while the
// lock is held, so a later write cannot alter the text the caller received.
QString ReadText(QString TOptionTexts::*_field) {
  TOptionTexts& texts = OptionTexts();
  const std::lock_guard guard(texts.Lock);
  return texts.*_field;
}

// This is the single locked write path that all four setters share.
void WriteText(QString TOptionTexts::*_field, const QString& _text) {
  TOptionTexts& texts = OptionTexts();
  const std::lock_guard guard(texts.Lock);
  texts.*_field = _text;
}

} // namespace

QString LangStrInherited() {
  return ReadText(&TOptionTexts::Inherited);
}
void SetLangStrInherited(const QString& _text) {
  WriteText(&TOptionTexts::Inherited, _text);
}
QString LangStrValueNotSpecified() {
  return ReadText(&TOptionTexts::ValueNotSpecified);
}
void SetLangStrValueNotSpecified(const QString& _text) {
  WriteText(&TOptionTexts::ValueNotSpecified, _text);
}
QString LangStrBoolTrue() {
  return ReadText(&TOptionTexts::BoolTrue);
}
void SetLangStrBoolTrue(const QString& _text) {
  WriteText(&TOptionTexts::BoolTrue, _text);
}
QString LangStrBoolFalse() {
  return ReadText(&TOptionTexts::BoolFalse);
}
void SetLangStrBoolFalse(const QString& _text) {
  WriteText(&TOptionTexts::BoolFalse, _text);
}

QString BoolToYN(bool _value) {
  return _value ? QStringLiteral("Y") : QStringLiteral("N");
}

// The whole text is lowered before comparing, so "YES" and "True" match. Surrounding blanks are
// not trimmed, so " yes" yields _default.
bool TextToBoolDef(const QString& _text, bool _default) {
  const QString lower = _text.toLower();
  if (lower == u"yes" || lower == u"y" || lower == u"1" || lower == u"true")
    return true;
  if (lower == u"no" || lower == u"n" || lower == u"0" || lower == u"false")
    return false;
  return _default;
}

// ---------------------------------------------------------------------------------------------
// TCustomOption

TCustomOption::TCustomOption(const QString& _name, const QString& _caption, int32_t _helpTextID)
    : FName(_name), FCaption(_caption), FTextHelpID(_helpTextID) {}

// Worked example: the value x y/ contains a blank, so it is quoted, and its trailing slash moves
// outside the quote, giving Name="x y"/. The value a"b has no blank, so it stays unquoted as
// Name=a/"b.
QString TCustomOption::CommandLineParam() const {
  QString value = GetCommandLineValue();
  // Quotes are escaped before the blank test, so quoted and unquoted results carry the same
  // escaping.
  value.replace(QLatin1Char('"'), QStringLiteral("/\""));
  const bool splits =
      std::any_of(value.cbegin(), value.cend(), [](QChar _c) { return _c.unicode() <= 0x20; });
  if (splits || GetCommandLineValueLiteral()) {
    // Slashes are counted back from the end so that only the trailing run moves behind the closing
    // quote.
    qsizetype end = value.size();
    while (end > 0 && value[end - 1] == QLatin1Char('/'))
      --end;
    value = QLatin1Char('"') + value.left(end) + QLatin1Char('"') + value.mid(end);
  }
  return FName + QLatin1Char('=') + value;
}

TOptionFlags TCustomOption::GetFlags() const {
  return FOptionListFlags;
}
TVisualControlType TCustomOption::GetValueStringVisualControlType() const {
  return FValueStringVisualControlType;
}
bool TCustomOption::GetValuePresent() const {
  return true;
}
bool TCustomOption::GetHasVisualControl() const {
  return FVisualControlType != vcNone;
}
bool TCustomOption::GetVisualControlChecked() const {
  return false;
}
void TCustomOption::DoValueModified() {
  FValueModified = true;
}
// The base has no value strings: the count is 0 and the indexes are -1. This keeps
// ValueStringsSupported false and makes ToggleValue do nothing until a family overrides these.
int TCustomOption::ValueStringsCount() const {
  return 0;
}
int TCustomOption::ValueStringDefaultIndex() const {
  return -1;
}
int TCustomOption::ValueStringSelectedIndex() const {
  return -1;
}
QString TCustomOption::ValueString(int, const QString&) const {
  return {};
}
void TCustomOption::SetValueFromValueString(int) {}

// Notifies only when ResetValueToDefault reports that the stored value changed.
void TCustomOption::LoadDefaultValue() {
  if (ResetValueToDefault())
    DoValueModified();
}

void TCustomOption::VisualControlClicked() {}

// ---------------------------------------------------------------------------------------------
// TCustomInheritingOption

TCustomInheritingOption::TCustomInheritingOption(TCustomInheritingOption* _parent,
                                                 bool _inheritByDefault, const QString& _name,
                                                 const QString& _caption, int32_t _helpTextID)
    : TCustomOption(_name, _caption, _helpTextID), FInheritValue(_inheritByDefault),
      FInheritByDefault(_inheritByDefault), FParent(_parent) {}

void TCustomInheritingOption::SetInheritValue(bool _value) {
  if (_value == FInheritValue)
    return;
  FInheritValue = _value;
  DoValueModified();
}

QString TCustomInheritingOption::HelpText() {
  QString text;
  if (FHandlers && FHandlers->HelpText)
    FHandlers->HelpText(*this, text);
  return text;
}

const TValueModifiedEvent& TCustomInheritingOption::OnValueModified() const {
  static const TValueModifiedEvent none;
  // Returns a static empty event, so the reference stays valid without allocating handler storage.
  return FHandlers ? FHandlers->ValueModified : none;
}

void TCustomInheritingOption::SetOnValueModified(TValueModifiedEvent _event) {
  // Clearing FOwner makes the handler the route for notifications. Storage is touched only if it
  // already exists or _event is non-empty, so clearing an unset handler allocates nothing.
  FOwner = nullptr;
  if (FHandlers || _event)
    Handlers().ValueModified = std::move(_event);
}

void TCustomInheritingOption::SetOwner(TOptionOwner* _owner) {
  // Only the change handler is dropped; a help text handler stays in place.
  FOwner = _owner;
  if (FHandlers)
    FHandlers->ValueModified = nullptr;
}

TCustomInheritingOption::THandlers& TCustomInheritingOption::Handlers() {
  if (!FHandlers)
    FHandlers = std::make_unique<THandlers>();
  return *FHandlers;
}

const THelpTextEvent& TCustomInheritingOption::OnHelpText() const {
  static const THelpTextEvent none;
  return FHandlers ? FHandlers->HelpText : none;
}

void TCustomInheritingOption::SetOnHelpText(THelpTextEvent _event) {
  if (FHandlers || _event)
    Handlers().HelpText = std::move(_event);
}

TOptionFlags TCustomInheritingOption::GetFlags() const {
  TOptionFlags flags = FOptionListFlags;
  // Editing is read-only while inheriting, because the text shown is the parent's value. It is
  // also read-only when entry is limited to value strings and some exist. flValueStringsOnly
  // without any value strings leaves the editor open.
  if (FInheritValue || (FOptionListFlags.Contains(flValueStringsOnly) && ValueStringsSupported()))
    flags.Include(flReadOnlyEdit);
  return flags;
}

void TCustomInheritingOption::DoValueModified() {
  TCustomOption::DoValueModified();
  // The owner takes precedence, so at most one of the two routes is told about each change.
  if (FOwner != nullptr)
    FOwner->OptionValueModified(*this);
  else if (FHandlers && FHandlers->ValueModified)
    FHandlers->ValueModified(*this);
}

// Unlike the base version, this also restores the default inherit state. A change to the value,
// the inherit state or both produces a single notification.
void TCustomInheritingOption::LoadDefaultValue() {
  bool changed = ResetValueToDefault();
  if (FInheritValue != FInheritByDefault) {
    FInheritValue = FInheritByDefault;
    changed = true;
  }
  if (changed)
    DoValueModified();
}

bool TCustomInheritingOption::GetInheritChangedFromDefault() const {
  return FInheritValue != FInheritByDefault;
}

bool TCustomInheritingOption::GetValueOrInheritChangedFromDefault() const {
  return ValueChangedFromDefault(false) || GetInheritChangedFromDefault();
}

bool TCustomInheritingOption::GetValueOrInheritChangedFromDefaultUI() const {
  return ValueChangedFromDefault(true) || GetInheritChangedFromDefault();
}

QString TCustomInheritingOption::GetValueAsTextWithInherit() const {
  if (!FInheritValue)
    return GetValueAsText();
  // The text is computed outside the try, so an exception from GetValueAsText propagates instead
  // of triggering the fallback format.
  const QString text = GetValueAsText();
  try {
    return Format(LangStrInherited(), text);
  } catch (const Exception&) {
    // A replaced text whose specifiers do not fit: the built-in text always does.
    return Format(QStringLiteral("Inherit (%s)"), text);
  }
}

// The base version ignores the source and only resets to the defaults.
void TCustomInheritingOption::LoadFromRegistry(TRegistry&) {
  LoadDefaultValue();
}

void TCustomInheritingOption::LoadFromIniFile(TMemIniFile&, const QString&) {
  LoadDefaultValue();
}

// Any assignment ends inheritance, so an equal value still notifies when the option was
// inheriting. An unchanged value on a non-inheriting option stays silent.
void TCustomInheritingOption::AfterSetValue(bool _changed) {
  bool switched = false;
  if (FInheritValue) {
    FInheritValue = false;
    switched = true;
  }
  if (switched || _changed)
    DoValueModified();
}

// Worked example with 3 value strings and no inherit step: selected 2 gives next 3, which wraps to
// 0. With _includeInherit and a parent: inheriting goes to 0, selected 2 switches inheritance on,
// and selected 0 goes to 1. A selected index of -1 continues at 1.
void TCustomInheritingOption::ToggleValue(bool _includeInherit) {
  const int count = ValueStringsCount();
  if (count == 0)
    return;
  const int selected = ValueStringSelectedIndex();
  const int next = selected == -1 ? 1 : selected + 1;
  if (_includeInherit && FParent != nullptr) {
    if (FInheritValue)
      SetValueFromValueString(0);
    else if (next > count - 1)
      SetInheritValue(true);
    else
      SetValueFromValueString(next);
    return;
  }
  SetValueFromValueString(next > count - 1 ? 0 : next);
}

// The whole word is compared, ignoring case. Without a parent the word is still reported as
// handled, so the caller drops it instead of storing it as a value.
bool TCustomInheritingOption::HandleInheritText(const QString& _text) {
  if (_text.compare(u"inherit", Qt::CaseInsensitive) != 0)
    return false;
  if (FParent != nullptr)
    SetInheritValue(true);
  return true;
}

// EntryError is checked first, so a rejected text throws before SetValueAsText can change
// anything.
void SetEnteredValueAsText(TCustomOption& _option, const QString& _text) {
  if (const QString error = _option.EntryError(_text); !error.isEmpty())
    throw Exception(error);
  _option.SetValueAsText(_text);
}
