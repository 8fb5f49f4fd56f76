/*
 * Writes desktop entries that launch a file. CreateShortcut builds an Exec command of the file
 * itself or xdg-open, and a Name from the target's file name. It writes them through
 * ReplaceFileContent. DesktopExecValue quotes each argument with QuoteArgument, then applies the
 * string-value escaping of DesktopStringValue and doubles '%'.
 */
#include "platform/DesktopShortcut.h"

#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/LastError.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool IsReserved(QChar _c) {
  static const QString cReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  return cReserved.contains(_c);
}

// One argument at the quoting level of the Exec key.
QString QuoteArgument(const QString& _argument) {
  // An empty argument is always quoted, giving "" so that it stays a separate argument.
  bool needsQuotes = _argument.isEmpty();
  for (const QChar c : _argument)
    needsQuotes = needsQuotes || IsReserved(c);
  if (!needsQuotes)
    return _argument;
  QString quoted = QStringLiteral("\"");
  for (const QChar c : _argument) {
    // Inside the quotes, each of these four characters gets a backslash, so `a$b` becomes "a\$b".
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted += QLatin1Char('"');
  return quoted;
}

} // namespace

QString DesktopStringValue(const QString& _text) {
  QString escaped;
  for (const QChar c : _text) {
    switch (c.unicode()) {
    case '\\':
      escaped += QStringLiteral("\\\\");
      break;
    case '\n':
      escaped += QStringLiteral("\\n");
      break;
    case '\t':
      escaped += QStringLiteral("\\t");
      break;
    case '\r':
      escaped += QStringLiteral("\\r");
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

QString DesktopExecValue(const QStringList& _arguments) {
  QStringList quoted;
  for (const QString& argument : _arguments)
    quoted.append(QuoteArgument(argument));
  // The '%' doubling comes last, so "100%" becomes "100%%". The backslashes added by quoting are
  // doubled again by the string escaping.
  return DesktopStringValue(quoted.join(QLatin1Char(' ')))
      .replace(QLatin1Char('%'), QStringLiteral("%%"));
}

bool CreateShortcut(const QString& _target, const QString& _linkFile) {
  if (_target.isEmpty() || _linkFile.isEmpty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const QFileInfo target(_target);
  const QString path = target.absoluteFilePath();
  // Only a regular, executable file is run directly. A folder or a script without the execute bit
  // goes through xdg-open.
  const QStringList command = target.isFile() && target.isExecutable()
                                  ? QStringList{path}
                                  : QStringList{QStringLiteral("xdg-open"), path};
  // "archive.tar.gz" gives "archive.tar". ".bashrc" has an empty complete base name and falls back
  // to ".bashrc", and a path without a file name uses the whole path.
  QString name = target.completeBaseName();
  if (name.isEmpty())
    name = target.fileName();
  if (name.isEmpty())
    name = path;

  QString entry = QStringLiteral("[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Version=1.0\n");
  entry += QStringLiteral("Name=") + DesktopStringValue(name) + QLatin1Char('\n');
  entry += QStringLiteral("Exec=") + DesktopExecValue(command) + QLatin1Char('\n');
  entry += QStringLiteral("Terminal=false\n");
  // A reader never sees half an entry and a failure leaves no stray file. Executable as far as the
  // umask allows: file managers start only such launchers. A link in its place is replaced.
  if (ReplaceFileContent(
          _linkFile, entry.toUtf8(),
          {.Mode = static_cast<mode_t>(0777 & ~CurrentUmask()), .FollowSymlink = false}))
    return true;
  // The errno left by ReplaceFileContent becomes the last error.
  SetLastErrorFromErrno();
  return false;
}
