#include "platform/Elevation.h"

#include "foundation/runtime/LastError.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace {

std::mutex gCommandMutex;
QStringList gPkexecCommand;

} // namespace

QStringList ElevationCommand() {
  {
    std::lock_guard lock(gCommandMutex);
    if (!gPkexecCommand.isEmpty())
      return gPkexecCommand;
  }
  const QString replacement = qEnvironmentVariable("ZENTAVO_PKEXEC");
  return {replacement.isEmpty() ? QStringLiteral("pkexec") : replacement};
}

namespace {

// The absolute program path; pkexec would otherwise resolve a bare name in its own environment.
// Being absolute, it also cannot be taken for one of pkexec's options.
QString ResolveProgram(const QString& _file) {
  if (_file.isEmpty())
    return {};
  if (!_file.contains(QLatin1Char('/')))
    return QStandardPaths::findExecutable(_file);
  const QFileInfo info(_file);
  return info.isFile() ? info.absoluteFilePath() : QString();
}

} // namespace

bool ShellExecuteRunAs(const QString& _file, const QString& _parameters, TChildProcess& _process,
                       uint32_t _extraMask) {
  const QString program = ResolveProgram(_file);
  if (program.isEmpty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  QStringList arguments = ElevationCommand();
  arguments.append(program);
  // The splitter's first item is a program name with rules of its own: give it a stand-in.
  arguments.append(SplitCommandLine(QStringLiteral("x ") + _parameters).mid(1));
  TChildProcess child = SpawnProcess(arguments);
  if (!child.IsValid())
    return false;
  if ((_extraMask & SEE_MASK_NOCLOSEPROCESS) != 0)
    _process = std::move(child);
  else
    child.Detach();
  return true;
}

bool RunElevated(const QString& _file, const QString& _parameters, uint32_t _extraMask) {
  TChildProcess process;
  return ShellExecuteRunAs(_file, _parameters, process, _extraMask & ~SEE_MASK_NOCLOSEPROCESS);
}

namespace ElevationTesting {

namespace {

QStringList ExchangePkexecCommand(QStringList _command) {
  std::lock_guard lock(gCommandMutex);
  std::swap(gPkexecCommand, _command);
  return _command;
}

} // namespace

TPkexecCommandScope::TPkexecCommandScope(QStringList _command)
    : TSeamScope(&ExchangePkexecCommand, std::move(_command)) {}

} // namespace ElevationTesting
