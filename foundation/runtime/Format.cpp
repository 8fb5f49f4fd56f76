/*
 * Implements Format's classic specifiers. TFormatter walks the format text once: it copies plain
 * characters and hands each "%" to Specifier. Specifier reads the index, the "-" flag, width and
 * precision, takes each argument through NextArg (the only place FArgs is indexed) and pads the
 * text that Convert returns. Integers go through QString::number. A double is first turned into
 * its 17 significant decimal digits (ToDecimal), rounded on that digit string (RoundDigits), then
 * laid out as fixed, exponent, general or money text. Each specifier's output passes through
 * Append, which enforces the length cap fixed in the constructor.
 */
#include "foundation/runtime/Format.h"

#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/Exception.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// A finite double as decimal digits: value = 0.Digits x 10^Exp, sign apart. Digits holds no
// leading zeros; an empty Digits is zero.
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  int Exp = 0;
};

// The 17 significant digits that identify a double, from which all rounding starts: rounding
// the decimal expansion (not the binary value) is what makes 0.125 give 0.13.
TDecimal ToDecimal(double _value) {
  TDecimal result;
  result.Negative = std::signbit(_value);
  // Zero of either sign leaves Digits empty, which every later step takes as zero; Negative still
  // records -0, and Signed drops the sign when nothing non-zero is shown.
  if (_value == 0)
    return result;
  std::array<char, 64> buf{};
  // Sixteen digits after the point give 17 significant digits; 0.125 becomes
  // "1.2500000000000000e-01".
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(_value),
                                       std::chars_format::scientific, 16);
  (void)ec; // 64 characters always hold a 17-digit scientific number
  const std::string text(buf.data(), end);
  const auto e = text.find('e');
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.')
      result.Digits += text[i];
  // The text's exponent is for a d.ddd mantissa and TDecimal uses 0.ddd, hence the +1: "e-01"
  // gives Exp 0, so 0.125 = 0.125 x 10^0 with Digits "125" after the trailing zeros go.
  result.Exp = std::stoi(text.substr(e + 1)) + 1;
  while (!result.Digits.empty() && result.Digits.back() == '0')
    result.Digits.pop_back();
  return result;
}

// Keeps _keep leading digits, rounding the rest half away from zero.
void RoundDigits(TDecimal& _d, int _keep) {
  if (_keep >= static_cast<int>(_d.Digits.size()))
    return;
  // A negative count means the first digit lies at least two places below the last kept one, so
  // the value rounds to zero: 0.0001 with two decimals has Exp -3, so keep is -1.
  if (_keep < 0) {
    _d.Digits.clear();
    return;
  }
  const bool up = _d.Digits[_keep] >= '5';
  _d.Digits.resize(_keep);
  // The carry runs through the nines, and an all-nine prefix becomes a leading 1 one place higher:
  // 0.96 to one decimal has Digits "96", Exp 0, keep 1; "9" carries to "10" with Exp 1, trimmed to
  // "1", that is 1.0.
  if (up) {
    int i = _keep - 1;
    while (i >= 0 && _d.Digits[i] == '9')
      _d.Digits[i--] = '0';
    if (i >= 0) {
      ++_d.Digits[i];
    } else {
      _d.Digits.insert(_d.Digits.begin(), '1');
      ++_d.Exp;
    }
  }
  // Trailing zeros are removed again so Digits.size() counts only significant digits, which
  // FormatGeneral uses to decide how many decimals to show.
  while (!_d.Digits.empty() && _d.Digits.back() == '0')
    _d.Digits.pop_back();
}

// Places before the first digit or after the last one read as '0': 0.05 (Digits "5", Exp -1) reads
// '0' at index -1 and '5' at index 0.
char DigitAt(const TDecimal& _d, int _index) {
  return _index >= 0 && _index < static_cast<int>(_d.Digits.size()) ? _d.Digits[_index] : '0';
}

// Fixed notation of a rounded decimal, without sign.
QString FixedDigits(const TDecimal& _d, int _decimals, QChar _thousand, QChar _decimal) {
  QString intPart;
  // Exp <= 0 means the value is below 1, so the integer part is a single 0.
  if (_d.Exp <= 0 || _d.Digits.empty()) {
    intPart = QStringLiteral("0");
  } else {
    for (int i = 0; i < _d.Exp; ++i) {
      // A separator goes before digit i when the digits left to its right number a multiple of
      // three: Exp 7 inserts it before i = 1 and i = 4, giving 1,234,567.
      if (!_thousand.isNull() && i > 0 && (_d.Exp - i) % 3 == 0)
        intPart += _thousand;
      intPart += QLatin1Char(DigitAt(_d, i));
    }
  }
  if (_decimals <= 0)
    return intPart;
  intPart += _decimal;
  for (int i = 0; i < _decimals; ++i)
    intPart += QLatin1Char(DigitAt(_d, _d.Exp + i));
  return intPart;
}

QString Exponent(int _exp, int _minDigits) {
  QString digits = QString::number(std::abs(_exp));
  // Pads the magnitude to _minDigits and always writes the sign: -5 with 3 gives "E-005".
  digits = QString(std::max(0, _minDigits - static_cast<int>(digits.size())), u'0') + digits;
  return QStringLiteral("E") + (_exp < 0 ? u'-' : u'+') + digits;
}

// Infinity and NaN as the classic library writes them; empty for finite values.
QString NonFinite(double _value) {
  if (std::isnan(_value))
    return QStringLiteral("NAN");
  if (std::isinf(_value))
    return _value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  return {};
}

// A negative sign only when a non-zero digit is shown: -0.001 with two decimals is "0.00".
QString Signed(const TDecimal& _d, const QString& _text) {
  return _d.Negative && !_d.Digits.empty() ? QStringLiteral("-") + _text : _text;
}

QString FormatFixed(double _value, int _decimals, QChar _thousand, QChar _decimal) {
  if (QString special = NonFinite(_value); !special.isEmpty())
    return special;
  TDecimal d = ToDecimal(_value);
  // The digits to keep are the integer places plus the decimals: 1234.5678 with 2 decimals has Exp
  // 4, keeps 6 digits, and "123457" becomes 1234.57.
  RoundDigits(d, d.Exp + _decimals);
  return Signed(d, FixedDigits(d, _decimals, _thousand, _decimal));
}

QString FormatExponent(double _value, int _precision, QChar _decimal) {
  if (QString special = NonFinite(_value); !special.isEmpty())
    return special;
  TDecimal d = ToDecimal(_value);
  RoundDigits(d, _precision);
  // The exponent for the d.ddd form; zero has no digits and shows E+000.
  const int exp = d.Digits.empty() ? 0 : d.Exp - 1;
  QString text(QLatin1Char(DigitAt(d, 0)));
  // Precision 1 writes a lone digit without a decimal separator, such as "2E+003".
  if (_precision > 1) {
    text += _decimal;
    for (int i = 1; i < _precision; ++i)
      text += QLatin1Char(DigitAt(d, i));
  }
  return Signed(d, text + Exponent(exp, 3));
}

// Shortest form with _precision significant digits: fixed while the integer digits fit the
// precision and the value is at least 0.00001, scientific otherwise.
QString FormatGeneral(double _value, int _precision, QChar _decimal) {
  if (QString special = NonFinite(_value); !special.isEmpty())
    return special;
  TDecimal d = ToDecimal(_value);
  RoundDigits(d, _precision);
  if (d.Digits.empty())
    return QStringLiteral("0");
  const int digits = static_cast<int>(d.Digits.size());
  // Exp <= _precision means the integer digits fit; Exp >= -4 means the value is at least 0.1 x
  // 10^-4 = 0.00001.
  if (d.Exp <= _precision && d.Exp >= -4)
    return Signed(d, FixedDigits(d, std::max(0, digits - d.Exp), QChar(), _decimal));
  QString text(QLatin1Char(d.Digits[0]));
  if (digits > 1)
    text += _decimal + QString::fromLatin1(d.Digits.data() + 1, digits - 1);
  // 1.5e20 with precision 15 has Exp 21, which exceeds 15, so it is written as "1.5E+020".
  return Signed(d, text + Exponent(d.Exp - 1, 3));
}

// Money: the classic positive (0-3) and negative (0-15) placements of the currency string.
QString FormatMoney(double _value, int _decimals, const TFormatSettings& _fs) {
  if (QString special = NonFinite(_value); !special.isEmpty())
    return special;
  TDecimal d = ToDecimal(_value);
  RoundDigits(d, d.Exp + _decimals);
  const QString n = FixedDigits(d, _decimals, _fs.ThousandSeparator, _fs.DecimalSeparator);
  const QString& c = _fs.CurrencyString;
  // A value that rounds to zero, or -0, takes the positive layout, so no minus is shown.
  if (!d.Negative || d.Digits.empty()) {
    switch (_fs.CurrencyFormat) {
    case 1:
      return n + c;
    case 2:
      return c + u' ' + n;
    case 3:
      return n + u' ' + c;
    default:
      return c + n;
    }
  }
  // Any NegCurrFormat without its own case, 1 included, uses the default layout: minus, currency
  // string, number.
  switch (_fs.NegCurrFormat) {
  case 0:
    return u'(' + c + n + u')';
  case 2:
    return c + u'-' + n;
  case 3:
    return c + n + u'-';
  case 4:
    return u'(' + n + c + u')';
  case 5:
    return u'-' + n + c;
  case 6:
    return n + u'-' + c;
  case 7:
    return n + c + u'-';
  case 8:
    return u'-' + n + u' ' + c;
  case 9:
    return u'-' + c + u' ' + n;
  case 10:
    return n + u' ' + c + u'-';
  case 11:
    return c + u' ' + n + u'-';
  case 12:
    return c + u' ' + u'-' + n;
  case 13:
    return n + u'-' + u' ' + c;
  case 14:
    return u'(' + c + u' ' + n + u')';
  case 15:
    return u'(' + n + u' ' + c + u')';
  default:
    return u'-' + c + n;
  }
}

QString ZeroPad(QString _digits, int _minDigits) {
  if (_digits.size() < _minDigits)
    _digits.prepend(QString(_minDigits - _digits.size(), u'0'));
  return _digits;
}

// One pass over the format text; _args is never indexed without a bounds check.
class TFormatter {
public:
  // FFormat and FArgs refer to the caller's string and argument list, so a formatter is used only
  // inside the FormatArgs call that creates it.
  TFormatter(const QString& _format, std::initializer_list<TFormatArg> _args)
      : FFormat(_format), FArgs(_args.begin()), FCount(static_cast<int>(_args.size())),
        FSettings(FormatSettings()), FMaxLength(MaxLength(_format, _args)) {}

  QString Run() {
    while (FPos < FFormat.size()) {
      const QChar c = FFormat[FPos++];
      if (c != u'%')
        FResult += c;
      else
        Specifier();
    }
    return FResult;
  }

private:
  static qsizetype MaxLength(const QString& _format, std::initializer_list<TFormatArg> _args) {
    // The cap is the format plus every text argument plus FormatMaxGrowth: a 5-character format
    // with two 10-character texts may produce at most 25 + 1048576 characters.
    qsizetype length = _format.size() + FormatMaxGrowth;
    for (const TFormatArg& arg : _args)
      length += arg.Text().size();
    return length;
  }

  void Append(const QString& _text) {
    // Only specifier output is checked; plain characters and "%%" are counted within the format's
    // own length.
    if (FResult.size() + _text.size() > FMaxLength)
      throw EFormatError(QStringLiteral("Format '%1' gives too long a result").arg(FFormat));
    FResult += _text;
  }

  [[noreturn]] void Invalid() const {
    throw EFormatError(
        QStringLiteral("Format '%1' invalid or incompatible with argument").arg(FFormat));
  }

  const TFormatArg& NextArg() {
    if (FArgIndex >= FCount)
      throw EFormatError(QStringLiteral("No argument for format '%1'").arg(FFormat));
    return FArgs[FArgIndex++];
  }

  QChar Peek() const { return FPos < FFormat.size() ? FFormat[FPos] : QChar(); }

  // A decimal number or "*" (taken from the next argument, which must be an integer);
  // -1 when neither is there.
  int Number() {
    if (Peek() == u'*') {
      ++FPos;
      const TFormatArg& arg = NextArg();
      int64_t value = 0;
      if (arg.GetKind() == TFormatArg::Kind::Signed)
        value = arg.Signed();
      else if (arg.GetKind() == TFormatArg::Kind::Unsigned)
        value = static_cast<int64_t>(std::min<uint64_t>(arg.Unsigned(), INT64_MAX));
      else
        Invalid();
      if (value > FormatMaxWidth)
        Invalid();
      // A negative width or precision taken from an argument counts as 0.
      return static_cast<int>(std::max<int64_t>(value, 0));
    }
    // QChar::isDigit accepts digits of other scripts, so the code point is checked as well; only
    // ASCII 0-9 is parsed.
    if (!Peek().isDigit() || Peek().unicode() > 0x7f)
      return -1;
    int value = 0;
    while (FPos < FFormat.size() && FFormat[FPos] >= u'0' && FFormat[FPos] <= u'9') {
      value = value * 10 + (FFormat[FPos++].unicode() - u'0');
      // Checked after each digit, so value never goes past FormatMaxWidth * 10 + 9 and cannot
      // overflow.
      if (value > FormatMaxWidth)
        Invalid();
    }
    return value;
  }

  void Specifier() {
    if (Peek() == u'%') {
      ++FPos;
      FResult += u'%';
      return;
    }
    // The first number is either an index, when ':' follows, or the width.
    int width = Number();
    if (Peek() == u':') {
      ++FPos;
      if (width < 0)
        Invalid();
      // After "%2:s", the next plain specifier takes argument 3.
      FArgIndex = width; // later specifiers continue from here
      width = -1;
    }
    bool left = false;
    if (Peek() == u'-') {
      ++FPos;
      left = true;
    }
    // When the number read was an index, or "-" followed it, the width comes now; if both are
    // present, the larger one is used.
    if (width < 0 || left)
      width = std::max(width, Number());
    int precision = -1;
    if (Peek() == u'.') {
      ++FPos;
      precision = std::max(0, Number()); // "%.f" means no decimals
    }
    // A format ending after "%", flags, width or precision has no type character.
    if (FPos >= FFormat.size())
      Invalid();
    const QChar type = FFormat[FPos++];
    // The type is lowered, so %D works like %d.
    QString text = Convert(type.toLower(), precision);
    if (width > text.size()) {
      const QString pad(width - text.size(), u' ');
      // Pads with spaces to the width: "%5d" with 42 gives "   42", "%-5d" gives "42   ".
      text = left ? text + pad : pad + text;
    }
    Append(text);
  }

  static uint64_t AsUnsigned(const TFormatArg& _arg) {
    if (_arg.GetKind() == TFormatArg::Kind::Unsigned)
      return _arg.Unsigned();
    const int64_t v = _arg.Signed();
    // A narrow signed value is cut to 32 bits, so %u of an int -1 gives 4294967295 and a 64-bit -1
    // gives 18446744073709551615.
    return _arg.Wide() ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
  }

  bool IsInteger(const TFormatArg& _arg) const {
    return _arg.GetKind() == TFormatArg::Kind::Signed ||
           _arg.GetKind() == TFormatArg::Kind::Unsigned;
  }

  QString Convert(QChar _type, int _precision) {
    // A non-ASCII type character becomes 0 and fails the check below.
    const char type = static_cast<char>(_type.unicode() < 0x80 ? _type.unicode() : 0);
    if (type != 'd' && type != 'u' && type != 'x' && type != 's' && type != 'f' && type != 'e' &&
        type != 'g' && type != 'n' && type != 'm')
      Invalid();
    const TFormatArg& arg = NextArg();
    switch (type) {
    case 'd':
    case 'u':
    case 'x': {
      if (!IsInteger(arg))
        Invalid();
      const int minDigits = std::max(_precision, 0);
      if (type == 'x')
        return ZeroPad(QString::number(AsUnsigned(arg), 16).toUpper(), minDigits);
      // %d of an unsigned argument prints it unsigned, so values above INT64_MAX stay positive.
      if (type == 'u' || arg.GetKind() == TFormatArg::Kind::Unsigned)
        return ZeroPad(QString::number(AsUnsigned(arg)), minDigits);
      const int64_t v = arg.Signed();
      // Negating in unsigned arithmetic handles INT64_MIN: 0 - 2^63 as uint64_t is 2^63.
      const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      const QString digits = ZeroPad(QString::number(magnitude), minDigits);
      return v < 0 ? QStringLiteral("-") + digits : digits;
    }
    case 's':
      if (arg.GetKind() != TFormatArg::Kind::Text)
        Invalid();
      return _precision >= 0 ? arg.Text().left(_precision) : arg.Text();
    default:
      break;
    }
    if (arg.GetKind() != TFormatArg::Kind::Float)
      Invalid();
    const double v = arg.Float();
    // More digits than a double holds only add zeros; the classic limit is 18.
    const int decimals = std::min(_precision, 18);
    // No precision means 15 significant digits; %.0e still shows one digit and %.30g stops at 17.
    const int significant = std::clamp(_precision < 0 ? 15 : _precision, 1, 17);
    switch (type) {
    case 'f':
      return FormatFixed(v, _precision < 0 ? 2 : decimals, QChar(), FSettings.DecimalSeparator);
    case 'n':
      return FormatFixed(v, _precision < 0 ? 2 : decimals, FSettings.ThousandSeparator,
                         FSettings.DecimalSeparator);
    case 'm':
      // Without a precision, money uses the decimals given in the format settings.
      return FormatMoney(v, _precision < 0 ? FSettings.CurrencyDecimals : decimals, FSettings);
    case 'e':
      return FormatExponent(v, significant, FSettings.DecimalSeparator);
    default:
      return FormatGeneral(v, significant, FSettings.DecimalSeparator);
    }
  }

  const QString& FFormat;
  const TFormatArg* FArgs;
  int FCount;
  const TFormatSettings& FSettings;
  const qsizetype FMaxLength;
  qsizetype FPos = 0;
  int FArgIndex = 0;
  QString FResult;
};

} // namespace

QString FormatArgs(const QString& _format, std::initializer_list<TFormatArg> _args) {
  // Each call builds a fresh formatter, so position, argument index and result start empty.
  return TFormatter(_format, _args).Run();
}

QChar FormatDecimalSeparator() {
  return FormatSettings().DecimalSeparator;
}
