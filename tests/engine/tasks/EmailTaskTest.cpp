/*
 * Tests the e-mail task against a local SMTP fixture server that each test starts, and skips when
 * no Python with aiosmtpd is found. Each test points the script options at the fixture's port and
 * runs a task or a whole backup set. It then reads back the one captured message as a JSON object
 * holding subject, body, headers and attachments, along with the lines the log writer recorded.
 * The cases cover variable expansion, expansion problems turned into warnings, a refused
 * connection, and attaching the run's own log file partway through a run.
 */
#include "engine/tasks/EmailTask.h"

#include "engine/core/BackupSet.h"
#include "engine/tasks/SetVariableTask.h"
#include "tests/common/FakeFrontEnd.h"
#include "tests/common/SmtpTestServer.h"
#include "tests/engine/tasks/TaskTestSupport.h"

#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port that nothing listens on: bound once by the system's choice, then let go.
uint16_t ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 is left from the zero-initialised address, so bind lets the system pick a free port and
  // getsockname reads it back into address; closing the socket frees it, so a connect there is
  // refused.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0)
    ::close(fd);
  // A failure of socket, bind or getsockname yields 0, which the caller asserts against.
  return bound ? ntohs(address.sin_port) : 0;
}

class EmailTaskTest : public TaskTestBase {
protected:
  // Base setup runs first; the skip comes before Start so no server is launched without aiosmtpd,
  // and a start failure stops the test with the server's message.
  void SetUp() override {
    TaskTestBase::SetUp();
    if (PythonWithServer().isEmpty())
      GTEST_SKIP() << "no Python with aiosmtpd (Debian package python3-aiosmtpd)";
    const QString error = FServer.Start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }

  // Script options that point at the fixture server; a task inherits them.
  static void PointAt(TBasicCopyTaskOptions& _options, uint16_t _port) {
    // The sender carries a display name, but the server reports only the bare address as
    // from_addr.
    _options.SetEmailHost(QStringLiteral("127.0.0.1"));
    _options.SetEmailPort(_port);
    _options.SetEmailAuthType(eaNone);
    _options.SetEmailRecipients(QStringLiteral("admin@example.test"));
    _options.SetEmailSender(QStringLiteral("Backup <backup@example.test>"));
  }

  std::unique_ptr<TEmailTask> MakeTask() {
    // Re-pointing on every call keeps the port current; the task gets a pointer to these options,
    // and the fixture member outlives every task a test makes.
    PointAt(FScriptOptions, FServer.Port());
    return std::make_unique<TEmailTask>(&FScriptOptions, &FDispatcher, nullptr, 2);
  }

  TBasicCopyTaskOptions FScriptOptions{nullptr, nullptr};
  TSmtpServer FServer;
};

TEST_F(EmailTaskTest, SendsSubjectBodyPriorityAndTheAttachmentsThatExist) {
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("mail"));
  TestEnv::WriteFile(dir + QStringLiteral("/report.txt"), "all fine\n");
  UserVariableList().SetValue(QStringLiteral("Dir"), dir);
  auto task = MakeTask();
  task->Options().SetSubject(QStringLiteral("Backup of <Dir>"));
  task->Options().SetBody(QStringLiteral("Line one<nl>Line two"));
  // Three entries split on ';': the report, a blank one and a missing file; only report.txt
  // arrives, and the test expects no warning for the other two.
  task->Options().SetAttachments(QStringLiteral("<Dir>/report.txt; ;<Dir>/missing.txt"));
  task->Options().SetPriority(eprHigh);
  // The title keeps the subject as written, before expansion.
  EXPECT_EQ(task->Title(), QStringLiteral("Send e-mail 'Backup of <Dir>'"));

  EXPECT_EQ(Run(*task), resSuccess);
  ASSERT_EQ(FServer.MessageCount(), 1);
  const QJsonObject mail = FServer.Message();
  EXPECT_EQ(mail[QLatin1String("subject")].toString(), QStringLiteral("Backup of ") + dir);
  EXPECT_EQ(mail[QLatin1String("body")].toString(), QStringLiteral("Line one\nLine two"));
  // Only the leading digit of X-Priority is compared, so whatever text follows it does not matter.
  EXPECT_EQ(mail[QLatin1String("x_priority")].toString().left(1), QStringLiteral("1"));
  EXPECT_EQ(mail[QLatin1String("importance")].toString(), QStringLiteral("high"));
  EXPECT_EQ(mail[QLatin1String("from_addr")].toString(), QStringLiteral("backup@example.test"));
  const QJsonArray attachments = mail[QLatin1String("attachments")].toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(attachments[0][QLatin1String("filename")].toString(), QStringLiteral("report.txt"));
  EXPECT_TRUE(FWriter.TextsOfType(ltWarning).isEmpty());
}

TEST_F(EmailTaskTest, ExpansionProblemsAreWarningsAndTheMailStillGoes) {
  auto task = MakeTask();
  // A line break has no place in a subject: the reference and what follows stay as written.
  task->Options().SetSubject(QStringLiteral("A<nl>B <Date>"));
  EXPECT_EQ(Run(*task), resSuccess);
  // Expansion fails on <nl> in a subject, so the test expects exactly one warning, and even <Date>
  // is sent unexpanded.
  EXPECT_EQ(FWriter.TextsOfType(ltWarning).size(), 1);
  ASSERT_EQ(FServer.MessageCount(), 1);
  EXPECT_EQ(FServer.Message()[QLatin1String("subject")].toString(),
            QStringLiteral("A<nl>B <Date>"));
}

TEST_F(EmailTaskTest, UnreachableServerFailsTheTask) {
  const uint16_t port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  auto task = MakeTask();
  task->Options().SetEmailPort(port);
  // A refused connection fails the task, and the first error line names the socket error type.
  EXPECT_EQ(Run(*task), resError);
  const QStringList errors = FWriter.TextsOfType(ltError);
  ASSERT_FALSE(errors.isEmpty());
  EXPECT_TRUE(errors.front().startsWith(QStringLiteral("ESocketError: ")))
      << errors.front().toStdString();
  // The bar shows the failure: empty.
  EXPECT_EQ(TaskSharedSection().CurrentTaskProgress().Progress, 0);
}

// A set of SetVariable, Email with <LogFile> attached, then SetVariable: the attachment holds only
// the first task's line, while the log file ends up with both.
TEST_F(EmailTaskTest, TheRunsLogIsClosedForTheSendAndReopenedAfterIt) {
  TFakeFrontEnd frontEnd;
  // The fake front end stays installed while `installed` is in scope, which covers the whole run.
  const TFrontEndScope installed(frontEnd);
  const QString logFile = TestEnv::MakeTempDir(QStringLiteral("log")) + QStringLiteral("/run.log");
  TBackupSet script;
  PointAt(script.UserOptions(), FServer.Port());
  script.UserOptions().SetLogFile(true);
  script.UserOptions().SetLogFileName(logFile);
  const auto addVariable = [&](const QString& _name) {
    TSetVariableTask* task = script.NewSetVariableTask();
    task->Options().SetVariable(_name);
    task->Options().SetValue(QStringLiteral("set"));
  };
  addVariable(QStringLiteral("BeforeMail"));
  auto* mail = dynamic_cast<TEmailTask*>(script.NewTask(btaEmail, -1));
  mail->Options().SetSubject(QStringLiteral("Log"));
  mail->Options().SetAttachments(QStringLiteral("<LogFile>"));
  addVariable(QStringLiteral("AfterMail"));
  // Runs the three tasks in the order they were added.
  script.Execute(true, nullptr);
  EXPECT_EQ(script.ErrorLevel(), 0);

  ASSERT_EQ(FServer.MessageCount(), 1);
  const QJsonArray attachments = FServer.Message()[QLatin1String("attachments")].toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QString attached =
      QString::fromUtf8(TestEnv::ReadFile(attachments[0][QLatin1String("path")].toString()));
  EXPECT_TRUE(attached.contains(QStringLiteral("'BeforeMail'")));
  EXPECT_FALSE(attached.contains(QStringLiteral("'AfterMail'")));
  const QString log = QString::fromUtf8(TestEnv::ReadFile(logFile));
  EXPECT_TRUE(log.contains(QStringLiteral("'BeforeMail'")));
  EXPECT_TRUE(log.contains(QStringLiteral("'AfterMail'")));
}

} // namespace
