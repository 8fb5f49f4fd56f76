// The service manager over the system D-Bus: systemd's org.freedesktop.systemd1 API. Built as a
// module that KestServiceUtils loads on the first service request. It links Qt and nothing of
// the project's libraries, so no second copy of their state comes into the process.

#include "platform/KestServiceUtils.h"

#include "foundation/runtime/LastError.h" // error numbers only

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>

#include <memory>

namespace {

const QString Service = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString UnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A failed call as an error code and text. Refusals (polkit, a missing unit file) keep their own
// text; everything else is a general failure.
uint32_t CallFailure(const QDBusError& _error, QString& _message) {
  _message = _error.message().isEmpty() ? _error.name() : _error.message();
  const QString name = _error.name();
  if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
      name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
    return ERROR_ACCESS_DENIED;
  if (name == QLatin1String("org.freedesktop.systemd1.NoSuchUnit"))
    return ERROR_SERVICE_DOES_NOT_EXIST;
  return ERROR_GEN_FAILURE;
}

class TSystemdServiceManager final : public TServiceManager {
public:
  explicit TSystemdServiceManager(const QString& _connectionName)
      : FName(_connectionName),
        FBus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, _connectionName)) {}
  ~TSystemdServiceManager() override { QDBusConnection::disconnectFromBus(FName); }
  TSystemdServiceManager(const TSystemdServiceManager&) = delete;
  TSystemdServiceManager& operator=(const TSystemdServiceManager&) = delete;

  bool Connected(QString& _message) const {
    if (FBus.isConnected())
      return true;
    _message = FBus.lastError().message();
    if (_message.isEmpty())
      _message = QStringLiteral("The system bus cannot be reached");
    return false;
  }

  uint32_t QueryState(const QString& _unit, TServiceState& _state, QString& _message) override {
    QString path;
    if (const uint32_t code = LoadUnit(_unit, path, _message); code != ERROR_SUCCESS)
      return code;
    QVariant loadState;
    QVariant activeState;
    QVariant job;
    if (const uint32_t code = Property(path, QStringLiteral("LoadState"), loadState, _message);
        code != ERROR_SUCCESS)
      return code;
    // A name systemd knows no unit file for still loads, as "not-found".
    if (loadState.toString() == QLatin1String("not-found")) {
      _message = QStringLiteral("Unit %1 not found").arg(_unit);
      return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (const uint32_t code = Property(path, QStringLiteral("ActiveState"), activeState, _message);
        code != ERROR_SUCCESS)
      return code;
    if (const uint32_t code = Property(path, QStringLiteral("Job"), job, _message);
        code != ERROR_SUCCESS)
      return code;
    // A queued job has not touched the unit yet: its state still shows what was before.
    _state = JobId(job) != 0 ? TServiceState::Pending
                             : ServiceStateFromActiveState(activeState.toString());
    return ERROR_SUCCESS;
  }

  uint32_t Start(const QString& _unit, QString& _message) override {
    return QueueJob(QStringLiteral("StartUnit"), _unit, _message);
  }

  uint32_t Stop(const QString& _unit, QString& _message) override {
    return QueueJob(QStringLiteral("StopUnit"), _unit, _message);
  }

private:
  QDBusMessage Call(const QString& _path, const QString& _interface, const QString& _method,
                    const QVariantList& _arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(Service, _path, _interface, _method);
    message.setArguments(_arguments);
    return FBus.call(message, QDBus::Block);
  }

  uint32_t LoadUnit(const QString& _unit, QString& _path, QString& _message) const {
    const QDBusReply<QDBusObjectPath> reply =
        Call(ManagerPath, ManagerInterface, QStringLiteral("LoadUnit"), {_unit});
    if (!reply.isValid())
      return CallFailure(reply.error(), _message);
    _path = reply.value().path();
    return ERROR_SUCCESS;
  }

  uint32_t Property(const QString& _path, const QString& _name, QVariant& _value,
                    QString& _message) const {
    const QDBusReply<QDBusVariant> reply =
        Call(_path, PropertiesInterface, QStringLiteral("Get"), {UnitInterface, _name});
    if (!reply.isValid())
      return CallFailure(reply.error(), _message);
    _value = reply.value().variant();
    return ERROR_SUCCESS;
  }

  // The id of the unit's "Job" property, a structure of id and object path; 0 for no job.
  static uint32_t JobId(const QVariant& _job) {
    if (!_job.canConvert<QDBusArgument>())
      return 0;
    const QDBusArgument argument = _job.value<QDBusArgument>();
    uint32_t id = 0;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    return id;
  }

  uint32_t QueueJob(const QString& _method, const QString& _unit, QString& _message) const {
    const QDBusReply<QDBusObjectPath> reply =
        Call(ManagerPath, ManagerInterface, _method, {_unit, QStringLiteral("replace")});
    return reply.isValid() ? ERROR_SUCCESS : CallFailure(reply.error(), _message);
  }

  QString FName;
  QDBusConnection FBus;
};

} // namespace

extern "C" __attribute__((visibility("default"))) TServiceManager*
ZtOpenSystemdServiceManager(QString* _message) {
  // A private connection per session, closed when the session ends.
  static QAtomicInteger<uint32_t> sessions;
  auto manager = std::make_unique<TSystemdServiceManager>(
      QStringLiteral("zentavo-services-%1").arg(sessions.fetchAndAddRelaxed(1)));
  if (!manager->Connected(*_message))
    return nullptr;
  return manager.release();
}
