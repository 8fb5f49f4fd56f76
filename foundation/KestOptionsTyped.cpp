/*
 * Implements the string, integer, boolean and set option families; colours are a kind of integer
 * option. Each option may inherit its value from a parent option of its own family. Every family
 * keeps its own value next to a fixed default. Value() walks up the parent chain while inheritance
 * is on, whereas storage, selection and reset work on the option's own value. Setters apply the
 * family's rules, then tell AfterSetValue whether the value changed. Each loader calls the base
 * loader first and then applies the stored form, where a family-specific marker switches
 * inheritance on instead of setting a value.
 */
#include "foundation/KestOptionsTyped.h"

#include "foundation/KestUtilsText.h"
#include "foundation/runtime/IniFile.h"
#include "platform/Registry.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Trims blanks and control characters, as option texts always have been.
QString TrimText(const QString& _text) {
  // Scans inward from both ends while characters are at or below the blank code, so tabs, line
  // breaks and other control characters go too. An all-blank text yields the empty text, as first
  // meets last.
  qsizetype first = 0;
  qsizetype last = _text.size();
  while (first < last && _text.at(first).unicode() <= u' ')
    ++first;
  while (last > first && _text.at(last - 1).unicode() <= u' ')
    --last;
  return _text.mid(first, last - first);
}

// The command-line word for taking the parent's value, written by every family's
// GetCommandLineValue while inheriting.
const QString InheritWord = QStringLiteral("inherit");

// An optionally signed decimal number, or "$" and up to 8 hexadecimal digits (two's complement),
// that fits 32 bits.
std::optional<int32_t> TextToInt32(const QString& _text) {
  bool ok = false;
  // The "$" form reads up to eight hex digits unsigned and casts them, so "$FF" gives 255 and
  // "$FFFFFFFF" gives -1. An empty "$", a ninth digit or a sign after "$" gives no number.
  if (_text.startsWith(QLatin1Char('$'))) {
    const QString digits = _text.mid(1);
    if (digits.isEmpty() || digits.size() > 8 || digits.startsWith(QLatin1Char('+')) ||
        digits.startsWith(QLatin1Char('-')))
      return std::nullopt;
    const uint32_t value = digits.toUInt(&ok, 16);
    return ok ? std::optional<int32_t>(static_cast<int32_t>(value)) : std::nullopt;
  }
  // Decimal form with an optional sign; a number outside the int range fails, so "2147483648"
  // gives no number.
  const int value = _text.toInt(&ok, 10);
  return ok ? std::optional<int32_t>(value) : std::nullopt;
}

} // namespace

// =============================================================================================
// String family

TCustomInheritingStringOption::TCustomInheritingStringOption(
    TCustomInheritingStringOption* _parent, bool _inheritByDefault, const QString& _defaultValue,
    const QString& _name, const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingOption(_parent, _inheritByDefault, _name, _caption, _helpTextID),
      FValue(_defaultValue), FDefaultValue(_defaultValue) {}

// While inheriting with a parent, the parent's effective value is returned, so a chain of
// inheriting options resolves to the first one that keeps its own value. The static cast relies on
// the constructor accepting only a parent of this family.
QString TCustomInheritingStringOption::Value() const {
  if (FInheritValue && FParent != nullptr)
    return static_cast<const TCustomInheritingStringOption*>(FParent)->Value();
  return FValue;
}

QString TCustomInheritingStringOption::StorableText(const QString& _value) const {
  // Both the setter and the entry check pass through here, so a check judges exactly the text that
  // would be stored.
  QString text = FAutoTrim ? TrimText(_value) : _value;
  if (FMaxLength > 0 && text.size() > FMaxLength) {
    // Never half a character; and what the cut leaves at the end is trimmed too, as reading the
    // saved value would trim it: the value survives a save and reopen as it is.
    qsizetype length = FMaxLength;
    // Example with FMaxLength 4 and "abc" followed by a character stored as a surrogate pair:
    // positions 3 and 4 hold the pair, so the cut moves to 3 and gives "abc". With "ab  cd" the
    // cut gives "ab  ", which the trim turns into "ab".
    if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
      --length;
    text.truncate(length);
    if (FAutoTrim)
      text = TrimText(text);
  }
  return text;
}

void TCustomInheritingStringOption::SetValue(const QString& _value) {
  // The changed flag compares the text as stored, so setting "x " on an auto-trimming option that
  // holds "x" reports no change.
  QString text = StorableText(_value);
  const bool changed = text != FValue;
  FValue = text;
  AfterSetValue(changed);
}

bool IsSecretOption(const TCustomInheritingOption& _option) {
  // Only string options can be secret; any other option type gives false.
  const auto* text = dynamic_cast<const TCustomInheritingStringOption*>(&_option);
  return text != nullptr && text->ShowsSecret();
}

void TCustomInheritingStringOption::AddValueString(const QString& _value, const QString& _text) {
  // Allocates the extras block on first use; entries keep the order of the calls, and every index
  // below follows that order.
  Extras().ValueStrings.push_back({_value, _text});
}

QString TCustomInheritingStringOption::ValueStringFromValue(const QString& _value) const {
  // The first entry with an equal value wins; a value with no entry is shown as the value text
  // itself.
  for (const TValueString& item : ValueStrings())
    if (item.Value == _value)
      return item.Text;
  return _value;
}

QString TCustomInheritingStringOption::ValueFromValueStringIndex(int _index) const {
  // An index outside the list yields the empty text rather than the default.
  if (_index < 0 || _index >= ValueStringsCount())
    return {};
  return ValueStrings()[static_cast<size_t>(_index)].Value;
}

bool TCustomInheritingStringOption::ValueChangedFromDefault(bool _useEffective) const {
  // With _useEffective the value inherited from a parent is compared, otherwise only the option's
  // own value, which may differ while inheritance is on.
  return (_useEffective ? Value() : FValue) != FDefaultValue;
}

QString TCustomInheritingStringOption::GetSyntax() const {
  return {};
}

QString TCustomInheritingStringOption::GetCommandLineValue() const {
  // Inheritance is written as the word; otherwise the shown text is written, so a secret with a
  // value comes out masked.
  return FInheritValue ? InheritWord : GetValueAsText();
}

bool TCustomInheritingStringOption::GetCommandLineValueLiteral() const {
  // True when not inheriting and the shown value is the word "inherit" in any case.
  // GetCommandLineValue then gives the same word as for inheritance, and this flag tells the two
  // apart.
  return !FInheritValue && GetValueAsText().compare(InheritWord, Qt::CaseInsensitive) == 0;
}

QString TCustomInheritingStringOption::GetValueAsText() const {
  QString text = Value();
  // Only a non-empty secret is masked, so an unset secret still shows as empty.
  if (ShowsSecret() && !text.isEmpty())
    return SecretValueMask;
  return text;
}

bool TCustomInheritingStringOption::ShowsSecret() const {
  if (FSecret)
    return true;
  // An inherited secret stays a secret, whatever the inheriting option was declared as.
  return FInheritValue && FParent != nullptr &&
         static_cast<const TCustomInheritingStringOption*>(FParent)->ShowsSecret();
}

bool TCustomInheritingStringOption::GetValuePresent() const {
  // Trims the effective value, so a value of blanks alone counts as absent even when auto-trim is
  // off.
  return !TrimText(Value()).isEmpty();
}

void TCustomInheritingStringOption::SetValueAsText(const QString& _text) {
  // Text that HandleInheritText accepts as an inherit request is not stored as a value.
  if (!HandleInheritText(_text))
    SetValue(_text);
}

bool TCustomInheritingStringOption::ResetValueToDefault() {
  // Unlike SetValue this neither trims nor calls AfterSetValue, and it leaves the inherit flag as
  // it is. The caller gets the changed flag instead.
  const bool changed = FValue != FDefaultValue;
  FValue = FDefaultValue;
  return changed;
}

int TCustomInheritingStringOption::ValueStringsCount() const {
  return static_cast<int>(ValueStrings().size());
}

int TCustomInheritingStringOption::ValueStringDefaultIndex() const {
  // Returns the first entry whose value equals the default, or -1 when none does. The selected
  // index below matches the option's own value, not the inherited one.
  for (size_t i = 0; i < ValueStrings().size(); ++i)
    if (ValueStrings()[i].Value == FDefaultValue)
      return static_cast<int>(i);
  return -1;
}

int TCustomInheritingStringOption::ValueStringSelectedIndex() const {
  for (size_t i = 0; i < ValueStrings().size(); ++i)
    if (ValueStrings()[i].Value == FValue)
      return static_cast<int>(i);
  return -1;
}

QString TCustomInheritingStringOption::ValueString(int _index,
                                                   const QString& _defaultItemMarker) const {
  if (_index < 0 || _index >= ValueStringsCount())
    return {};
  const TValueString& item = ValueStrings()[static_cast<size_t>(_index)];
  // The marker is appended to the default's entry only for options that do not inherit by default.
  if (!_defaultItemMarker.isEmpty() && !FInheritByDefault && item.Value == FDefaultValue)
    return item.Text + _defaultItemMarker;
  return item.Text;
}

void TCustomInheritingStringOption::SetValueFromValueString(int _index) {
  // An index outside the list leaves the value untouched.
  if (_index >= 0 && _index < ValueStringsCount())
    SetValue(ValueStrings()[static_cast<size_t>(_index)].Value);
}

QString TCustomInheritingStringOption::StoredText() const {
  // While inheriting, the marker is stored in place of the value, so the own value is not written.
  if (FInheritValue)
    return InheritMarker;
  QString text = FValue;
  // The before-save hook rewrites only the copy; FValue keeps its text.
  if (FExtras && FExtras->BeforeSave)
    FExtras->BeforeSave(text);
  return text;
}

void TCustomInheritingStringOption::ApplyStoredText(const QString& _text) {
  // The marker is compared before the after-load hook runs, so only the exact stored marker means
  // inherit.
  if (_text == InheritMarker) {
    SetInheritValue(true);
    return;
  }
  QString text = _text;
  // The loaded text then goes through SetValue, so trimming and the length cut apply to loaded
  // values as to typed ones.
  if (FExtras && FExtras->AfterLoad)
    FExtras->AfterLoad(text);
  SetValue(text);
}

namespace {
const TProcessStringProc NoProcessStringProc;
} // namespace

TCustomInheritingStringOption::TExtras& TCustomInheritingStringOption::Extras() {
  // Extras are created only by the setters; the readers below fall back to shared empty objects,
  // so reading never allocates.
  if (!FExtras)
    FExtras = std::make_unique<TExtras>();
  return *FExtras;
}

const std::vector<TCustomInheritingStringOption::TValueString>&
TCustomInheritingStringOption::ValueStrings() const {
  static const std::vector<TValueString> none;
  return FExtras ? FExtras->ValueStrings : none;
}

const TProcessStringProc& TCustomInheritingStringOption::ProcessStringBeforeSaveProc() const {
  return FExtras ? FExtras->BeforeSave : NoProcessStringProc;
}

void TCustomInheritingStringOption::SetProcessStringBeforeSaveProc(TProcessStringProc _proc) {
  Extras().BeforeSave = std::move(_proc);
}

void TCustomInheritingStringOption::SetEntryCheck(TStringEntryCheck _check) {
  Extras().EntryCheck = _check;
}

QString TCustomInheritingStringOption::EntryError(const QString& _text) const {
  // No check runs without a check function, and "inherit" in any case is always accepted. An empty
  // result means no error.
  if (!FExtras || FExtras->EntryCheck == nullptr ||
      _text.compare(u"inherit", Qt::CaseInsensitive) == 0)
    return {};
  return FExtras->EntryCheck(*this, StorableText(_text));
}

const TProcessStringProc& TCustomInheritingStringOption::ProcessStringAfterLoadProc() const {
  return FExtras ? FExtras->AfterLoad : NoProcessStringProc;
}

void TCustomInheritingStringOption::SetProcessStringAfterLoadProc(TProcessStringProc _proc) {
  Extras().AfterLoad = std::move(_proc);
}

void TCustomInheritingStringOption::SaveToRegistry(TRegistry& _registry) {
  _registry.WriteString(FName, StoredText());
}

void TCustomInheritingStringOption::LoadFromRegistry(TRegistry& _registry) {
  // The base loader runs first; a value missing from the registry then leaves what it established,
  // as for INI files below.
  TCustomInheritingOption::LoadFromRegistry(_registry);
  if (_registry.ValueExists(FName))
    ApplyStoredText(_registry.ReadString(FName));
}

void TCustomInheritingStringOption::SaveToIniFile(TMemIniFile& _ini, const QString& _section) {
  _ini.WriteString(_section, FName, StoredText());
}

void TCustomInheritingStringOption::LoadFromIniFile(TMemIniFile& _ini, const QString& _section) {
  TCustomInheritingOption::LoadFromIniFile(_ini, _section);
  // A missing key means the default, which the reset has just established (the default text is
  // kept as given, not passed through the setter).
  if (_ini.ValueExists(_section, FName))
    ApplyStoredText(_ini.ReadString(_section, FName, QString()));
}

// A plain string option has no parent and does not inherit by default.
TStringOption::TStringOption(const QString& _defaultValue, const QString& _name,
                             const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingStringOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}

// ---------------------------------------------------------------------------------------------
// TCombiningStringOption

TCombiningStringOption::TCombiningStringOption(TCustomInheritingStringOption* _parent,
                                               const QString& _defaultValue, const QString& _name,
                                               const QString& _caption, QChar _separator,
                                               int32_t _helpTextID)
    : TCustomInheritingStringOption(_parent, false, _defaultValue, _name, _caption, _helpTextID),
      FSeparator(_separator) {}

QString TCombiningStringOption::ParentValue() const {
  // Without a parent there is nothing to combine with.
  if (FParent == nullptr)
    return {};
  // A combining parent contributes its own combined text, so a chain of combining options
  // accumulates every level. A plain string parent contributes its effective value.
  if (const auto* combining = dynamic_cast<const TCombiningStringOption*>(FParent))
    return combining->ValueCombinedWithParentValue();
  return static_cast<const TCustomInheritingStringOption*>(FParent)->Value();
}

QString TCombiningStringOption::ValueCombinedWithParentValue() const {
  if (FParent == nullptr)
    return FValue;
  QString parentValue = ParentValue();
  // Example with separator ';': parent "a;b" and own "c" give "a;b;c". Parent "a;" and own "c"
  // give "a;c", as the separator is not doubled. An empty side drops the separator altogether. The
  // own value is used even while inheriting.
  if (parentValue.isEmpty())
    return FValue;
  if (FValue.isEmpty())
    return parentValue;
  if (parentValue.endsWith(FSeparator))
    return parentValue + FValue;
  return parentValue + FSeparator + FValue;
}

TOptionFlags TCombiningStringOption::GetFlags() const {
  TOptionFlags flags = TCustomInheritingStringOption::GetFlags();
  // Adds one flag to whatever the base class reports, leaving the other flags as they are.
  flags.Include(flHideInheritInPopup);
  return flags;
}

// =============================================================================================
// Integer family

TCustomInheritingIntegerOption::TCustomInheritingIntegerOption(
    TCustomInheritingIntegerOption* _parent, bool _inheritByDefault, int32_t _defaultValue,
    const QString& _name, const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingOption(_parent, _inheritByDefault, _name, _caption, _helpTextID),
      FValue(_defaultValue), FDefaultValue(_defaultValue) {
  // Integer options start by showing only their value strings; the colour constructor replaces
  // this set of list flags.
  FOptionListFlags = {flValueStringsOnly};
}

int32_t TCustomInheritingIntegerOption::Value() const {
  if (FInheritValue && FParent != nullptr)
    return static_cast<const TCustomInheritingIntegerOption*>(FParent)->Value();
  return FValue;
}

// Example with bounds 1 and 10: 0 is stored as 1 and 12 as 10. With only a minimum of 1, 50 stays
// 50.
void TCustomInheritingIntegerOption::SetValue(int32_t _value) {
  // A lone minimum must not force every value down to a maximum of 0.
  if (HasLowerBound() && _value < FMinValue)
    _value = FMinValue;
  if (HasUpperBound() && _value > FMaxValue)
    _value = FMaxValue;
  const bool changed = _value != FValue;
  FValue = _value;
  AfterSetValue(changed);
}

const QList<TCustomInheritingIntegerOption::TValueString>&
TCustomInheritingIntegerOption::Items() const {
  // PopulateValueStrings is virtual and may fill the list lazily on first read, as colour options
  // do. Every reader goes through Items, so the list is complete before use.
  PopulateValueStrings();
  return FValueStrings;
}

void TCustomInheritingIntegerOption::AddValueString(int32_t _value, const QString& _text,
                                                    const QString& _name) {
  // Filling first puts an added entry after any lazily filled ones, instead of having them filled
  // in later.
  PopulateValueStrings();
  FValueStrings.push_back({_value, _text, _name});
}

void TCustomInheritingIntegerOption::AssignValueStrings(const QList<TValueString>& _valueStrings) {
  PopulateValueStrings(); // a lazily filled family must not fill over the list later
  FValueStrings = _valueStrings;
}

QString TCustomInheritingIntegerOption::ValueStringFromValue(int32_t _value) const {
  // The first match wins; a value without an entry is shown as its decimal number.
  for (const TValueString& item : Items())
    if (item.Value == _value)
      return item.Text;
  return QString::number(_value);
}

int32_t TCustomInheritingIntegerOption::ValueFromValueStringIndex(int _index) const {
  // An index outside the list yields the default value, unlike the string family, which yields the
  // empty text.
  if (_index < 0 || _index >= ValueStringsCount())
    return FDefaultValue;
  return Items()[_index].Value;
}

bool TCustomInheritingIntegerOption::ValueChangedFromDefault(bool _useEffective) const {
  return (_useEffective ? Value() : FValue) != FDefaultValue;
}

QString TCustomInheritingIntegerOption::GetSyntax() const {
  // Names are joined with "|" in list order; an entry without a name contributes an empty
  // alternative.
  QStringList names;
  for (const TValueString& item : Items())
    names.append(item.Name);
  return names.join(QLatin1Char('|'));
}

QString TCustomInheritingIntegerOption::GetCommandLineValue() const {
  if (FInheritValue)
    return InheritWord;
  // Example: with an entry {2, "Fast", "fast"} a value of 2 is written as "fast". An entry without
  // a name, or a value with no entry, falls back to the shown text.
  const int32_t value = Value();
  for (const TValueString& item : Items())
    if (item.Value == value)
      return item.Name.isEmpty() ? GetValueAsText() : item.Name;
  return GetValueAsText();
}

QString TCustomInheritingIntegerOption::GetValueAsText() const {
  const int32_t value = Value();
  // Without the flag the value is shown as a number even when value strings exist.
  if (GetFlags().Contains(flValueStringsOnly))
    return ValueStringFromValue(value);
  return QString::number(value);
}

TVisualControlType TCustomInheritingIntegerOption::GetValueStringVisualControlType() const {
  // Without the flag the field decides, so colours keep their colour boxes.
  return GetFlags().Contains(flValueStringsOnly) ? vcRadioButton
                                                 : TCustomOption::GetValueStringVisualControlType();
}

void TCustomInheritingIntegerOption::SetValueAsText(const QString& _text) {
  if (HandleInheritText(_text))
    return;
  // Names are tried first, ignoring case; only then is the text read as a number.
  for (const TValueString& item : Items())
    if (item.Name.compare(_text, Qt::CaseInsensitive) == 0) {
      SetValue(item.Value);
      return;
    }
  // Example: "$10" gives 16 and "-3" gives -3. Text that is neither a name nor a number sets the
  // default. SetValue then clamps the result to the bounds.
  SetValue(TextToInt32(_text).value_or(FDefaultValue));
}

bool TCustomInheritingIntegerOption::ResetValueToDefault() {
  // As in the string family, a reset neither clamps nor calls AfterSetValue, and the inherit flag
  // stays.
  const bool changed = FValue != FDefaultValue;
  FValue = FDefaultValue;
  return changed;
}

int TCustomInheritingIntegerOption::ValueStringsCount() const {
  return static_cast<int>(Items().size());
}

int TCustomInheritingIntegerOption::ValueStringDefaultIndex() const {
  const auto& items = Items();
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].Value == FDefaultValue)
      return static_cast<int>(i);
  return -1;
}

int TCustomInheritingIntegerOption::ValueStringSelectedIndex() const {
  const auto& items = Items();
  // Compares the own value, so while inheriting the selection shows the option's own value and not
  // the effective one.
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].Value == FValue)
      return static_cast<int>(i);
  return -1;
}

QString TCustomInheritingIntegerOption::ValueString(int _index,
                                                    const QString& _defaultItemMarker) const {
  if (_index < 0 || _index >= ValueStringsCount())
    return {};
  const TValueString& item = Items()[_index];
  // Same rule as the string family: the marker goes on the default's entry only for options that
  // do not inherit by default.
  if (!_defaultItemMarker.isEmpty() && !FInheritByDefault && item.Value == FDefaultValue)
    return item.Text + _defaultItemMarker;
  return item.Text;
}

void TCustomInheritingIntegerOption::SetValueFromValueString(int _index) {
  if (_index >= 0 && _index < ValueStringsCount())
    SetValue(Items()[_index].Value);
}

void TCustomInheritingIntegerOption::ApplyStoredNumber(int32_t _number) {
  // The marker is compared before any other test, so a stored number equal to it always means
  // inherit.
  if (_number == InheritMarker) {
    SetInheritValue(true);
    return;
  }
  // A hand-edited file may hold an ordinal the option does not offer: keep the default rather
  // than select something the option's users never expect. A number beyond the bounds is
  // clamped by the setter, like any other assignment.
  if (GetFlags().Contains(flValueStringsOnly) && !Items().empty() &&
      std::none_of(Items().begin(), Items().end(),
                   [_number](const TValueString& _item) { return _item.Value == _number; }))
    return;
  SetValue(_number);
}

void TCustomInheritingIntegerOption::SaveToRegistry(TRegistry& _registry) {
  // StoredNumber is written as is; the loaders read the same number back through
  // ApplyStoredNumber.
  _registry.WriteInteger(FName, StoredNumber());
}

void TCustomInheritingIntegerOption::LoadFromRegistry(TRegistry& _registry) {
  TCustomInheritingOption::LoadFromRegistry(_registry);
  // The registry value is applied only when it exists; otherwise the base loader's result stands.
  if (_registry.ValueExists(FName))
    ApplyStoredNumber(_registry.ReadInteger(FName));
}

void TCustomInheritingIntegerOption::SaveToIniFile(TMemIniFile& _ini, const QString& _section) {
  _ini.WriteInteger(_section, FName, StoredNumber());
}

void TCustomInheritingIntegerOption::LoadFromIniFile(TMemIniFile& _ini, const QString& _section) {
  TCustomInheritingOption::LoadFromIniFile(_ini, _section);
  // Unlike the string family, a missing key is applied too. It reads as the inherit marker for
  // options that inherit by default, which switches inheritance on, and as the default otherwise.
  const int32_t missing = FInheritByDefault ? InheritMarker : FDefaultValue;
  ApplyStoredNumber(_ini.ReadInteger(_section, FName, missing));
}

TIntegerOption::TIntegerOption(int32_t _defaultValue, const QString& _name, const QString& _caption,
                               int32_t _helpTextID)
    : TCustomInheritingIntegerOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}

// ---------------------------------------------------------------------------------------------
// Colours

namespace {

// One entry of the name table: a colour value and its identifier.
struct TNamedColor {
  uint32_t Color;
  const char* Ident;
};

// The first 50 are offered as value strings; clNone and clDefault only have a text form.
constexpr int OfferedColorCount = 50;
// Lookups scan the table in order, so the first entry with a matching value or identifier wins.
constexpr std::array<TNamedColor, 52> NamedColors{{
    {0x000000, "clBlack"},
    {0x000080, "clMaroon"},
    {0x008000, "clGreen"},
    {0x008080, "clOlive"},
    {0x800000, "clNavy"},
    {0x800080, "clPurple"},
    {0x808000, "clTeal"},
    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},
    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},
    {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},
    {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"},
    {0xF0CAA6, "clSkyBlue"},
    {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},
    {0xFF00000A, "clActiveBorder"},
    {0xFF000002, "clActiveCaption"},
    {0xFF00000C, "clAppWorkSpace"},
    {0xFF000001, "clBackground"},
    {0xFF00000F, "clBtnFace"},
    {0xFF000014, "clBtnHighlight"},
    {0xFF000010, "clBtnShadow"},
    {0xFF000012, "clBtnText"},
    {0xFF000009, "clCaptionText"},
    {0xFF00001B, "clGradientActiveCaption"},
    {0xFF00001C, "clGradientInactiveCaption"},
    {0xFF000011, "clGrayText"},
    {0xFF00000D, "clHighlight"},
    {0xFF00000E, "clHighlightText"},
    {0xFF00001A, "clHotLight"},
    {0xFF00000B, "clInactiveBorder"},
    {0xFF000003, "clInactiveCaption"},
    {0xFF000013, "clInactiveCaptionText"},
    {0xFF000018, "clInfoBk"},
    {0xFF000017, "clInfoText"},
    {0xFF000004, "clMenu"},
    {0xFF00001E, "clMenuBar"},
    {0xFF00001D, "clMenuHighlight"},
    {0xFF000007, "clMenuText"},
    {0xFF000000, "clScrollBar"},
    {0xFF000015, "cl3DDkShadow"},
    {0xFF000016, "cl3DLight"},
    {0xFF000005, "clWindow"},
    {0xFF000006, "clWindowFrame"},
    {0xFF000008, "clWindowText"},
    {0x1FFFFFFF, "clNone"},
    {0x20000000, "clDefault"},
}};

} // namespace

bool ColorToIdent(TColor _color, QString& _ident) {
  // Matches by value; returns false and leaves _ident untouched when the colour has no name.
  for (const TNamedColor& named : NamedColors)
    if (static_cast<TColor>(named.Color) == _color) {
      _ident = QString::fromLatin1(named.Ident);
      return true;
    }
  return false;
}

bool IdentToColor(const QString& _ident, TColor& _color) {
  for (const TNamedColor& named : NamedColors)
    if (_ident.compare(QLatin1String(named.Ident), Qt::CaseInsensitive) == 0) {
      _color = static_cast<TColor>(named.Color);
      return true;
    }
  return false;
}

QString ColorToString(TColor _color) {
  QString ident;
  if (ColorToIdent(_color, ident))
    return ident;
  // An unnamed colour is written as "$" and eight uppercase hex digits, for example 0x00123456 as
  // "$00123456", which TextToInt32 reads back.
  return QLatin1Char('$') +
         QStringLiteral("%1").arg(static_cast<uint32_t>(_color), 8, 16, QLatin1Char('0')).toUpper();
}

TCustomInheritingColorOption::TCustomInheritingColorOption(
    TCustomInheritingColorOption* _parent, bool _inheritByDefault, TColor _defaultValue,
    const QString& _name, const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingIntegerOption(_parent, _inheritByDefault, _defaultValue, _name, _caption,
                                     _helpTextID) {
  // Replaces the integer list flags, so flValueStringsOnly is no longer among them. Both the field
  // and the list use colour boxes.
  FOptionListFlags = {flShowEditButton};
  FVisualControlType = vcColorBox;
  FValueStringVisualControlType = vcColorBox;
}

void TCustomInheritingColorOption::PopulateValueStrings() const {
  // The flag keeps the list from being filled twice, since Items calls this on every read.
  if (FColorsPopulated)
    return;
  FColorsPopulated = true;
  // Each of the first OfferedColorCount names becomes one entry, with the identifier as both its
  // text and its command-line name.
  for (int i = 0; i < OfferedColorCount; ++i) {
    const QString ident = QString::fromLatin1(NamedColors[static_cast<size_t>(i)].Ident);
    FValueStrings.push_back(
        {static_cast<int32_t>(NamedColors[static_cast<size_t>(i)].Color), ident, ident});
  }
}

QString TCustomInheritingColorOption::GetSyntax() const {
  // Returns an empty syntax instead of the "|" list of all offered names that the integer family
  // would build.
  return {};
}

QString TCustomInheritingColorOption::GetValueAsText() const {
  // Always a name or "$" hex, whatever the flags say.
  return ColorToString(Value());
}

void TCustomInheritingColorOption::SetValueAsText(const QString& _text) {
  if (HandleInheritText(_text))
    return;
  // A colour name in any case wins. Otherwise the text is read as a number, and the default is
  // used when that fails too.
  TColor color = 0;
  if (IdentToColor(_text, color))
    SetValue(color);
  else
    SetValue(TextToInt32(_text).value_or(FDefaultValue));
}

TColorOption::TColorOption(TColor _defaultValue, const QString& _name, const QString& _caption,
                           int32_t _helpTextID)
    : TInheritingColorOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}

// =============================================================================================
// Boolean family

TCustomInheritingBooleanOption::TCustomInheritingBooleanOption(
    TCustomInheritingBooleanOption* _parent, bool _inheritByDefault, bool _defaultValue,
    const QString& _name, const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingOption(_parent, _inheritByDefault, _name, _caption, _helpTextID),
      FValue(_defaultValue), FDefaultValue(_defaultValue) {
  FOptionListFlags = {flReadOnlyEdit};
  FVisualControlType = vcCheckBox;
}

bool TCustomInheritingBooleanOption::Value() const {
  if (FInheritValue && FParent != nullptr)
    return static_cast<const TCustomInheritingBooleanOption*>(FParent)->Value();
  return FValue;
}

void TCustomInheritingBooleanOption::SetValue(bool _value) {
  const bool changed = _value != FValue;
  FValue = _value;
  AfterSetValue(changed);
}

bool TCustomInheritingBooleanOption::ValueChangedFromDefault(bool _useEffective) const {
  return (_useEffective ? Value() : FValue) != FDefaultValue;
}

QString TCustomInheritingBooleanOption::GetSyntax() const {
  return QStringLiteral("Yes|No");
}

QString TCustomInheritingBooleanOption::GetCommandLineValue() const {
  // The command line uses BoolToYN, while the shown text below uses the language strings, so the
  // two forms can differ.
  return FInheritValue ? InheritWord : BoolToYN(Value());
}

QString TCustomInheritingBooleanOption::GetValueAsText() const {
  return Value() ? LangStrBoolTrue() : LangStrBoolFalse();
}

void TCustomInheritingBooleanOption::SetValueAsText(const QString& _text) {
  // Text that TextToBoolDef cannot read sets the default.
  if (!HandleInheritText(_text))
    SetValue(TextToBoolDef(_text, FDefaultValue));
}

bool TCustomInheritingBooleanOption::GetVisualControlChecked() const {
  return Value();
}

bool TCustomInheritingBooleanOption::ResetValueToDefault() {
  const bool changed = FValue != FDefaultValue;
  FValue = FDefaultValue;
  return changed;
}

int TCustomInheritingBooleanOption::ValueStringsCount() const {
  return 2;
}

int TCustomInheritingBooleanOption::ValueStringDefaultIndex() const {
  // Index 0 is true and 1 is false throughout the boolean value strings.
  return FDefaultValue ? 0 : 1;
}

int TCustomInheritingBooleanOption::ValueStringSelectedIndex() const {
  // While inheriting no entry is selected, unlike the string and integer families, which match
  // their own value.
  if (FInheritValue)
    return -1;
  return FValue ? 0 : 1;
}

QString TCustomInheritingBooleanOption::ValueString(int _index,
                                                    const QString& _defaultItemMarker) const {
  if (_index != 0 && _index != 1)
    return {};
  QString text = _index == 0 ? LangStrBoolTrue() : LangStrBoolFalse();
  if (!_defaultItemMarker.isEmpty() && !FInheritByDefault && _index == ValueStringDefaultIndex())
    return text + _defaultItemMarker;
  return text;
}

void TCustomInheritingBooleanOption::SetValueFromValueString(int _index) {
  if (_index == 0)
    SetValue(true);
  else if (_index == 1)
    SetValue(false);
}

void TCustomInheritingBooleanOption::VisualControlClicked() {
  // The negation starts from the effective value, so a click on an inheriting option stores the
  // opposite of the parent's value.
  SetValue(!Value());
}

void TCustomInheritingBooleanOption::ApplyStoredNumber(int32_t _number) {
  // Any stored number other than the marker and 0 counts as true; for example, 2 reads as true.
  if (_number == InheritMarker)
    SetInheritValue(true);
  else
    SetValue(_number != 0);
}

void TCustomInheritingBooleanOption::SaveToRegistry(TRegistry& _registry) {
  // Stored as 1 or 0, or as the marker while inheriting.
  _registry.WriteInteger(FName, FInheritValue ? InheritMarker : (FValue ? 1 : 0));
}

void TCustomInheritingBooleanOption::LoadFromRegistry(TRegistry& _registry) {
  TCustomInheritingOption::LoadFromRegistry(_registry);
  if (_registry.ValueExists(FName))
    ApplyStoredNumber(_registry.ReadInteger(FName));
}

void TCustomInheritingBooleanOption::SaveToIniFile(TMemIniFile& _ini, const QString& _section) {
  _ini.WriteInteger(_section, FName, FInheritValue ? InheritMarker : (FValue ? 1 : 0));
}

void TCustomInheritingBooleanOption::LoadFromIniFile(TMemIniFile& _ini, const QString& _section) {
  TCustomInheritingOption::LoadFromIniFile(_ini, _section);
  // As for integers, a missing key is applied: the marker for options that inherit by default,
  // otherwise 1 or 0 from the default.
  const int32_t missing = FInheritByDefault ? InheritMarker : (FDefaultValue ? 1 : 0);
  ApplyStoredNumber(_ini.ReadInteger(_section, FName, missing));
}

TBooleanOption::TBooleanOption(bool _defaultValue, const QString& _name, const QString& _caption,
                               int32_t _helpTextID)
    : TCustomInheritingBooleanOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}

// =============================================================================================
// Set family

TSetOptionValue SetOptionValueOf(std::initializer_list<uint32_t> _members) {
  // Builds a set from the listed members in the given order; duplicates are kept.
  return TSetOptionValue(_members);
}

bool SetValueContainsAny(const TSetOptionValue& _value, std::initializer_list<uint32_t> _members) {
  // True when at least one of _members is in _value; an empty list gives false.
  return std::any_of(_members.begin(), _members.end(), [&_value](uint32_t _member) {
    return TCustomInheritingSetOption::Contains(_value, _member);
  });
}

TCustomInheritingSetOption::TCustomInheritingSetOption(TCustomInheritingSetOption* _parent,
                                                       bool _inheritByDefault,
                                                       const TSetOptionValue& _defaultValue,
                                                       const QString& _name,
                                                       const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingOption(_parent, _inheritByDefault, _name, _caption, _helpTextID),
      FValue(_defaultValue), FDefaultValue(_defaultValue) {
  FOptionListFlags = {flReadOnlyEdit, flValueStringsOnly, flSpaceShowsPopup};
  FValueStringVisualControlType = vcCheckBox;
  FValueStringClickKeepsPopupOpen = true;
}

// Linear search; a set holds its members in list order rather than sorted.
bool TCustomInheritingSetOption::Contains(const TSetOptionValue& _value, uint32_t _member) {
  return std::find(_value.begin(), _value.end(), _member) != _value.end();
}

bool TCustomInheritingSetOption::CompareValues(const TSetOptionValue& _a,
                                               const TSetOptionValue& _b) {
  // Order does not matter, so {1, 2} equals {2, 1}. As each copy is counted, {1, 1} does not equal
  // {1, 2}.
  return _a.size() == _b.size() && std::is_permutation(_a.begin(), _a.end(), _b.begin());
}

TSetOptionValue
TCustomInheritingSetOption::MakeSetOptionValue(std::initializer_list<uint32_t> _members) {
  return TSetOptionValue(_members);
}

bool TCustomInheritingSetOption::ValueToHex(const TSetOptionValue& _value, QString& _hex) {
  // Each member becomes eight digits: its four bytes from the lowest up, two uppercase digits per
  // byte. Member 0x0102 gives "02010000", and the empty set gives the empty text.
  static constexpr char Digits[] = "0123456789ABCDEF";
  _hex.clear();
  _hex.reserve(static_cast<qsizetype>(_value.size()) * 8);
  for (uint32_t member : _value)
    for (int byte = 0; byte < 4; ++byte) {
      const uint32_t bits = (member >> (8 * byte)) & 0xFFu;
      _hex.append(QLatin1Char(Digits[bits >> 4]));
      _hex.append(QLatin1Char(Digits[bits & 0xFu]));
    }
  return true;
}

bool TCustomInheritingSetOption::HexToValue(const QString& _hex, TSetOptionValue& _value) {
  const auto digit = [](QChar _char) -> int {
    const char16_t c = _char.unicode();
    if (c >= u'0' && c <= u'9')
      return c - u'0';
    if (c >= u'A' && c <= u'F')
      return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
      return c - u'a' + 10;
    return -1;
  };
  // One member per eight characters, rounded down, so characters beyond a multiple of eight are
  // ignored; "02010000" gives the single member 0x0102.
  _value.assign(static_cast<size_t>(_hex.size() / 8), 0u);
  const size_t bytes = _value.size() * 4;
  for (size_t i = 0; i < bytes; ++i) {
    const int high = digit(_hex.at(2 * static_cast<qsizetype>(i)));
    const int low = digit(_hex.at(2 * static_cast<qsizetype>(i) + 1));
    // The first pair that is not hex stops the decoding. The bytes read so far stay, and every
    // member after that point remains 0.
    if (high < 0 || low < 0)
      break;
    // Byte i goes into member i/4 at bit 8*(i%4), the reverse of ValueToHex.
    _value[i / 4] |= static_cast<uint32_t>(high * 16 + low) << (8 * (i % 4));
  }
  return true;
}

TSetOptionValue TCustomInheritingSetOption::Value() const {
  if (FInheritValue && FParent != nullptr)
    return static_cast<const TCustomInheritingSetOption*>(FParent)->Value();
  return FValue;
}

void TCustomInheritingSetOption::SetValue(const TSetOptionValue& _value) {
  // Change is judged ignoring order, so a reordered value reports no change but is still stored in
  // its new order.
  const bool changed = !CompareValues(FValue, _value);
  FValue = _value;
  AfterSetValue(changed);
}

void TCustomInheritingSetOption::SetValue(std::initializer_list<uint32_t> _members) {
  SetValue(MakeSetOptionValue(_members));
}

bool TCustomInheritingSetOption::Contains(uint32_t _member) const {
  return Contains(Value(), _member);
}

TSetOptionValue
TCustomInheritingSetOption::InValueStringOrder(const TSetOptionValue& _value) const {
  // Walks the value string list, so the result follows list order and holds each listed member at
  // most once. Members that are not listed are left out.
  TSetOptionValue result;
  for (const TValueString& item : FValueStrings)
    if (Contains(_value, item.Value))
      result.push_back(item.Value);
  return result;
}

void TCustomInheritingSetOption::Include(uint32_t _member) {
  if (Contains(FValue, _member))
    return;
  FValue.push_back(_member);
  if (!FValueStrings.empty())
    FValue = InValueStringOrder(FValue);
}

bool TCustomInheritingSetOption::Exclude(uint32_t _member) {
  // std::erase removes every copy of the member; the result reports whether it was there.
  const bool present = Contains(FValue, _member);
  std::erase(FValue, _member);
  if (!FValueStrings.empty())
    FValue = InValueStringOrder(FValue);
  return present;
}

void TCustomInheritingSetOption::AddValueString(uint32_t _member, const QString& _text,
                                                const QString& _name) {
  FValueStrings.push_back({_member, _text, _name});
}

QString TCustomInheritingSetOption::ValueStringFromValue(uint32_t _member) const {
  for (const TValueString& item : FValueStrings)
    if (item.Value == _member)
      return item.Text;
  return {};
}

uint32_t TCustomInheritingSetOption::ValueFromValueString(int _index) const {
  // An index outside the list yields member 0.
  if (_index < 0 || _index >= ValueStringsCount())
    return 0;
  return FValueStrings[static_cast<size_t>(_index)].Value;
}

bool TCustomInheritingSetOption::ValueChangedFromDefault(bool _useEffective) const {
  return !CompareValues(_useEffective ? Value() : FValue, FDefaultValue);
}

QString TCustomInheritingSetOption::GetSyntax() const {
  QStringList names;
  for (const TValueString& item : FValueStrings)
    names.append(item.Name);
  return names.join(QLatin1Char(','));
}

QString TCustomInheritingSetOption::GetCommandLineValue() const {
  if (FInheritValue)
    return InheritWord;
  QStringList names;
  // Members follow the value's order; a member that is not listed writes nothing.
  for (uint32_t member : Value())
    for (const TValueString& item : FValueStrings)
      if (item.Value == member) {
        // A member without a word would give an empty part, which reads back as nothing.
        if (!item.Name.isEmpty())
          names.append(item.Name);
        break;
      }
  return names.join(QLatin1Char(','));
}

QString TCustomInheritingSetOption::GetValueAsText() const {
  QStringList texts;
  for (uint32_t member : Value())
    texts.append(ValueStringFromValue(member));
  // Each member shows its text, and a member that is not listed shows an empty one. For example,
  // texts "Read" and "Write" give "[Read, Write]", and the empty set gives "[]".
  return QLatin1Char('[') + TrimText(texts.join(QStringLiteral(", "))) + QLatin1Char(']');
}

void TCustomInheritingSetOption::SetValueAsText(const QString& _text) {
  if (HandleInheritText(_text))
    return;
  TSetOptionValue value;
  // Parts are matched to names ignoring case, in the text's order. A part that names no member is
  // skipped, so a text of unknown words sets the empty set.
  for (const QString& part : SeparateString(_text, QLatin1Char(','), false, true))
    for (const TValueString& item : FValueStrings)
      if (item.Name.compare(part, Qt::CaseInsensitive) == 0) {
        value.push_back(item.Value);
        break;
      }
  SetValue(value);
}

bool TCustomInheritingSetOption::ResetValueToDefault() {
  // The reset compares ignoring order, like SetValue, and skips AfterSetValue.
  const bool changed = !CompareValues(FValue, FDefaultValue);
  FValue = FDefaultValue;
  return changed;
}

int TCustomInheritingSetOption::ValueStringsCount() const {
  return static_cast<int>(FValueStrings.size());
}

QString TCustomInheritingSetOption::ValueString(int _index,
                                                const QString& _defaultItemMarker) const {
  if (_index < 0 || _index >= ValueStringsCount())
    return {};
  const TValueString& item = FValueStrings[static_cast<size_t>(_index)];
  // The marker goes on every entry whose member the default holds, so several entries may carry
  // it.
  if (!_defaultItemMarker.isEmpty() && !FInheritByDefault && Contains(FDefaultValue, item.Value))
    return item.Text + _defaultItemMarker;
  return item.Text;
}

void TCustomInheritingSetOption::SetValueFromValueString(int _index) {
  if (_index < 0 || _index >= ValueStringsCount())
    return;
  const uint32_t member = FValueStrings[static_cast<size_t>(_index)].Value;
  // Toggles the member in the effective value: with list order 1, 2, 3 and value {2}, index 0
  // gives {1, 2}. The result is put into list order before it is set.
  TSetOptionValue value = Value();
  if (Contains(value, member))
    std::erase(value, member);
  else
    value.push_back(member);
  SetValue(InValueStringOrder(value));
}

void TCustomInheritingSetOption::ToggleValue(bool _includeInherit) {
  // Only switches inheritance, and only when asked to and when there is a parent; the value itself
  // never changes here.
  if (_includeInherit && FParent != nullptr)
    SetInheritValue(!FInheritValue);
}

void TCustomInheritingSetOption::ApplyStoredValue(const TSetOptionValue& _value) {
  // A lone InheritMember means inherit. Any other set, including one holding InheritMember next to
  // other members, goes through OfferedMembers.
  if (_value.size() == 1 && _value.front() == InheritMember)
    SetInheritValue(true);
  else
    SetValue(OfferedMembers(_value));
}

TSetOptionValue TCustomInheritingSetOption::OfferedMembers(TSetOptionValue _value) const {
  // A member that no value string offers (a hand-edited file) is dropped, as an integer keeps
  // its default for an ordinal it does not offer: no text could show or write it.
  if (!FValueStrings.empty())
    std::erase_if(_value, [this](uint32_t _member) {
      return std::none_of(FValueStrings.begin(), FValueStrings.end(),
                          [_member](const TValueString& _item) { return _item.Value == _member; });
    });
  return _value;
}

void TCustomInheritingSetOption::SaveToRegistry(TRegistry& _registry) {
  // Each member is written as four bytes, lowest first. Inheriting stores the single
  // InheritMember, and the empty set is written as no bytes.
  const TSetOptionValue value = FInheritValue ? TSetOptionValue{InheritMember} : FValue;
  QByteArray data;
  data.reserve(static_cast<qsizetype>(value.size()) * 4);
  for (uint32_t member : value)
    for (int byte = 0; byte < 4; ++byte)
      data.append(static_cast<char>((member >> (8 * byte)) & 0xFFu));
  _registry.WriteBinaryData(FName, data.constData(), static_cast<int>(data.size()));
}

void TCustomInheritingSetOption::LoadFromRegistry(TRegistry& _registry) {
  TCustomInheritingOption::LoadFromRegistry(_registry);
  if (!_registry.ValueExists(FName))
    return;
  const QByteArray data = _registry.ReadBinaryData(FName);
  // No bytes is the empty set as saved; 1 to 3 bytes hold no member and leave the default.
  if (!data.isEmpty() && data.size() < 4)
    return;
  // Four bytes per member, rounded down: 9 bytes give two members and the last byte is ignored.
  TSetOptionValue value(static_cast<size_t>(data.size() / 4), 0u);
  for (size_t i = 0; i < value.size() * 4; ++i)
    value[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(data[static_cast<qsizetype>(i)]))
                    << (8 * (i % 4));
  ApplyStoredValue(value);
}

void TCustomInheritingSetOption::SaveToIniFile(TMemIniFile& _ini, const QString& _section) {
  QString hex;
  // Same marker rule as the registry, written as hex text.
  if (ValueToHex(FInheritValue ? TSetOptionValue{InheritMember} : FValue, hex))
    _ini.WriteString(_section, FName, hex);
}

void TCustomInheritingSetOption::LoadFromIniFile(TMemIniFile& _ini, const QString& _section) {
  TCustomInheritingOption::LoadFromIniFile(_ini, _section);
  // The value read is trimmed before the "error" test and the decoding.
  const QString text = TrimText(_ini.ReadString(_section, FName, QStringLiteral("error")));
  TSetOptionValue value;
  // "error" (the key is missing) leaves the default the reset has just established.
  if (text == u"error" || !HexToValue(text, value))
    return;
  ApplyStoredValue(value);
}

TSetOption::TSetOption(const TSetOptionValue& _defaultValue, const QString& _name,
                       const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingSetOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}
