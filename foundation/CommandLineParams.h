#pragma once

// How the runners' command line treats each parameter before reading it: shared by the runners'
// parser and the launcher, which must read the script options of a command line exactly as the
// runner it starts will.

#include <QString>
#include <QStringList>

// The treatment every token gets: trimmed, and when it begins with a double quote, that quote
// and then a final double quote (when there is one) removed.
QString TrimCommandLineToken(const QString& _token);

// The parameters of an argument vector (program path first): each argument after the program
// path treated as a token, not split again, the list ending before the first empty one.
QStringList CommandLineArgumentsToParams(const QStringList& _arguments);

// The value of a setting as written after "=": trimmed; one leading and then one trailing double
// quote removed when it begins with one; every slash directly before a double quote removed.
QString CommandLineSettingValue(const QString& _text);
