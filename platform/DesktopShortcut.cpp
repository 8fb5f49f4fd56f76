#include "platform/DesktopShortcut.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsReserved(QChar _c) {
  static const QString cReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  return cReserved.contains(_c);
}

// One argument at the quoting level of the Exec key.
QString QuoteArgument(const QString& _argument) {
  bool needsQuotes = _argument.isEmpty();
  for (const QChar c : _argument)
    needsQuotes = needsQuotes || IsReserved(c);
  if (!needsQuotes)
    return _argument;
  QString quoted = QStringLiteral("\"");
  for (const QChar c : _argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted += QLatin1Char('"');
  return quoted;
}

// A value of type string or localestring: the escapes of the key file format.
QString EscapeStringValue(const QString& _text) {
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

bool WriteAll(int _fd, const QByteArray& _bytes) {
  qsizetype done = 0;
  while (done < _bytes.size()) {
    const ssize_t n =
        FileOps::Write(_fd, _bytes.constData() + done, static_cast<size_t>(_bytes.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC;
      return false;
    }
    done += n;
  }
  return true;
}

// Writes the file under a unique name beside the target and renames it over the target, so a
// reader never sees half an entry and a failure leaves no stray file.
bool ReplaceFileContent(const QString& _fileName, const QByteArray& _content) {
  const QFileInfo info(_fileName);
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  QByteArray temporary;
  FileOps::TFd fd;
  for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
    temporary =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                          QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8,
                                                        16, QLatin1Char('0')));
    // Executable as far as the umask allows: file managers start only such launchers.
    fd = FileOps::TFd(
        FileOps::Open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777));
    if (!fd.Valid() && errno != EEXIST && errno != EINTR) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  if (!fd.Valid()) {
    SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  bool ok = WriteAll(fd.Get(), _content) && ::fsync(fd.Get()) == 0;
  if (ok)
    ok = fd.Reset() == 0 || errno == EINTR;
  ok = ok && FileOps::Rename(temporary.constData(), target.constData()) == 0;
  if (!ok) {
    SetLastErrorFromErrno();
    fd.Reset();
    FileOps::Unlink(temporary.constData());
  }
  return ok;
}

} // namespace

QString DesktopExecValue(const QStringList& _arguments) {
  QStringList quoted;
  for (const QString& argument : _arguments)
    quoted.append(QuoteArgument(argument));
  return EscapeStringValue(quoted.join(QLatin1Char(' ')))
      .replace(QLatin1Char('%'), QStringLiteral("%%"));
}

bool CreateShortcut(const QString& _target, const QString& _linkFile) {
  if (_target.isEmpty() || _linkFile.isEmpty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const QFileInfo target(_target);
  const QString path = target.absoluteFilePath();
  const QStringList command = target.isFile() && target.isExecutable()
                                  ? QStringList{path}
                                  : QStringList{QStringLiteral("xdg-open"), path};
  QString name = target.completeBaseName();
  if (name.isEmpty())
    name = target.fileName();
  if (name.isEmpty())
    name = path;

  QString entry = QStringLiteral("[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Version=1.0\n");
  entry += QStringLiteral("Name=") + EscapeStringValue(name) + QLatin1Char('\n');
  entry += QStringLiteral("Exec=") + DesktopExecValue(command) + QLatin1Char('\n');
  entry += QStringLiteral("Terminal=false\n");
  return ReplaceFileContent(_linkFile, entry.toUtf8());
}
