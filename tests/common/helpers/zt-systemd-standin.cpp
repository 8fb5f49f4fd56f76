// A stand-in of the service manager on a private bus, for the tests of the service routines: it
// owns systemd's bus name there and answers the calls the systemd module makes (LoadUnit,
// StartUnit, StopUnit, and the unit properties LoadState, ActiveState and Job).
//   zt-systemd-standin ADDRESS UNIT=STATE[:fails|:denied]...
// A unit settles one status query after its job was queued: the first query after a start or
// stop still shows the job, the next one the new state ("failed" for a unit marked ":fails").
// A unit marked ":denied" refuses starts and stops as polkit would; any other name is not found.
// Prints "ready" once it owns the name, then one line per call it answers, each before its reply.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <map>

namespace {

const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString UnitPathPrefix = QStringLiteral("/org/freedesktop/systemd1/unit/");

struct TUnit {
  QString State;
  bool Fails = false;
  bool Denied = false;
  uint32_t Job = 0;    // queued job, 0 for none
  QString TargetState; // the state the job ends in
};

// As systemd names unit objects: every byte but letters and digits as "_" and two hex digits.
QString UnitPath(const QString& _unit) {
  QString path = UnitPathPrefix;
  for (const char c : _unit.toUtf8()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      path += QLatin1Char(c);
    else
      path += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
  }
  return path;
}

void Say(const QString& _line) {
  std::fputs((_line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

class TServiceManagerStandIn final : public QDBusVirtualObject {
public:
  explicit TServiceManagerStandIn(std::map<QString, TUnit> _units) : FUnits(std::move(_units)) {}

  QString introspect(const QString& /*_path*/) const override { return QString(); }

  bool handleMessage(const QDBusMessage& _message, const QDBusConnection& _connection) override {
    const QVariantList arguments = _message.arguments();
    const QString member = _message.member();
    Say(QStringLiteral("%1 %2").arg(member, ArgumentsText(arguments)).trimmed());
    QDBusMessage reply;
    if (_message.path() == ManagerPath && member == QLatin1String("LoadUnit"))
      reply = _message.createReply(
          QVariant::fromValue(QDBusObjectPath(UnitPath(arguments.value(0).toString()))));
    else if (_message.path() == ManagerPath &&
             (member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit")))
      reply = QueueJob(_message, member == QLatin1String("StartUnit"));
    else if (_message.path().startsWith(UnitPathPrefix) && member == QLatin1String("Get"))
      reply = Property(_message);
    else
      reply = _message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        member);
    _connection.send(reply);
    return true;
  }

private:
  static QString ArgumentsText(const QVariantList& _arguments) {
    QStringList texts;
    for (const QVariant& argument : _arguments)
      texts.append(argument.toString());
    return texts.join(QLatin1Char(' '));
  }

  TUnit* UnitAt(const QString& _path) {
    for (auto& [name, unit] : FUnits)
      if (UnitPath(name) == _path)
        return &unit;
    return nullptr;
  }

  QDBusMessage QueueJob(const QDBusMessage& _message, bool _start) {
    const QString name = _message.arguments().value(0).toString();
    if (_message.arguments().value(1).toString() != QLatin1String("replace"))
      return _message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                       QStringLiteral("Job mode is not replace"));
    const auto found = FUnits.find(name);
    if (found == FUnits.end())
      return _message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                       QStringLiteral("Unit %1 not found.").arg(name));
    TUnit& unit = found->second;
    if (unit.Denied)
      return _message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                       QStringLiteral("Access denied"));
    unit.Job = ++FLastJob;
    unit.TargetState = !_start      ? QStringLiteral("inactive")
                       : unit.Fails ? QStringLiteral("failed")
                                    : QStringLiteral("active");
    return _message.createReply(QVariant::fromValue(
        QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(unit.Job))));
  }

  QDBusMessage Property(const QDBusMessage& _message) {
    const QString interface = _message.arguments().value(0).toString();
    const QString name = _message.arguments().value(1).toString();
    if (interface != QLatin1String("org.freedesktop.systemd1.Unit"))
      return _message.createErrorReply(
          QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), interface);
    TUnit* unit = UnitAt(_message.path());
    QVariant value;
    if (name == QLatin1String("LoadState")) {
      value = unit != nullptr ? QStringLiteral("loaded") : QStringLiteral("not-found");
    } else if (name == QLatin1String("ActiveState")) {
      value = unit != nullptr ? unit->State : QStringLiteral("inactive");
    } else if (name == QLatin1String("Job")) {
      const uint32_t job = unit != nullptr ? unit->Job : 0;
      QDBusArgument structure;
      structure.beginStructure();
      structure << job
                << QDBusObjectPath(job != 0
                                       ? QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(job)
                                       : QStringLiteral("/"));
      structure.endStructure();
      value = QVariant::fromValue(structure);
      // Reported once: the job is done by the next query.
      if (unit != nullptr && job != 0) {
        unit->State = unit->TargetState;
        unit->Job = 0;
      }
    } else {
      return _message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                       name);
    }
    return _message.createReply(QVariant::fromValue(QDBusVariant(value)));
  }

  std::map<QString, TUnit> FUnits;
  uint32_t FLastJob = 0;
};

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() < 2) {
    std::fputs("usage: zt-systemd-standin ADDRESS UNIT=STATE[:fails|:denied]...\n", stderr);
    return 2;
  }
  std::map<QString, TUnit> units;
  for (const QString& unitArgument : arguments.mid(2)) {
    const QStringList nameAndState = unitArgument.split(QLatin1Char('='));
    const QStringList stateAndMark = nameAndState.value(1).split(QLatin1Char(':'));
    TUnit unit;
    unit.State = stateAndMark.value(0);
    unit.Fails = stateAndMark.contains(QStringLiteral("fails"));
    unit.Denied = stateAndMark.contains(QStringLiteral("denied"));
    units[nameAndState.value(0)] = unit;
  }
  QDBusConnection bus =
      QDBusConnection::connectToBus(arguments[1], QStringLiteral("zt-systemd-standin"));
  TServiceManagerStandIn manager(std::move(units));
  if (!bus.isConnected() ||
      !bus.registerVirtualObject(ManagerPath, &manager, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
    std::fprintf(stderr, "zt-systemd-standin: %s\n",
                 bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  Say(QStringLiteral("ready"));
  return QCoreApplication::exec();
}
