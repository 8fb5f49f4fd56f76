#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class TMemIniFile;
class TRegistry;

// A set of up to eight enumeration members held in one byte (bit n = member n).
template <typename TEnum> class TSmallSet {
public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<TEnum> _members) {
    for (TEnum member : _members)
      FBits |= Bit(member);
  }

  constexpr bool Contains(TEnum _member) const { return (FBits & Bit(_member)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr void Include(TEnum _member) { FBits |= Bit(_member); }
  constexpr void Exclude(TEnum _member) { FBits &= static_cast<uint8_t>(~Bit(_member)); }

  constexpr TSmallSet operator+(TSmallSet _other) const { return FromBits(FBits | _other.FBits); }
  constexpr TSmallSet operator-(TSmallSet _other) const {
    return FromBits(FBits & static_cast<uint8_t>(~_other.FBits));
  }
  constexpr TSmallSet operator*(TSmallSet _other) const { return FromBits(FBits & _other.FBits); }
  constexpr bool operator==(const TSmallSet&) const = default;

  static constexpr TSmallSet FromBits(uint8_t _bits) {
    TSmallSet result;
    result.FBits = _bits;
    return result;
  }

private:
  static constexpr uint8_t Bit(TEnum _member) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(_member));
  }

  uint8_t FBits = 0;
};

// Hints for the option grid; the framework itself reads only flValueStringsOnly.
enum TOptionFlag : uint8_t {
  flReadOnlyEdit,
  flShowEditButton,
  flValueStringsOnly,
  flPathEllipsis,
  flSpaceShowsPopup,
  flHideInheritInPopup,
  flValueRequired
};
using TOptionFlags = TSmallSet<TOptionFlag>;

enum TVisualControlType : uint8_t { vcNone, vcCheckBox, vcRadioButton, vcColorBox };

enum TOptionStorageFlag : uint8_t { sfSave, sfLoad };
using TOptionStorageFlags = TSmallSet<TOptionStorageFlag>;

class TCustomInheritingOption;

// Told about every change of an option's value or inherit state.
using TValueModifiedEvent = std::function<void(TCustomInheritingOption& _option)>;

// Hears the changes of the options it owns (the option store): one pointer per option where a
// handler per option would take a whole function object.
class TOptionOwner {
public:
  virtual void OptionValueModified(TCustomInheritingOption& _option) = 0;
  // The owned option named _name (ignoring case); null for none.
  virtual TCustomInheritingOption* OwnedOptionByName(const QString& _name) const = 0;

protected:
  ~TOptionOwner() = default;
};
// Answers the help text of an option.
using THelpTextEvent = std::function<void(TCustomInheritingOption& _option, QString& _helpText)>;

// The four texts the option grid may replace with its language's texts. They are process-wide
// and change only at program start, before options are shown.
// "Inherit (%s)": the grid text of an inheriting option around the effective value's text.
QString LangStrInherited();
void SetLangStrInherited(const QString& _text);
// "not specified"
QString LangStrValueNotSpecified();
void SetLangStrValueNotSpecified(const QString& _text);
// "Yes" and "No": display texts of Boolean options.
QString LangStrBoolTrue();
void SetLangStrBoolTrue(const QString& _text);
QString LangStrBoolFalse();
void SetLangStrBoolFalse(const QString& _text);

// "Y" or "N".
QString BoolToYN(bool _value);
// true for "yes", "y", "1", "true"; false for "no", "n", "0", "false" (any letter case);
// _default for any other text.
bool TextToBoolDef(const QString& _text, bool _default);

// Root of every option: a named, captioned value with display and command-line texts, optional
// selectable values (value strings) and hints for the option grid.
class TCustomOption {
public:
  TCustomOption(const QString& _name, const QString& _caption, int32_t _helpTextID);
  virtual ~TCustomOption() = default;
  TCustomOption(const TCustomOption&) = delete;
  TCustomOption& operator=(const TCustomOption&) = delete;

  const QString& Name() const { return FName; }
  const QString& Caption() const { return FCaption; }
  int32_t HelpTextID() const { return FTextHelpID; }
  // Id of the option's group in its store; -1 for none. Set by the store.
  int32_t GroupID() const { return FGroupID; }
  void SetGroupID(int32_t _value) { FGroupID = _value; }
  // Becomes true at the first change notification and stays true.
  bool ValueModified() const { return FValueModified; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool _value) { FEnabled = _value; }
  bool ValueStringClickKeepsPopupOpen() const { return FValueStringClickKeepsPopupOpen; }
  TVisualControlType VisualControlType() const { return FVisualControlType; }
  void SetVisualControlType(TVisualControlType _value) { FVisualControlType = _value; }
  TVisualControlType ValueStringVisualControlType() const {
    return GetValueStringVisualControlType();
  }
  void SetValueStringVisualControlType(TVisualControlType _value) {
    FValueStringVisualControlType = _value;
  }
  TOptionFlags OptionListFlags() const { return FOptionListFlags; }

  TOptionFlags Flags() const { return GetFlags(); }
  bool HasFlag(TOptionFlag _flag) const { return GetFlags().Contains(_flag); }
  void AddOptionListFlags(TOptionFlags _flags) { FOptionListFlags = FOptionListFlags + _flags; }
  void RemoveOptionListFlags(TOptionFlags _flags) { FOptionListFlags = FOptionListFlags - _flags; }

  QString Syntax() const { return GetSyntax(); }
  QString ValueAsText() const { return GetValueAsText(); }
  bool ValuePresent() const { return GetValuePresent(); }
  bool HasVisualControl() const { return GetHasVisualControl(); }
  bool VisualControlChecked() const { return GetVisualControlChecked(); }
  bool ValueStringsSupported() const { return ValueStringsCount() > 0; }

  // The option as one command-line argument: Name=value, every double quote in the value
  // preceded by a slash, the value enclosed in double quotes when it holds a blank or a control
  // character (the command line splits at both) or when it must be read literally. Slashes that
  // end a quoted value follow the closing quote, which a slash before it would escape.
  QString CommandLineParam() const;

  // True when the value differs from DefaultValue: the own stored value, or with
  // _useEffective the effective one (the parent's while inheriting).
  virtual bool ValueChangedFromDefault(bool _useEffective) const = 0;
  virtual TOptionFlags GetFlags() const;
  // The accepted command-line words; empty for free text.
  virtual QString GetSyntax() const = 0;
  // "inherit" while inheriting, else the family's command-line text of the effective value.
  virtual QString GetCommandLineValue() const = 0;
  // True when the command-line value is a text that reads back as itself only when quoted (a
  // string that is the word "inherit").
  virtual bool GetCommandLineValueLiteral() const { return false; }
  // Display text of the effective value.
  virtual QString GetValueAsText() const = 0;
  virtual TVisualControlType GetValueStringVisualControlType() const;
  virtual bool GetValuePresent() const;
  // Reads a display or command-line text; "inherit" (any case) switches inheritance on when the
  // option has a parent and is ignored without one.
  virtual void SetValueAsText(const QString& _text) = 0;
  // Why a user may not enter _text (as for SetValueAsText); empty when they may. Only the
  // editor asks: a value read from a file or a command line stays as written, and its use says
  // what is wrong with it.
  virtual QString EntryError(const QString& /*_text*/) const { return {}; }
  virtual bool GetHasVisualControl() const;
  virtual bool GetVisualControlChecked() const;
  // Marks the option modified (and, for inheriting options, notifies OnValueModified).
  virtual void DoValueModified();
  // Stores DefaultValue as the own value without notifying; true when that changed it.
  virtual bool ResetValueToDefault() = 0;
  virtual int ValueStringsCount() const;
  virtual int ValueStringDefaultIndex() const;
  // Index of the value string matching the own stored value; -1 for none.
  virtual int ValueStringSelectedIndex() const;
  // Display text of a value string; _defaultItemMarker is appended to the default's entry
  // when not empty and the option does not inherit by default. Empty for an invalid index.
  virtual QString ValueString(int _index, const QString& _defaultItemMarker) const;
  virtual void SetValueFromValueString(int _index);
  virtual void LoadDefaultValue();
  virtual void VisualControlClicked();

protected:
  // The small fields stand together: a script holds many options.
  QString FName;
  QString FCaption;
  int32_t FGroupID = -1;
  int32_t FTextHelpID = 0;
  bool FValueModified = false;
  bool FEnabled = true;
  TOptionFlags FOptionListFlags;
  TVisualControlType FValueStringVisualControlType = vcNone;
  TVisualControlType FVisualControlType = vcNone;
  bool FValueStringClickKeepsPopupOpen = false;
};

// An option that can take over the value of a parent option (inheritance), notifies changes and
// persists itself in the registry and in INI files. Every concrete option derives from it.
//
// While InheritValue is true and a parent is assigned, the effective value is the parent's
// (recursively); the own stored value is kept and shows again when inheritance ends. Any
// assignment of a value ends inheritance, even of an equal value.
class TCustomInheritingOption : public TCustomOption {
public:
  // _parent is not owned and must outlive this option's use; it may be null.
  TCustomInheritingOption(TCustomInheritingOption* _parent, bool _inheritByDefault,
                          const QString& _name, const QString& _caption, int32_t _helpTextID);

  TCustomInheritingOption* Parent() const { return FParent; }
  bool CanInherit() const { return FParent != nullptr; }
  bool InheritByDefault() const { return FInheritByDefault; }
  bool InheritValue() const { return FInheritValue; }
  // Notifies when the state changes; an equal state does nothing.
  void SetInheritValue(bool _value);

  bool Visible() const { return FVisible; }
  void SetVisible(bool _value) { FVisible = _value; }
  TOptionStorageFlags StorageFlags() const { return FStorageFlags; }
  void SetStorageFlags(TOptionStorageFlags _value) { FStorageFlags = _value; }

  // The handler told about changes; empty while an owner is told instead.
  const TValueModifiedEvent& OnValueModified() const;
  // The last of SetOnValueModified and SetOwner decides who is told about changes.
  void SetOnValueModified(TValueModifiedEvent _event);
  void SetOwner(TOptionOwner* _owner);
  // The option named _name (ignoring case) in the store that holds this one; null for none.
  TCustomInheritingOption* SiblingByName(const QString& _name) const {
    return FOwner != nullptr ? FOwner->OwnedOptionByName(_name) : nullptr;
  }
  const THelpTextEvent& OnHelpText() const;
  void SetOnHelpText(THelpTextEvent _event);
  // The text OnHelpText answers; empty without a handler.
  QString HelpText();

  bool InheritChangedFromDefault() const { return GetInheritChangedFromDefault(); }
  // Own value or inherit state differs from its default: what stores save.
  bool ValueOrInheritChangedFromDefault() const { return GetValueOrInheritChangedFromDefault(); }
  // Effective value or inherit state differs from its default: what the grid marks.
  bool ValueOrInheritChangedFromDefaultUI() const {
    return GetValueOrInheritChangedFromDefaultUI();
  }
  // "Inherit (...)" around the effective text while inheriting, else the display text.
  QString ValueAsTextWithInherit() const { return GetValueAsTextWithInherit(); }

  TOptionFlags GetFlags() const override;
  void DoValueModified() override;
  void LoadDefaultValue() override;

  virtual bool GetInheritChangedFromDefault() const;
  virtual bool GetValueOrInheritChangedFromDefault() const;
  virtual bool GetValueOrInheritChangedFromDefaultUI() const;
  virtual QString GetValueAsTextWithInherit() const;
  // Writes the value (or the family's inherit marker) under Name into the open key.
  virtual void SaveToRegistry(TRegistry& _registry) = 0;
  // Resets to defaults; each family then reads its value when present.
  virtual void LoadFromRegistry(TRegistry& _registry);
  virtual void SaveToIniFile(TMemIniFile& _ini, const QString& _section) = 0;
  // Resets to defaults; each family then reads its key (a missing key means the default).
  virtual void LoadFromIniFile(TMemIniFile& _ini, const QString& _section);
  // Ends inheritance and notifies once when inheritance ended or _changed is true.
  virtual void AfterSetValue(bool _changed);
  // Steps through the value strings; with _includeInherit and a parent, inheritance is a step
  // of the cycle after the last value string.
  virtual void ToggleValue(bool _includeInherit);

protected:
  // The "inherit" word of SetValueAsText; true when the text was that word (handled).
  bool HandleInheritText(const QString& _text);

  TOptionStorageFlags FStorageFlags{sfSave, sfLoad};
  bool FInheritValue;
  bool FInheritByDefault;
  bool FVisible = true;
  TCustomInheritingOption* FParent;
  TOptionOwner* FOwner = nullptr;
  // The change handler of an option outside a store, and the help text handler that only the
  // editor's grid sets: held apart, so the many options of a large script do not each carry
  // empty handlers. Null while neither is set.
  struct THandlers {
    TValueModifiedEvent ValueModified;
    THelpTextEvent HelpText;
  };
  std::unique_ptr<THandlers> FHandlers;
  THandlers& Handlers();
};

// Sets a value a user entered; raises Exception with the option's EntryError, when it has one,
// and leaves the value as it was.
void SetEnteredValueAsText(TCustomOption& _option, const QString& _text);
