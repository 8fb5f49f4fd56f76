/*
 * Opens a connection to the service manager and uses it to start or stop one unit.
 * OpenServiceManager copies the current opener under a mutex and calls it outside the lock; an
 * empty opener means loading the systemd module once with dlopen and calling its entry point.
 * StartServiceByName and StopServiceByName share OpenAndQuery, which connects, turns the service
 * name into a unit name and reads the unit's state. Each then sends a request only when that state
 * calls for one. Failures reach the caller as result codes and through SetLastError.
 */
#include "platform/KestServiceUtils.h"

#include "foundation/runtime/LastError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <mutex>
#include <utility>

#include <dlfcn.h>

// The installed module folder, relative to the installed programs' folder.
#ifndef ZT_MODULE_DIR_FROM_BIN
#define ZT_MODULE_DIR_FROM_BIN ""
#endif

namespace {

// Guards GOpener: ExchangeServiceManagerOpener swaps it under this lock and OpenServiceManager
// copies it under the same lock.
std::mutex GOpenerMutex;
TServiceManagerOpener GOpener; // guarded by GOpenerMutex; empty: the systemd module

// Loaded once and kept for the life of the process: connections it made may outlive any caller.
TOpenSystemdServiceManagerFunc LoadSystemdModule(QString& _message) {
  // These statics and call_once make the search, dlopen and dlsym run only on the first call.
  // Every later call, from any thread, gets the same entry and the same failure text, a failure
  // included, so a missing module is never searched for a second time. The handle is never closed.
  static std::once_flag once;
  static TOpenSystemdServiceManagerFunc entry = nullptr;
  static QString failure;
  std::call_once(once, [] {
    // Beside the program in the build tree, in the module folder when installed (found from the
    // program, so an installation works at any prefix).
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // /proc/self/exe is a symbolic link to the running program, so the folder of its target is the
    // first candidate.
    const QString programDir = QFileInfo(program).absolutePath();
    QStringList candidates{programDir};
    // With ZT_MODULE_DIR_FROM_BIN empty, its default, only the program's own folder is searched; a
    // relative value such as "../lib" with the program in /opt/app/bin adds /opt/app/lib after
    // cleanPath.
    if (const QString installed = QString::fromUtf8(ZT_MODULE_DIR_FROM_BIN); !installed.isEmpty())
      candidates.append(QDir::cleanPath(programDir + QLatin1Char('/') + installed));
    for (const QString& dir : candidates) {
      const QString path = QDir(dir).filePath(QString::fromLatin1(SystemdServicesModuleName));
      // The first folder that holds the file decides: a file there that fails to load ends the
      // search with dlopen's message, and later folders are not tried.
      if (!QFileInfo::exists(path))
        continue;
      // RTLD_NOW resolves every symbol at load time, so a module with a missing dependency fails
      // here and not at a later call; RTLD_LOCAL keeps its symbols from resolving other libraries'
      // references.
      void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        failure = QString::fromLocal8Bit(::dlerror());
        return;
      }
      // When dlsym finds no entry point, entry stays nullptr and failure takes dlerror's text; the
      // handle stays open in both cases.
      entry = reinterpret_cast<TOpenSystemdServiceManagerFunc>(
          ::dlsym(handle, SystemdServicesEntryPoint));
      if (entry == nullptr)
        failure = QString::fromLocal8Bit(::dlerror());
      return;
    }
    // Reached only when no candidate folder holds the file; the message lists every folder that
    // was searched.
    failure = QStringLiteral("%1 not found in %2")
                  .arg(QString::fromLatin1(SystemdServicesModuleName),
                       candidates.join(QStringLiteral(", ")));
  });
  // Runs on every call: _message gets the stored failure, which stays empty once the module has
  // loaded.
  _message = failure;
  return entry;
}

std::unique_ptr<TServiceManager> OpenSystemdServiceManager(QString& _message) {
  const TOpenSystemdServiceManagerFunc open = LoadSystemdModule(_message);
  if (open == nullptr)
    return nullptr;
  // The module writes its reason into _message through the pointer; from here the unique_ptr owns
  // the raw object it returns.
  return std::unique_ptr<TServiceManager>(open(&_message));
}

// Any code other than ERROR_SUCCESS is recorded as the last error with its message, and true is
// returned.
bool Failed(uint32_t _code, const QString& _message) {
  if (_code == ERROR_SUCCESS)
    return false;
  SetLastError(_code, _message);
  return true;
}

// Connects into _manager and queries the unit; false (last error set) with the result code.
bool OpenAndQuery(const QString& _serviceName, std::unique_ptr<TServiceManager>& _manager,
                  QString& _unit, TServiceState& _state, int& _code) {
  // OpenServiceManager has already set the last error when it returns null, so only the result
  // code is set here.
  _manager = OpenServiceManager();
  if (!_manager) {
    _code = cServiceNoManager;
    return false;
  }
  // _unit is filled before the query so that the caller's Start or Stop uses the same full unit
  // name.
  _unit = ServiceUnitName(_serviceName);
  QString message;
  if (Failed(_manager->QueryState(_unit, _state, message), message)) {
    _code = cServiceOpenFailed;
    return false;
  }
  return true;
}

} // namespace

std::unique_ptr<TServiceManager> OpenServiceManager() {
  TServiceManagerOpener opener;
  {
    // The opener is copied under the lock and called after the lock is released, so a slow
    // connection does not hold the mutex, and a scope that swaps the opener meanwhile does not
    // change the one in use.
    const std::lock_guard lock(GOpenerMutex);
    opener = GOpener;
  }
  QString message;
  std::unique_ptr<TServiceManager> manager =
      opener ? opener(message) : OpenSystemdServiceManager(message);
  // Every failure, whether from a test's opener or from the module, becomes ERROR_NOT_READY
  // carrying the opener's text.
  if (!manager)
    SetLastError(ERROR_NOT_READY, message);
  return manager;
}

namespace {

// The exchange function given to TSeamScope: it installs _opener under the lock and returns the
// opener that was there before.
TServiceManagerOpener ExchangeServiceManagerOpener(TServiceManagerOpener _opener) {
  const std::lock_guard lock(GOpenerMutex);
  return std::exchange(GOpener, std::move(_opener));
}

} // namespace

TServiceManagerOpenerScope::TServiceManagerOpenerScope(TServiceManagerOpener _opener)
    : TSeamScope(&ExchangeServiceManagerOpener, std::move(_opener)) {}

QString ServiceUnitName(const QString& _serviceName) {
  static const std::array<QLatin1String, 11> suffixes{
      QLatin1String(".service"), QLatin1String(".socket"),    QLatin1String(".device"),
      QLatin1String(".mount"),   QLatin1String(".automount"), QLatin1String(".swap"),
      QLatin1String(".target"),  QLatin1String(".path"),      QLatin1String(".timer"),
      QLatin1String(".slice"),   QLatin1String(".scope")};
  // Only the suffix is checked, and case-sensitively: "cups" gives "cups.service", "cups.socket"
  // stays as it is, and "my.app" gives "my.app.service".
  for (const QLatin1String& suffix : suffixes)
    if (_serviceName.endsWith(suffix))
      return _serviceName;
  return _serviceName + QLatin1String(".service");
}

int StartServiceByName(const QString& _serviceName, std::unique_ptr<TServiceManager>& _manager) {
  QString unit;
  TServiceState state = TServiceState::Stopped;
  // code keeps cServiceRequested unless OpenAndQuery fails and overwrites it.
  int code = cServiceRequested;
  if (!OpenAndQuery(_serviceName, _manager, unit, state, code))
    return code;
  // Only Running counts as started; Stopped, Failed and Pending all go on to a Start request.
  if (state == TServiceState::Running)
    return cServiceAlreadyRunning;
  QString message;
  return Failed(_manager->Start(unit, message), message) ? cServiceStartFailed : cServiceRequested;
}

int StopServiceByName(const QString& _serviceName, std::unique_ptr<TServiceManager>& _manager) {
  QString unit;
  TServiceState state = TServiceState::Stopped;
  int code = cServiceRequested;
  if (!OpenAndQuery(_serviceName, _manager, unit, state, code))
    return code;
  // Stopped and Failed count as stopped; Pending and Running both go on to a Stop request.
  if (state == TServiceState::Stopped || state == TServiceState::Failed)
    return cServiceAlreadyStopped;
  QString message;
  return Failed(_manager->Stop(unit, message), message) ? cServiceControlFailed : cServiceRequested;
}
