#pragma once

// File names as the file system holds them (bytes) and as the programs handle them (QString).
// Valid UTF-8 is text; every byte that is not part of valid UTF-8 becomes one code unit of the
// lone low surrogates U+DC80..U+DCFF, which valid text never holds, so any name the file system
// holds comes back as exactly the same bytes. Shown to people (log lines, console output), such a
// byte and every control character are written as escapes, so a name can neither hide its bytes
// nor break a line.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The name's text: UTF-8 decoded, each byte outside valid UTF-8 as U+DC00 + byte.
QString DecodeFileName(QByteArrayView _bytes);
// The name's bytes: UTF-8, each U+DC80..U+DCFF that stands alone as the byte it carries.
QByteArray EncodeFileName(QStringView _name);
// Whether the text holds a byte that DecodeFileName could not take as UTF-8.
bool HoldsEscapedBytes(QStringView _name);

// The text for one line shown to people: tab, line feed and carriage return as "\t", "\n" and
// "\r", other control characters below U+0080 and a byte a name held outside UTF-8 as "\xHH",
// other control characters and line or paragraph separators as "\uHHHH". Backslashes stay as
// they are. Text without such characters comes back unchanged.
QString EscapeControlCharacters(QStringView _text);
