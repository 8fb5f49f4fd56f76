/*
 * Splits and rewrites path text without touching the file system. Each function that depends on
 * the form first decides it with IsWindowsFormPath, which fixes the delimiter; LastDelimiter and
 * ExtensionDot then find the split points that the Extract and Remove functions slice at.
 * ExtractFileDrive supplies the drive or UNC prefix that RemoveFileDrive cuts off and
 * ReplaceDriveWithPath swaps for a new root. The long-path prefix functions act only on
 * Windows-form text, and MatchesFileMask compares a name against a mask without regard to case.
 */
#include "foundation/KestUtilsPath.h"

namespace {

const QChar cBackslash = QLatin1Char('\\');
const QChar cSlash = QLatin1Char('/');

// Only the form's own delimiter counts: a slash in a Windows-form path and a backslash in a
// POSIX-form path are plain name characters here.
bool IsDelimiter(QChar _c, bool _windowsForm) {
  return _windowsForm ? _c == cBackslash : _c == cSlash;
}

// Index of the last delimiter (or, for a Windows-form path, the drive colon); -1 when none.
qsizetype LastDelimiter(const QString& _path) {
  const bool windows = IsWindowsFormPath(_path);
  for (qsizetype i = _path.size() - 1; i >= 0; --i) {
    const QChar c = _path.at(i);
    // For "C:\Dir\a.txt" the result is 6; for "C:a.txt" the drive colon at 1 counts, so the name
    // part is "a.txt".
    if (IsDelimiter(c, windows) || (windows && c == QLatin1Char(':')))
      return i;
  }
  return -1;
}

// Index of the full stop that starts the extension; -1 when there is none.
qsizetype ExtensionDot(const QString& _path) {
  const qsizetype dot = _path.lastIndexOf(QLatin1Char('.'));
  // A full stop inside a folder name is ignored: for "dir.v2/file" the dot at 3 lies before the
  // delimiter at 6, so there is no extension.
  return dot > LastDelimiter(_path) ? dot : -1;
}

} // namespace

bool IsWindowsFormPath(const QString& _path) {
  // Any leading backslash makes the path Windows-form, which covers "\Dir", UNC paths and
  // long-path prefixes; otherwise only an ASCII letter followed by a colon does.
  if (_path.startsWith(cBackslash))
    return true;
  if (_path.size() < 2 || _path.at(1) != QLatin1Char(':'))
    return false;
  const char16_t c = _path.at(0).unicode();
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

QChar PathDelimiterOf(const QString& _path) {
  return IsWindowsFormPath(_path) ? cBackslash : cSlash;
}

QString IncludeTrailingPathDelimiter(const QString& _path) {
  const QChar delimiter = PathDelimiterOf(_path);
  return _path.endsWith(delimiter) ? _path : _path + delimiter;
}

QString ExcludeTrailingPathDelimiter(const QString& _path) {
  const QChar delimiter = PathDelimiterOf(_path);
  qsizetype end = _path.size();
  // end stops at 1, so "/" and "///" both give "/", while "C:\" gives "C:".
  while (end > 1 && _path.at(end - 1) == delimiter)
    --end;
  return _path.left(end);
}

QString ExtractFileDrive(const QString& _path) {
  if (!IsWindowsFormPath(_path))
    return {};
  if (_path.size() >= 2 && _path.at(1) == QLatin1Char(':'))
    return _path.left(2);
  if (!_path.startsWith(QStringLiteral("\\\\")))
    return {};
  // "\\server\share": up to the delimiter after the share name.
  const qsizetype afterServer = _path.indexOf(cBackslash, 2);
  if (afterServer < 0)
    return _path;
  // For "\\?\C:\Data" the server part ends at 3 and the share part at 6, giving "\\?\C:". With no
  // delimiter after the server or share name the whole path is the drive, so RemoveFileDrive
  // leaves nothing.
  const qsizetype afterShare = _path.indexOf(cBackslash, afterServer + 1);
  return afterShare < 0 ? _path : _path.left(afterShare);
}

QString ExtractFilePath(const QString& _path) {
  // With no delimiter LastDelimiter gives -1, so the folder part is empty and ExtractFileName
  // returns the whole text.
  return _path.left(LastDelimiter(_path) + 1);
}

QString ExtractFileName(const QString& _path) {
  return _path.mid(LastDelimiter(_path) + 1);
}

QString ExtractFileExt(const QString& _path) {
  const qsizetype dot = ExtensionDot(_path);
  return dot < 0 ? QString() : _path.mid(dot);
}

QString ExtractFileExtNoDot(const QString& _fileName) {
  const qsizetype dot = ExtensionDot(_fileName);
  return dot < 0 ? QString() : _fileName.mid(dot + 1);
}

QString ExtractFileExtWithoutDot(const QString& _fileName) {
  return ExtractFileExtNoDot(_fileName);
}

QString RemoveFileExt(const QString& _fileName) {
  const qsizetype dot = ExtensionDot(_fileName);
  return dot < 0 ? _fileName : _fileName.left(dot);
}

QString RemoveFileDrive(const QString& _path, bool _keepDelimiter) {
  // Only one delimiter after the drive is dropped: "C:\Dir" gives "\Dir" with _keepDelimiter and
  // "Dir" without it.
  QString rest = _path.mid(ExtractFileDrive(_path).size());
  if (!_keepDelimiter && !rest.isEmpty() && IsDelimiter(rest.at(0), IsWindowsFormPath(_path)))
    rest.remove(0, 1);
  return rest;
}

QString ReplaceDriveWithPath(const QString& _path, const QString& _newRoot) {
  // The new root's own form picks the joining delimiter: "C:\Dir\a" onto "/mnt" gives
  // "/mnt/Dir\a".
  return IncludeTrailingPathDelimiter(_newRoot) + RemoveFileDrive(_path, false);
}

QString ReplaceInvalidFileNameChars(const QString& _text, const QString& _replacement,
                                    bool _keepPathChars) {
  static const QString cInvalid = QStringLiteral("\"*/:<>?\\|");
  // The form is judged once for the whole text, so with _keepPathChars a "/" survives only when
  // the text does not begin like a Windows path.
  const bool posixForm = !IsWindowsFormPath(_text);
  QString result;
  result.reserve(_text.size());
  for (qsizetype i = 0; i < _text.size(); ++i) {
    const QChar c = _text.at(i);
    bool keep = !cInvalid.contains(c);
    if (!keep && _keepPathChars)
      keep = c == cBackslash || (c == QLatin1Char(':') && i == 1) || (c == cSlash && posixForm);
    if (keep)
      result += c;
    else
      result += _replacement;
  }
  return result;
}

QString AddLongPathPrefix(const QString& _path) {
  if (!IsWindowsFormPath(_path))
    return _path;
  // Any text already starting with "\\?" is taken as prefixed and returned as it is.
  if (_path.startsWith(QStringLiteral("\\\\?")))
    return _path;
  if (_path.startsWith(QStringLiteral("\\\\")))
    return QStringLiteral("\\\\?\\UNC\\") + _path.mid(2);
  return QStringLiteral("\\\\?\\") + _path;
}

QString RemoveLongPathPrefix(const QString& _path) {
  // The UNC marker is compared without case and tested before the shorter prefix, which it also
  // begins with.
  if (_path.left(8).compare(QStringLiteral("\\\\?\\UNC\\"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("\\\\") + _path.mid(8);
  if (_path.startsWith(QStringLiteral("\\\\?\\")))
    return _path.mid(4);
  return _path;
}

bool ContainsDot(const QString& _text) {
  return _text.contains(QLatin1Char('.'));
}

bool HasWildcards(const QString& _mask) {
  return _mask.contains(QLatin1Char('*')) || _mask.contains(QLatin1Char('?'));
}

bool MatchesFileMask(const QString& _name, const QString& _mask) {
  // This shortcut also matches names with no full stop, which the general loop below would reject
  // for "*.*".
  if (_mask == QLatin1String("*") || _mask == QLatin1String("*.*"))
    return true;
  // Iterative glob with one backtrack point: the last "*" seen.
  qsizetype n = 0, m = 0, starMask = -1, starName = 0;
  // starName records where the last star began; on a mismatch the star takes one more name
  // character and matching resumes after it. For "abc" and "a*c" the star first takes nothing, "c"
  // fails against "b", then the star takes "b" and "c" matches.
  while (n < _name.size()) {
    if (m < _mask.size() && _mask.at(m) == QLatin1Char('*')) {
      starMask = m++;
      starName = n;
    } else if (m < _mask.size() && (_mask.at(m) == QLatin1Char('?') ||
                                    _mask.at(m).toCaseFolded() == _name.at(n).toCaseFolded())) {
      ++m;
      ++n;
    } else if (starMask >= 0) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest; any other mask character left means no match, so an empty
  // mask matches only an empty name.
  while (m < _mask.size() && _mask.at(m) == QLatin1Char('*'))
    ++m;
  return m == _mask.size();
}
