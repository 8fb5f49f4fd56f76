#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

// One argument of Format: integers (signed or unsigned, up to 64 bits), floating point numbers,
// texts and single characters. The kind is checked against its specifier at run time.
class TFormatArg {
public:
  enum class Kind { Signed, Unsigned, Float, Text };

  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
           !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>) TFormatArg(T _value)
      : FWide(sizeof(T) > 4) {
    if constexpr (std::is_signed_v<T>) {
      FKind = Kind::Signed;
      FSigned = static_cast<int64_t>(_value);
    } else {
      FKind = Kind::Unsigned;
      FUnsigned = static_cast<uint64_t>(_value);
    }
  }
  TFormatArg(double _value) : FKind(Kind::Float), FFloat(_value) {}
  TFormatArg(float _value) : FKind(Kind::Float), FFloat(_value) {}
  TFormatArg(QString _value) : FKind(Kind::Text), FText(std::move(_value)) {}
  TFormatArg(QStringView _value) : FKind(Kind::Text), FText(_value.toString()) {}
  TFormatArg(const char16_t* _value) : FKind(Kind::Text), FText(QString::fromUtf16(_value)) {}
  TFormatArg(const char* _value) : FKind(Kind::Text), FText(QString::fromUtf8(_value)) {}
  TFormatArg(QChar _value) : FKind(Kind::Text), FText(_value) {}
  TFormatArg(char _value) : FKind(Kind::Text), FText(QChar::fromLatin1(_value)) {}
  TFormatArg(char16_t _value) : FKind(Kind::Text), FText(QChar(_value)) {}

  Kind GetKind() const { return FKind; }
  int64_t Signed() const { return FSigned; }
  uint64_t Unsigned() const { return FUnsigned; }
  double Float() const { return FFloat; }
  const QString& Text() const { return FText; }
  // Whether the integer came from a 64-bit type: %u and %x show a negative value as the
  // two's complement of its own width (FFFFFFFF for a 32-bit -1).
  bool Wide() const { return FWide; }

private:
  Kind FKind;
  bool FWide = false;
  int64_t FSigned = 0;
  uint64_t FUnsigned = 0;
  double FFloat = 0;
  QString FText; // implicitly shared: copying is a reference count
};

// The classic format: %s %d %u %x %f %e %g %n %m, precision (%.2f, %.8x, %.3d), width and the
// "-" flag, "*" for width or precision taken from the arguments, index ("%0:s"), "%%".
// A specifier that does not fit its argument, or that runs out of arguments, raises
// EFormatError; it never reads beyond the arguments.
// Floating point numbers use the decimal separator of the current format settings
// (FormatDecimalSeparator) and round halves away from zero. Width and precision above
// FormatMaxWidth are refused as invalid, so a broken text cannot exhaust memory. For the same
// reason the output may exceed the format and the text arguments together by at most
// FormatMaxGrowth characters: one argument reused by index many times raises EFormatError.
inline constexpr int FormatMaxWidth = 4096;
inline constexpr qsizetype FormatMaxGrowth = 1 << 20;

QString FormatArgs(const QString& _format, std::initializer_list<TFormatArg> _args);

template <typename... TArgs> QString Format(const QString& _format, const TArgs&... _args) {
  return FormatArgs(_format, {TFormatArg(_args)...});
}

// Decimal separator used by Format for %f, %e, %g, %n, %m: that of the current format settings
// (see DateTime.h).
QChar FormatDecimalSeparator();
