#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The unit words MSecToString puts after each number, with their blanks (e.g. " days ").
struct TMSecToStringLang {
  QString Days;
  QString Hours;
  QString Minutes;
  QString Seconds;
};

// Receives one part of a separated text.
using TutSeparateStringProc = std::function<void(const QString& _part)>;

// "1023 bytes", "2 KB", "1.0 MB", "5.00 GB" (binary units, the current decimal separator);
// empty for a negative size.
QString FormatByteSize(int64_t _size);

// Splits milliseconds into days (not limited), hours, minutes, seconds and milliseconds.
void DecodeMSec(int64_t _msec, int64_t& _days, int64_t& _hours, int64_t& _minutes,
                int64_t& _seconds, int64_t& _milliseconds);

// A duration such as "1 days 2 hours 3 min 4 sec" (with the words given). Larger units appear
// only when the duration reaches them. Seconds: with _showFraction two decimals below one
// second, one decimal below 20 seconds, else whole seconds; without it "< 1" below 700 ms and
// rounded whole seconds otherwise. Empty for 0 when _emptyForZero.
QString MSecToString(bool _showFraction, bool _emptyForZero, const TMSecToStringLang& _words,
                     int64_t _msec);
// MSecToString with the words " days ", " hours ", " min ", " sec ".
QString MSecToStringLong(bool _showFraction, bool _emptyForZero, int64_t _msec);

// Passes each part of _text between separators to _callback, in order; the text after the last
// separator is a part too, so an empty text has one empty part. Parts are trimmed of blanks
// when _trimParts; empty parts are passed only when _includeEmpty.
void ForEachSeparatedString(const QString& _text, QChar _separator,
                            const TutSeparateStringProc& _callback, bool _includeEmpty,
                            bool _trimParts);
// The parts ForEachSeparatedString would pass.
QStringList SeparateString(const QString& _text, QChar _separator, bool _includeEmpty,
                           bool _trimParts);

void AddToStringArray(QStringList& _array, const QString& _text);

// The characters of a text that a one-line display (a list row, a field) shows at most: more than
// the widest window shows.
inline constexpr qsizetype cOneLineMaxChars = 2048;

// _text as one line of at most _maxChars characters, for a place that shows one line of limited
// width: each line break (CR LF, CR, LF, a line or paragraph separator) is one space, and a longer
// text keeps its beginning, or with _keepEnd its beginning and its end, around an ellipsis. Only
// the characters kept are read, so a text of any length costs the same; a text that needs no
// change is returned as it is.
QString OneLineText(const QString& _text, qsizetype _maxChars = cOneLineMaxChars,
                    bool _keepEnd = false);
