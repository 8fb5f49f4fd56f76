#include "launcher/FileAssociation.h"

#include "foundation/DesktopEntryIds.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/LastError.h"
#include "launcher/LauncherFileRead.h"
#include "platform/DesktopShortcut.h"
#include "platform/Process.h"
#include "platform/ShellFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const QString IconName = QStringLiteral("application-x-zentavo-script");
const QString MimePackagePath = QStringLiteral("/mime/packages/zentavo.xml");
const QString IconPath =
    QStringLiteral("/icons/hicolor/scalable/mimetypes/") + IconName + QStringLiteral(".svg");
const QString IconResource = QStringLiteral(":/icons/") + IconName + QStringLiteral(".svg");
const QString EditorFileName = QStringLiteral("zentavo-editor");

const QByteArray DefaultApplicationsSection = QByteArrayLiteral("[Default Applications]");
const QByteArray AddedAssociationsSection = QByteArrayLiteral("[Added Associations]");
const QByteArray RemovedAssociationsSection = QByteArrayLiteral("[Removed Associations]");

constexpr mode_t DataFileMode = 0644;

QByteArray MimePackage() {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"%1\">\n"
             "    <comment>%2</comment>\n"
             "    <icon name=\"%3\"/>\n"
             "    <glob pattern=\"*.zent\"/>\n"
             "  </mime-type>\n"
             "</mime-info>\n")
      .arg(QLatin1String(ScriptMimeType), LoadString(S_FILETYPE_DESCRIPTION).toHtmlEscaped(),
           IconName)
      .toUtf8();
}

// An entry that opens one script: the program, the file (%f), then fixed arguments.
QByteArray DesktopEntry(uint32_t _nameId, const QString& _program,
                        const QStringList& _argumentsAfterFile) {
  QStringList command{_program};
  // GIO looks for the program as written, before "%%" turns back into "%", and drops an entry
  // whose program it cannot find: a program path holding "%" is started through env instead.
  if (_program.contains(QLatin1Char('%')))
    command.prepend(QStringLiteral("/usr/bin/env"));
  QString exec = DesktopExecValue(command) + QStringLiteral(" %f");
  if (!_argumentsAfterFile.isEmpty())
    exec += QLatin1Char(' ') + DesktopExecValue(_argumentsAfterFile);
  QString entry = QStringLiteral("[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Version=1.0\n");
  entry += QStringLiteral("Name=") + DesktopStringValue(LoadString(_nameId)) + QLatin1Char('\n');
  entry += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
  // A program that is not installed hides its entry instead of offering a broken one.
  entry += QStringLiteral("TryExec=") + DesktopStringValue(_program) + QLatin1Char('\n');
  entry += QStringLiteral("Icon=") + IconName + QLatin1Char('\n');
  entry += QStringLiteral("MimeType=") + QLatin1String(ScriptMimeType) + QStringLiteral(";\n");
  // Offered for scripts only, never as a program of its own in the menus.
  entry += QStringLiteral("NoDisplay=true\n"
                          "Terminal=false\n");
  return entry.toUtf8();
}

QByteArray IconData() {
  QFile icon(IconResource);
  return icon.open(QIODevice::ReadOnly) ? icon.readAll() : QByteArray();
}

QString ErrnoText(int _errno) {
  SetLastErrorFromErrno(_errno);
  return LastErrorText();
}

// Writes a file of the registration: folders made as needed, the file replaced atomically and
// readable by everyone; a link in its place is replaced, never written through.
bool WriteDataFile(const QString& _path, const QByteArray& _content, QStringList& _errors) {
  if (_content.isEmpty()) {
    _errors.append(LangStringFmt(S_FILETYPE_WRITE_FAILED, _path, ErrnoText(ENODATA)));
    return false;
  }
  QDir().mkpath(QFileInfo(_path).absolutePath());
  if (ReplaceFileContent(_path, _content, {.Mode = DataFileMode, .FollowSymlink = false}))
    return true;
  _errors.append(LangStringFmt(S_FILETYPE_WRITE_FAILED, _path, ErrnoText(errno)));
  return false;
}

bool RunTool(const QString& _tool, const QString& _folder, QStringList& _errors) {
  TChildProcess child = SpawnProcess(QStringList{_tool, _folder});
  if (!child.IsValid()) {
    _errors.append(LangStringFmt(S_LAUNCH_FAILED, _tool, LastErrorText()));
    return false;
  }
  if (child.WaitFor(-1) == TWaitResult::Ended && child.ExitCode() == 0)
    return true;
  _errors.append(LangStringFmt(S_FILETYPE_COMMAND_FAILED, _tool, child.ExitCode()));
  return false;
}

// A file of ours to merge into: missing is empty, anything but a regular file is an error.
bool ReadFileIfPresent(const QString& _path, QByteArray& _content, bool& _present) {
  const QByteArray path = QFile::encodeName(_path);
  _present = true;
  switch (ReadLauncherFile(path, _content)) {
  case TFileRead::Read:
    return true;
  case TFileRead::Failed:
    return false;
  case TFileRead::NotRegular:
    break;
  }
  struct stat st {};
  _present = ::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode);
  if (_present)
    errno = EINVAL; // a folder, FIFO or device where the file belongs
  return !_present;
}

// Removes the type from the user's own mimeapps.list; the file is rewritten only when it held
// the type, keeping its mode and a link in its place (dotfile managers link these files).
bool RemoveUserChoices(const QString& _path) {
  QByteArray content;
  bool present = false;
  if (!ReadFileIfPresent(_path, content, present))
    return false;
  if (!present)
    return true;
  const QByteArray cleaned = RemoveMimeTypeChoices(content, QLatin1String(ScriptMimeType));
  return cleaned == content || ReplaceFileContent(_path, cleaned);
}

// The same as the user _uid, in a child process that gave up the superuser's rights first, so
// that nothing in the user's folders is written with them.
bool RemoveUserChoicesAsUser(const QString& _path, uid_t _uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(_uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  const gid_t gid = found->pw_gid;
  const pid_t pid = ::fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
                         ::setuid(_uid) == 0 && ::getuid() == _uid && ::geteuid() == _uid;
    if (dropped && RemoveUserChoices(_path))
      ::_exit(0);
    ::_exit(errno > 0 && errno < 256 ? errno : EIO); // the cause, for the parent's message
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return true;
  errno = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
  return false;
}

// One line of a key file: its section header (when it is one) and its key.
struct TKeyFileLine {
  bool IsSection = false;
  QByteArray Section;
  QByteArray Key;
};

TKeyFileLine ParseLine(const QByteArray& _line) {
  const QByteArray trimmed = _line.trimmed();
  if (trimmed.startsWith('['))
    return {true, trimmed, {}};
  if (trimmed.startsWith('#'))
    return {};
  const qsizetype equals = trimmed.indexOf('=');
  return {false, {}, equals > 0 ? trimmed.left(equals).trimmed() : QByteArray()};
}

// The lines of a key file; a last line without a line end counts as a line.
QList<QByteArray> SplitLines(const QByteArray& _content) {
  QList<QByteArray> lines = _content.split('\n');
  if (_content.isEmpty() || _content.endsWith('\n'))
    lines.removeLast();
  return lines;
}

QByteArray JoinLines(const QList<QByteArray>& _lines) {
  QByteArray content;
  for (const QByteArray& line : _lines)
    content += line + '\n';
  return content;
}

} // namespace

QByteArray MergeDefaultApplication(const QByteArray& _content, const QString& _mimeType,
                                   const QString& _entryId) {
  const QByteArray key = _mimeType.toUtf8();
  const QByteArray ours = key + '=' + _entryId.toUtf8() + ';';
  const QList<QByteArray> lines = SplitLines(_content);
  QList<QByteArray> merged;
  bool inSection = false;
  bool written = false;
  qsizetype insertAt = -1; // after the section's last non-blank line
  for (const QByteArray& line : lines) {
    const TKeyFileLine parsed = ParseLine(line);
    if (parsed.IsSection) {
      inSection = parsed.Section == DefaultApplicationsSection;
      merged.append(line);
      if (inSection && insertAt < 0)
        insertAt = merged.size();
      continue;
    }
    if (inSection && parsed.Key == key) {
      if (!written)
        merged.append(ours); // in place of the first, later duplicates dropped
      written = true;
      continue;
    }
    merged.append(line);
    if (inSection && !line.trimmed().isEmpty())
      insertAt = merged.size();
  }
  if (!written) {
    if (insertAt >= 0) {
      merged.insert(insertAt, ours);
    } else {
      if (!merged.isEmpty() && !merged.last().trimmed().isEmpty())
        merged.append(QByteArray());
      merged.append(DefaultApplicationsSection);
      merged.append(ours);
    }
  }
  return JoinLines(merged);
}

QByteArray RemoveMimeTypeChoices(const QByteArray& _content, const QString& _mimeType) {
  const QByteArray key = _mimeType.toUtf8();
  const QList<QByteArray> lines = SplitLines(_content);
  QList<QByteArray> kept;
  bool inChoices = false;
  bool removed = false;
  for (const QByteArray& line : lines) {
    const TKeyFileLine parsed = ParseLine(line);
    if (parsed.IsSection)
      inChoices = parsed.Section == DefaultApplicationsSection ||
                  parsed.Section == AddedAssociationsSection ||
                  parsed.Section == RemovedAssociationsSection;
    if (inChoices && !parsed.IsSection && parsed.Key == key) {
      removed = true;
      continue;
    }
    kept.append(line);
  }
  return removed ? JoinLines(kept) : _content;
}

TFileAssociationPlaces CurrentFileAssociationPlaces(const QString& _launcherPath) {
  TFileAssociationPlaces places;
  const QString folder = QFileInfo(_launcherPath).absolutePath();
  places.LauncherPath = _launcherPath;
  places.EditorPath = folder + QLatin1Char('/') + EditorFileName;
  if (::geteuid() == 0) {
    // For all users; a package's own /usr belongs to the package manager otherwise.
    places.DataDir = folder == QStringLiteral("/usr/bin") ? QStringLiteral("/usr/share")
                                                          : QStringLiteral("/usr/local/share");
  } else {
    GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, places.DataDir);
  }
  // Under pkexec the XDG folders resolve to the invoking user's.
  QString config;
  if (GetSpecialFolderPath(CSIDL_APPDATA, config))
    places.UserMimeAppsList = config + QStringLiteral("/mimeapps.list");
  bool ok = false;
  const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
  if (::geteuid() == 0 && ok && uid != 0) {
    places.DropToUser = true;
    places.UserId = static_cast<uid_t>(uid);
  }
  return places;
}

bool RegisterFileAssociation(const TFileAssociationPlaces& _places, QStringList& _errors) {
  const qsizetype errorsBefore = _errors.size();
  if (_places.DataDir.isEmpty() || _places.LauncherPath.isEmpty()) {
    _errors.append(LangStringFmt(S_FILETYPE_WRITE_FAILED, _places.DataDir, ErrnoText(ENOENT)));
    return false;
  }
  const QString data = _places.DataDir;
  const QString applications = data + QStringLiteral("/applications");
  WriteDataFile(data + MimePackagePath, MimePackage(), _errors);
  WriteDataFile(data + IconPath, IconData(), _errors);
  WriteDataFile(applications + QLatin1Char('/') + QLatin1String(RunEntryId),
                DesktopEntry(S_FILETYPE_RUN, _places.LauncherPath, {}), _errors);
  WriteDataFile(applications + QLatin1Char('/') + QLatin1String(ConsoleEntryId),
                DesktopEntry(S_FILETYPE_RUN_CONSOLE, _places.LauncherPath,
                             {QStringLiteral("RunConsole=Yes")}),
                _errors);
  WriteDataFile(applications + QLatin1Char('/') + QLatin1String(EditEntryId),
                DesktopEntry(S_FILETYPE_EDIT, _places.EditorPath, {}), _errors);

  const QString mimeApps = applications + QStringLiteral("/mimeapps.list");
  QByteArray current;
  bool present = false;
  if (ReadFileIfPresent(mimeApps, current, present))
    WriteDataFile(
        mimeApps,
        MergeDefaultApplication(current, QLatin1String(ScriptMimeType), QLatin1String(RunEntryId)),
        _errors);
  else
    _errors.append(LangStringFmt(S_FILETYPE_WRITE_FAILED, mimeApps, ErrnoText(errno)));

  RunTool(_places.ToolDir + QStringLiteral("/update-mime-database"), data + QStringLiteral("/mime"),
          _errors);
  RunTool(_places.ToolDir + QStringLiteral("/update-desktop-database"), applications, _errors);

  // The user's own choice would hide the new default: removed only once the default is in place.
  if (_errors.size() == errorsBefore && !_places.UserMimeAppsList.isEmpty()) {
    const bool removed = _places.DropToUser
                             ? RemoveUserChoicesAsUser(_places.UserMimeAppsList, _places.UserId)
                             : RemoveUserChoices(_places.UserMimeAppsList);
    if (!removed)
      _errors.append(
          LangStringFmt(S_FILETYPE_WRITE_FAILED, _places.UserMimeAppsList, ErrnoText(errno)));
  }
  return _errors.size() == errorsBefore;
}
