#pragma once

#include "foundation/KestOptions.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

// Takes a text by reference and may change it (hooks for saving and loading string options).
using TProcessStringProc = std::function<void(QString& _text)>;

class TCustomInheritingStringOption;
// Why a value may not be entered for _option (the text as the option would store it); empty when
// it may.
using TStringEntryCheck = QString (*)(const TCustomInheritingStringOption& _option,
                                      const QString& _value);

// What a secret option shows in place of its value in displays, logs and command lines.
inline const QString SecretValueMask = QStringLiteral("*****");

// ---------------------------------------------------------------------------------------------
// String family. Persisted as the text, or "@inherit@" while inheriting.
class TCustomInheritingStringOption : public TCustomInheritingOption {
public:
  struct TValueString {
    QString Value;
    QString Text;
  };

  static inline const QString InheritMarker = QStringLiteral("@inherit@");

  TCustomInheritingStringOption(TCustomInheritingStringOption* _parent, bool _inheritByDefault,
                                const QString& _defaultValue, const QString& _name,
                                const QString& _caption, int32_t _helpTextID);

  // The effective value: the parent's while inheriting, else the own stored value.
  QString Value() const;
  // Trims (AutoTrim), cuts to MaxLength (and trims the cut), stores and ends inheritance.
  virtual void SetValue(const QString& _value);
  const QString& OwnValue() const { return FValue; }
  const QString& DefaultValue() const { return FDefaultValue; }

  bool AutoTrim() const { return FAutoTrim; }
  void SetAutoTrim(bool _value) { FAutoTrim = _value; }
  // 0 = no limit.
  int32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(int32_t _value) { FMaxLength = _value; }
  const TProcessStringProc& ProcessStringBeforeSaveProc() const;
  void SetProcessStringBeforeSaveProc(TProcessStringProc _proc);
  const TProcessStringProc& ProcessStringAfterLoadProc() const;
  void SetProcessStringAfterLoadProc(TProcessStringProc _proc);
  void SetEntryCheck(TStringEntryCheck _check);
  QString EntryError(const QString& _text) const override;

  // A secret (a password) shows SecretValueMask in place of a non-empty value in its display
  // and command-line texts; Value and the persisted forms keep the real text.
  bool Secret() const { return FSecret; }
  void SetSecret(bool _value) { FSecret = _value; }
  // Secret, or inheriting the value of an option that shows a secret.
  bool ShowsSecret() const;

  void AddValueString(const QString& _value, const QString& _text);
  // Text of the first value string with that value, else the value itself.
  QString ValueStringFromValue(const QString& _value) const;
  // Value of the value string; empty for an invalid index.
  QString ValueFromValueStringIndex(int _index) const;

  bool ValueChangedFromDefault(bool _useEffective) const override;
  QString GetSyntax() const override;
  QString GetCommandLineValue() const override;
  bool GetCommandLineValueLiteral() const override;
  QString GetValueAsText() const override;
  bool GetValuePresent() const override;
  void SetValueAsText(const QString& _text) override;
  bool ResetValueToDefault() override;
  int ValueStringsCount() const override;
  int ValueStringDefaultIndex() const override;
  int ValueStringSelectedIndex() const override;
  QString ValueString(int _index, const QString& _defaultItemMarker) const override;
  void SetValueFromValueString(int _index) override;
  void SaveToRegistry(TRegistry& _registry) override;
  void LoadFromRegistry(TRegistry& _registry) override;
  void SaveToIniFile(TMemIniFile& _ini, const QString& _section) override;
  void LoadFromIniFile(TMemIniFile& _ini, const QString& _section) override;

protected:
  // _value as SetValue stores it: trimmed and cut to MaxLength.
  QString StorableText(const QString& _value) const;
  // The text saved for the current state: the marker, or the own value after the save hook.
  QString StoredText() const;
  // Applies a text read from a file: the marker switches inheritance on, anything else passes
  // the load hook and the setter.
  void ApplyStoredText(const QString& _text);

  QString FValue;
  QString FDefaultValue;
  bool FAutoTrim = true;
  // Few string options have value strings or hooks: held apart and made when the first is set.
  struct TExtras {
    std::vector<TValueString> ValueStrings;
    TProcessStringProc BeforeSave;
    TProcessStringProc AfterLoad;
    TStringEntryCheck EntryCheck = nullptr;
  };
  TExtras& Extras();
  const std::vector<TValueString>& ValueStrings() const;
  std::unique_ptr<TExtras> FExtras;
  int32_t FMaxLength = 0;
  bool FSecret = false;
};

// A password option, or one that inherits a password: its value never shows.
bool IsSecretOption(const TCustomInheritingOption& _option);

class TInheritingStringOption : public TCustomInheritingStringOption {
public:
  using TCustomInheritingStringOption::TCustomInheritingStringOption;
};

class TStringOption : public TCustomInheritingStringOption {
public:
  TStringOption(const QString& _defaultValue, const QString& _name, const QString& _caption,
                int32_t _helpTextID);
};

// A string whose full text is the parent's combined text followed by the own text, joined by
// a separator (a path below the parent's path, say). Value is the own text; callers ask for the
// combined text explicitly.
class TCombiningStringOption : public TCustomInheritingStringOption {
public:
  TCombiningStringOption(TCustomInheritingStringOption* _parent, const QString& _defaultValue,
                         const QString& _name, const QString& _caption, QChar _separator,
                         int32_t _helpTextID);

  QChar Separator() const { return FSeparator; }
  // The parent's combined text (its Value when it is not a combining option); empty without
  // a parent.
  QString ParentValue() const;
  QString ValueCombinedWithParentValue() const;

  TOptionFlags GetFlags() const override;

private:
  QChar FSeparator;
};

// ---------------------------------------------------------------------------------------------
// Integer family. Persisted as a decimal integer (REG_DWORD), -2147483648 while inheriting.
class TCustomInheritingIntegerOption : public TCustomInheritingOption {
public:
  struct TValueString {
    int32_t Value = 0;
    QString Text;
    QString Name; // command-line word
  };

  static constexpr int32_t InheritMarker = INT32_MIN;

  TCustomInheritingIntegerOption(TCustomInheritingIntegerOption* _parent, bool _inheritByDefault,
                                 int32_t _defaultValue, const QString& _name,
                                 const QString& _caption, int32_t _helpTextID);

  int32_t Value() const;
  // Clamps to the bounds that are set, stores and ends inheritance.
  void SetValue(int32_t _value);
  int32_t OwnValue() const { return FValue; }
  int32_t DefaultValue() const { return FDefaultValue; }

  void AddValueString(int32_t _value, const QString& _text, const QString& _name);
  // Replaces the value strings with _valueStrings. Options of one kind (the condition of every
  // If of a script) share one list this way instead of each holding a copy.
  void AssignValueStrings(const QList<TValueString>& _valueStrings);
  // Text of the first value string with that value, else the decimal number.
  QString ValueStringFromValue(int32_t _value) const;
  // Value of the value string; DefaultValue for an invalid index.
  int32_t ValueFromValueStringIndex(int _index) const;

  bool ValueChangedFromDefault(bool _useEffective) const override;
  QString GetSyntax() const override;
  QString GetCommandLineValue() const override;
  QString GetValueAsText() const override;
  TVisualControlType GetValueStringVisualControlType() const override;
  void SetValueAsText(const QString& _text) override;
  bool ResetValueToDefault() override;
  int ValueStringsCount() const override;
  int ValueStringDefaultIndex() const override;
  int ValueStringSelectedIndex() const override;
  QString ValueString(int _index, const QString& _defaultItemMarker) const override;
  void SetValueFromValueString(int _index) override;
  void SaveToRegistry(TRegistry& _registry) override;
  void LoadFromRegistry(TRegistry& _registry) override;
  void SaveToIniFile(TMemIniFile& _ini, const QString& _section) override;
  void LoadFromIniFile(TMemIniFile& _ini, const QString& _section) override;

protected:
  // Bounds; 0 = no bound on that side. Published by the integer classes, not by colours.
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t _value) { FMinValue = _value; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t _value) { FMaxValue = _value; }
  // (0, 0) means no bounds. A maximum makes a range with the minimum (0..100 clamps both
  // sides); a minimum without a maximum clamps from below only.
  bool HasLowerBound() const { return FMinValue != 0 || FMaxValue != 0; }
  bool HasUpperBound() const { return FMaxValue != 0; }

  // The value strings, after a family that fills them lazily has done so.
  const QList<TValueString>& Items() const;
  // Fills the value strings on first use (colours); the integer family has nothing to add.
  virtual void PopulateValueStrings() const {}
  // Applies a number read from a file: the marker switches inheritance on; an ordinal outside
  // the option's value strings leaves the default; a number beyond the bounds is clamped.
  void ApplyStoredNumber(int32_t _number);
  int32_t StoredNumber() const { return FInheritValue ? InheritMarker : FValue; }

  // Implicitly shared: a list given to AssignValueStrings is not copied.
  mutable QList<TValueString> FValueStrings;
  int32_t FValue;
  int32_t FDefaultValue;
  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
};

class TInheritingIntegerOption : public TCustomInheritingIntegerOption {
public:
  using TCustomInheritingIntegerOption::MaxValue;
  using TCustomInheritingIntegerOption::MinValue;
  using TCustomInheritingIntegerOption::SetMaxValue;
  using TCustomInheritingIntegerOption::SetMinValue;
  using TCustomInheritingIntegerOption::TCustomInheritingIntegerOption;
};

class TIntegerOption : public TCustomInheritingIntegerOption {
public:
  TIntegerOption(int32_t _defaultValue, const QString& _name, const QString& _caption,
                 int32_t _helpTextID);
  using TCustomInheritingIntegerOption::MaxValue;
  using TCustomInheritingIntegerOption::MinValue;
  using TCustomInheritingIntegerOption::SetMaxValue;
  using TCustomInheritingIntegerOption::SetMinValue;
};

// ---------------------------------------------------------------------------------------------
// Colours: red in the lowest byte, blue in the third ($800000 is navy); 0xFF0000nn stands for
// system colour nn.
using TColor = int32_t;

// Identifier of a named colour ("clNavy"); false when the colour has no name.
bool ColorToIdent(TColor _color, QString& _ident);
// Colour of an identifier, ignoring case; false when it names no colour.
bool IdentToColor(const QString& _ident, TColor& _color);
// The identifier, else "$" and 8 upper-case hexadecimal digits.
QString ColorToString(TColor _color);

class TCustomInheritingColorOption : public TCustomInheritingIntegerOption {
public:
  TCustomInheritingColorOption(TCustomInheritingColorOption* _parent, bool _inheritByDefault,
                               TColor _defaultValue, const QString& _name, const QString& _caption,
                               int32_t _helpTextID);

  QString GetSyntax() const override;
  QString GetValueAsText() const override;
  // An identifier (any case), a decimal number or "$" and hexadecimal digits; else DefaultValue.
  void SetValueAsText(const QString& _text) override;

protected:
  void PopulateValueStrings() const override;

  mutable bool FColorsPopulated = false;
};

class TInheritingColorOption : public TCustomInheritingColorOption {
public:
  using TCustomInheritingColorOption::TCustomInheritingColorOption;
};

class TColorOption : public TInheritingColorOption {
public:
  TColorOption(TColor _defaultValue, const QString& _name, const QString& _caption,
               int32_t _helpTextID);
};

// ---------------------------------------------------------------------------------------------
// Boolean family. Persisted as 1 or 0 (REG_DWORD), -1 while inheriting.
class TCustomInheritingBooleanOption : public TCustomInheritingOption {
public:
  static constexpr int32_t InheritMarker = -1;

  TCustomInheritingBooleanOption(TCustomInheritingBooleanOption* _parent, bool _inheritByDefault,
                                 bool _defaultValue, const QString& _name, const QString& _caption,
                                 int32_t _helpTextID);

  bool Value() const;
  void SetValue(bool _value);
  bool OwnValue() const { return FValue; }
  bool DefaultValue() const { return FDefaultValue; }
  // A class whose options differ from their family's defaults sets its own; the value follows
  // only through ResetValueToDefault or LoadDefaultValue.
  void SetDefaultValue(bool _value) { FDefaultValue = _value; }

  bool ValueChangedFromDefault(bool _useEffective) const override;
  QString GetSyntax() const override;
  QString GetCommandLineValue() const override;
  QString GetValueAsText() const override;
  void SetValueAsText(const QString& _text) override;
  bool GetVisualControlChecked() const override;
  bool ResetValueToDefault() override;
  int ValueStringsCount() const override;
  int ValueStringDefaultIndex() const override;
  int ValueStringSelectedIndex() const override;
  QString ValueString(int _index, const QString& _defaultItemMarker) const override;
  void SetValueFromValueString(int _index) override;
  void VisualControlClicked() override;
  void SaveToRegistry(TRegistry& _registry) override;
  void LoadFromRegistry(TRegistry& _registry) override;
  void SaveToIniFile(TMemIniFile& _ini, const QString& _section) override;
  void LoadFromIniFile(TMemIniFile& _ini, const QString& _section) override;

protected:
  void ApplyStoredNumber(int32_t _number);

  bool FValue;
  bool FDefaultValue;
};

class TInheritingBooleanOption : public TCustomInheritingBooleanOption {
public:
  using TCustomInheritingBooleanOption::TCustomInheritingBooleanOption;
};

class TBooleanOption : public TCustomInheritingBooleanOption {
public:
  TBooleanOption(bool _defaultValue, const QString& _name, const QString& _caption,
                 int32_t _helpTextID);

  using TCustomInheritingBooleanOption::ToggleValue;
  // Flips between Yes and No.
  void ToggleValue() { ToggleValue(false); }
};

// ---------------------------------------------------------------------------------------------
// Set family. The value is a list of 32-bit members: order is kept and duplicates are allowed.
// Persisted as 8 hexadecimal digits per member (REG_BINARY, 4 bytes per member), the single
// member 0xFFFFFFFF while inheriting.
using TSetOptionValue = std::vector<uint32_t>;

// The same as TCustomInheritingSetOption::MakeSetOptionValue.
TSetOptionValue SetOptionValueOf(std::initializer_list<uint32_t> _members);
// True when the value holds at least one of the members.
bool SetValueContainsAny(const TSetOptionValue& _value, std::initializer_list<uint32_t> _members);

class TCustomInheritingSetOption : public TCustomInheritingOption {
public:
  struct TValueString {
    uint32_t Value = 0;
    QString Text;
    QString Name; // command-line word
  };

  static constexpr uint32_t InheritMember = 0xFFFFFFFFu;

  TCustomInheritingSetOption(TCustomInheritingSetOption* _parent, bool _inheritByDefault,
                             const TSetOptionValue& _defaultValue, const QString& _name,
                             const QString& _caption, int32_t _helpTextID);

  static bool IsEmpty(const TSetOptionValue& _value) { return _value.empty(); }
  static bool Contains(const TSetOptionValue& _value, uint32_t _member);
  // Equal as multisets: the same members, each as often, in any order.
  static bool CompareValues(const TSetOptionValue& _a, const TSetOptionValue& _b);
  static TSetOptionValue MakeSetOptionValue(std::initializer_list<uint32_t> _members);
  // Each member as its 4 bytes, least significant first, 2 upper-case digits per byte.
  static bool ValueToHex(const TSetOptionValue& _value, QString& _hex);
  // Length div 8 members from digit pairs of either case; the first pair that is not
  // hexadecimal ends the reading and leaves the remaining bytes 0.
  static bool HexToValue(const QString& _hex, TSetOptionValue& _value);

  TSetOptionValue Value() const;
  void SetValue(const TSetOptionValue& _value);
  void SetValue(std::initializer_list<uint32_t> _members);
  const TSetOptionValue& OwnValue() const { return FValue; }
  const TSetOptionValue& DefaultValue() const { return FDefaultValue; }

  // In the effective value.
  bool Contains(uint32_t _member) const;
  // Change the own value directly: no notification, inheritance unchanged.
  void Include(uint32_t _member);
  bool Exclude(uint32_t _member);

  void AddValueString(uint32_t _member, const QString& _text, const QString& _name);
  // Text of the member's value string; empty when unknown.
  QString ValueStringFromValue(uint32_t _member) const;
  // Member of the value string; 0 for an invalid index.
  uint32_t ValueFromValueString(int _index) const;

  bool ValueChangedFromDefault(bool _useEffective) const override;
  QString GetSyntax() const override;
  QString GetCommandLineValue() const override;
  QString GetValueAsText() const override;
  void SetValueAsText(const QString& _text) override;
  bool ResetValueToDefault() override;
  int ValueStringsCount() const override;
  QString ValueString(int _index, const QString& _defaultItemMarker) const override;
  // Toggles the member in the effective value; the result is in value-string order.
  void SetValueFromValueString(int _index) override;
  // Only flips inheritance (with _includeInherit and a parent).
  void ToggleValue(bool _includeInherit) override;
  void SaveToRegistry(TRegistry& _registry) override;
  void LoadFromRegistry(TRegistry& _registry) override;
  void SaveToIniFile(TMemIniFile& _ini, const QString& _section) override;
  void LoadFromIniFile(TMemIniFile& _ini, const QString& _section) override;

protected:
  // The members of _value that have value strings, in value-string order.
  TSetOptionValue InValueStringOrder(const TSetOptionValue& _value) const;
  void ApplyStoredValue(const TSetOptionValue& _value);
  TSetOptionValue OfferedMembers(TSetOptionValue _value) const;

  TSetOptionValue FValue;
  TSetOptionValue FDefaultValue;
  std::vector<TValueString> FValueStrings;
};

class TInheritingSetOption : public TCustomInheritingSetOption {
public:
  using TCustomInheritingSetOption::TCustomInheritingSetOption;
};

class TSetOption : public TCustomInheritingSetOption {
public:
  TSetOption(const TSetOptionValue& _defaultValue, const QString& _name, const QString& _caption,
             int32_t _helpTextID);
};
