#pragma once

// How the runners' command line treats each parameter before reading it: shared by the runners'
// parser and the launcher, which must read the script options of a command line exactly as the
// runner it starts will.

#include <QString>
#include <QStringList>

// The treatment every token gets: trimmed, and when it begins with a double quote, that quote
// and then a final double quote (when there is one) removed.
QString TrimCommandLineToken(const QString& _token);

// The parameters of a command line held in one string, split into tokens (program path first):
// each token after the program path treated as above, the list ending before the first empty one.
QStringList CommandLineTokensToParams(const QStringList& _tokens);

// The parameters of an argument vector (program path first): each argument after the program
// path taken as given (not split, not trimmed: a file name may begin or end with a blank) but
// for enclosing double quotes, the list ending before the first empty one.
QStringList CommandLineArgumentsToParams(const QStringList& _arguments);

// The value of a setting as written after "=": trimmed; when it begins with a double quote, that
// quote and the closing one removed (the last character, or the quote before trailing slashes:
// a slash before the closing quote would escape it, so a quoted value ending in "/" is written
// "...\"/"); every slash directly before a double quote removed. _quoted tells whether it began
// with a double quote: a quoted text is taken literally (the word "inherit" too).
QString CommandLineSettingValue(const QString& _text, bool* _quoted = nullptr);
