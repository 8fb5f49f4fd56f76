#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

// One argument of Format: integers (signed or unsigned, up to 64 bits), floating point numbers,
// texts and single characters. The kind is checked against the specifier at run time.
class TFormatArg {
public:
  enum class Kind { Signed, Unsigned, Float, Text };

  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  TFormatArg(T _value) {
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
  TFormatArg(const char16_t* _value) : FKind(Kind::Text), FText(QString::fromUtf16(_value)) {}
  TFormatArg(const char* _value) : FKind(Kind::Text), FText(QString::fromUtf8(_value)) {}
  TFormatArg(QChar _value) : FKind(Kind::Text), FText(_value) {}

  Kind GetKind() const { return FKind; }
  int64_t Signed() const { return FSigned; }
  uint64_t Unsigned() const { return FUnsigned; }
  double Float() const { return FFloat; }
  const QString& Text() const { return FText; }

private:
  Kind FKind;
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
// (FormatDecimalSeparator) and round halves away from zero.
QString FormatArgs(const QString& _format, std::initializer_list<TFormatArg> _args);

template <typename... TArgs> QString Format(const QString& _format, const TArgs&... _args) {
  return FormatArgs(_format, {TFormatArg(_args)...});
}

// Decimal separator used by Format for %f, %n, %m; follows the current format settings
// (see DateTime.h) unless overridden.
QChar FormatDecimalSeparator();
