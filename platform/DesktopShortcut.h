#pragma once

// Shortcut files: desktop entries (".desktop") that start a file.

#include <QString>
#include <QStringList>

// Writes the desktop entry _linkFile that opens _target: an executable file is started itself,
// anything else is opened with xdg-open (for a script, the program registered for its type). The
// entry is named after the target's file name without extension and is made executable, as file
// managers want of a launcher they may start. The file is written to a temporary file in its
// folder and renamed over _linkFile. False (last error set) on any failure, leaving no file behind.
bool CreateShortcut(const QString& _target, const QString& _linkFile);

// A value of a desktop entry's string keys: '\' escaped, a line break or tab written \n, \t or \r.
QString DesktopStringValue(const QString& _text);

// The Exec value of a desktop entry for these arguments, escaped as desktop entries demand:
// an argument holding a reserved character is quoted, with '"', '`', '$' and '\' escaped by a
// backslash inside the quotes; then '\' is escaped once more for the string value, a line break
// or tab becomes \n, \t or \r, and '%' is written "%%".
QString DesktopExecValue(const QStringList& _arguments);
