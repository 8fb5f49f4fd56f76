// The copy task's zip password as a user meets it: a script run by the console runner, and what a
// common extractor makes of the archive it wrote.

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskScript.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// A script with one copy task that stores _source in the one archive _archive, encrypted with
// AES and _password; no log file.
QString WriteArchiveScript(const QString& _dir, const QString& _source, const QString& _archive,
                           const QString& _password) {
  return WriteCopyTaskScript(_dir, QStringLiteral("password.zent"), 1, _archive, _source,
                             QStringLiteral("ZipEncrypt=1\r\nZipPwd=%1\r\n").arg(_password));
}

struct TConsoleRun {
  int ExitCode = -1;
  QString Output;
};

TConsoleRun RunConsoleRunner(const QString& _script) {
  QProcess runner;
  runner.setProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
  runner.setArguments({_script});
  runner.setProcessChannelMode(QProcess::MergedChannels);
  runner.start();
  EXPECT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(120000)));
  return {runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1,
          QString::fromUtf8(runner.readAll())};
}

// A password of 100 bytes in UTF-8 that the option takes whole (50 characters): an AES archive
// written with it would not open in common extractors.
TEST(CopyTaskE2eTest, AesPasswordTheExtractorsCannotOpenEndsTheRunWithItsErrorAndNoWrite) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  const QString scripts = TestEnv::MakeTempDir(QStringLiteral("script"));
  const QString archive = dest + QStringLiteral("/all.zip");
  TestEnv::WriteFile(source + QStringLiteral("/a.txt"), "alpha");
  TConsoleRun run =
      RunConsoleRunner(WriteArchiveScript(scripts, source, archive, QStringLiteral("first")));
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  const QByteArray before = TestEnv::ReadFile(archive);

  TestEnv::WriteFile(source + QStringLiteral("/b.txt"), "beta");
  run = RunConsoleRunner(WriteArchiveScript(scripts, source, archive, QString(50, QChar(0xE9))));
  EXPECT_EQ(run.ExitCode, 2) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.contains(LangStringFmt(S_ZIP_AES_PASSWORD_TOO_LONG, 99)))
      << run.Output.toStdString();
  EXPECT_EQ(TestEnv::ReadFile(archive), before);
  EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("all.zip")});
}

TEST(CopyTaskE2eTest, AesPasswordAtTheBoundOpensIn7z) {
  const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
  if (sevenZip.isEmpty())
    GTEST_SKIP() << "7z is not installed (Debian package p7zip-full)";
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString archive = TestEnv::MakeTempDir(QStringLiteral("dst")) + QStringLiteral("/all.zip");
  const QString password = QString(49, QChar(0xE9)) + u'a'; // 99 bytes
  TestEnv::WriteFile(source + QStringLiteral("/a.txt"), "alpha");
  const TConsoleRun run = RunConsoleRunner(WriteArchiveScript(
      TestEnv::MakeTempDir(QStringLiteral("script")), source, archive, password));
  ASSERT_EQ(run.ExitCode, 0) << run.Output.toStdString();

  const QString out = TestEnv::MakeTempDir(QStringLiteral("out"));
  QProcess extractor;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")); // the password's bytes
  extractor.setProcessEnvironment(environment);
  extractor.setProcessChannelMode(QProcess::MergedChannels);
  extractor.start(sevenZip, {QStringLiteral("x"), QStringLiteral("-y"),
                             QStringLiteral("-p") + password, QStringLiteral("-o") + out, archive});
  ASSERT_TRUE(extractor.waitForFinished(TestEnv::ScaledMs(60000)));
  EXPECT_EQ(extractor.exitCode(), 0) << extractor.readAll().constData();
  EXPECT_EQ(TestEnv::ReadFile(out + QStringLiteral("/a.txt")), "alpha");
}

} // namespace
