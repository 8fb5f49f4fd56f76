#pragma once

// A private D-Bus daemon (dbus-daemon with a configuration of its own, listening on a socket in
// a private folder, TestEnv::TShortTempDir) with the service manager's stand-in on it
// (helpers/zt-systemd-standin): the service routines talk to a real bus, and nothing reaches the
// machine's own buses. Start points
// this process's system bus at it; the bus library reads that address once per process, which
// is why every test case runs as a process of its own.

#include "tests/common/TestEnv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

class TSystemdStandIn {
public:
  TSystemdStandIn() = default;
  ~TSystemdStandIn() {
    for (QProcess* process : {&FStandIn, &FDaemon}) {
      if (process->state() == QProcess::NotRunning)
        continue;
      process->terminate();
      if (!process->waitForFinished(TestEnv::ScaledMs(5000))) {
        process->kill();
        process->waitForFinished(TestEnv::ScaledMs(5000));
      }
    }
  }
  TSystemdStandIn(const TSystemdStandIn&) = delete;
  TSystemdStandIn& operator=(const TSystemdStandIn&) = delete;

  static QString DaemonProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  }

  // Starts the bus and the stand-in with _units ("name=state[:fails|:denied]"); empty on
  // success, else what went wrong.
  QString Start(const QStringList& _units) {
    const QString dir = TestEnv::MakeTempDir(QStringLiteral("bus"));
    // The socket's folder is short: below a long TMPDIR the test's own folder is too long for
    // a socket's address.
    if (FSocketDir.Path().isEmpty())
      return QStringLiteral("no folder for the bus's socket");
    TestEnv::WriteFile(dir + QStringLiteral("/bus.conf"),
                       Configuration(FSocketDir.Path() + QStringLiteral("/socket")));
    FDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FDaemon.start(DaemonProgram(),
                  {QStringLiteral("--config-file=") + dir + QStringLiteral("/bus.conf"),
                   QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                   QStringLiteral("--print-address")});
    const QString address = FirstLine(FDaemon);
    if (!address.startsWith(QLatin1String("unix:")))
      return QStringLiteral("dbus-daemon did not start: ") + address;
    FStandIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FStandIn.start(TestEnv::HelperDir() + QStringLiteral("/zt-systemd-standin"),
                   QStringList{address} + _units);
    const QString ready = FirstLine(FStandIn);
    if (ready != QLatin1String("ready"))
      return QStringLiteral("the service manager's stand-in did not start: ") + ready;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    return {};
  }

  // The calls the stand-in answered since the last look, one line each ("StartUnit web.service
  // replace"). Each is written before its answer, so it is there once the caller has the answer.
  QStringList Calls() {
    while (FStandIn.waitForReadyRead(0)) {
    }
    QStringList calls;
    while (FStandIn.canReadLine())
      calls.append(QString::fromUtf8(FStandIn.readLine()).trimmed());
    return calls;
  }

private:
  static QByteArray Configuration(const QString& _socket) {
    return QByteArrayLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path=") +
           _socket.toUtf8() +
           QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n");
  }

  // The first line the process writes, or what became of it.
  static QString FirstLine(QProcess& _process) {
    QElapsedTimer timer;
    timer.start();
    while (!_process.canReadLine()) {
      if (timer.elapsed() > TestEnv::ScaledMs(15000) ||
          !_process.waitForReadyRead(TestEnv::ScaledMs(15000)))
        return _process.state() == QProcess::NotRunning ? QStringLiteral("it ended")
                                                        : QStringLiteral("no answer");
    }
    return QString::fromUtf8(_process.readLine()).trimmed();
  }

  const TestEnv::TShortTempDir FSocketDir;
  QProcess FDaemon;
  QProcess FStandIn;
};
