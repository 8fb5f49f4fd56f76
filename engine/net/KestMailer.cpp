/*
 * Builds an internet mail message from a TMailerMessage and sends it over SMTP through libcurl
 * loaded at run time. Address lists are split and checked, and header texts are encoded where
 * needed. The body and attachments go into a TPayload, which base64-encodes attachment files while
 * libcurl reads them. TCustomMailer keeps one TSession at a time: Connect checks the message and
 * drives the transfer until MAIL FROM has gone out, then Send builds the payload, resumes the
 * paused upload and drives it to its end. Each failure becomes an EMailerError whose text starts
 * with a kind. SendMail fills a mailer from the copy task's e-mail options and calls Connect, Send
 * and Disconnect in that order.
 */
#include "engine/net/KestMailer.h"

#include "engine/core/CopyTaskOptions.h"
#include "engine/net/CurlLibrary.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "platform/KestUtilsSystem.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

namespace {

// The kind that ExceptionText puts before each error message.
const QString KindSocket = QStringLiteral("ESocketError");
const QString KindTls = QStringLiteral("ETLSError");
const QString KindSmtp = QStringLiteral("ESMTPError");
const QString KindMailer = QStringLiteral("EMailerError");

constexpr qsizetype MaxPlainHeaderLength = 900; // longer values are encoded, which folds them
constexpr int MaxLineLength = 76;
constexpr int EncodedWordOverhead = 12; // "=?UTF-8?B?" and "?="
constexpr int Base64LineBytes = 57;     // 76 characters per line
// Each read takes 57 × 1024 = 58368 bytes. As a multiple of 57, every chunk but the last fills
// whole 76-character base64 lines, so chunks join cleanly with CRLF.
constexpr qint64 AttachmentChunk = Base64LineBytes * 1024;

// The library, loaded and initialised by the first session.
const TCurlLibrary& Curl() {
  // Each call asks LoadCurlLibrary, which answers from its cache. A failure throws EMailerError
  // with the loader's reason.
  QString errorText;
  const TCurlLibrary* library = LoadCurlLibrary(errorText);
  if (library == nullptr)
    throw EMailerError(KindMailer + QStringLiteral(": ") + errorText);
  return *library;
}

// ---------------------------------------------------------------------------------------------
// Addresses

struct TMailAddress {
  // Name is the display name without quotes, empty when the entry had none; Address is the bare
  // address.
  QString Name;
  QString Address;
};

bool HasLineBreak(const QString& _text) {
  return _text.contains(QLatin1Char('\r')) || _text.contains(QLatin1Char('\n'));
}

// A CR or LF in a header value would end its header line early, so such a value is refused with
// EMailerMessageError naming the field.
void RefuseLineBreak(const QString& _field, const QString& _value) {
  if (HasLineBreak(_value))
    throw EMailerMessageError(
        QStringLiteral("Line break in the e-mail header field \"%1\"").arg(_field));
}

// Entries of a comma-separated address list; a comma inside a quoted display name belongs to
// the name.
QStringList SplitAddressList(const QString& _text) {
  QStringList result;
  QString current;
  bool inQuote = false;
  const auto flush = [&] {
    const QString entry = current.trimmed();
    if (!entry.isEmpty())
      result.append(entry);
    current.clear();
  };
  for (qsizetype i = 0; i < _text.size(); ++i) {
    const QChar c = _text.at(i);
    // Inside quotes, a backslash and the next character are copied together, so an escaped quote
    // does not end the quoted name.
    if (inQuote && c == QLatin1Char('\\') && i + 1 < _text.size()) {
      current += c;
      current += _text.at(++i);
      continue;
    }
    if (c == QLatin1Char('"'))
      inQuote = !inQuote;
    if (c == QLatin1Char(',') && !inQuote) {
      flush();
      continue;
    }
    current += c;
  }
  flush();
  return result;
}

// The bare address goes into the SMTP envelope as "<address>": nothing in it may end the
// brackets or start another parameter.
bool IsValidBareAddress(const QString& _address) {
  // Refuses controls, space, DEL, angle brackets, double quote, comma and backslash. Any other
  // character passes, non-ASCII included.
  if (_address.isEmpty())
    return false;
  for (const QChar c : _address) {
    const char16_t u = c.unicode();
    if (u <= 0x20 || u == 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>') ||
        c == QLatin1Char('"') || c == QLatin1Char(',') || c == QLatin1Char('\\'))
      return false;
  }
  return true;
}

// Only a name that both starts and ends with a quote is unquoted, and each escaping backslash is
// dropped: "A \"B\"" becomes A "B".
QString Unquote(const QString& _name) {
  if (_name.size() < 2 || !_name.startsWith(QLatin1Char('"')) || !_name.endsWith(QLatin1Char('"')))
    return _name;
  QString result;
  const QString inner = _name.mid(1, _name.size() - 2);
  for (qsizetype i = 0; i < inner.size(); ++i) {
    if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
      ++i;
    result += inner.at(i);
  }
  return result;
}

TMailAddress ParseAddress(const QString& _entry) {
  const auto invalid = [&] {
    return EMailerMessageError(QStringLiteral("Invalid e-mail address \"%1\"").arg(_entry));
  };
  qsizetype open = -1;
  bool inQuote = false;
  for (qsizetype i = 0; i < _entry.size() && open < 0; ++i) {
    const QChar c = _entry.at(i);
    if (inQuote && c == QLatin1Char('\\'))
      ++i;
    else if (c == QLatin1Char('"'))
      inQuote = !inQuote;
    else if (c == QLatin1Char('<') && !inQuote)
      open = i;
  }
  TMailAddress result;
  if (open < 0) {
    result.Address = _entry.trimmed();
  } else {
    const qsizetype close = _entry.indexOf(QLatin1Char('>'), open);
    if (close < 0 || !_entry.mid(close + 1).trimmed().isEmpty())
      throw invalid();
    result.Address = _entry.mid(open + 1, close - open - 1).trimmed();
    result.Name = Unquote(_entry.left(open).trimmed());
  }
  if (!IsValidBareAddress(result.Address))
    throw invalid();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Header and body encoding

bool IsPlainHeaderText(const QString& _text) {
  // Plain means printable ASCII of at most 900 characters with no "=?", which a reader could take
  // for the start of an encoded word. Anything else gets encoded.
  if (_text.size() > MaxPlainHeaderLength || _text.contains(QLatin1String("=?")))
    return false;
  for (const QChar c : _text) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7E)
      return false;
  }
  return true;
}

// UTF-8 bytes whose encoded word fits in a line from _column on.
qsizetype EncodedWordBytes(int _column) {
  // Takes the base64 characters left after the column and the 12 wrapper characters, at least 16,
  // rounds them down to whole groups of 4 and turns them into bytes. Column 9 leaves 76 − 9 − 12 =
  // 55 characters, so 13 groups hold 39 bytes; a folded line at column 1 holds 45 bytes.
  const int base64Length = std::max(MaxLineLength - _column - EncodedWordOverhead, 16);
  return base64Length / 4 * 3;
}

// RFC 2047 encoded words of UTF-8, never splitting a character, joined by _separator. With a
// folding separator every line stays within 76 characters when the first word starts at
// _column.
QByteArray EncodeWords(const QString& _text, const QByteArray& _separator, int _column) {
  QList<QByteArray> words;
  QByteArray chunk;
  // Only the first word's room depends on _column. After each flush, the limit is that of column
  // 1, the space that starts a folded line.
  qsizetype limit = EncodedWordBytes(_column);
  const auto flush = [&] {
    if (!chunk.isEmpty())
      words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
    chunk.clear();
    limit = EncodedWordBytes(1);
  };
  for (qsizetype i = 0; i < _text.size();) {
    // A surrogate pair is taken whole, so no UTF-8 sequence is cut between two words.
    const qsizetype length =
        (_text.at(i).isHighSurrogate() && i + 1 < _text.size()) ? 2 : 1; // one code point
    const QByteArray bytes = _text.mid(i, length).toUtf8();
    // A code point that would overflow the chunk starts the next word. An empty text yields no
    // word at all.
    if (chunk.size() + bytes.size() > limit)
      flush();
    chunk += bytes;
    i += length;
  }
  flush();
  return words.join(_separator);
}

// _column: where the value starts in its header line.
QByteArray EncodeHeaderText(const QString& _text, int _column) {
  return IsPlainHeaderText(_text) ? _text.toLatin1() : EncodeWords(_text, "\r\n ", _column);
}

// A plain name with none of the specials goes out bare. A plain name with a special is quoted with
// '"' and '\\' escaped, so Doe, J becomes "Doe, J". Any other name becomes folded encoded words,
// which are never quoted.
QByteArray FormatPhrase(const QString& _name, int _column) {
  if (!IsPlainHeaderText(_name))
    return EncodeWords(_name, "\r\n ", _column);
  static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
  const bool needsQuotes =
      std::any_of(_name.begin(), _name.end(), [](QChar c) { return specials.contains(c); });
  if (!needsQuotes)
    return _name.toLatin1();
  QByteArray quoted = "\"";
  for (const QChar c : _name) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
      quoted += '\\';
    quoted += static_cast<char>(c.unicode());
  }
  return quoted + '"';
}

QByteArray FormatMailbox(const TMailAddress& _address, int _column) {
  // The address goes out as UTF-8 bytes exactly as parsed; only the display name is ever encoded.
  QByteArray address = _address.Address.toUtf8();
  if (_address.Name.isEmpty())
    return address;
  return FormatPhrase(_address.Name, _column) + " <" + address + '>';
}

// CRLF pairs are replaced before single CRs; the other order would turn each CRLF into two line
// ends.
QString NormalizeLineBreaks(QString _text) {
  _text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  _text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return _text;
}

// RFC 2045 quoted-printable of text whose lines are separated by LF; lines of the result end
// in CRLF and hold at most 76 characters.
QByteArray EncodeQuotedPrintable(const QByteArray& _text) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray result;
  result.reserve(_text.size() * 3 / 2);
  // Each LF-separated line is encoded on its own, and the lines are joined by CRLF, the hard line
  // breaks.
  const QList<QByteArray> lines = _text.split('\n');
  for (qsizetype n = 0; n < lines.size(); ++n) {
    if (n > 0)
      result += "\r\n";
    const QByteArray& line = lines.at(n);
    int column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line.at(i));
      const bool last = i + 1 == line.size();
      char token[3];
      int length = 1;
      // Printable ASCII except '=' goes literally, and so do space and tab unless they end the
      // line. Every other byte becomes =XX: '=' gives =3D and byte 0xC3 gives =C3.
      if ((byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last)) {
        token[0] = static_cast<char>(byte);
      } else {
        token[0] = '=';
        token[1] = hex[byte >> 4];
        token[2] = hex[byte & 0x0F];
        length = 3;
      }
      // A token is never split. If it would pass column 75, a soft break "=" CRLF comes first,
      // which keeps the '=' within 76.
      if (column + length > 75) {
        result += "=\r\n";
        column = 0;
      }
      result.append(token, length);
      column += length;
    }
  }
  return result;
}

// Produces lines of 76 characters with CRLF between them and none after the last. An empty input
// gives an empty result.
QByteArray Base64Lines(const QByteArray& _bytes) {
  const QByteArray encoded = _bytes.toBase64();
  QByteArray result;
  for (qsizetype i = 0; i < encoded.size(); i += 76) {
    if (i > 0)
      result += "\r\n";
    result += encoded.mid(i, 76);
  }
  return result;
}

// Day and month names are the fixed English ones whatever the locale. The offset is in minutes, so
// +90 gives +0130 and −330 gives −0530.
QString DateHeaderValue(const QDateTime& _now) {
  static const std::array<const char*, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int offset = _now.offsetFromUtc() / 60;
  const int absOffset = offset < 0 ? -offset : offset;
  const QDate date = _now.date();
  const QTime time = _now.time();
  return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                           days.at(date.dayOfWeek() - 1), date.day(), months.at(date.month() - 1),
                           date.year(), time.hour(), time.minute(), time.second(),
                           offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
}

// Gives _bytes random bytes as 2 × _bytes hex digits. The generator fills whole 32-bit words, and
// the callers pass 16 and 12, both multiples of four.
QString RandomHex(int _bytes) {
  QByteArray random(_bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                        random.size() / int(sizeof(quint32)));
  return QString::fromLatin1(random.toHex());
}

bool IsDomainText(const QString& _text) {
  return !_text.isEmpty() && std::all_of(_text.begin(), _text.end(), [](QChar c) {
    return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
  });
}

// Uses the text after the sender's first '@' if it is domain text, else the computer name, else
// localhost. The id is random hex, a dot, the current milliseconds since the epoch, '@' and that
// domain, all in angle brackets.
QByteArray MessageId(const TMailAddress& _sender) {
  QString domain = _sender.Address.section(QLatin1Char('@'), 1);
  if (!IsDomainText(domain))
    domain = GetComputerNameText();
  if (!IsDomainText(domain))
    domain = QStringLiteral("localhost");
  return '<' + RandomHex(16).toLatin1() + '.' +
         QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '@' + domain.toLatin1() + '>';
}

// attr-char of RFC 2231: everything else is percent-encoded.
QByteArray PercentEncodeFileName(const QString& _name) {
  // Besides letters, digits and -._~, the first list stays literal and the second is always
  // encoded. UTF-8 bytes beyond ASCII are percent-encoded too, so "a b.txt" gives a%20b.txt.
  return _name.toUtf8().toPercentEncoding("!#$&+^`|~", "'*%()<>@,;:\\\"/[]?={} ");
}

// "name" and "filename" parameters of an attachment part.
QByteArray AttachmentHeaders(const QString& _fileName) {
  // A name that is plain and has no quote or backslash goes into both parameters, quoted as it is.
  // Otherwise name gets unfolded encoded words and filename the RFC 2231 form: café.txt gives
  // filename*=UTF-8''caf%C3%A9.txt.
  const bool plain = IsPlainHeaderText(_fileName) && !_fileName.contains(QLatin1Char('"')) &&
                     !_fileName.contains(QLatin1Char('\\'));
  QByteArray headers = "Content-Type: application/octet-stream;\r\n name=\"";
  headers += plain ? _fileName.toLatin1() : EncodeWords(_fileName, " ", 0);
  headers += "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n ";
  if (plain)
    headers += "filename=\"" + _fileName.toLatin1() + '"';
  else
    headers += "filename*=UTF-8''" + PercentEncodeFileName(_fileName);
  return headers + "\r\n\r\n";
}

// ---------------------------------------------------------------------------------------------
// The message as the upload reads it: fixed texts and attachment files, base64-encoded while
// they are read so a large file never sits in memory whole.
class TPayload {
public:
  void AddBytes(QByteArray _bytes) {
    TSegment segment;
    segment.Bytes = std::move(_bytes);
    FSegments.push_back(std::move(segment));
  }
  // The caller opens the file; it is read only when the upload reaches it, and its segment owns
  // it.
  void AddFile(std::unique_ptr<QFile> _file) {
    TSegment segment;
    segment.File = std::move(_file);
    FSegments.push_back(std::move(segment));
  }

  // Up to _size bytes; 0 at the end, -1 when a file could not be read (Error tells which).
  qint64 Read(char* _buffer, size_t _size) {
    // Copies from the pending block, refilling it until _size bytes are done or nothing is left.
    size_t done = 0;
    while (done < _size) {
      if (FPendingPos >= FPending.size() && !Refill())
        break;
      const size_t count =
          std::min(_size - done, static_cast<size_t>(FPending.size() - FPendingPos));
      std::memcpy(_buffer + done, FPending.constData() + FPendingPos, count);
      FPendingPos += static_cast<qsizetype>(count);
      done += count;
    }
    // Bytes already copied are returned first. The error then shows as -1 on the next call, which
    // copies nothing.
    if (done == 0 && !FError.isEmpty())
      return -1;
    return static_cast<qint64>(done);
  }

  const QString& Error() const { return FError; }

private:
  // FirstLine tells whether the next file chunk starts the part or needs a CRLF before it.
  struct TSegment {
    QByteArray Bytes;
    std::unique_ptr<QFile> File;
    bool FirstLine = true;
  };

  // Loads the next non-empty block. A bytes segment is moved over whole, and a file segment gives
  // one base64-lined chunk per call. Once an error is recorded, it loads nothing more.
  bool Refill() {
    FPending.clear();
    FPendingPos = 0;
    while (FPending.isEmpty() && !FSegments.empty() && FError.isEmpty()) {
      TSegment& segment = FSegments.front();
      if (!segment.File) {
        FPending = std::move(segment.Bytes);
        FSegments.pop_front();
        continue;
      }
      const QByteArray chunk = segment.File->read(AttachmentChunk);
      // An empty read ends the file. At its end this happens silently; on a read error FError is
      // set, which stops all further refills.
      if (chunk.isEmpty()) {
        if (segment.File->error() != QFileDevice::NoError)
          FError = QStringLiteral("Cannot read the attachment \"%1\": %2")
                       .arg(segment.File->fileName(), segment.File->errorString());
        FSegments.pop_front();
        continue;
      }
      // Chunks of one file are joined by CRLF, since Base64Lines puts none after its last line.
      if (!segment.FirstLine)
        FPending = "\r\n";
      segment.FirstLine = false;
      FPending += Base64Lines(chunk);
    }
    return !FPending.isEmpty();
  }

  std::deque<TSegment> FSegments;
  QByteArray FPending;
  qsizetype FPendingPos = 0;
  QString FError;
};

// Encodes the body in the message's character set. When that set is unknown, it uses UTF-8 and
// names UTF-8 in the header. It appends the Content-Type and Content-Transfer-Encoding lines to
// _headers. The transfer encoding is compared trimmed and lowercased: quoted-printable, base64,
// and anything else is sent raw as 8bit.
QByteArray EncodeBody(const TMailerMessage& _message, QByteArray& _headers) {
  QStringEncoder encoder(_message.CharSet().toLatin1().constData());
  QString charSet = _message.CharSet();
  if (!encoder.isValid()) {
    encoder = QStringEncoder(QStringEncoder::Utf8);
    charSet = QStringLiteral("UTF-8");
  }
  const QString transfer = _message.ContentTransferEncoding().trimmed().toLower();
  const bool quotedPrintable = transfer == QLatin1String("quoted-printable");
  // Text travels with CR LF line ends (quoted-printable writes its own). They are set before the
  // text is encoded: in a multi-byte character set a byte 0x0A need not be a line end.
  QString body = NormalizeLineBreaks(_message.Body());
  // Quoted-printable needs the LF form, because it splits on LF and writes CRLF itself.
  if (!quotedPrintable)
    body.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  QByteArray text = encoder.encode(body);
  _headers += "Content-Type: " + _message.ContentType().toLatin1() +
              "; charset=" + charSet.toLatin1() + "\r\nContent-Transfer-Encoding: ";
  if (quotedPrintable) {
    _headers += "quoted-printable\r\n";
    return EncodeQuotedPrintable(text);
  }
  if (transfer == QLatin1String("base64")) {
    _headers += "base64\r\n";
    return Base64Lines(text);
  }
  _headers += "8bit\r\n";
  return text;
}

TMailAddress ParseSender(const QString& _sender) {
  RefuseLineBreak(QStringLiteral("From"), _sender);
  const QStringList entries = SplitAddressList(_sender);
  if (entries.isEmpty())
    throw EMailerMessageError(QStringLiteral("No sender address"));
  if (entries.size() > 1)
    throw EMailerMessageError(QStringLiteral("Invalid e-mail address \"%1\"").arg(_sender));
  return ParseAddress(entries.first());
}

// Every entry must parse; one bad entry fails the whole list.
QList<TMailAddress> ParseRecipients(const QString& _recipients) {
  RefuseLineBreak(QStringLiteral("To"), _recipients);
  QList<TMailAddress> result;
  for (const QString& entry : SplitAddressList(_recipients))
    result.append(ParseAddress(entry));
  if (result.isEmpty())
    throw EMailerMessageError(QStringLiteral("No recipient address"));
  return result;
}

// Parses both address fields and checks the other header values for line breaks. Nothing is kept,
// so a bad message fails with EMailerMessageError before any connection is made.
void CheckMessage(const TMailerMessage& _message) {
  ParseSender(_message.Sender());
  ParseRecipients(_message.Recipients());
  RefuseLineBreak(QStringLiteral("Subject"), _message.Subject());
  RefuseLineBreak(QStringLiteral("Content-Type"), _message.ContentType());
  RefuseLineBreak(QStringLiteral("Content-Type"), _message.CharSet());
  RefuseLineBreak(QStringLiteral("Content-Transfer-Encoding"), _message.ContentTransferEncoding());
}

void BuildPayload(const TMailerMessage& _message, TPayload& _payload) {
  const TMailAddress sender = ParseSender(_message.Sender());
  // Each column passed is where the value starts in its line: "From: " is 6 characters, "To: " 4
  // and "Subject: " 9, and a folded continuation starts at 1 after its space.
  QByteArray headers = "Date: " + DateHeaderValue(QDateTime::currentDateTime()).toLatin1() +
                       "\r\nFrom: " + FormatMailbox(sender, 6) + "\r\nTo: ";
  const QList<TMailAddress> recipients = ParseRecipients(_message.Recipients());
  for (qsizetype i = 0; i < recipients.size(); ++i)
    headers += (i > 0 ? ",\r\n " : "") + FormatMailbox(recipients.at(i), i > 0 ? 1 : 4);
  headers += "\r\nSubject: " + EncodeHeaderText(_message.Subject(), 9) +
             "\r\nMessage-ID: " + MessageId(sender) + "\r\nMIME-Version: 1.0\r\n";
  if (_message.Priority() == mprHigh)
    headers += "X-Priority: 1 (Highest)\r\nImportance: high\r\n";
  else if (_message.Priority() == mprLow)
    headers += "X-Priority: 5 (Lowest)\r\nImportance: low\r\n";

  QByteArray textHeaders;
  const QByteArray body = EncodeBody(_message, textHeaders);
  // Without attachments the message is a single text part: all headers, a blank line, the body and
  // a final CRLF.
  if (_message.AttachedFiles().isEmpty()) {
    _payload.AddBytes(headers + textHeaders + "\r\n" + body + "\r\n");
    return;
  }
  // Neither quoted-printable nor base64 output can hold "=_", so the boundary never occurs in
  // an encoded part.
  const QByteArray boundary = "=_ZtPart_" + RandomHex(12).toLatin1();
  // The CRLF before each boundary line belongs to the delimiter, so the text part and each base64
  // part end without one of their own.
  _payload.AddBytes(headers + "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary +
                    "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + boundary +
                    "\r\n" + textHeaders + "\r\n" + body);
  // A name that is not a regular file, or that cannot be opened, is skipped without an error. The
  // others are opened now and read during the upload.
  for (const QString& name : _message.AttachedFiles()) {
    const QFileInfo info(name);
    if (!info.isFile()) // follows links
      continue;
    auto file = std::make_unique<QFile>(info.absoluteFilePath());
    if (!file->open(QIODevice::ReadOnly))
      continue;
    _payload.AddBytes("\r\n--" + boundary + "\r\n" + AttachmentHeaders(info.fileName()));
    _payload.AddFile(std::move(file));
  }
  _payload.AddBytes("\r\n--" + boundary + "--\r\n");
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool IsLoopbackHost(QString _host) {
  // Brackets around an IPv6 literal are dropped first. Loopback means localhost, any IPv4 address
  // whose first byte is 127, ::1, or an IPv4-mapped address whose IPv4 part starts with 127.
  _host = _host.trimmed().toLower();
  if (_host.startsWith(QLatin1Char('[')) && _host.endsWith(QLatin1Char(']')))
    _host = _host.mid(1, _host.size() - 2);
  if (_host == QLatin1String("localhost") || _host == QLatin1String("localhost."))
    return true;
  const QByteArray text = _host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
    static const in6_addr mappedPrefix = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}};
    if (IN6_IS_ADDR_LOOPBACK(&v6))
      return true;
    return std::memcmp(&v6, &mappedPrefix, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsValidHostName(const QString& _host) {
  // Refuses characters that would change the URL built from the host: controls, space, DEL, /, ?,
  // #, @, backslash and %.
  return !_host.isEmpty() && std::none_of(_host.begin(), _host.end(), [](QChar c) {
    return c.unicode() <= 0x20 || c.unicode() == 0x7F || QStringLiteral("/?#@\\%").contains(c);
  });
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TMailerMessage::Reset() {
  FContentType = QStringLiteral("text/plain");
  FCharSet = QStringLiteral("UTF-8");
  FContentTransferEncoding = QStringLiteral("quoted-printable");
  FPriority = mprNormal;
  FSender.clear();
  FRecipients.clear();
  FSubject.clear();
  FBody.clear();
  FAttachedFiles.clear();
}

// One transfer on its own multi handle, so Connect can stop once the login is done and Send can
// carry on from there.
struct TCustomMailer::TSession {
  TSession() = default;
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;
  // The easy handle leaves the multi handle before either is cleaned up.
  ~TSession() {
    if (Multi != nullptr && Easy != nullptr)
      Curl().MultiRemoveHandle(Multi, Easy);
    if (Easy != nullptr)
      Curl().EasyCleanup(Easy);
    if (Multi != nullptr)
      Curl().MultiCleanup(Multi); // sends QUIT on a connection still open
    Curl().SlistFreeAll(RecipientList);
    Curl().SlistFreeAll(ResolveList);
    Curl().UrlCleanup(Url);
  }

  // With CURLOPT_VERBOSE set, libcurl passes every sent command and received reply here. Each
  // command clears LastReply, so it holds the reply to the latest command. MAIL FROM marks the
  // point where Connect stops, and QUIT freezes both values.
  static int OnDebug(CURL*, curl_infotype _type, char* _data, size_t _size, void* _session) {
    auto* session = static_cast<TSession*>(_session);
    // Outgoing lines may hold credentials (AUTH): they are looked at, never kept.
    // The reply kept is the one to the last command before QUIT, which closes every session.
    if (_type == CURLINFO_HEADER_OUT && !session->Quitting) {
      if (_size >= 4 && strncasecmp(_data, "QUIT", 4) == 0) {
        session->Quitting = true;
        return 0;
      }
      session->LastReply.clear();
      if (_size >= 10 && strncasecmp(_data, "MAIL FROM:", 10) == 0)
        session->SendingStarted = true;
    } else if (_type == CURLINFO_HEADER_IN && !session->Quitting) {
      session->LastReply = QByteArray(_data, static_cast<qsizetype>(_size)).trimmed();
    }
    return 0;
  }

  // Pauses the upload until Send has built the payload. A read error aborts the transfer, which
  // then ends with CURLE_ABORTED_BY_CALLBACK.
  static size_t OnRead(char* _buffer, size_t _size, size_t _count, void* _session) {
    auto* session = static_cast<TSession*>(_session);
    if (!session->PayloadReady)
      return CURL_READFUNC_PAUSE;
    const qint64 read = session->Payload.Read(_buffer, _size * _count);
    return read < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(read);
  }

  // Runs the transfer until it ends or _stop says so.
  void Drive(const std::function<bool()>& _stop) {
    for (;;) {
      int running = 0;
      // Done and Result come from the DONE message of the one easy handle. A failing multi call
      // ends the drive too, with its text in ErrorBuffer.
      const CURLMcode code = Curl().MultiPerform(Multi, &running);
      while (CURLMsg* message = Curl().MultiInfoRead(Multi, &running)) {
        if (message->msg == CURLMSG_DONE) {
          Done = true;
          Result = message->data.result;
        }
      }
      if (code != CURLM_OK && !Done) {
        Done = true;
        Result = CURLE_FAILED_INIT;
        std::strncpy(ErrorBuffer, Curl().MultiStrerror(code), CURL_ERROR_SIZE - 1);
      }
      if (Done || _stop())
        return;
      // Waits at most one second for socket activity, so _stop is checked at least once a second.
      Curl().MultiPoll(Multi, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* Multi = nullptr;
  CURL* Easy = nullptr;
  // The URL handle, the lists and ErrorBuffer are kept in the session because libcurl keeps using
  // them while the transfer runs; string options, by contrast, are copied.
  CURLU* Url = nullptr;
  curl_slist* RecipientList = nullptr;
  curl_slist* ResolveList = nullptr;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  // Set once MAIL FROM has gone out. It is Connect's stop condition and the line between connect
  // errors and send errors.
  bool SendingStarted = false;
  // Set when QUIT goes out; replies after it no longer overwrite LastReply.
  bool Quitting = false;
  bool Done = false;
  CURLcode Result = CURLE_OK;
  QByteArray LastReply;
  // Set when a password goes to a host that is not loopback; TLS is then required, not just tried.
  bool EncryptionRequired = false;
  // Stays false until Send has built Payload, and OnRead pauses the upload while it is false. Once
  // true, it marks the session as used.
  bool PayloadReady = false;
  TPayload Payload;
};

TCustomMailer::TCustomMailer() : FMessage(std::make_unique<TMailerMessage>()) {}

TCustomMailer::~TCustomMailer() = default;

void TCustomMailer::SetTimeouts(std::chrono::milliseconds _connect, std::chrono::seconds _response,
                                std::chrono::seconds _stall) {
  FConnectTimeout = _connect;
  FResponseTimeout = _response;
  FStallTimeout = _stall;
}

// Every occurrence of the password is masked before the text becomes an exception message.
QString TCustomMailer::ExceptionText(const QString& _kind, const QString& _message) const {
  QString message = _message;
  if (!FPassword.isEmpty())
    message.replace(FPassword, QStringLiteral("*****"));
  return _kind + QStringLiteral(": ") + message;
}

bool TCustomMailer::PasswordIsSent() const {
  return FAuthType == matDefault && !FUsername.isEmpty() && !FPassword.isEmpty();
}

void TCustomMailer::StartSession() {
  // Loads the library first, so a load failure throws before the host is even checked.
  static_cast<void>(Curl());
  const QString host = FHost.trimmed();
  if (!IsValidHostName(host))
    throw EMailerError(ExceptionText(
        KindSocket, QStringLiteral("Invalid host name \"%1\"").arg(host.left(100).simplified())));
  // The session is owned locally until the end, so a throw below frees what is already allocated
  // through its destructor.
  auto session = std::make_unique<TSession>();
  TSession& s = *session;
  s.Easy = Curl().EasyInit();
  s.Multi = Curl().MultiInit();
  s.Url = Curl().Url();
  if (s.Easy == nullptr || s.Multi == nullptr || s.Url == nullptr)
    throw EMailerError(
        ExceptionText(KindMailer, QString::fromUtf8(Curl().EasyStrerror(CURLE_OUT_OF_MEMORY))));

  // Port 0 means DefaultPort. ImplicitTlsPort selects the smtps scheme, with TLS from the start;
  // any other port uses plain smtp.
  const uint16_t port = FPort == 0 ? DefaultPort : FPort;
  // A bare IPv6 literal such as ::1 is put in brackets for the URL; a bracketed one is used as it
  // is.
  const bool ipv6 = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
  const QByteArray urlHost = (ipv6 ? '[' + host.toUtf8() + ']' : host.toUtf8());
  // The URL path is the name the client gives in EHLO.
  const QString helo = GetComputerNameText();
  CURLUcode urlCode =
      Curl().UrlSet(s.Url, CURLUPART_SCHEME, port == ImplicitTlsPort ? "smtps" : "smtp", 0);
  if (urlCode == CURLUE_OK)
    urlCode = Curl().UrlSet(s.Url, CURLUPART_HOST, urlHost.constData(), 0);
  if (urlCode == CURLUE_OK)
    urlCode = Curl().UrlSet(s.Url, CURLUPART_PORT, QByteArray::number(port).constData(), 0);
  // The path is set only when the computer name is domain text; otherwise the URL has none.
  if (urlCode == CURLUE_OK && IsDomainText(helo))
    urlCode = Curl().UrlSet(s.Url, CURLUPART_PATH, ('/' + helo.toLatin1()).constData(), 0);
  if (urlCode != CURLUE_OK)
    throw EMailerError(ExceptionText(
        KindSocket, QStringLiteral("Invalid host name \"%1\"").arg(host.left(100).simplified())));

  const TMailAddress sender = ParseSender(FMessage->Sender());
  for (const TMailAddress& recipient : ParseRecipients(FMessage->Recipients()))
    s.RecipientList =
        Curl().SlistAppend(s.RecipientList, ('<' + recipient.Address.toUtf8() + '>').constData());
  if (!FHostAddressOverride.isEmpty()) {
    // A host:port:address entry makes libcurl connect to FHostAddressOverride instead of resolving
    // the host.
    const QByteArray entry =
        urlHost + ':' + QByteArray::number(port) + ':' + FHostAddressOverride.toLatin1();
    s.ResolveList = Curl().SlistAppend(s.ResolveList, entry.constData());
  }
  // A password leaves the machine only encrypted.
  s.EncryptionRequired = PasswordIsSent() && !IsLoopbackHost(host);

  CURL* easy = s.Easy;
  Curl().EasySetopt(easy, CURLOPT_CURLU, s.Url);
  Curl().EasySetopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  Curl().EasySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().EasySetopt(easy, CURLOPT_ERRORBUFFER, s.ErrorBuffer);
  // Verbose output is what makes libcurl call OnDebug.
  Curl().EasySetopt(easy, CURLOPT_VERBOSE, 1L);
  Curl().EasySetopt(easy, CURLOPT_DEBUGFUNCTION, &TSession::OnDebug);
  Curl().EasySetopt(easy, CURLOPT_DEBUGDATA, &s);
  Curl().EasySetopt(easy, CURLOPT_UPLOAD, 1L);
  Curl().EasySetopt(easy, CURLOPT_READFUNCTION, &TSession::OnRead);
  Curl().EasySetopt(easy, CURLOPT_READDATA, &s);
  Curl().EasySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FConnectTimeout.count()));
  Curl().EasySetopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                    static_cast<long>(FResponseTimeout.count()));
  // The transfer fails when it moves less than 1 byte per second for FStallTimeout seconds.
  Curl().EasySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().EasySetopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(FStallTimeout.count()));
  // With a password for a remote host, TLS is required; otherwise TLS is used when available.
  Curl().EasySetopt(easy, CURLOPT_USE_SSL,
                    static_cast<long>(s.EncryptionRequired ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  Curl().EasySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().EasySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FCAFile.isEmpty())
    Curl().EasySetopt(easy, CURLOPT_CAINFO, QFile::encodeName(FCAFile).constData());
  if (s.ResolveList != nullptr)
    Curl().EasySetopt(easy, CURLOPT_RESOLVE, s.ResolveList);
  Curl().EasySetopt(easy, CURLOPT_MAIL_FROM, ('<' + sender.Address.toUtf8() + '>').constData());
  Curl().EasySetopt(easy, CURLOPT_MAIL_RCPT, s.RecipientList);
  // Credentials are set only for the default auth type with a username. libcurl copies both
  // strings, so the temporaries suffice.
  if (FAuthType == matDefault && !FUsername.isEmpty()) {
    Curl().EasySetopt(easy, CURLOPT_USERNAME, FUsername.toUtf8().constData());
    Curl().EasySetopt(easy, CURLOPT_PASSWORD, FPassword.toUtf8().constData());
  }
  if (Curl().MultiAddHandle(s.Multi, easy) != CURLM_OK)
    throw EMailerError(
        ExceptionText(KindMailer, QString::fromUtf8(Curl().EasyStrerror(CURLE_FAILED_INIT))));
  FSession = std::move(session);
}

// Always throws. The checks run in this order: a login refusal during Connect, then TLS failures,
// then a payload read error, then a last reply starting with 4 or 5, whose text is appended in
// parentheses. Last comes the code's family: socket, SMTP or mailer.
void TCustomMailer::RaiseSessionError(bool _connecting) {
  const TSession& s = *FSession;
  const CURLcode code = s.Result;
  // Only this case throws without a kind prefix and without libcurl's detail.
  if (code == CURLE_LOGIN_DENIED && _connecting)
    throw EMailerError(QStringLiteral("User authentication failure"));
  // Uses libcurl's detailed text when it wrote one, else the generic text for the code.
  QString detail = QString::fromUtf8(s.ErrorBuffer).trimmed();
  if (detail.isEmpty())
    detail = QString::fromUtf8(Curl().EasyStrerror(code));
  const QString reply = QString::fromUtf8(s.LastReply);
  const bool replyIsError =
      !reply.isEmpty() && (reply.at(0) == QLatin1Char('4') || reply.at(0) == QLatin1Char('5'));
  switch (code) {
  case CURLE_USE_SSL_FAILED:
    throw EMailerError(ExceptionText(
        KindTls, s.EncryptionRequired
                     ? QStringLiteral("The server offers no encrypted connection; the password "
                                      "is sent over encrypted connections only")
                     : detail));
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_SSL_SHUTDOWN_FAILED:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_CLIENTCERT:
    throw EMailerError(ExceptionText(KindTls, detail));
  case CURLE_ABORTED_BY_CALLBACK:
    // A read abort without a payload error falls through to the reply and code checks below.
    if (!s.Payload.Error().isEmpty())
      throw EMailerError(ExceptionText(KindMailer, s.Payload.Error()));
    break;
  default:
    break;
  }
  if (replyIsError)
    throw EMailerError(ExceptionText(KindSmtp, detail + QStringLiteral(" (") + reply + ')'));
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
    throw EMailerError(ExceptionText(KindSocket, detail));
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_LOGIN_DENIED:
  case CURLE_REMOTE_ACCESS_DENIED:
  case CURLE_UPLOAD_FAILED:
    throw EMailerError(ExceptionText(KindSmtp, detail));
  default:
    throw EMailerError(ExceptionText(KindMailer, detail));
  }
}

void TCustomMailer::Connect() {
  // The message is checked before the old session is dropped, so a bad message fails and leaves
  // any existing session in place.
  CheckMessage(*FMessage);
  Disconnect();
  StartSession();
  // Stops as soon as MAIL FROM has gone out, or earlier if the transfer ends.
  FSession->Drive([this] { return FSession->SendingStarted; });
  // A failure after MAIL FROM belongs to sending: Send reports it.
  if (FSession->Done && FSession->Result != CURLE_OK && !FSession->SendingStarted) {
    // A failed session is dropped before the error goes on, so the next Connect or Send starts
    // afresh.
    try {
      RaiseSessionError(true);
    } catch (...) {
      FSession.reset();
      throw;
    }
  }
}

void TCustomMailer::Send() {
  // A session carries one message: a second Send opens a new one.
  if (!FSession || FSession->PayloadReady)
    Connect();
  TSession& s = *FSession;
  // A session that already ended during Connect skips the upload and goes straight to its result.
  if (!s.Done) {
    // The payload is built only now: the Date header holds the time of Send, and attachment files
    // are opened here.
    BuildPayload(*FMessage, s.Payload);
    s.PayloadReady = true;
    // Resumes the upload that OnRead paused; the drive then runs to the end of the transfer.
    Curl().EasyPause(s.Easy, CURLPAUSE_CONT);
    s.Drive([] { return false; });
  }
  // On success the session stays open; the next Send sees PayloadReady and connects again.
  if (s.Result != CURLE_OK) {
    try {
      RaiseSessionError(false);
    } catch (...) {
      FSession.reset();
      throw;
    }
  }
}

void TCustomMailer::Disconnect() {
  FSession.reset();
}

// ---------------------------------------------------------------------------------------------

QString FirstRecipient(const QString& _recipients) {
  // Returns the first entry as written, display name included, or an empty text when there is
  // none.
  const QStringList entries = SplitAddressList(_recipients);
  return entries.isEmpty() ? QString() : entries.first();
}

QString FormatSenderAddress(const QString& _sender, const QString& _recipients) {
  // An empty sender falls back to the first recipient. A sender without '<' becomes the address,
  // with a display name made of a fixed text, '@' and the computer name. That '@' later makes
  // FormatPhrase quote the name.
  QString sender = _sender.trimmed();
  if (sender.isEmpty())
    sender = FirstRecipient(_recipients);
  if (!sender.isEmpty() && !sender.contains(QLatin1Char('<')))
    sender = Format(QStringLiteral("Zentavo@%s <%s>"), GetComputerNameText(), sender);
  return sender;
}

// Connect's EMailerMessageError and every EMailerError from Send are rewrapped with the localized
// failure text; other exceptions from Connect pass unchanged. Disconnect runs only after a
// successful Send.
void SendMailerMessage(TMailer& _mailer) {
  try {
    _mailer.Connect();
  } catch (const EMailerMessageError& e) {
    throw EMailerError(LangStringFmt(S_SEND_EMAIL_FAILED, e.Message()));
  }
  try {
    _mailer.Send();
  } catch (const EMailerError& e) {
    throw EMailerError(LangStringFmt(S_SEND_EMAIL_FAILED, e.Message()));
  }
  _mailer.Disconnect();
}

void SendMail(const TBasicCopyTaskOptions& _options, const QString& _subject, const QString& _body,
              TEmailPriority _priority, const QString& _attachments) {
  TMailer mailer;
  // Host, username and password are trimmed. The auth option eaNone means no login; any other
  // value gives matDefault, which logs in when a username is set.
  mailer.SetHost(_options.EmailHost().trimmed());
  mailer.SetUsername(_options.EmailUsername().trimmed());
  mailer.SetPassword(_options.EmailPassword().trimmed());
  mailer.SetPort(_options.EmailPort());
  mailer.SetAuthType(_options.EmailAuthType() == eaNone ? matNone : matDefault);
  TMailerMessage& message = mailer.Msg();
  message.SetRecipients(_options.EmailRecipients().trimmed());
  message.SetSender(FormatSenderAddress(_options.EmailSender(), message.Recipients()));
  message.SetSubject(_subject);
  message.SetBody(_body);
  message.SetPriority(static_cast<TMailerMessagePriority>(_priority));
  // Each ';'-separated part becomes an attached file name; names that are not readable files are
  // skipped later by BuildPayload.
  ForEachSeparatedString(
      _attachments, QLatin1Char(';'),
      [&message](const QString& _part) { message.AttachedFiles().append(_part); }, false, true);
  SendMailerMessage(mailer);
}
