#pragma once

// Declarative option tables. An options class lists its groups and options once, in creation
// order: field, name, caption and description texts, default, value strings, flags and limits.
// CreateOptionTable gives such a table to a store, which makes each option when it is first used
// (TCustomOptionStore::AddTablePart), so the names, ordinals and value texts of a class are
// written (and checked) in one place, and a store holds only what its options make of them.

#include "foundation/KestOptionLayout.h"
#include "foundation/KestOptionRef.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/LangString.h"

#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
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
using TOptionField = std::variant<
    TOptionRef<TInheritingIntegerOption> TOwner::*, TOptionRef<TInheritingBooleanOption> TOwner::*,
    TOptionRef<TInheritingStringOption> TOwner::*, TOptionRef<TInheritingSetOption> TOwner::*,
    TOptionRef<TInheritingAgeOption> TOwner::*, TOptionRef<TInheritingSizeOption> TOwner::*,
    TOptionRef<TCombiningStringOption> TOwner::*, TOptionRef<TIntegerOption> TOwner::*,
    TOptionRef<TBooleanOption> TOwner::*, TOptionRef<TStringOption> TOwner::*,
    TOptionRef<TSizeOption> TOwner::*, TOptionRef<TSetOption> TOwner::*>;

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
  // What a string option refuses to take from the editor (EntryError).
  TOptionDef&& WithEntryCheck(TStringEntryCheck _check) && {
    EntryCheck = _check;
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
  TStringEntryCheck EntryCheck = nullptr;
  // The value strings of an integer option as the first option made from this row got them:
  // every later one shares the list (AssignValueStrings).
  mutable QList<TCustomInheritingIntegerOption::TValueString> IntegerValueStrings;
  mutable bool IntegerValueStringsMade = false;
};

template <typename TOwner> struct TOptionGroupDef {
  const char* Name;
  uint32_t CaptionID;
  int32_t SortRank;
  bool Collapsible; // CanCollapse and Collapsed
  bool Visible;
  std::vector<TOptionDef<TOwner>> Options;
};

// The table of a class, built once for each language its texts are taken from (a default may be
// a language text) and kept for the program: stores made earlier go on making options from theirs.
template <typename TOwner> class TOptionTables {
public:
  template <typename TBuild> const std::vector<TOptionGroupDef<TOwner>>& Get(TBuild&& _build) {
    const uint32_t generation = LangManager().Generation();
    const std::lock_guard lock(FLock);
    for (const auto& [built, table] : FTables)
      if (built == generation)
        return table;
    return FTables.emplace_back(generation, _build()).second;
  }

private:
  std::mutex FLock;
  std::list<std::pair<uint32_t, std::vector<TOptionGroupDef<TOwner>>>> FTables;
};

namespace OptionTableDetail {

// Makes the option of one row; _parent is the parent object's field of the same row (null
// without one), asked for its option only by the inheriting classes.
template <typename TOption>
std::unique_ptr<TOption> MakeOption(const TOptionRefBase* _parent, bool _inheritByDefault,
                                    const QString& _name, const QString& _caption, uint32_t _helpID,
                                    const TOptionDefault& _default) {
  const auto help = static_cast<int32_t>(_helpID);
  const auto parent = [&] { return _parent ? static_cast<TOption*>(_parent->Get()) : nullptr; };
  if constexpr (std::is_same_v<TOption, TInheritingIntegerOption>)
    return std::make_unique<TOption>(parent(), _inheritByDefault, std::get<int32_t>(_default),
                                     _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingBooleanOption>)
    return std::make_unique<TOption>(parent(), _inheritByDefault, std::get<bool>(_default), _name,
                                     _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingStringOption> ||
                     std::is_same_v<TOption, TInheritingAgeOption> ||
                     std::is_same_v<TOption, TInheritingSizeOption>)
    return std::make_unique<TOption>(parent(), _inheritByDefault, std::get<QString>(_default),
                                     _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TInheritingSetOption>)
    return std::make_unique<TOption>(parent(), _inheritByDefault,
                                     std::get<TSetOptionValue>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TCombiningStringOption>)
    // Combining options never inherit: they always join the parent's text with their own.
    return std::make_unique<TOption>(parent(), std::get<QString>(_default), _name, _caption,
                                     QLatin1Char(';'), help);
  else if constexpr (std::is_same_v<TOption, TIntegerOption>)
    return std::make_unique<TOption>(std::get<int32_t>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TBooleanOption>)
    return std::make_unique<TOption>(std::get<bool>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TStringOption> || std::is_same_v<TOption, TSizeOption>)
    return std::make_unique<TOption>(std::get<QString>(_default), _name, _caption, help);
  else if constexpr (std::is_same_v<TOption, TSetOption>)
    return std::make_unique<TOption>(std::get<TSetOptionValue>(_default), _name, _caption, help);
  else
    static_assert(!sizeof(TOption), "option class without a factory");
}

template <typename TOwner>
const QList<TCustomInheritingIntegerOption::TValueString>&
IntegerValueStrings(const TOptionDef<TOwner>& _row) {
  static std::mutex lock;
  const std::lock_guard guard(lock);
  if (!_row.IntegerValueStringsMade) {
    for (const TOptionValueDef& value : _row.Values)
      _row.IntegerValueStrings.append(
          {static_cast<int32_t>(value.Value), value.Text(), QString::fromLatin1(value.Name)});
    _row.IntegerValueStringsMade = true;
  }
  return _row.IntegerValueStrings;
}

template <typename TOption, typename TOwner>
void ApplyRowDetails(TOption& _option, const TOptionDef<TOwner>& _row) {
  if constexpr (std::is_base_of_v<TCustomInheritingIntegerOption, TOption>) {
    if (!_row.Values.empty())
      _option.AssignValueStrings(IntegerValueStrings(_row));
    _option.SetMinValue(_row.MinValue);
    _option.SetMaxValue(_row.MaxValue);
  } else if constexpr (std::is_base_of_v<TCustomInheritingSetOption, TOption>) {
    for (const TOptionValueDef& value : _row.Values)
      _option.AddValueString(value.Value, value.Text(), QString::fromLatin1(value.Name));
  } else if constexpr (std::is_base_of_v<TCustomInheritingStringOption, TOption>) {
    _option.SetMaxLength(_row.MaxLength);
    _option.SetSecret(_row.Secret);
    if (_row.EntryCheck != nullptr)
      _option.SetEntryCheck(_row.EntryCheck);
  }
  _option.AddOptionListFlags(_row.Flags);
}

// The rows of a table as a store makes their options.
template <typename TOwner> struct TTableRows {
  static const TOptionDef<TOwner>& Def(const TOptionTableRow& _row) {
    return *static_cast<const TOptionDef<TOwner>*>(_row.Def);
  }

  static std::unique_ptr<TCustomInheritingOption>
  Make(const TOptionTableRow& _row, const TOptionRefBase* _parent, bool _inheritByDefault) {
    const TOptionDef<TOwner>& def = Def(_row);
    return std::visit(
        [&](auto _field) -> std::unique_ptr<TCustomInheritingOption> {
          using TOption =
              typename std::remove_cvref_t<decltype(std::declval<TOwner&>().*_field)>::TOptionType;
          std::unique_ptr<TOption> option =
              MakeOption<TOption>(_parent, _inheritByDefault, _row.Name, LoadString(def.CaptionID),
                                  def.HelpID, def.Default);
          ApplyRowDetails(*option, def);
          return option;
        },
        def.Field);
  }

  static TOptionRefBase& Field(const TOptionTableRow& _row, void* _object) {
    auto* owner = static_cast<TOwner*>(_object);
    return std::visit([&](auto _field) -> TOptionRefBase& { return owner->*_field; },
                      Def(_row).Field);
  }
};

// The part of a table, made once: the table lives as long as the program.
template <typename TOwner>
const TOptionTablePart& TablePart(const std::vector<TOptionGroupDef<TOwner>>& _table) {
  static std::mutex lock;
  static std::vector<std::pair<const void*, std::unique_ptr<TOptionTablePart>>> parts;
  const std::lock_guard guard(lock);
  for (const auto& [table, part] : parts)
    if (table == &_table)
      return *part;
  auto part = std::make_unique<TOptionTablePart>();
  for (size_t group = 0; group < _table.size(); ++group) {
    const TOptionGroupDef<TOwner>& def = _table[group];
    part->Groups.push_back(TOptionTableGroup{QString::fromLatin1(def.Name), def.CaptionID,
                                             def.SortRank, def.Collapsible, def.Visible});
    for (const TOptionDef<TOwner>& row : def.Options)
      part->Rows.push_back(TOptionTableRow{QString::fromLatin1(row.Name), row.CaptionID,
                                           static_cast<int32_t>(group), &row,
                                           &TTableRows<TOwner>::Make, &TTableRows<TOwner>::Field});
  }
  return *parts.emplace_back(&_table, std::move(part)).second;
}

} // namespace OptionTableDetail

// Gives the groups and options of _table to _store, in table order, each option made when it is
// first used and kept in its field of _owner; a group of that name already in the store gets the
// rows. With _parentObject, every inheriting option gets the option in the same field of
// _parentObject as parent; _inheritByDefault is the inherit default of them all. _table must live
// as long as the program (TOptionTables).
template <typename TOwner>
void CreateOptionTable(TOptionStore& _store, TOwner& _owner, const TOwner* _parentObject,
                       bool _inheritByDefault, const std::vector<TOptionGroupDef<TOwner>>& _table) {
  _store.AddTablePart(OptionTableDetail::TablePart(_table), &_owner, _parentObject,
                      _inheritByDefault);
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
