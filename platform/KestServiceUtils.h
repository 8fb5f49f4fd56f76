#pragma once

// Starting and stopping system services. Services are systemd units, controlled over the system
// D-Bus; polkit decides who may start or stop which unit. The D-Bus side lives in a module of its
// own (platform/systemd) that is loaded on the first service request, so programs that never
// control a service neither load the D-Bus libraries nor connect to the bus.

#include "foundation/runtime/SeamScope.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// What a service is doing, as far as a start or stop request cares.
enum class TServiceState : uint8_t {
  Stopped, // inactive
  Failed,  // failed: not running either
  Pending, // a start or stop is under way (a queued job, activating, deactivating)
  Running  // active (also while reloading)
};

// The state of a unit without a queued job, from its ActiveState property.
inline TServiceState ServiceStateFromActiveState(const QString& _activeState) {
  if (_activeState == QLatin1String("active") || _activeState == QLatin1String("reloading"))
    return TServiceState::Running;
  if (_activeState == QLatin1String("failed"))
    return TServiceState::Failed;
  if (_activeState == QLatin1String("inactive"))
    return TServiceState::Stopped;
  return TServiceState::Pending;
}

// An open connection to the service manager; closing it (freeing the object) ends the session.
// Each call returns ERROR_SUCCESS or a Windows error code with the reason in _message
// (ERROR_SERVICE_DOES_NOT_EXIST for a unit that is not installed). Unit names are full names
// ("cups.service").
class TServiceManager {
public:
  virtual ~TServiceManager() = default;

  virtual uint32_t QueryState(const QString& _unit, TServiceState& _state, QString& _message) = 0;
  // Queue a start or stop job (mode "replace") and return without waiting for it.
  virtual uint32_t Start(const QString& _unit, QString& _message) = 0;
  virtual uint32_t Stop(const QString& _unit, QString& _message) = 0;
};

// Opens a connection; null with the reason in _message when there is none to be had.
using TServiceManagerOpener = std::function<std::unique_ptr<TServiceManager>(QString& _message)>;

// Connects to the system's service manager; null with the last error set when the module or
// the bus cannot be reached.
std::unique_ptr<TServiceManager> OpenServiceManager();

// Replaces what OpenServiceManager connects to while it lives (tests), then puts back what was
// there before; an empty opener stands for the systemd module.
class TServiceManagerOpenerScope final : public TSeamScope<TServiceManagerOpener> {
public:
  explicit TServiceManagerOpenerScope(TServiceManagerOpener _opener);
};

// The unit a service name means: the name with ".service" appended unless it already ends in a
// unit type suffix (".service", ".socket", ".target", ".mount", ".timer", ...).
QString ServiceUnitName(const QString& _serviceName);

// Results of StartServiceByName and StopServiceByName.
inline constexpr int cServiceRequested = 0;      // start (or stop) requested
inline constexpr int cServiceNoManager = 1;      // no connection to the service manager
inline constexpr int cServiceOpenFailed = 2;     // the unit is unknown or cannot be queried
inline constexpr int cServiceStartFailed = 3;    // the start request failed
inline constexpr int cServiceControlFailed = 4;  // the stop request failed
inline constexpr int cServiceAlreadyRunning = 6; // start of a running service: nothing sent
inline constexpr int cServiceAlreadyStopped = 7; // stop of a stopped or failed service

// Connects (into _manager, which the caller keeps for a wait and then frees), queries the
// service and asks for the start or stop when it is needed. Failures set the last error.
int StartServiceByName(const QString& _serviceName, std::unique_ptr<TServiceManager>& _manager);
int StopServiceByName(const QString& _serviceName, std::unique_ptr<TServiceManager>& _manager);

// The module's entry point: a new connection to the system bus's systemd, or null with the
// reason in *_message. The caller owns the result.
extern "C" {
using TOpenSystemdServiceManagerFunc = TServiceManager* (*)(QString* _message);
}
inline constexpr const char* SystemdServicesModuleName = "zentavo-systemd.so";
inline constexpr const char* SystemdServicesEntryPoint = "ZtOpenSystemdServiceManager";
