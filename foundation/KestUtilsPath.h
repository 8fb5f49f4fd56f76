#pragma once

// Path text helpers of KestUtils: pure text, no file access.
//
// Two forms of path meet here. A Windows-form path begins with a drive ("C:") or a backslash
// ("\Dir", "\\server\share", "\\?\C:\Data"); its delimiter is the backslash and the routines keep
// their Windows behaviour for it. Every other path is POSIX-form: "/" is its only delimiter (a
// backslash is an ordinary name character), it has no drive part, and long-path prefixes leave it
// unchanged.

#include <QString>

bool IsWindowsFormPath(const QString& _path);
// "\" for a Windows-form path, "/" otherwise.
QChar PathDelimiterOf(const QString& _path);

QString IncludeTrailingPathDelimiter(const QString& _path);
// Removes trailing delimiters, but keeps a lone "/" (the root).
QString ExcludeTrailingPathDelimiter(const QString& _path);

// "C:" for a drive path, "\\server\share" for a UNC path, empty otherwise (always empty for a
// POSIX-form path).
QString ExtractFileDrive(const QString& _path);
// The folder part with its trailing delimiter; the name part; the extension with its full stop.
QString ExtractFilePath(const QString& _path);
QString ExtractFileName(const QString& _path);
QString ExtractFileExt(const QString& _path);

// The extension (from the last full stop after the last path delimiter) without its full stop.
QString ExtractFileExtNoDot(const QString& _fileName);
QString ExtractFileExtWithoutDot(const QString& _fileName);
// The name with its extension and the full stop removed; the folder part is kept.
QString RemoveFileExt(const QString& _fileName);

// The path without its drive part and, unless _keepDelimiter, without the delimiter after it.
// Only a delimiter is ever removed after the drive.
QString RemoveFileDrive(const QString& _path, bool _keepDelimiter);
// _newRoot with a trailing delimiter, followed by RemoveFileDrive(_path, false).
QString ReplaceDriveWithPath(const QString& _path, const QString& _newRoot);

// Replaces each of  " * / : < > ? \ |  with _replacement. With _keepPathChars the delimiters stay:
// every backslash and a colon in the second position and, in a POSIX-form text, every "/".
QString ReplaceInvalidFileNameChars(const QString& _text, const QString& _replacement,
                                    bool _keepPathChars);

// Long-path prefix rules for Windows-form paths; POSIX-form paths come back unchanged.
QString AddLongPathPrefix(const QString& _path);
QString RemoveLongPathPrefix(const QString& _path);

bool ContainsDot(const QString& _text);

// File mask match as the folder search does it: "*" any run, "?" one character, case-insensitive;
// "*.*" matches every name.
bool MatchesFileMask(const QString& _name, const QString& _mask);
bool HasWildcards(const QString& _mask);
