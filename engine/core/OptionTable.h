#pragma once

// Declarative option tables. An options class lists its groups and options once, in creation
// order: field, name, caption and description texts, default, value strings, flags and limits.
// CreateOptionTable turns such a table into options of a store and fills the fields, so the
// names, ordinals and value texts of a class are written (and checked) in one place.

#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/LangString.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// One selectable value of an integer or set option.
struct TOptionValueDef {
  uint32_t Value;      // ordinal (integer options) or member (set options)
  const char* Name;    // command-line word
  uint32_t TextID;     // language text shown in the grid; 0 when Literal is shown instead
  const char* Literal; // fixed display text, for values whose text is not translated

  QString Text() const { return TextID != 0 ? LoadString(TextID) : QString::fromUtf8(Literal); }
};

// A value string shown by a language text.
constexpr TOptionValueDef ValueText(uint32_t _value, const char* _name, uint32_t _textID) {
  return {_value, _name, _textID, nullptr};
}
// A value string shown by a fixed text.
constexpr TOptionValueDef ValueLiteral(uint32_t _value, const char* _name, const char* _literal) {
  return {_value, _name, 0, _literal};
}

// The default of an option; its alternative must fit the option's family.
using TOptionDefault = std::variant<int32_t, bool, QString, TSetOptionValue>;

// The field an option is stored in. Its type picks the option class that is created: the
// inheriting classes get the parent object's option of the same field as parent.
template <typename TOwner>
using TOptionField =
    std::variant<TInheritingIntegerOption * TOwner::*, TInheritingBooleanOption * TOwner::*,
                 TInheritingStringOption * TOwner::*, TInheritingSetOption * TOwner::*,
                 TInheritingAgeOption * TOwner::*, TInheritingSizeOption * TOwner::*,
                 TCombiningStringOption * TOwner::*, TIntegerOption * TOwner::*,
                 TBooleanOption * TOwner::*, TStringOption * TOwner::*, TSizeOption * TOwner::*,
                 TSetOption * TOwner::*>;

// One option of a table. The constructor takes what every option has; the With... calls add
// what some have, so a row reads as one expression.
template <typename TOwner> struct TOptionDef {
  TOptionDef(TOptionField<TOwner> _field, const char* _name, uint32_t _captionID, uint32_t _helpID,
             TOptionDefault _default)
      : Field(_field), Name(_name), CaptionID(_captionID), HelpID(_helpID),
        Default(std::move(_default)) {}

  // Value strings of an integer or set option, in grid order.
  TOptionDef&& WithValues(std::vector<TOptionValueDef> _values) && {
    Values = std::move(_values);
    return std::move(*this);
  }
  // Added to the family's own flags.
  TOptionDef&& WithFlags(TOptionFlags _flags) && {
    Flags = _flags;
    return std::move(*this);
  }
  // Integer bounds; both apply once either is not 0.
  TOptionDef&& WithRange(int32_t _min, int32_t _max) && {
    MinValue = _min;
    MaxValue = _max;
    return std::move(*this);
  }
  TOptionDef&& WithMaxLength(int32_t _maxLength) && {
    MaxLength = _maxLength;
    return std::move(*this);
  }
  // A password: displays and command lines show "*****", files keep the value.
  TOptionDef&& AsSecret() && {
    Secret = true;
    return std::move(*this);
  }

  TOptionField<TOwner> Field;
  const char* Name;
  uint32_t CaptionID;
  uint32_t HelpID; // 0: no description
  TOptionDefault Default;
  std::vector<TOptionValueDef> Values;
  TOptionFlags Flags;
  int32_t MinValue = 0;
  int32_t MaxValue = 0;
  int32_t MaxLength = 0; // 0 = no limit
  bool Secret = false;
};

template <typename TOwner> struct TOptionGroupDef {
  const char* Name;
  uint32_t CaptionID;
  int32_t SortRank;
  bool Collapsible; // CanCollapse and Collapsed
  bool Visible;
  std::vector<TOptionDef<TOwner>> Options;
};

namespace OptionTableDetail {

// Creates the option of one row in the store; _parent is the parent object's option of the
// same field (null without one).
template <typename TOption>
TOption* CreateOption(TOptionStore& _store, TOption* _parent, bool _inheritByDefault,
                      const QString& _name, const QString& _caption, uint32_t _helpID,
                      const TOptionDefault& _default) {
  const auto help = static_cast<int32_t>(_helpID);
  if constexpr (std::is_same_v<TOption, TInheritingIntegerOption>)
    return _store.CreateInheritingIntegerOption(_parent, _inheritByDefault,
                                                std::get<int32_t>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingBooleanOption>)
    return _store.CreateInheritingBooleanOption(_parent, _inheritByDefault,
                                                std::get<bool>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingStringOption>)
    return _store.CreateInheritingStringOption(_parent, _inheritByDefault,
                                               std::get<QString>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingSetOption>)
    return _store.CreateInheritingSetOption(
        _parent, _inheritByDefault, std::get<TSetOptionValue>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingAgeOption>)
    return _store.CreateInheritingAgeOption(_parent, _inheritByDefault, std::get<QString>(_default),
                                            _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingSizeOption>)
    return _store.CreateInheritingSizeOption(_parent, _inheritByDefault,
                                             std::get<QString>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TCombiningStringOption>)
    // Combining options never inherit: they always join the parent's text with their own.
    return _store.CreateCombiningStringOption(_parent, std::get<QString>(_default), _name, _caption,
                                              QLatin1Char(';'), help);
  else if constexpr (std::is_same_v<TOption, TIntegerOption>)
    return _store.CreateIntegerOption(std::get<int32_t>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TBooleanOption>)
    return _store.CreateBooleanOption(std::get<bool>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TStringOption>)
    return _store.CreateStringOption(std::get<QString>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TSizeOption>)
    return _store.CreateSizeOption(std::get<QString>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TSetOption>)
    return _store.CreateSetOption(std::get<TSetOptionValue>(_default), _name, _caption, help);
  else
    static_assert(!sizeof(TOption), "option class without a factory");
}

template <typename TOption, typename TOwner>
void ApplyRowDetails(TOption& _option, const TOptionDef<TOwner>& _row) {
  if constexpr (std::is_base_of_v<TCustomInheritingIntegerOption, TOption>) {
    for (const TOptionValueDef& value : _row.Values)
      _option.AddValueString(static_cast<int32_t>(value.Value), value.Text(),
                             QString::fromLatin1(value.Name));
    _option.SetMinValue(_row.MinValue);
    _option.SetMaxValue(_row.MaxValue);
  } else if constexpr (std::is_base_of_v<TCustomInheritingSetOption, TOption>) {
    for (const TOptionValueDef& value : _row.Values)
      _option.AddValueString(value.Value, value.Text(), QString::fromLatin1(value.Name));
  } else if constexpr (std::is_base_of_v<TCustomInheritingStringOption, TOption>) {
    _option.SetMaxLength(_row.MaxLength);
    _option.SetSecret(_row.Secret);
  }
  _option.AddOptionListFlags(_row.Flags);
}

} // namespace OptionTableDetail

// Creates the groups and options of _table in _store, in table order, and stores each option in
// its field of _owner; a group of that name already in the store gets the rows. With _parentObject,
// every inheriting option gets the option in the same field of _parentObject as parent;
// _inheritByDefault is the inherit default of them all.
template <typename TOwner>
void CreateOptionTable(TOptionStore& _store, TOwner& _owner, const TOwner* _parentObject,
                       bool _inheritByDefault, const std::vector<TOptionGroupDef<TOwner>>& _table) {
  for (const TOptionGroupDef<TOwner>& group : _table) {
    // A group a base class created already takes the rows into it as it stands.
    if (TOptionGroup* existing = _store.GroupByName(QString::fromLatin1(group.Name))) {
      _store.SetCurrentGroup(existing);
    } else {
      TOptionGroup* created = _store.NewGroup(QString::fromLatin1(group.Name),
                                              LoadString(group.CaptionID), 0, group.SortRank);
      created->SetCanCollapse(group.Collapsible);
      created->SetCollapsed(group.Collapsible);
      created->SetVisible(group.Visible);
    }
    for (const TOptionDef<TOwner>& row : group.Options) {
      std::visit(
          [&](auto _field) {
            using TOption = std::remove_pointer_t<
                std::remove_reference_t<decltype(std::declval<TOwner&>().*_field)>>;
            TOption* parent = _parentObject != nullptr ? _parentObject->*_field : nullptr;
            TOption* option = OptionTableDetail::CreateOption<TOption>(
                _store, parent, _inheritByDefault, QString::fromLatin1(row.Name),
                LoadString(row.CaptionID), row.HelpID, row.Default);
            OptionTableDetail::ApplyRowDetails(*option, row);
            _owner.*_field = option;
          },
          row.Field);
    }
  }
}

// An enumerated option's value as the enumeration when one of its value strings offers it;
// nothing for another number (a hand-edited file, a command line).
template <typename TEnum>
std::optional<TEnum> OfferedEnumValue(const TCustomInheritingIntegerOption& _option) {
  const int32_t value = _option.Value();
  for (int i = 0; i < _option.ValueStringsCount(); ++i)
    if (_option.ValueFromValueStringIndex(i) == value)
      return static_cast<TEnum>(value);
  return std::nullopt;
}

// An enumerated option's value as the enumeration. A number that none of the option's value
// strings offers gives the option's default, so the result can always index a table of the
// enumeration.
template <typename TEnum> TEnum EnumOptionValue(const TCustomInheritingIntegerOption& _option) {
  return OfferedEnumValue<TEnum>(_option).value_or(static_cast<TEnum>(_option.DefaultValue()));
}
