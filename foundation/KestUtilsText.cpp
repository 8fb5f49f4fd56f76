/*
 * Turns numbers and texts into display strings. FormatByteSize picks a binary unit by threshold;
 * MSecToString rounds the duration when no fraction is shown, splits it with DecodeMSec, writes
 * each unit the duration reaches and lets SecondsText format the seconds. ForEachSeparatedString
 * walks a text once, handing each part to a callback, and SeparateString collects those parts.
 * OneLineText flattens line breaks and, for a long text, keeps a head and an optional tail around
 * an ellipsis while reading only those characters.
 */
#include "foundation/KestUtilsText.h"

#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/Format.h"

#include <algorithm>

namespace {

constexpr int64_t KKiloByte = 1024;
constexpr int64_t KMegaByte = KKiloByte * 1024;
constexpr int64_t KGigaByte = KMegaByte * 1024;

constexpr int64_t KMSecPerMinute = 60 * 1000;
constexpr int64_t KMSecPerHour = 60 * KMSecPerMinute;
constexpr int64_t KMSecPerDay = 24 * KMSecPerHour;

// Every code unit up to the space counts as blank, so control characters are trimmed as well.
bool IsBlank(QChar _c) {
  return _c.unicode() <= u' ';
}

QString Trimmed(const QString& _text) {
  qsizetype first = 0;
  qsizetype last = _text.size();
  while (first < last && IsBlank(_text.at(first)))
    ++first;
  while (last > first && IsBlank(_text.at(last - 1)))
    --last;
  return _text.mid(first, last - first);
}

bool IsLineBreak(QChar _c) {
  return _c == u'\r' || _c == u'\n' || _c == QChar::LineSeparator ||
         _c == QChar::ParagraphSeparator;
}

// Appends _part with each line break as one space.
void AppendOneLine(QString& _line, QStringView _part) {
  for (qsizetype i = 0; i < _part.size(); ++i) {
    const QChar c = _part[i];
    if (!IsLineBreak(c)) {
      _line += c;
      continue;
    }
    // A CR directly followed by LF is consumed as one break, so a CR LF line end gives one space,
    // not two.
    if (c == u'\r' && i + 1 < _part.size() && _part[i + 1] == u'\n')
      ++i;
    _line += u' ';
  }
}

// Used to drop the blank that the last unit word ends with.
QString TrimmedRight(QString _text) {
  qsizetype last = _text.size();
  while (last > 0 && IsBlank(_text.at(last - 1)))
    --last;
  _text.truncate(last);
  return _text;
}

// A fixed-point number: _scaled / 10^_decimals with the current decimal separator.
QString FixedPoint(int64_t _scaled, int _decimals) {
  int64_t divisor = 1;
  for (int i = 0; i < _decimals; ++i)
    divisor *= 10;
  // 1234 with 2 decimals gives "12", the separator and "34"; the remainder is zero-padded to
  // _decimals digits, so 1205 gives "12" and "05".
  return QString::number(_scaled / divisor) + FormatSettings().DecimalSeparator +
         QStringLiteral("%1").arg(_scaled % divisor, _decimals, 10, QLatin1Char('0'));
}

QString SecondsText(bool _showFraction, int64_t _msec, int64_t _seconds, int64_t _milliseconds) {
  const int64_t secondMs = _seconds * 1000 + _milliseconds;
  if (_showFraction) {
    // 456 ms rounds to 46 hundredths and reads "0.46"; 999 ms reads "1.00".
    if (_msec < 1000)
      return FixedPoint((secondMs + 5) / 10, 2);
    // secondMs holds only the seconds below one minute, so the _msec test keeps longer durations
    // out: 12345 ms gives (12345 + 50) / 100 = 123, read as "12.3".
    if (_msec < KMSecPerMinute && _seconds < 20)
      return FixedPoint((secondMs + 50) / 100, 1);
    return QString::number(_seconds);
  }
  // A zero duration falls through and reads "0".
  if (_msec > 0 && _msec < 700)
    return QStringLiteral("< 1");
  return QString::number(_seconds); // already rounded by the caller
}

} // namespace

QString FormatByteSize(int64_t _size) {
  if (_size < 0)
    return {};
  // Units are binary: 1023 stays in bytes, 1024 switches to KB and 1048576 to MB.
  if (_size < KKiloByte)
    return QString::number(_size) + QStringLiteral(" bytes");
  const auto size = static_cast<double>(_size);
  if (_size < KMegaByte)
    return Format(QStringLiteral("%.0f KB"), size / KKiloByte);
  if (_size < KGigaByte)
    return Format(QStringLiteral("%.1f MB"), size / KMegaByte);
  return Format(QStringLiteral("%.2f GB"), size / KGigaByte);
}

void DecodeMSec(int64_t _msec, int64_t& _days, int64_t& _hours, int64_t& _minutes,
                int64_t& _seconds, int64_t& _milliseconds) {
  // Each larger unit is taken only after the smaller one overflows; 90061001 ms gives 1 day, 1
  // hour, 1 minute, 1 second and 1 ms.
  _seconds = _msec / 1000;
  _milliseconds = _msec % 1000;
  _minutes = 0;
  _hours = 0;
  _days = 0;
  if (_seconds > 59) {
    _minutes = _seconds / 60;
    _seconds %= 60;
  }
  if (_minutes > 59) {
    _hours = _minutes / 60;
    _minutes %= 60;
  }
  if (_hours > 23) {
    _days = _hours / 24;
    _hours %= 24;
  }
}

QString MSecToString(bool _showFraction, bool _emptyForZero, const TMSecToStringLang& _words,
                     int64_t _msec) {
  if (_emptyForZero && _msec == 0)
    return {};
  // Whole seconds are rounded before the split, so 119999 ms read "2 min 0 sec" and never
  // "1 min 60 sec". With a fraction the whole seconds are cut, which cannot carry over.
  if (!_showFraction && _msec >= 700)
    _msec = (_msec + 500) / 1000 * 1000;
  int64_t days = 0;
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = 0;
  int64_t milliseconds = 0;
  DecodeMSec(_msec, days, hours, minutes, seconds, milliseconds);
  QString result;
  // The unit tests use the rounded _msec, so 3599600 ms, rounded to 3600000, reads "1 hours 0 min
  // 0 sec"; every unit below the largest one shown appears, even at zero.
  if (_msec >= KMSecPerDay)
    result += QString::number(days) + _words.Days;
  if (_msec >= KMSecPerHour)
    result += QString::number(hours) + _words.Hours;
  if (_msec >= KMSecPerMinute)
    result += QString::number(minutes) + _words.Minutes;
  // Seconds always appear; TrimmedRight then removes the blank after the last word.
  result += SecondsText(_showFraction, _msec, seconds, milliseconds) + _words.Seconds;
  return TrimmedRight(std::move(result));
}

QString MSecToStringLong(bool _showFraction, bool _emptyForZero, int64_t _msec) {
  static const TMSecToStringLang KWords{QStringLiteral(" days "), QStringLiteral(" hours "),
                                        QStringLiteral(" min "), QStringLiteral(" sec ")};
  return MSecToString(_showFraction, _emptyForZero, KWords, _msec);
}

void ForEachSeparatedString(const QString& _text, QChar _separator,
                            const TutSeparateStringProc& _callback, bool _includeEmpty,
                            bool _trimParts) {
  // Trimming happens before the empty test, so with _trimParts a part of blanks only counts as
  // empty.
  const auto take = [&](qsizetype _from, qsizetype _to) {
    QString part = _text.mid(_from, _to - _from);
    if (_trimParts)
      part = Trimmed(part);
    if (_includeEmpty || !part.isEmpty())
      _callback(part);
  };
  qsizetype start = 0;
  for (qsizetype i = 0; i < _text.size(); ++i) {
    if (_text.at(i) == _separator) {
      take(start, i);
      start = i + 1;
    }
  }
  // The final part is taken even after a trailing separator: "a,b," gives "a", "b" and an empty
  // part.
  take(start, _text.size());
}

QStringList SeparateString(const QString& _text, QChar _separator, bool _includeEmpty,
                           bool _trimParts) {
  QStringList parts;
  ForEachSeparatedString(
      _text, _separator, [&parts](const QString& _part) { parts.append(_part); }, _includeEmpty,
      _trimParts);
  return parts;
}

void AddToStringArray(QStringList& _array, const QString& _text) {
  _array.append(_text);
}

QString OneLineText(const QString& _text, qsizetype _maxChars, bool _keepEnd) {
  if (_maxChars <= 0)
    return {};
  QString line;
  if (_text.size() <= _maxChars) {
    // A short text without line breaks is returned as it is; otherwise each break becomes a space,
    // which can only keep or shorten the length.
    if (std::none_of(_text.begin(), _text.end(), IsLineBreak))
      return _text;
    line.reserve(_text.size());
    AppendOneLine(line, _text);
    return line;
  }
  const qsizetype room = _maxChars - 1; // one for the ellipsis
  // With _maxChars 10 and _keepEnd, room is 9, head 5 and the tail the last 4 characters, so 5,
  // the ellipsis and 4 fill exactly 10; without _keepEnd the tail is empty.
  qsizetype head = _keepEnd ? (room + 1) / 2 : room;
  qsizetype tailStart = _text.size() - (room - head);
  // Never half of a surrogate pair.
  if (head > 0 && _text.at(head - 1).isHighSurrogate())
    --head;
  if (tailStart < _text.size() && _text.at(tailStart).isLowSurrogate())
    ++tailStart;
  line.reserve(_maxChars);
  AppendOneLine(line, QStringView(_text).left(head));
  // U+2026 is a single-character ellipsis, so it takes one of the _maxChars.
  line += QChar(0x2026);
  AppendOneLine(line, QStringView(_text).mid(tailStart));
  return line;
}
