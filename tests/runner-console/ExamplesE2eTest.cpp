// The example scripts of examples/ (the ones docs/scripts.md shows) run as written by the built
// console runner, each writing only below its own temporary folder.

#include "tests/common/PrintQString.h"
#include "tests/common/SmtpTestServer.h"
#include "tests/common/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

// Result of one run of the built console runner, as the tests read it; ExitCode keeps -1 unless
// the process exits normally.
struct TExampleRun {
  int ExitCode = -1;
  QString Output;
  QString Destination; // what ZT_EXAMPLE_DEST named
};

QString ExamplesDir() {
  return TestEnv::SourceDir() + QStringLiteral("/examples");
}

// Runs examples/<_name>.zent with its log file in a temporary folder (not next to the script, in
// the source tree) and the given settings and environment.
TExampleRun RunExample(const QString& _name, const QStringList& _settings = {},
                       const QStringList& _environment = {}) {
  TExampleRun run;
  // A fresh temporary folder for each run, handed to the script through ZT_EXAMPLE_DEST, so each
  // example writes only below its own folder.
  run.Destination = TestEnv::MakeTempDir(QStringLiteral("example-dest"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ZT_EXAMPLE_DEST"), run.Destination);
  // Each entry is NAME=value and is split at its first '=', so the value keeps any later '='
  // ("GT=>" sets GT to ">"); an entry without '=' gets an empty value.
  for (const QString& variable : _environment)
    environment.insert(variable.section(QLatin1Char('='), 0, 0),
                       variable.section(QLatin1Char('='), 1));
  QProcess runner;
  runner.setProcessEnvironment(environment);
  runner.setProcessChannelMode(QProcess::MergedChannels);
  // The null device as standard input, so the runner reads nothing from the test's own input.
  runner.setStandardInputFile(QProcess::nullDevice());
  // The log file goes first as a LogFile= setting after the script path, and the case's own
  // settings follow it.
  const QString log = TestEnv::MakeTempDir(QStringLiteral("example-log")) + QLatin1Char('/') +
                      _name + QStringLiteral(".log");
  runner.start(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"),
               QStringList{ExamplesDir() + QLatin1Char('/') + _name + QStringLiteral(".zent"),
                           QStringLiteral("LogFile=") + log} +
                   _settings);
  // A run that has not ended within the scaled minute is killed rather than left running.
  if (!runner.waitForFinished(TestEnv::ScaledMs(60000)))
    runner.kill();
  run.Output = QString::fromUtf8(runner.readAll());
  // Only a normal exit reports its code; a crash or a kill gives -1, which never equals an
  // expected 0.
  run.ExitCode = runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1;
  return run;
}

// One parameterized run: Environment takes NAME=value entries for RunExample, and Check, when set,
// adds assertions after the common ones.
struct TExampleCase {
  const char* Name;
  QStringList Environment;
  QStringList Expected; // lines the output holds
  std::function<void(const TExampleRun&)> Check;
};

// Lets gtest name a case by its Name in messages instead of dumping its bytes.
void PrintTo(const TExampleCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

// The runs use QProcess, which wants an application object.
class ExampleRunTest : public ::testing::Test {
protected:
  // One QCoreApplication for the whole test program, created on the first suite set-up; argc and
  // argv are static because QCoreApplication keeps referring to them while it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ExamplesE2eTest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
};

class ExamplesE2eTest : public ExampleRunTest,
                        public ::testing::WithParamInterface<TExampleCase> {};

// Every case must exit with 0 and its output must hold each Expected string.
TEST_P(ExamplesE2eTest, RunsCleanAsWritten) {
  const TExampleCase& c = GetParam();
  const TExampleRun run = RunExample(QLatin1String(c.Name), {}, c.Environment);
  EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  for (const QString& expected : c.Expected)
    EXPECT_TRUE(run.Output.contains(expected)) << expected.toStdString() << "\n"
                                               << run.Output.toStdString();
  if (c.Check)
    c.Check(run);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExamplesE2eTest,
    ::testing::Values(
        TExampleCase{
            "backup",
            {},
            {QStringLiteral("Finished task")},
            [](const TExampleRun& _run) {
              // The backup example must have put these three files below the run's destination
              // folder.
              for (const char* file : {"README.txt", "notes/meeting.txt", "notes/todo.txt"})
                EXPECT_TRUE(
                    QFile::exists(_run.Destination + QLatin1Char('/') + QLatin1String(file)))
                    << file;
            }},
        TExampleCase{"wait", {}, {QStringLiteral("Finished task «Wait 2 seconds»")}, {}},
        TExampleCase{"message",
                     {QStringLiteral("GT=>")},
                     {QStringLiteral("Hello, "), QStringLiteral(" 5 > 3\n")},
                     {}},
        TExampleCase{"process",
                     {},
                     {QStringLiteral("successfully started"), QStringLiteral("Finished task")},
                     {}},
        TExampleCase{"if-else",
                     {},
                     {QStringLiteral("Show message 'The sample folder is there.'")},
                     [](const TExampleRun& _run) {
                       // Beyond the expected line, the output must not contain the word "missing"
                       // anywhere.
                       EXPECT_FALSE(_run.Output.contains(QStringLiteral("missing")));
                     }},
        TExampleCase{"variables", {}, {QStringLiteral(", step 1\n")}, {}},
        TExampleCase{"set-option", {}, {QStringLiteral("Finished task «Wait 1 seconds»")}, {}},
        TExampleCase{"registry", {}, {QStringLiteral("Stored: 2")}, {}},
        TExampleCase{"quick-start", {}, {QStringLiteral("Script finished")}, {}}),
    [](const auto& _info) {
      // gtest names take only letters, digits and underscores, so hyphens are dropped: "if-else"
      // becomes "ifelse", "quick-start" "quickstart".
      std::string name = _info.param.Name;
      std::erase(name, '-');
      return name;
    });

// Every example has its run above (or below), so an example that stops working fails a test.
TEST(ExamplesFolderTest, EveryExampleIsRunByATest) {
  // "email" is named by hand because its own test below runs it; the other names must match the
  // cases of the parameterized suite.
  QStringList tested{QStringLiteral("email")};
  for (const char* name : {"backup", "wait", "message", "process", "if-else", "variables",
                           "set-option", "registry", "quick-start"})
    tested.append(QLatin1String(name));
  QStringList found;
  // chopped(5) drops ".zent", so "wait.zent" becomes "wait"; both lists are sorted, so an example
  // without a run or a run without an example fails.
  for (const QString& file : QDir(ExamplesDir()).entryList({QStringLiteral("*.zent")}))
    found.append(file.chopped(5));
  tested.sort();
  found.sort();
  EXPECT_EQ(found, tested);
}

// The e-mail example goes to an SMTP server on this machine; the port is the test server's.
TEST_F(ExampleRunTest, EmailGoesToTheServerOnThisMachine) {
  if (PythonWithServer().isEmpty())
    GTEST_SKIP() << "no Python with aiosmtpd";
  TSmtpServer server;
  // Start must return an empty string; any text it returns shows in the failure.
  ASSERT_EQ(server.Start(), QString());
  const TExampleRun run =
      RunExample(QStringLiteral("email"), {QStringLiteral("EmailPort=%1").arg(server.Port())});
  EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
  // Exactly one message must reach the server before its subject is checked.
  ASSERT_EQ(server.MessageCount(), 1);
  EXPECT_TRUE(
      server.Message().value(QStringLiteral("subject")).toString().startsWith("email ran on "));
}

} // namespace
