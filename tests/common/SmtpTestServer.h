/*
 * TSmtpServer owns one run of the fixture script. Its constructor makes the folder, Start launches
 * the script on that folder and reads the port from the script's first output line, and the
 * accessors read the files the script leaves there. The destructor closes the script's input so
 * that it ends by itself, and kills it only if it has not ended within the scaled wait.
 * PythonWithServer picks the interpreter once per process.
 */
#pragma once

// The SMTP fixture server (aiosmtpd, tests/fixtures/smtp/smtp_server.py) on 127.0.0.1: it writes
// every received mail as msg-<n>.json (as Python's e-mail parser reads it) and msg-<n>.eml into
// its own folder, and ends when its input closes.

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdint>

// The first Python that has aiosmtpd ($ZT_TEST_PYTHON first); empty when none has.
inline const QString& PythonWithServer() {
  // The lambda runs on the first call only, and its result is kept for the rest of the process,
  // even when it is empty, so later calls start no probe.
  static const QString found = [] {
    for (const QString& candidate :
         {qEnvironmentVariable("ZT_TEST_PYTHON"), QStringLiteral("/usr/bin/python3"),
          QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
      // An unset ZT_TEST_PYTHON, or no python3 on the PATH, gives an empty candidate, which is
      // skipped.
      if (candidate.isEmpty())
        continue;
      QProcess probe;
      probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
      if (probe.waitForFinished(TestEnv::ScaledMs(30000)) &&
          probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return candidate;
    }
    return QString();
  }();
  return found;
}

class TSmtpServer {
public:
  TSmtpServer() : FDir(TestEnv::MakeTempDir(QStringLiteral("smtp"))) {}
  ~TSmtpServer() {
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(TestEnv::ScaledMs(5000))) {
      FProcess.kill();
      FProcess.waitForFinished(TestEnv::ScaledMs(5000));
    }
  }
  TSmtpServer(const TSmtpServer&) = delete;
  TSmtpServer& operator=(const TSmtpServer&) = delete;

  // Starts the server with PythonWithServer(); empty on success, else what went wrong.
  QString Start(const QStringList& _arguments = {}) {
    const QString script = TestEnv::FixturePath(QStringLiteral("smtp/smtp_server.py"));
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(PythonWithServer(),
                   QStringList{script, QStringLiteral("--dir"), FDir} + _arguments);
    QElapsedTimer timer;
    timer.start();
    // Waits in turns until a whole line has arrived. The timer bounds the total, so output that
    // keeps arriving in pieces cannot hold Start past about 15 scaled seconds.
    while (!FProcess.canReadLine()) {
      if (timer.elapsed() > TestEnv::ScaledMs(15000) ||
          !FProcess.waitForReadyRead(TestEnv::ScaledMs(15000)))
        return QStringLiteral("the SMTP test server did not start");
    }
    const QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("PORT ")))
      return QStringLiteral("unexpected output of the SMTP test server: ") + line;
    // For "PORT 2525", mid(5) gives "2525". Text that is not a number gives 0.
    FPort = static_cast<uint16_t>(line.mid(5).toUInt());
    return {};
  }

  uint16_t Port() const { return FPort; }
  int MessageCount() const {
    // Counts only the .json files, so each message counts once even though it also has an .eml
    // file.
    return int(QDir(FDir).entryList({QStringLiteral("msg-*.json")}, QDir::Files).size());
  }
  QJsonObject Message(int _number = 1) const {
    return QJsonDocument::fromJson(TestEnv::ReadFile(MessagePath(_number, ".json"))).object();
  }
  QByteArray RawMessage(int _number = 1) const {
    return TestEnv::ReadFile(MessagePath(_number, ".eml"));
  }
  QString AuthLog() const {
    return QString::fromUtf8(TestEnv::ReadFile(FDir + QStringLiteral("/auth.log")));
  }

private:
  // _number 3 with ".json" gives "<dir>/msg-3.json".
  QString MessagePath(int _number, const char* _suffix) const {
    return FDir + QStringLiteral("/msg-%1").arg(_number) + QLatin1String(_suffix);
  }

  QString FDir;
  QProcess FProcess;
  uint16_t FPort = 0;
};
