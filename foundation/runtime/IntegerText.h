#pragma once

#include <QString>

#include <cstdint>

// The classic integer conversion: leading blanks, a sign, decimal digits or hexadecimal after
// "$", "x" or "0x", and nothing after the digits. Hexadecimal covers all bits of the type
// ($FFFFFFFF is -1 for 32 bits); decimal must fit the signed range. False for anything else.
bool TryStrToInt(const QString& _text, int32_t& _value);
bool TryStrToInt64(const QString& _text, int64_t& _value);
