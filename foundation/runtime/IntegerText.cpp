/*
 * Parses integer text for 32- and 64-bit targets through one routine that takes the width as a
 * parameter. The routine builds an unsigned magnitude, checking it against a limit for that width
 * before each digit, then masks the result to the width and sign-extends it. The two public
 * wrappers differ only in the width they pass.
 */
#include "foundation/runtime/IntegerText.h"

namespace {

// Leading blanks are only spaces. If the text has no digits after the sign and prefix ("", "-",
// "0x", "$"), the result is false. Any character after the digits that is not a digit of the base
// also gives false.
bool TryStrToIntBits(const QString& _text, int _bits, int64_t& _value) {
  qsizetype i = 0;
  const qsizetype n = _text.size();
  while (i < n && _text[i] == u' ')
    ++i;
  bool negative = false;
  if (i < n && (_text[i] == u'+' || _text[i] == u'-')) {
    negative = _text[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < n && (_text[i] == u'$' || _text[i] == u'x' || _text[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && _text[i] == u'0' && (_text[i + 1] == u'x' || _text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n)
    return false;

  // Below 64 bits the mask is built with a shift. At 64 bits it is written out directly, because
  // shifting a 64-bit one by 64 is undefined.
  const uint64_t allBits = _bits == 64 ? ~uint64_t(0) : (uint64_t(1) << _bits) - 1;
  const uint64_t signBit = uint64_t(1) << (_bits - 1);
  // Hex may fill every bit. Decimal must fit the signed range, with one more allowed for
  // negatives: for 32 bits, 2147483648 passes only after "-".
  const uint64_t limit = hex ? allBits : negative ? signBit : signBit - 1;
  const uint64_t base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char16_t c = _text[i].unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    // The check happens before multiplying, so magnitude never passes limit: m*base+digit <= limit
    // holds exactly when m <= (limit-digit)/base.
    if (digit < 0 || magnitude > (limit - digit) / base)
      return false;
    magnitude = magnitude * base + digit;
  }
  // A negative value is negated by two's complement and then masked. For 32 bits, "-$1" gives
  // 0xFFFFFFFF, which the next line sign-extends to -1.
  const uint64_t bits = (negative ? ~magnitude + 1 : magnitude) & allBits;
  // Sign-extends the value from its width.
  _value = bits & signBit ? static_cast<int64_t>(bits | ~allBits) : static_cast<int64_t>(bits);
  return true;
}

} // namespace

bool TryStrToInt(const QString& _text, int32_t& _value) {
  int64_t value = 0;
  if (!TryStrToIntBits(_text, 32, value))
    return false;
  // The value was sign-extended from 32 bits, so it always fits int32_t.
  _value = static_cast<int32_t>(value);
  return true;
}

bool TryStrToInt64(const QString& _text, int64_t& _value) {
  return TryStrToIntBits(_text, 64, _value);
}
