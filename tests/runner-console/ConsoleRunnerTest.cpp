// The console runner's code in this process. Its output is standard output, so a test sends
// descriptor 1 to a file while the runner writes and reads the file afterwards; standard input
// is /dev/null, so no terminal is ever changed. Keys and signals are the end-to-end test's.

#include "runner-console/ConsoleRunner.h"

#include "engine/core/FrontEnd.h"
#include "foundation/LogEvent.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Standard input from /dev/null and standard output to a file while it lives.
class TRedirectedConsole {
public:
  TRedirectedConsole() : FPath(TestEnv::MakeTempDir(QStringLiteral("con")) + "/out") {
    std::fflush(stdout);
    FSavedIn = ::dup(STDIN_FILENO);
    FSavedOut = ::dup(STDOUT_FILENO);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(FPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::close(in);
    ::close(out);
  }
  ~TRedirectedConsole() { Restore(); }
  TRedirectedConsole(const TRedirectedConsole&) = delete;
  TRedirectedConsole& operator=(const TRedirectedConsole&) = delete;

  // Gives the console back and returns what was written to it.
  QString Output() {
    Restore();
    return QString::fromUtf8(TestEnv::ReadFile(FPath));
  }

private:
  void Restore() {
    if (FSavedOut < 0)
      return;
    ::dup2(FSavedIn, STDIN_FILENO);
    ::dup2(FSavedOut, STDOUT_FILENO);
    ::close(FSavedIn);
    ::close(FSavedOut);
    FSavedIn = FSavedOut = -1;
  }

  QString FPath;
  int FSavedIn = -1;
  int FSavedOut = -1;
};

// The program blocks the control signals before its first thread; so does each test here, and
// gives the mask back afterwards.
class ConsoleRunnerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::pthread_sigmask(SIG_SETMASK, nullptr, &FSavedMask);
    BlockControlSignals();
  }
  void TearDown() override { ::pthread_sigmask(SIG_SETMASK, &FSavedMask, nullptr); }

  sigset_t FSavedMask{};
};

TEST_F(ConsoleRunnerTest, LogWriterPrintsEachEventAsOneUtf8Line) {
  std::vector<std::shared_ptr<TLogEvent>> events;
  for (const auto& [type, text] :
       {std::pair{ltInfo, QStringLiteral("Started \u00abB\u00fcro\u00bb")},
        std::pair{ltError, QStringLiteral("two\nlines")}}) {
    events.push_back(std::make_shared<TLogEvent>());
    events.back()->SetEventType(type);
    events.back()->SetText(text);
  }
  TRedirectedConsole console;
  TConsoleLogWriter writer;
  for (const auto& event : events)
    EXPECT_TRUE(writer.Write(event));
  const QString output = console.Output();
  EXPECT_EQ(output, events[0]->AsText() + u'\n' + events[1]->AsText() + u'\n');
  EXPECT_TRUE(output.contains(QStringLiteral("B\u00fcro")));
}

TEST_F(ConsoleRunnerTest, FrontEndRefusesDialogsAndLogsToTheConsole) {
  TConsoleRunnerFrontEnd frontEnd;
  EXPECT_TRUE(frontEnd.IsConsole());
  QStringList values{QStringLiteral("kept")};
  EXPECT_FALSE(frontEnd.InputQuery({}, values));
  EXPECT_EQ(values, QStringList{QStringLiteral("kept")});
  QString path;
  EXPECT_FALSE(frontEnd.BrowseForFolder({}, path));
  EXPECT_FALSE(frontEnd.BrowseForSaveFile({}, path));
  EXPECT_EQ(frontEnd.ShowMessage({}), TMessageButton::Cancel);
  // Without a log buffer as well: the console is the program's log.
  const std::unique_ptr<TGenericLogWriter> writer = frontEnd.CreateLogWriter(nullptr);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->ClassName(), QStringLiteral("TConsoleLogWriter"));
}

// Whole runs of scripts built from the command line; afterwards the front end that was installed
// before is back.
TEST_F(ConsoleRunnerTest, RunEndsWithTheScriptsErrorLevel) {
  struct TCase {
    QStringList Arguments;
    int ExitCode;
    QString Output;
  };
  const std::vector<TCase> cases{
      {{}, 2, QStringLiteral("Nothing to do, no script file name or parameters passed")},
      {{QStringLiteral("Log=N"), QStringLiteral("/WAIT"), QStringLiteral("Timeout=1")},
       0,
       QStringLiteral("Finished task \u00abWait 1 seconds\u00bb")},
      {{QStringLiteral("Log=N"), QStringLiteral("/WAIT"), QStringLiteral("NoSuchOption=1")},
       2,
       QStringLiteral("Unknown option name \"NoSuchOption\"")},
  };
  TFakeFrontEnd outer;
  const TFrontEndScope installed(outer);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
    TRedirectedConsole console;
    const int exitCode = RunConsoleRunner(QStringList{QStringLiteral("zentavo-con")} + c.Arguments);
    const QString output = console.Output();
    EXPECT_EQ(exitCode, c.ExitCode) << output.toStdString();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Zentavo 2.3.5 (Linux64\\console)\n\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(c.Output)) << output.toStdString();
    EXPECT_EQ(&FrontEnd(), &outer);
  }
}

} // namespace
