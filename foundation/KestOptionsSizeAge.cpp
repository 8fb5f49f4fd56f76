/*
 * Parses and formats size and age texts made of digits followed directly by a unit word, such as
 * "10MiB" or "3d", and defines size and age options whose stored text is normalised.
 * SplitNumberAndUnit cuts the text at the first non-digit, and the unit word is looked up
 * case-insensitively in the size table or the age records. ParseText rejects a missing number, a
 * missing or unknown unit, and a product that overflows 64 bits. The byte and second converters
 * rely on that overflow check for their multiplication. The options' SetValue store the canonical
 * form, or an empty string for invalid text.
 */
#include "foundation/KestOptionsSizeAge.h"

#include <limits>

namespace {

// Each row pairs a size unit with its canonical text and its multiplier in bytes.
struct TSizeUnitRec {
  TSizeUnit Unit;
  const char* Text;
  int64_t Factor;
};

// In the order unit texts are tried.
constexpr TSizeUnitRec SizeUnitTable[] = {
    {suB, "B", 1},
    {suKB, "KB", 1000},
    {suKiB, "KiB", 1024},
    {suMB, "MB", 1000000},
    {suMiB, "MiB", 1048576},
    {suGB, "GB", 1000000000},
    {suGiB, "GiB", 1073741824},
    {suTB, "TB", 1000000000000},
    {suTiB, "TiB", 1099511627776},
};

// Any other unit, including auNone and auUnknown, yields 0, which ProductFits treats as not
// fitting.
int64_t AgeFactor(TAgeUnit _unit) {
  switch (_unit) {
  case auSecond:
    return 1;
  case auMinute:
    return 60;
  case auHour:
    return 3600;
  case auDay:
    return 86400;
  case auWeek:
    return 604800;
  case auMonth:
    return 2592000; // 30 days
  case auYear:
    return 31104000; // 360 days
  default:
    return 0;
  }
}

// The digits as a number; -1 when there are none or they do not fit.
int64_t DigitsToNumber(const QString& _digits) {
  if (_digits.isEmpty())
    return -1;
  bool ok = false;
  // The digits are ASCII only and unsigned, so a valid result is never negative and -1 is
  // unambiguous. Twenty digits exceed the 64-bit range and fail here.
  const qlonglong number = _digits.toLongLong(&ok, 10);
  return ok ? number : -1;
}

// Whether number times factor fits 64 bits signed.
bool ProductFits(int64_t _number, int64_t _factor) {
  // Dividing avoids the overflow that multiplying would cause. Worked example: max / 1099511627776
  // (TiB) is 8388607, so "8388607TiB" fits and "8388608TiB" does not.
  return _factor > 0 && _number <= std::numeric_limits<int64_t>::max() / _factor;
}

template <typename TUnit>
bool ParseText(const QString& _text, int64_t& _number, TUnit& _unit, TUnit _none, TUnit _unknown,
               TUnit (*_toUnit)(const QString&), int64_t (*_factor)(TUnit)) {
  // An empty text returns with -1 and _none. Otherwise the outputs hold what was read, with
  // _number set to -1 when the digits or the product do not fit.
  _number = -1;
  _unit = _none;
  if (_text.isEmpty())
    return false;
  QString digits;
  QString rest;
  SplitNumberAndUnit(_text, digits, rest);
  _number = DigitsToNumber(digits);
  _unit = _toUnit(rest);
  // The factor is requested only for a real unit, never for _none or _unknown.
  if (_number != -1 && _unit != _none && _unit != _unknown && !ProductFits(_number, _factor(_unit)))
    _number = -1;
  // Worked example: "12kb" gives 12 and suKB, which succeeds. "5 KB" keeps the blank in " KB", so
  // the unit is unknown. "KB" has no digits, so the number is -1.
  return _unit != _none && _unit != _unknown && _number != -1;
}

} // namespace

const std::array<TAgeUnitRec, 7>& AgeUnitRecs() {
  static const std::array<TAgeUnitRec, 7> recs{{
      {QStringLiteral("seconds (s)"), QStringLiteral("s"), auSecond},
      {QStringLiteral("minutes (min)"), QStringLiteral("min"), auMinute},
      {QStringLiteral("hours (hr)"), QStringLiteral("hr"), auHour},
      {QStringLiteral("days (d)"), QStringLiteral("d"), auDay},
      {QStringLiteral("weeks (wk)"), QStringLiteral("wk"), auWeek},
      {QStringLiteral("months (mo)"), QStringLiteral("mo"), auMonth},
      {QStringLiteral("years (yr)"), QStringLiteral("yr"), auYear},
  }};
  return recs;
}

void SplitNumberAndUnit(const QString& _text, QString& _digits, QString& _rest) {
  qsizetype i = 0;
  // Only ASCII digits are consumed, so "1.5GB" splits into "1" and ".5GB", whose unit is then
  // unknown.
  while (i < _text.size() && _text.at(i) >= u'0' && _text.at(i) <= u'9')
    ++i;
  _digits = _text.left(i);
  _rest = _text.mid(i);
}

TSizeUnit TextToSizeUnit(const QString& _text) {
  // An empty unit gives suNone and a wrong one gives suUnknown; parsing fails for both.
  if (_text.isEmpty())
    return suNone;
  for (const TSizeUnitRec& rec : SizeUnitTable)
    if (_text.compare(QLatin1String(rec.Text), Qt::CaseInsensitive) == 0)
      return rec.Unit;
  return suUnknown;
}

TAgeUnit TextToAgeUnit(const QString& _text) {
  if (_text.isEmpty())
    return auNone;
  for (const TAgeUnitRec& rec : AgeUnitRecs())
    if (_text.compare(rec.ID, Qt::CaseInsensitive) == 0)
      return rec.AgeUnit;
  return auUnknown;
}

// Returns the table's canonical casing, or empty for suNone and suUnknown.
QString SizeUnitToText(TSizeUnit _unit) {
  for (const TSizeUnitRec& rec : SizeUnitTable)
    if (rec.Unit == _unit)
      return QString::fromLatin1(rec.Text);
  return {};
}

QString AgeUnitToText(TAgeUnit _unit) {
  for (const TAgeUnitRec& rec : AgeUnitRecs())
    if (rec.AgeUnit == _unit)
      return rec.ID;
  return {};
}

int64_t SizeUnitFactor(TSizeUnit _unit) {
  for (const TSizeUnitRec& rec : SizeUnitTable)
    if (rec.Unit == _unit)
      return rec.Factor;
  return 0;
}

int64_t AgeUnitFactor(TAgeUnit _unit) {
  return AgeFactor(_unit);
}

bool ParseSizeText(const QString& _text, int64_t& _number, TSizeUnit& _unit) {
  return ParseText<TSizeUnit>(_text, _number, _unit, suNone, suUnknown, &TextToSizeUnit,
                              &SizeUnitFactor);
}

bool ParseAgeText(const QString& _text, int64_t& _number, TAgeUnit& _unit) {
  return ParseText<TAgeUnit>(_text, _number, _unit, auNone, auUnknown, &TextToAgeUnit,
                             &AgeUnitFactor);
}

int64_t SizeTextToBytes(const QString& _text) {
  int64_t number = 0;
  TSizeUnit unit = suNone;
  if (!ParseSizeText(_text, number, unit))
    return -1;
  // ParseSizeText has already checked that this product fits in 64 bits.
  return number * SizeUnitFactor(unit);
}

int64_t AgeTextToSeconds(const QString& _text) {
  int64_t number = 0;
  TAgeUnit unit = auNone;
  if (!ParseAgeText(_text, number, unit))
    return -1;
  return number * AgeUnitFactor(unit);
}

// True for B and the power-of-1000 units, false for the binary ones and for none or unknown.
bool IsMetricSizeUnit(TSizeUnit _unit) {
  return _unit == suB || _unit == suKB || _unit == suMB || _unit == suGB || _unit == suTB;
}

// ---------------------------------------------------------------------------------------------

namespace {
// Assigned in both constructors, replacing whatever flags the string option base left in
// FOptionListFlags.
const TOptionFlags SizeAgeFlags{flReadOnlyEdit, flShowEditButton, flSpaceShowsPopup};
}

TCustomInheritingSizeOption::TCustomInheritingSizeOption(
    TCustomInheritingSizeOption* _parent, bool _inheritByDefault, const QString& _defaultValue,
    const QString& _name, const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingStringOption(_parent, _inheritByDefault, _defaultValue, _name, _caption,
                                    _helpTextID) {
  FOptionListFlags = SizeAgeFlags;
}

// Normalises the text: "007kib" is stored as "7KiB", and any text that does not parse is stored as
// an empty string.
void TCustomInheritingSizeOption::SetValue(const QString& _value) {
  int64_t number = 0;
  TSizeUnit unit = suNone;
  const bool valid = ParseSizeText(_value, number, unit);
  TCustomInheritingStringOption::SetValue(valid ? QString::number(number) + SizeUnitToText(unit)
                                                : QString());
}

// Passes a null parent and no inheriting by default.
TSizeOption::TSizeOption(const QString& _defaultValue, const QString& _name,
                         const QString& _caption, int32_t _helpTextID)
    : TInheritingSizeOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}

TCustomInheritingAgeOption::TCustomInheritingAgeOption(TCustomInheritingAgeOption* _parent,
                                                       bool _inheritByDefault,
                                                       const QString& _defaultValue,
                                                       const QString& _name,
                                                       const QString& _caption, int32_t _helpTextID)
    : TCustomInheritingStringOption(_parent, _inheritByDefault, _defaultValue, _name, _caption,
                                    _helpTextID) {
  FOptionListFlags = SizeAgeFlags;
}

// Same normalisation as the size option: "90MIN" is stored as "90min".
void TCustomInheritingAgeOption::SetValue(const QString& _value) {
  int64_t number = 0;
  TAgeUnit unit = auNone;
  const bool valid = ParseAgeText(_value, number, unit);
  TCustomInheritingStringOption::SetValue(valid ? QString::number(number) + AgeUnitToText(unit)
                                                : QString());
}

// Passes a null parent and no inheriting by default, as TSizeOption does.
TAgeOption::TAgeOption(const QString& _defaultValue, const QString& _name, const QString& _caption,
                       int32_t _helpTextID)
    : TInheritingAgeOption(nullptr, false, _defaultValue, _name, _caption, _helpTextID) {}
