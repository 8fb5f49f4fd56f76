// The mailer against a real SMTP server (aiosmtpd) on 127.0.0.1, started per test by the
// fixture script; received mails are checked as Python's e-mail parser reads them.
#include "engine/net/KestMailer.h"

#include "engine/core/CopyTaskOptions.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "platform/KestUtilsSystem.h"
#include "tests/common/PrintQString.h"
#include "tests/common/SmtpTestServer.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>

namespace {

using namespace std::chrono_literals;

// The fixture server is started with this user and password pair, so a login succeeds only with
// exactly these values; the wrong-password test sends other text to get a refusal.
const QString User = QStringLiteral("zt-user");
const QString Password = QStringLiteral("Pw-4711-secret");
// A name that is not loopback; the mailer is told to connect to 127.0.0.1 for it, so no query
// or packet leaves the machine.
const QString RemoteName = QStringLiteral("mail.example.test");

// gtest streams std::string readably, so the failure messages pass QString values through this
// helper.
std::string Str(const QString& _text) {
  return _text.toStdString();
}

// Returns true only when the process finished within the scaled 30 seconds, exited normally and
// returned code 0. A program that cannot start makes waitForFinished return false, so it also
// counts as a failure.
bool RunsOk(const QString& _program, const QStringList& _arguments) {
  QProcess process;
  process.start(_program, _arguments);
  return process.waitForFinished(TestEnv::ScaledMs(30000)) &&
         process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Paths of the PEM files that openssl writes: the certificate and its unencrypted private key.
struct TCertificate {
  QString Cert;
  QString Key;
};

// A self-signed certificate for RemoteName and 127.0.0.1, made once per test process.
const std::optional<TCertificate>& TestCertificate() {
  // The static local is initialised once by the lambda, and C++ makes that initialisation
  // thread-safe. A failed attempt is cached as nullopt, so it is not retried, and every test that
  // needs the certificate skips.
  static const std::optional<TCertificate> certificate = []() -> std::optional<TCertificate> {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
      return std::nullopt;
    // Each process gets a fresh temporary directory, so the key files of parallel test runs do not
    // collide.
    const QString dir = TestEnv::MakeTempDir(QStringLiteral("cert"));
    TCertificate result{dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem")};
    const bool ok =
        RunsOk(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), result.Key, QStringLiteral("-out"), result.Cert,
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=") + RemoteName, QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=DNS:%1,IP:127.0.0.1").arg(RemoteName)});
    if (!ok)
      return std::nullopt;
    return result;
  }();
  return certificate;
}

// A value that is not an array gives an empty list, and a non-string element gives an empty
// string. Comparing against QStringList() therefore also passes when the key is missing.
QStringList Strings(const QJsonValue& _array) {
  QStringList result;
  for (const QJsonValue value : _array.toArray())
    result.append(value.toString());
  return result;
}

class KestMailerTest : public ::testing::Test {
protected:
  // The skip happens in SetUp, so no test body runs and no server is started without a suitable
  // Python.
  void SetUp() override {
    if (PythonWithServer().isEmpty())
      GTEST_SKIP() << "no Python with aiosmtpd (Debian package python3-aiosmtpd); set "
                      "ZT_TEST_PYTHON to one that has it";
  }

  // Start returns an empty string on success and the error text otherwise. ASSERT_TRUE in a void
  // helper only leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void StartServer(const QStringList& _arguments = {}) {
    FServer = std::make_unique<TSmtpServer>();
    const QString error = FServer->Start(_arguments);
    ASSERT_TRUE(error.isEmpty()) << Str(error);
  }

  // A mailer for the fixture server with short limits, so a fault shows in seconds (more on a
  // busy machine).
  void Prepare(TMailer& _mailer) const {
    _mailer.SetHost(QStringLiteral("127.0.0.1"));
    _mailer.SetPort(FServer->Port());
    const int factor = TestEnv::TimeFactor();
    // All three limits are multiplied by the same factor; with a factor of 3, each one becomes 15
    // seconds.
    _mailer.SetTimeouts(5000ms * factor, 5s * factor, 5s * factor);
    _mailer.Msg().SetSender(QStringLiteral("Backup Robot <robot@example.test>"));
    _mailer.Msg().SetRecipients(QStringLiteral("admin@example.test"));
    _mailer.Msg().SetSubject(QStringLiteral("Report"));
    _mailer.Msg().SetBody(QStringLiteral("Done."));
  }

  // The three calls must run in this order. An exception from Connect or Send propagates at once,
  // so Disconnect is skipped and the test sees the failure.
  static void Send(TMailer& _mailer) {
    _mailer.Connect();
    _mailer.Send();
    _mailer.Disconnect();
  }

  // The e-mail options of a script pointing at the fixture server.
  std::unique_ptr<TBasicCopyTaskOptions> Options() const {
    auto options = std::make_unique<TBasicCopyTaskOptions>(nullptr, nullptr);
    options->SetEmailHost(QStringLiteral(" 127.0.0.1 "));
    options->SetEmailPort(FServer->Port());
    options->SetEmailAuthType(eaNone);
    options->SetEmailRecipients(QStringLiteral(" first@example.test, second@example.test "));
    return options;
  }

  // Stays null until StartServer runs. It is owned by the fixture and released with it after each
  // test.
  std::unique_ptr<TSmtpServer> FServer;
};

TEST_F(KestMailerTest, PlainMailCarriesEncodedHeadersAndQuotedPrintableBody) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The subject mixes non-ASCII letters, an emoji outside the BMP and 60 more 'ä'. This forces a
  // UTF-8 encoded word that is too long for one header line.
  const QString subject = QStringLiteral("Sicherung fertig – Größe ✓ 😀 ") + QString(60, u'ä');
  // The body holds every line-end form (CR LF, LF, lone CR), a line starting with a dot, an '='
  // sign, a 200-character line and blanks or a tab before a line end. These cover the
  // quoted-printable and SMTP dot-stuffing cases.
  const QString body = QStringLiteral("Zeile eins: Grüße\r\n.dot line = equals\n") +
                       QString(200, u'x') + QStringLiteral("  \rtrailing tab\t\nend ✓");
  TMailer mailer;
  Prepare(mailer);
  // One name is quoted and contains a comma, and the list ends with a comma. The expected result
  // is exactly two addresses, so the comma inside the quotes must not split, and the trailing
  // empty entry must be dropped.
  mailer.Msg().SetRecipients(
      QStringLiteral("First <first@example.test>, \"Doe, John\" <john@example.test>,"));
  mailer.Msg().SetSubject(subject);
  mailer.Msg().SetBody(body);
  mailer.Msg().SetPriority(mprHigh);
  Send(mailer);

  ASSERT_EQ(FServer->MessageCount(), 1);
  const QJsonObject mail = FServer->Message();
  EXPECT_EQ(Strings(mail[QLatin1String("defects")]), QStringList());
  EXPECT_EQ(mail[QLatin1String("subject")].toString(), subject);
  EXPECT_EQ(mail[QLatin1String("from_name")].toString(), QStringLiteral("Backup Robot"));
  EXPECT_EQ(mail[QLatin1String("from_addr")].toString(), QStringLiteral("robot@example.test"));
  EXPECT_EQ(mail[QLatin1String("mail_from")].toString(), QStringLiteral("robot@example.test"));
  const QStringList recipients{QStringLiteral("first@example.test"),
                               QStringLiteral("john@example.test")};
  EXPECT_EQ(Strings(mail[QLatin1String("to")]), recipients);
  EXPECT_EQ(Strings(mail[QLatin1String("to_names")]),
            QStringList({QStringLiteral("First"), QStringLiteral("Doe, John")}));
  EXPECT_EQ(Strings(mail[QLatin1String("rcpt_tos")]), recipients);
  QString expectedBody = body;
  // CR LF must be replaced before lone CR. Otherwise "\r\n" would become "\n\n" and add an empty
  // line; for example "a\r\nb\rc" becomes "a\nb\nc".
  expectedBody.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
  // The parsed body ends with a newline added after the last line of text.
  EXPECT_EQ(mail[QLatin1String("body")].toString(), expectedBody + QLatin1Char('\n'));
  EXPECT_TRUE(mail[QLatin1String("date_has_offset")].toBool());
  EXPECT_FALSE(mail[QLatin1String("message_id")].toString().isEmpty());
  EXPECT_TRUE(mail[QLatin1String("x_priority")].toString().startsWith(QLatin1Char('1')));
  EXPECT_EQ(mail[QLatin1String("importance")].toString(), QStringLiteral("high"));
  EXPECT_FALSE(mail[QLatin1String("tls")].toBool());
  EXPECT_FALSE(mail[QLatin1String("authenticated")].toBool());

  const QByteArray raw = FServer->RawMessage();
  EXPECT_TRUE(raw.contains("\r\nSubject: =?UTF-8?B?"));
  EXPECT_TRUE(raw.contains("Content-Type: text/plain; charset=UTF-8\r\n"));
  EXPECT_TRUE(raw.contains("Content-Transfer-Encoding: quoted-printable\r\n"));
  // The split is on LF only, so each line keeps its CR, which allows 78 bytes. With a signed char,
  // any byte of 0x80 or above is negative and fails the second check.
  for (const QByteArray& line : raw.split('\n')) {
    EXPECT_LE(line.size(), 78) << line.constData(); // 76 characters and the CR
    for (const char c : line)
      EXPECT_TRUE(c > 0) << "unencoded 8-bit byte in " << line.constData();
  }
}

// Text in base64 is sent in its canonical form, with CR LF line ends, also in a character set
// where a byte 0x0A is part of a character ("Ċ" is 0A 01 in UTF-16LE).
TEST_F(KestMailerTest, Base64BodyHasCrLfLineEndsInItsCharacterSet) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const QString body = QString::fromUtf8("Grüße Ċ\nZeile 2\r\nEnde");
  const char* const charSets[] = {"ISO-8859-1", "UTF-16LE"};
  // Message numbers start at 1. The pre-increment picks the mail that was just sent on each pass.
  int number = 0;
  for (const char* charSet : charSets) {
    SCOPED_TRACE(charSet);
    TMailer mailer;
    Prepare(mailer);
    mailer.Msg().SetBody(body);
    mailer.Msg().SetCharSet(QString::fromLatin1(charSet));
    mailer.Msg().SetContentTransferEncoding(QStringLiteral("base64"));
    Send(mailer);
    const QByteArray raw = FServer->RawMessage(++number);
    // Headers end at the first empty line; the +4 skips its CR LF CR LF. Removing the remaining CR
    // LF joins the wrapped base64 lines before decoding.
    const QByteArray encoded = raw.mid(raw.indexOf("\r\n\r\n") + 4).replace("\r\n", "");
    QStringEncoder encoder(charSet);
    QString expected = body;
    // The body is normalised to LF first and then to CR LF, so the CR LF that is already there is
    // not doubled. For example "Ċ\nZeile 2\r\nEnde" becomes "Ċ\r\nZeile 2\r\nEnde" before
    // encoding.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1String("\n"), QLatin1String("\r\n"));
    // Both sides are compared as spaced hex, so a mismatch shows the differing bytes instead of
    // unreadable binary.
    EXPECT_EQ(QByteArray::fromBase64(encoded).toHex(' ').toStdString(),
              QByteArray(encoder(expected)).toHex(' ').toStdString());
  }
}

TEST_F(KestMailerTest, PriorityHeaders) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct TCase {
    TMailerMessagePriority Priority;
    const char* XPriority;
    const char* Importance;
  };
  // For normal priority the headers are expected to be absent; a missing key reads as an empty
  // string.
  const TCase cases[] = {{mprLow, "5", "low"}, {mprNormal, "", ""}, {mprHigh, "1", "high"}};
  int number = 0;
  for (const TCase& item : cases) {
    TMailer mailer;
    Prepare(mailer);
    mailer.Msg().SetPriority(item.Priority);
    Send(mailer);
    const QJsonObject mail = FServer->Message(++number);
    // Only the first character is compared, because the X-Priority value may carry text after its
    // digit.
    EXPECT_EQ(mail[QLatin1String("x_priority")].toString().left(1),
              QString::fromLatin1(item.XPriority));
    EXPECT_EQ(mail[QLatin1String("importance")].toString(), QString::fromLatin1(item.Importance));
  }
}

TEST_F(KestMailerTest, StartTlsVerifiesTheCertificateBeforeLoggingIn) {
  const auto& certificate = TestCertificate();
  if (!certificate)
    GTEST_SKIP() << "openssl is missing or cannot make a test certificate";
  ASSERT_NO_FATAL_FAILURE(StartServer(
      {QStringLiteral("--cert"), certificate->Cert, QStringLiteral("--key"), certificate->Key,
       QStringLiteral("--user"), User, QStringLiteral("--password"), Password}));
  // The host name is RemoteName, which the certificate names, while the address override keeps the
  // connection on loopback. The certificate check is therefore done against RemoteName.
  const auto prepare = [&](TMailer& _mailer) {
    Prepare(_mailer);
    _mailer.SetHost(RemoteName);
    _mailer.SetHostAddressOverride(QStringLiteral("127.0.0.1"));
    _mailer.SetUsername(User);
    _mailer.SetPassword(Password);
  };

  TMailer trusted;
  prepare(trusted);
  // Trusting the self-signed certificate as the authority is what lets this one mailer pass
  // verification.
  trusted.SetCAFile(certificate->Cert);
  Send(trusted);
  ASSERT_EQ(FServer->MessageCount(), 1);
  EXPECT_TRUE(FServer->Message()[QLatin1String("tls")].toBool());
  EXPECT_TRUE(FServer->Message()[QLatin1String("authenticated")].toBool());

  // Without the test authority the certificate is unknown: no login, no mail.
  TMailer untrusted;
  prepare(untrusted);
  // Connect alone must fail with the TLS error kind, before any message data is sent.
  try {
    untrusted.Connect();
    FAIL() << "an unverifiable certificate was accepted";
  } catch (const EMailerError& e) {
    EXPECT_TRUE(e.Message().startsWith(QLatin1String("ETLSError: "))) << Str(e.Message());
  }
  EXPECT_EQ(FServer->MessageCount(), 1);
  // Exactly one line: the trusted mailer's login. The untrusted mailer never reached
  // authentication.
  EXPECT_EQ(FServer->AuthLog().count(QLatin1Char('\n')), 1) << Str(FServer->AuthLog());
}

TEST_F(KestMailerTest, PasswordGoesInTheClearOnlyToLoopback) {
  // This server has no certificate, so STARTTLS cannot succeed.
  ASSERT_NO_FATAL_FAILURE(
      StartServer({QStringLiteral("--user"), User, QStringLiteral("--password"), Password}));
  TMailer remote;
  Prepare(remote);
  remote.SetHost(RemoteName);
  remote.SetHostAddressOverride(QStringLiteral("127.0.0.1"));
  remote.SetUsername(User);
  remote.SetPassword(Password);
  // For a host that is not loopback, the mailer must refuse to log in without encryption. The
  // empty AuthLog below shows that no credentials reached the server.
  try {
    remote.Connect();
    FAIL() << "the password was sent without encryption";
  } catch (const EMailerError& e) {
    EXPECT_TRUE(e.Message().startsWith(QLatin1String("ETLSError: "))) << Str(e.Message());
  }
  EXPECT_TRUE(FServer->AuthLog().isEmpty()) << Str(FServer->AuthLog());

  TMailer local;
  Prepare(local);
  local.SetUsername(User);
  local.SetPassword(Password);
  Send(local);
  ASSERT_EQ(FServer->MessageCount(), 1);
  EXPECT_TRUE(FServer->Message()[QLatin1String("authenticated")].toBool());
}

TEST_F(KestMailerTest, WrongPasswordIsAnAuthenticationFailure) {
  ASSERT_NO_FATAL_FAILURE(
      StartServer({QStringLiteral("--user"), User, QStringLiteral("--password"), Password}));
  const auto options = Options();
  // eaDefault switches login on, unlike the eaNone set by Options.
  options->SetEmailAuthType(eaDefault);
  options->SetEmailUsername(User);
  options->SetEmailPassword(QStringLiteral("wrong-password"));
  try {
    SendMail(*options, QStringLiteral("s"), QStringLiteral("b"), eprNormal, QString());
    FAIL() << "a wrong password was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("User authentication failure"));
  }
  // The server recorded a failed attempt, so the refusal came from the server and not from an
  // earlier local check.
  EXPECT_TRUE(FServer->AuthLog().contains(QLatin1String(" fail ")));
  EXPECT_EQ(FServer->MessageCount(), 0);
}

TEST_F(KestMailerTest, SendMailAttachesExistingFilesAndSkipsOthers) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("att"));
  // Larger than one read chunk of the encoder, with every byte value.
  QByteArray binary(200 * 1024 + 17, Qt::Uninitialized);
  for (qsizetype i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  // The name has a non-ASCII letter, a space and double quotes, all of which need encoding in the
  // filename parameter.
  const QString binaryPath = dir + QStringLiteral("/Bericht ä \"1\".bin");
  const QString textPath = dir + QStringLiteral("/run.log");
  TestEnv::WriteFile(binaryPath, binary);
  TestEnv::WriteFile(textPath, "line 1\nline 2\n");
  // The list holds blanks around entries, an empty entry, a missing file, the directory itself and
  // then the text file. Only the two existing regular files are expected, in list order.
  const QString attachments = binaryPath + QStringLiteral(" ;  ; ") + dir +
                              QStringLiteral("/missing.txt;") + dir + QStringLiteral(";") +
                              textPath;

  SendMail(*Options(), QStringLiteral("With files"), QStringLiteral("See attached."), eprLow,
           attachments);

  ASSERT_EQ(FServer->MessageCount(), 1);
  const QJsonObject mail = FServer->Message();
  EXPECT_EQ(Strings(mail[QLatin1String("defects")]), QStringList());
  EXPECT_EQ(mail[QLatin1String("content_type")].toString(), QStringLiteral("multipart/mixed"));
  EXPECT_EQ(mail[QLatin1String("body")].toString(), QStringLiteral("See attached."));
  EXPECT_EQ(mail[QLatin1String("importance")].toString(), QStringLiteral("low"));
  const QJsonArray parts = mail[QLatin1String("attachments")].toArray();
  ASSERT_EQ(parts.size(), 2);
  // The parser's decoded filename must give back the exact original name.
  EXPECT_EQ(parts[0][QLatin1String("filename")].toString(), QStringLiteral("Bericht ä \"1\".bin"));
  EXPECT_TRUE(TestEnv::ReadFile(parts[0][QLatin1String("path")].toString()) == binary);
  EXPECT_EQ(parts[1][QLatin1String("filename")].toString(), QStringLiteral("run.log"));
  EXPECT_EQ(TestEnv::ReadFile(parts[1][QLatin1String("path")].toString()),
            QByteArray("line 1\nline 2\n"));
  // No sender option: the first recipient, named after this computer.
  EXPECT_EQ(mail[QLatin1String("from_name")].toString(),
            QStringLiteral("Zentavo@") + GetComputerNameText());
  // The envelope and the From address both come from the first of the two trimmed recipients.
  EXPECT_EQ(mail[QLatin1String("from_addr")].toString(), QStringLiteral("first@example.test"));
  EXPECT_EQ(
      Strings(mail[QLatin1String("rcpt_tos")]),
      QStringList({QStringLiteral("first@example.test"), QStringLiteral("second@example.test")}));
}

TEST_F(KestMailerTest, RejectedRecipientIsASendingFailure) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const auto options = Options();
  // The expected 550 in the error shows that the fixture server refuses this recipient.
  options->SetEmailRecipients(QStringLiteral("ok@example.test, reject@example.test"));
  try {
    SendMail(*options, QStringLiteral("s"), QStringLiteral("b"), eprNormal, QString());
    FAIL() << "a refused recipient was not reported";
  } catch (const Exception& e) {
    // The expected prefix is the localised failure text filled with only the error kind. The real
    // message continues with the server reply, which must contain the 550 code.
    const QString prefix = LangStringFmt(S_SEND_EMAIL_FAILED, QStringLiteral("ESMTPError: "));
    EXPECT_TRUE(e.Message().startsWith(prefix)) << Str(e.Message());
    EXPECT_TRUE(e.Message().contains(QLatin1String("550"))) << Str(e.Message());
  }
  // One refused recipient fails the whole send, so the server stores nothing, not even a copy for
  // the accepted address.
  EXPECT_EQ(FServer->MessageCount(), 0);
}

// A listening socket whose connections are never answered.
class TSilentServer {
public:
  // Binding port 0 on loopback lets the kernel pick a free port, which getsockname then reads
  // back. Connections complete in the listen backlog but are never accepted, so no SMTP greeting
  // ever arrives. On any failure FPort stays 0, which callers assert against.
  TSilentServer() : FSocket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(FSocket, 4) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    FPort = ntohs(address.sin_port);
  }
  // Closing frees the port; the second test half uses this to get a port where nothing listens.
  ~TSilentServer() {
    if (FSocket >= 0)
      ::close(FSocket);
  }
  // The class cannot be copied, so the descriptor is closed exactly once.
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  uint16_t Port() const { return FPort; }

private:
  int FSocket;
  uint16_t FPort = 0;
};

TEST(KestMailerConnectionTest, ConnectionFailuresNameTheirKindAndHideThePassword) {
  TSilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  TMailer mailer;
  mailer.SetHost(QStringLiteral("127.0.0.1"));
  mailer.SetPort(silent.Port());
  // With one-second limits, the silent server must produce a timeout well within the scaled
  // 10-second bound checked below.
  mailer.SetTimeouts(1000ms, 1s, 1s);
  mailer.Msg().SetSender(QStringLiteral("a@example.test"));
  mailer.Msg().SetRecipients(QStringLiteral("b@example.test"));
  QElapsedTimer timer;
  timer.start();
  try {
    mailer.Connect();
    FAIL() << "a silent server did not time out";
  } catch (const EMailerError& e) {
    EXPECT_TRUE(e.Message().startsWith(QLatin1String("ESocketError: "))) << Str(e.Message());
  }
  EXPECT_LT(timer.elapsed(), TestEnv::ScaledMs(10000));

  // Nothing listens on the closed port; the password is part of the host name curl reports.
  uint16_t closedPort = 0;
  {
    // The socket closes when this scope ends, leaving a port that refuses connections.
    TSilentServer gone;
    closedPort = gone.Port();
  }
  TMailer refused;
  refused.SetHost(RemoteName);
  refused.SetHostAddressOverride(QStringLiteral("127.0.0.1"));
  refused.SetPort(closedPort);
  refused.SetUsername(User);
  // The password is a substring of RemoteName. The check below therefore fails if the message
  // contains either the password or the host name.
  refused.SetPassword(QStringLiteral("mail.example"));
  refused.Msg().SetSender(QStringLiteral("a@example.test"));
  refused.Msg().SetRecipients(QStringLiteral("b@example.test"));
  try {
    refused.Connect();
    FAIL() << "a closed port was reported as connected";
  } catch (const EMailerError& e) {
    EXPECT_TRUE(e.Message().startsWith(QLatin1String("ESocketError: "))) << Str(e.Message());
    EXPECT_FALSE(e.Message().contains(QLatin1String("mail.example"))) << Str(e.Message());
  }
}

TEST_F(KestMailerTest, LineBreaksInHeaderFieldsAreRefusedBeforeConnecting) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct TCase {
    const char* Sender;
    const char* Recipients;
    const char* Subject;
  };
  // The last three cases have no line break. They are an angle bracket in the sender, an ESMTP
  // parameter after a recipient, and a recipient list holding only a blank and a comma.
  const TCase cases[] = {
      {"a@example.test", "b@example.test", "Report\r\nBcc: victim@example.test"},
      {"a@example.test", "b@example.test", "Report\nX-Evil: 1"},
      {"a@example.test", "b@example.test", "Report\rX-Evil: 1"},
      {"Name\r\nBcc: victim@example.test <a@example.test>", "b@example.test", "s"},
      {"a@example.test", "b@example.test,\r\n victim@example.test", "s"},
      // Not line breaks, but they would break out of the envelope's angle brackets.
      {"a@example.test> SIZE=1", "b@example.test", "s"},
      {"a@example.test", "<b@example.test> NOTIFY=NEVER", "s"},
      {"a@example.test", " , ", "s"},
  };
  for (const TCase& item : cases) {
    TMailer mailer;
    Prepare(mailer);
    mailer.Msg().SetSender(QString::fromUtf8(item.Sender));
    mailer.Msg().SetRecipients(QString::fromUtf8(item.Recipients));
    mailer.Msg().SetSubject(QString::fromUtf8(item.Subject));
    // EMailerMessageError is thrown from Connect, before any mail is sent. The message count of 0
    // below confirms that nothing was delivered.
    EXPECT_THROW(mailer.Connect(), EMailerMessageError) << item.Sender << " / " << item.Subject;
  }
  EXPECT_EQ(FServer->MessageCount(), 0);

  // Through SendMail the refusal is a failed send.
  try {
    // SendMail turns the same refusal into the localised failure text. Only the prefix is checked,
    // so the error kind is filled in as empty.
    SendMail(*Options(), QStringLiteral("Hi\nBcc: victim@example.test"), QString(), eprNormal,
             QString());
    FAIL() << "a subject with a line break was sent";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith(LangStringFmt(S_SEND_EMAIL_FAILED, QString())))
        << Str(e.Message());
  }
  EXPECT_EQ(FServer->MessageCount(), 0);
}

TEST(KestMailerSenderTest, FormatSenderAddress) {
  const QString named = QStringLiteral("Zentavo@") + GetComputerNameText();
  struct TCase {
    const char* Sender;
    const char* Recipients;
    QString Expected;
  };
  // With no sender, the first non-empty recipient is used with the computer-derived name; blank
  // list entries are skipped. A bare sender address is trimmed and gets that name. A sender with a
  // display name, or a chosen recipient with one, is kept as written. No sender and no recipient
  // give an empty string.
  const TCase cases[] = {
      {"", "a@x.test, b@x.test", named + QStringLiteral(" <a@x.test>")},
      {"  ", " , ,b@x.test", named + QStringLiteral(" <b@x.test>")},
      {" bk@x.test ", "a@x.test", named + QStringLiteral(" <bk@x.test>")},
      {"Backup <bk@x.test>", "a@x.test", QStringLiteral("Backup <bk@x.test>")},
      {"", "\"Doe, J\" <j@x.test>, b@x.test", QStringLiteral("\"Doe, J\" <j@x.test>")},
      {"", "", QString()},
  };
  for (const TCase& item : cases)
    EXPECT_EQ(
        FormatSenderAddress(QString::fromUtf8(item.Sender), QString::fromUtf8(item.Recipients)),
        item.Expected)
        << item.Sender << " / " << item.Recipients;
}

} // namespace
