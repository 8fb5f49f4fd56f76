/*
 * Answers questions about the running system from Linux sources. The version text joins the name
 * parsed from the first readable os-release file with the machine and kernel release from uname.
 * The user name comes from the password database entry of the effective user id, and the computer
 * name from uname's node name. ExpandEnvStrings walks the text from one percent sign to the next
 * and resolves each name through LookUpEnvironment. The user and computer lookups report failure
 * as an empty result and set the thread's last error.
 */
#include "platform/KestUtilsSystem.h"

#include "foundation/runtime/LastError.h"
#include "foundation/runtime/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

// A value of os-release: shell-like quoting with double quotes (backslash escapes), single
// quotes (none), or bare.
QByteArray UnquoteOsReleaseValue(const QByteArray& _raw) {
  if (_raw.isEmpty())
    return {};
  const char quote = _raw.front();
  // Single quotes take everything up to the next single quote, with no escapes. Without a closing
  // quote the rest is taken: 'a b gives "a b". Text after the closing quote is dropped.
  if (quote == '\'') {
    const qsizetype close = _raw.indexOf('\'', 1);
    return _raw.mid(1, close < 0 ? -1 : close - 1);
  }
  const bool doubleQuoted = quote == '"';
  QByteArray value;
  // Bare and double-quoted values share this loop, so a backslash escapes in both: "a\"b" gives
  // a"b. A trailing backslash with nothing after it is kept. A bare value runs to the end, quote
  // characters included.
  for (qsizetype i = doubleQuoted ? 1 : 0; i < _raw.size(); ++i) {
    const char c = _raw.at(i);
    if (c == '\\' && i + 1 < _raw.size()) {
      value.append(_raw.at(++i));
      continue;
    }
    if (doubleQuoted && c == '"')
      break;
    value.append(c);
  }
  return value;
}

// Any name containing "64" is 64-bit, so arm64 matches here before the "arm" prefix test below. A
// machine that matches neither list gives empty, and FormatSystemVersionText then leaves the bit
// width out.
QString BitWidthOf(const QString& _machine) {
  if (_machine.contains(QLatin1String("64")) || _machine == QLatin1String("s390x"))
    return QStringLiteral("64-bit");
  static const QStringList c32 = {QStringLiteral("i386"), QStringLiteral("i486"),
                                  QStringLiteral("i586"), QStringLiteral("i686")};
  if (c32.contains(_machine) || _machine.startsWith(QLatin1String("arm")))
    return QStringLiteral("32-bit");
  return {};
}

// /etc/os-release is tried before /usr/lib/os-release, and a result of 0 counts as read. When
// neither file reads, the empty text makes OsReleaseName answer "Linux".
QByteArray ReadOsRelease() {
  QByteArray bytes;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (ReadRegularFile(QString::fromLatin1(path), bytes) == 0)
      return bytes;
  return {};
}

// A name that is empty or holds "=" or a zero character is treated as unknown without asking the
// environment, so its reference is copied unchanged. A variable that is set but empty counts as
// found and expands to nothing.
bool LookUpEnvironment(const QString& _name, QString& _value) {
  if (_name.isEmpty() || _name.contains(QLatin1Char('=')) || _name.contains(QChar(0)))
    return false;
  const QByteArray name = _name.toLocal8Bit();
  if (!qEnvironmentVariableIsSet(name.constData()))
    return false;
  _value = qEnvironmentVariable(name.constData());
  return true;
}

} // namespace

bool IsWindowsVistaOrLater() {
  return true;
}

bool IsRunningOnWow64() {
  return false;
}

uint32_t GetWindowsProductType() {
  return 0;
}

QString GetWindowsVistaEditionName() {
  return {};
}

QString GetWindows10EditionName() {
  return {};
}

QString OsReleaseName(const QByteArray& _osRelease) {
  QByteArray prettyName;
  QByteArray name;
  QByteArray version;
  for (const QByteArray& rawLine : _osRelease.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    const qsizetype equals = line.indexOf('=');
    if (line.startsWith('#') || equals <= 0)
      continue;
    const QByteArray key = line.left(equals).trimmed();
    const QByteArray value = UnquoteOsReleaseValue(line.mid(equals + 1).trimmed());
    if (key == "PRETTY_NAME")
      prettyName = value;
    else if (key == "NAME")
      name = value;
    else if (key == "VERSION")
      version = value;
  }
  if (!prettyName.isEmpty())
    return QString::fromUtf8(prettyName);
  QString text = name.isEmpty() ? QStringLiteral("Linux") : QString::fromUtf8(name);
  if (!version.isEmpty())
    text += QLatin1Char(' ') + QString::fromUtf8(version);
  return text;
}

QString FormatSystemVersionText(const QString& _name, const QString& _machine,
                                const QString& _release, bool _withVersion, bool _withServicePack) {
  QString text = _name;
  if (!_withVersion && !_withServicePack)
    return text;
  QStringList details;
  if (const QString bits = BitWidthOf(_machine); !bits.isEmpty())
    details.append(bits);
  if (_withVersion)
    details.append(QStringLiteral("version ") + _release);
  // No empty brackets and no dangling ", " for a missing service pack.
  if (!details.isEmpty())
    text += QStringLiteral(" (") + details.join(QStringLiteral(", ")) + QLatin1Char(')');
  return text;
}

QString GetWindowsVersionText(bool _withVersion, bool _withServicePack) {
  utsname system{};
  const bool haveUname = ::uname(&system) == 0;
  return FormatSystemVersionText(OsReleaseName(ReadOsRelease()),
                                 haveUname ? QString::fromLocal8Bit(system.machine) : QString(),
                                 haveUname ? QString::fromLocal8Bit(system.release) : QString(),
                                 _withVersion, _withServicePack);
}

bool IsUserAdmin() {
  return ::geteuid() == 0;
}

bool SetProcessPrivilege([[maybe_unused]] const QString& _privilegeName,
                         [[maybe_unused]] bool _enable) {
  SetLastError(ERROR_SUCCESS);
  return true;
}

QString GetCurrentUserName() {
  // The buffer starts at the size sysconf suggests, or 1024 bytes when it gives none. On ERANGE it
  // doubles (1024, 2048, ...) until it reaches 1 << 24 bytes. After that, ERANGE is reported
  // through the last error like any other failure.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) {
      SetLastErrorFromErrno(rc);
      return {};
    }
    if (!found) {
      SetLastError(
          ERROR_GEN_FAILURE,
          QStringLiteral("The user id %1 has no entry in the password database").arg(::geteuid()));
      return {};
    }
    return QString::fromLocal8Bit(entry.pw_name);
  }
}

QString GetComputerNameText() {
  utsname system{};
  if (::uname(&system) != 0) {
    SetLastErrorFromErrno();
    return {};
  }
  const QString host = QString::fromLocal8Bit(system.nodename);
  return host.section(QLatin1Char('.'), 0, 0);
}

// A "%" pairs with the next "%". When the name between them is unknown, both signs are copied and
// scanning resumes after the closing one. With A unset, "%A%B%" keeps "%A%", then copies "B" and
// the unpaired "%", so B is never looked up.
QString ExpandEnvStrings(const QString& _text, qsizetype _maxLength, bool* _tooLong) {
  if (_tooLong)
    *_tooLong = false;
  QString result;
  result.reserve(_text.size());
  const qsizetype length = _text.size();
  qsizetype i = 0;
  while (i < length) {
    const qsizetype percent = _text.indexOf(QLatin1Char('%'), i);
    if (percent < 0) {
      result.append(QStringView(_text).sliced(i));
      break;
    }
    result.append(QStringView(_text).sliced(i, percent - i));
    const qsizetype close = _text.indexOf(QLatin1Char('%'), percent + 1);
    if (close < 0) {
      result.append(QStringView(_text).sliced(percent)); // a "%" without a partner stays
      break;
    }
    QString value;
    if (LookUpEnvironment(_text.mid(percent + 1, close - percent - 1), value))
      result.append(value);
    else
      result.append(QStringView(_text).sliced(percent, close - percent + 1));
    i = close + 1;
    // Checking after each reference stops a long expansion early. The check after the loop covers
    // text copied after the last reference. Both return the input text, never a partial result; a
    // negative _maxLength turns both checks off.
    if (_maxLength >= 0 && result.size() > _maxLength) {
      if (_tooLong)
        *_tooLong = true;
      return _text;
    }
  }
  if (_maxLength >= 0 && result.size() > _maxLength) {
    if (_tooLong)
      *_tooLong = true;
    return _text;
  }
  return result;
}
