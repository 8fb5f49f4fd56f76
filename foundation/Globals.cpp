/*
 * Keeps the process-wide program mode and derives strings from where the executable lies and from
 * the editor's saved language setting. The mode is an atomic, so any thread may set or read it;
 * GetProgramDir works its answer out once per process, and LoadLanguageFileSetting builds on it.
 */
#include "foundation/Globals.h"

#include "platform/KestUtilsRegistry.h"

#include <QFile>

#include <atomic>
#include <climits>
#include <unistd.h>

namespace {

std::atomic<TProgramMode> GProgramMode{pmGUI};

const QString ProgramName = QStringLiteral("Zentavo");

constexpr const char* PlatformWord = sizeof(void*) == 8 ? "Linux64" : "Linux32";

} // namespace

void SetProgramMode(TProgramMode _mode) {
  GProgramMode.store(_mode);
}

TProgramMode ProgramMode() {
  return GProgramMode.load();
}

QString GetProgramDir() {
  // A process keeps its program: the link is read once.
  static const QString dir = [] {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero and cuts a long path silently, so a length that fills the
    // buffer gives an empty folder, as an error does.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
      return QString();
    const QString path = QFile::decodeName(QByteArray(buffer, length));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A path without "/" has no folder; "/usr/bin/x" gives slash 8 and "/usr/bin", while "/x"
    // gives slash 0 and "/".
    if (slash < 0)
      return QString();
    // The root folder keeps its only delimiter.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
  }();
  return dir;
}

QString LoadLanguageFileSetting() {
  QString value =
      RegReadString(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("LangFileName"), {});
  // Any "/" marks a path; only a bare name is joined to the program folder.
  if (value.isEmpty() || value.contains(QLatin1Char('/')))
    return value;
  return GetProgramDir() + QLatin1Char('/') + value;
}

QString ExtractFileNameNoExt(const QString& _path) {
  const QString name = _path.mid(_path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

QString GetProgramTitle(bool _withVersion, bool _withPlatform) {
  QString title = ProgramName;
  if (!_withVersion)
    return title;
  title += QStringLiteral(" %1.%2.%3 ")
               .arg(ProgramVersionMajor)
               .arg(ProgramVersionMinor)
               .arg(ProgramVersionRelease);
  if (_withPlatform)
    title += QLatin1Char('(') + QLatin1String(PlatformWord) + QLatin1Char('\\') +
             (ProgramMode() == pmConsole ? QStringLiteral("console") : QStringLiteral("GUI")) +
             QLatin1Char(')');
  return title;
}
