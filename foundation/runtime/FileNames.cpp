/*
 * Maps file names between raw bytes and QString without loss, and makes names printable.
 * DecodeFileName keeps valid UTF-8 as characters and turns each other byte b into the lone code
 * unit 0xDC00 + b; bytes below 0x80 always decode, so these units lie in 0xDC80 to 0xDCFF.
 * EncodeFileName finds such units with IsEscapedByte and writes the original bytes back, so
 * decoding then encoding gives back the input bytes. EscapeControlCharacters writes controls, line
 * and paragraph separators and lone surrogates, escaped bytes among them, as backslash escapes.
 */
#include "foundation/runtime/FileNames.h"

namespace {

constexpr char16_t cEscapedByteBase = 0xDC00;

// A unit in 0xDC80 to 0xDCFF counts only when no high surrogate comes before it; after one, it is
// the second half of a real character.
bool IsEscapedByte(QStringView _text, qsizetype _at) {
  const char16_t c = _text[_at].unicode();
  if (c < 0xDC80 || c > 0xDCFF)
    return false;
  return _at == 0 || !QChar::isHighSurrogate(_text[_at - 1].unicode());
}

// The length of the valid UTF-8 sequence at _at (1 to 4), or 0 when the byte there starts none.
// Overlong forms, surrogates and code points above U+10FFFF are not valid.
qsizetype Utf8SequenceAt(QByteArrayView _bytes, qsizetype _at) {
  // The second-byte ranges follow UTF-8's rules. After E0 it must be at least A0 (no overlong
  // forms) and after ED at most 9F (no surrogates). After F0 it must be at least 90, and after F4
  // at most 8F (nothing above U+10FFFF). C0, C1 and F5 upward start nothing.
  const auto byte = [&](qsizetype _i) { return static_cast<unsigned char>(_bytes[_i]); };
  const unsigned char b0 = byte(_at);
  if (b0 < 0x80)
    return 1;
  qsizetype length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      low = 0xA0;
    else if (b0 == 0xED)
      high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0)
      low = 0x90;
    else if (b0 == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the name is invalid.
  if (_at + length > _bytes.size())
    return 0;
  const unsigned char b1 = byte(_at + 1);
  if (b1 < low || b1 > high)
    return 0;
  for (qsizetype i = 2; i < length; ++i)
    if ((byte(_at + i) & 0xC0) != 0x80)
      return 0;
  return length;
}

// Zero-padded, upper-case hex: Hex(0x1B, 2) gives "1B".
QString Hex(uint _value, int _digits) {
  return QStringLiteral("%1").arg(_value, _digits, 16, QLatin1Char('0')).toUpper();
}

// A surrogate that is not half of a pair (escaped bytes among them): it has no character.
bool IsLoneSurrogate(QStringView _text, qsizetype _at) {
  const char16_t c = _text[_at].unicode();
  if (QChar::isHighSurrogate(c))
    return _at + 1 == _text.size() || !QChar::isLowSurrogate(_text[_at + 1].unicode());
  if (QChar::isLowSurrogate(c))
    return _at == 0 || !QChar::isHighSurrogate(_text[_at - 1].unicode());
  return false;
}

bool NeedsEscape(QStringView _text, qsizetype _at) {
  const QChar c = _text[_at];
  return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
         c == QChar::ParagraphSeparator || IsLoneSurrogate(_text, _at);
}

} // namespace

QString DecodeFileName(QByteArrayView _bytes) {
  // Fast path: when all of it is valid UTF-8, no byte needs escaping.
  if (_bytes.isValidUtf8())
    return QString::fromUtf8(_bytes);
  QString name;
  name.reserve(_bytes.size());
  qsizetype at = 0;
  while (at < _bytes.size()) {
    const qsizetype length = Utf8SequenceAt(_bytes, at);
    // Only the byte at the start is escaped and the scan resumes at the next byte. So "a\xFFb"
    // gives 'a', U+DCFF, 'b', and a truncated three-byte sequence escapes each of its bytes in
    // turn.
    if (length == 0) {
      name +=
          QChar(static_cast<char16_t>(cEscapedByteBase + static_cast<unsigned char>(_bytes[at])));
      ++at;
      continue;
    }
    name += QString::fromUtf8(_bytes.sliced(at, length));
    at += length;
  }
  return name;
}

bool HoldsEscapedBytes(QStringView _name) {
  for (qsizetype i = 0; i < _name.size(); ++i)
    if (IsEscapedByte(_name, i))
      return true;
  return false;
}

QByteArray EncodeFileName(QStringView _name) {
  if (!HoldsEscapedBytes(_name))
    return _name.toUtf8();
  QByteArray bytes;
  // Three bytes per UTF-16 unit is the most UTF-8 needs.
  bytes.reserve(_name.size() * 3);
  qsizetype start = 0;
  for (qsizetype i = 0; i < _name.size(); ++i) {
    if (!IsEscapedByte(_name, i))
      continue;
    bytes += _name.sliced(start, i - start).toUtf8();
    // Subtracting the base gives back the byte, 0x80 to 0xFF.
    bytes += static_cast<char>(_name[i].unicode() - cEscapedByteBase);
    start = i + 1;
  }
  bytes += _name.sliced(start).toUtf8();
  return bytes;
}

QString EscapeControlCharacters(QStringView _text) {
  // A name with nothing to escape is returned as a copy without rebuilding.
  qsizetype first = 0;
  while (first < _text.size() && !NeedsEscape(_text, first))
    ++first;
  if (first == _text.size())
    return _text.toString();
  QString shown = _text.first(first).toString();
  for (qsizetype i = first; i < _text.size(); ++i) {
    const char16_t c = _text[i].unicode();
    if (!NeedsEscape(_text, i))
      shown += QChar(c);
    else if (c == u'\t')
      shown += QStringLiteral("\\t");
    else if (c == u'\n')
      shown += QStringLiteral("\\n");
    else if (c == u'\r')
      shown += QStringLiteral("\\r");
    else if (c < 0x80)
      shown += QStringLiteral("\\x") + Hex(c, 2);
    else if (IsEscapedByte(_text, i))
      shown += QStringLiteral("\\x") + Hex(c - cEscapedByteBase, 2);
    else
      shown += QStringLiteral("\\u") + Hex(c, 4);
  }
  return shown;
}
