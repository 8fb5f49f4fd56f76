#pragma once

// Sends one plain-text mail, with optional file attachments, over SMTP. The e-mail task and the
// completion mail at the end of a run both go through SendMail.
//
// Safety rules the mailer keeps whatever the caller passes:
// - a line break in an address, the subject or another header value refuses the message before
//   any connection is made, so nothing can be smuggled into the header or the SMTP envelope;
// - a password goes to a host other than a loopback address only over an encrypted connection
//   (STARTTLS or implicit TLS on port 465), and server certificates are always verified;
// - the password never appears in an error text.

#include "foundation/runtime/Exception.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

class TBasicCopyTaskOptions;

enum TMailerAuthType : uint8_t { matDefault, matNone };
enum TMailerMessagePriority : uint8_t { mprNormal, mprLow, mprHigh };
// The e-mail task's priority choice; the order is that of TMailerMessagePriority.
enum TEmailPriority : uint8_t { eprNormal, eprLow, eprHigh };

// Failures of the mailer. Connection and sending failures carry "<kind>: <message>", where kind
// is ESocketError, ETLSError, ESMTPError or EMailerError.
ZT_DECLARE_EXCEPTION(EMailerError, Exception);
// A message the mailer refuses to send: a line break in a header value, a missing or malformed
// address.
ZT_DECLARE_EXCEPTION(EMailerMessageError, EMailerError);

class TMailerMessage {
public:
  TMailerMessage() { Reset(); }

  // Plain UTF-8 text in quoted-printable, normal priority, every other text and the file list
  // empty.
  void Reset();

  TMailerMessagePriority Priority() const { return FPriority; }
  void SetPriority(TMailerMessagePriority _value) { FPriority = _value; }
  // One address, with or without a display name: "a@b.c", "Name <a@b.c>", "\"N, M\" <a@b.c>".
  const QString& Sender() const { return FSender; }
  void SetSender(const QString& _value) { FSender = _value; }
  // Comma-separated addresses in the form of Sender.
  const QString& Recipients() const { return FRecipients; }
  void SetRecipients(const QString& _value) { FRecipients = _value; }
  const QString& Subject() const { return FSubject; }
  void SetSubject(const QString& _value) { FSubject = _value; }
  const QString& Body() const { return FBody; }
  void SetBody(const QString& _value) { FBody = _value; }
  // Attached in order; names that are no readable file when the mail is sent are left out.
  QStringList& AttachedFiles() { return FAttachedFiles; }
  const QStringList& AttachedFiles() const { return FAttachedFiles; }
  const QString& ContentType() const { return FContentType; }
  void SetContentType(const QString& _value) { FContentType = _value; }
  // A character set the system cannot encode falls back to UTF-8.
  const QString& CharSet() const { return FCharSet; }
  void SetCharSet(const QString& _value) { FCharSet = _value; }
  // "quoted-printable" or "base64"; anything else sends the text unencoded as "8bit".
  const QString& ContentTransferEncoding() const { return FContentTransferEncoding; }
  void SetContentTransferEncoding(const QString& _value) { FContentTransferEncoding = _value; }

private:
  TMailerMessagePriority FPriority = mprNormal;
  QString FSender;
  QString FRecipients;
  QString FSubject;
  QString FBody;
  QStringList FAttachedFiles;
  QString FContentType;
  QString FCharSet;
  QString FContentTransferEncoding;
};

// One SMTP session: Connect opens the connection (TLS when offered or required) and logs in,
// Send transmits the message, Disconnect ends the session. Not for use from several threads at
// once.
class TCustomMailer {
public:
  TCustomMailer();
  virtual ~TCustomMailer();
  TCustomMailer(const TCustomMailer&) = delete;
  TCustomMailer& operator=(const TCustomMailer&) = delete;

  // Checks the message (raising EMailerMessageError), connects and logs in. A failed login
  // raises "User authentication failure"; other failures the ExceptionText form.
  void Connect();
  // Builds the message and sends it over the open session (connecting first when needed).
  // Failures raise EMailerError in the ExceptionText form.
  void Send();
  // Ends the session; does nothing without one.
  void Disconnect();

  // Limits of a session: connecting and logging in (TCP, greeting, STARTTLS, AUTH) may take
  // _connect; every later server reply may take _response; the upload may stall for at most
  // _stall. Defaults: 30 s, 120 s, 60 s.
  void SetTimeouts(std::chrono::milliseconds _connect, std::chrono::seconds _response,
                   std::chrono::seconds _stall);
  // A file of trusted certificates used in place of the system's; empty for the system's.
  void SetCAFile(const QString& _fileName) { FCAFile = _fileName; }
  // Connects to _address (an IP address) in place of resolving the host name; the host name
  // still decides certificate checks and whether a password needs encryption. Empty to resolve.
  void SetHostAddressOverride(const QString& _address) { FHostAddressOverride = _address; }

  static constexpr uint16_t DefaultPort = 25;
  // The port of SMTP over implicit TLS.
  static constexpr uint16_t ImplicitTlsPort = 465;

protected:
  // "<kind>: <message>" with the password masked.
  QString ExceptionText(const QString& _kind, const QString& _message) const;

  QString FHost;
  QString FUsername;
  QString FPassword;
  uint16_t FPort = DefaultPort;
  TMailerAuthType FAuthType = matDefault;
  std::unique_ptr<TMailerMessage> FMessage;

private:
  struct TSession;

  bool PasswordIsSent() const;
  void StartSession();
  [[noreturn]] void RaiseSessionError(bool _connecting);

  QString FCAFile;
  QString FHostAddressOverride;
  std::chrono::milliseconds FConnectTimeout{30000};
  std::chrono::seconds FResponseTimeout{120};
  std::chrono::seconds FStallTimeout{60};
  std::unique_ptr<TSession> FSession;
};

class TMailer : public TCustomMailer {
public:
  const QString& Host() const { return FHost; }
  void SetHost(const QString& _value) { FHost = _value; }
  const QString& Username() const { return FUsername; }
  void SetUsername(const QString& _value) { FUsername = _value; }
  const QString& Password() const { return FPassword; }
  void SetPassword(const QString& _value) { FPassword = _value; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t _value) { FPort = _value; }
  TMailerAuthType AuthType() const { return FAuthType; }
  void SetAuthType(TMailerAuthType _value) { FAuthType = _value; }
  TMailerMessage& Msg() { return *FMessage; }
  const TMailerMessage& Msg() const { return *FMessage; }
};

// The first address of a comma-separated list (entries trimmed, empty ones skipped); empty for
// an empty list. A comma inside a quoted display name does not separate.
QString FirstRecipient(const QString& _recipients);

// The sender of SendMail: _sender trimmed, or the first recipient when it is empty; an address
// without "<" gets the display name "Zentavo@<computer name>".
QString FormatSenderAddress(const QString& _sender, const QString& _recipients);

// Connects, sends and disconnects. A failure of Send, or a message the mailer refuses, raises
// text 734 around the mailer's message; failures of Connect and Disconnect pass unchanged.
void SendMailerMessage(TMailer& _mailer);

// Sends one mail with the e-mail options of _options; _attachments is a ";"-separated list of
// file names. Raises EMailerError (or its text 734 form) on failure.
void SendMail(const TBasicCopyTaskOptions& _options, const QString& _subject, const QString& _body,
              TEmailPriority _priority, const QString& _attachments);
