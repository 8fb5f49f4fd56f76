#pragma once

#include "foundation/KestOptionsTyped.h"

#include <QString>

#include <array>
#include <cstdint>

// Size and age texts: a whole number directly followed by a unit ("5MB", "30d"). Blanks are
// not allowed anywhere. A number whose byte or second count does not fit 64 bits is invalid.

enum TSizeUnit : uint8_t {
  suNone,    // no unit text
  suUnknown, // a unit text that is not known
  suB,
  suKB,
  suKiB,
  suMB,
  suMiB,
  suGB,
  suGiB,
  suTB,
  suTiB
};

enum TAgeUnit : uint8_t {
  auNone,
  auUnknown,
  auSecond,
  auMinute,
  auHour,
  auDay,
  auWeek,
  auMonth,
  auYear
};

struct TAgeUnitRec {
  QString Caption; // "days (d)"
  QString ID;      // unit text, "d"
  TAgeUnit AgeUnit;
};

// The seven age units from seconds to years.
const std::array<TAgeUnitRec, 7>& AgeUnitRecs();

// Digits = the leading characters 0 to 9; rest = everything from the first other character.
void SplitNumberAndUnit(const QString& _text, QString& _digits, QString& _rest);

// True for a known unit and a number that fits 64 bits, also after applying the unit's factor.
// _number is -1 when the digits are missing or do not fit (and when the product does not fit);
// _unit is suNone for no unit text and suUnknown for an unknown one.
bool ParseSizeText(const QString& _text, int64_t& _number, TSizeUnit& _unit);
bool ParseAgeText(const QString& _text, int64_t& _number, TAgeUnit& _unit);

// Unit of a unit text, ignoring case; suNone for an empty text, suUnknown for others.
TSizeUnit TextToSizeUnit(const QString& _text);
TAgeUnit TextToAgeUnit(const QString& _text);
// Canonical unit text ("KiB", "d"); empty for none and unknown.
QString SizeUnitToText(TSizeUnit _unit);
QString AgeUnitToText(TAgeUnit _unit);
// Bytes per unit, seconds per unit; 0 for none and unknown.
int64_t SizeUnitFactor(TSizeUnit _unit);
int64_t AgeUnitFactor(TAgeUnit _unit);

// -1 when the text is not a valid size or age text.
int64_t SizeTextToBytes(const QString& _text);
int64_t AgeTextToSeconds(const QString& _text);

// suB, suKB, suMB, suGB, suTB.
bool IsMetricSizeUnit(TSizeUnit _unit);

// A size limit. Setting a text normalises it ("0010kib" -> "10KiB"); an invalid text is
// stored as the empty text, which means "no limit".
class TCustomInheritingSizeOption : public TCustomInheritingStringOption {
public:
  TCustomInheritingSizeOption(TCustomInheritingSizeOption* _parent, bool _inheritByDefault,
                              const QString& _defaultValue, const QString& _name,
                              const QString& _caption, int32_t _helpTextID);

  void SetValue(const QString& _value) override;
  // Of the effective text; -1 when none is set.
  int64_t ValueAsBytes() const { return SizeTextToBytes(Value()); }
  bool ValueAssigned() const { return ValueAsBytes() != -1; }
};

class TInheritingSizeOption : public TCustomInheritingSizeOption {
public:
  using TCustomInheritingSizeOption::TCustomInheritingSizeOption;
};

class TSizeOption : public TInheritingSizeOption {
public:
  TSizeOption(const QString& _defaultValue, const QString& _name, const QString& _caption,
              int32_t _helpTextID);
};

// A file age limit; normalised like the size option ("3D" -> "3d").
class TCustomInheritingAgeOption : public TCustomInheritingStringOption {
public:
  TCustomInheritingAgeOption(TCustomInheritingAgeOption* _parent, bool _inheritByDefault,
                             const QString& _defaultValue, const QString& _name,
                             const QString& _caption, int32_t _helpTextID);

  void SetValue(const QString& _value) override;
  int64_t ValueAsSeconds() const { return AgeTextToSeconds(Value()); }
  bool ValueAssigned() const { return ValueAsSeconds() != -1; }
};

class TInheritingAgeOption : public TCustomInheritingAgeOption {
public:
  using TCustomInheritingAgeOption::TCustomInheritingAgeOption;
};

class TAgeOption : public TInheritingAgeOption {
public:
  TAgeOption(const QString& _defaultValue, const QString& _name, const QString& _caption,
             int32_t _helpTextID);
};
