#include "foundation/LogWriter.h"

#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/LogBuffer.h"
#include "foundation/StringIds.h"
#include "foundation/Trace.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriteAll.h"
#include "platform/FileOps.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray KUtf8Bom("\xEF\xBB\xBF");
constexpr int KLockAttempts = 8;

using FileOps::TFd;

// Raises with the calling thread's last error, in the run-time library's words.
[[noreturn]] void RaiseFileError(const char* _what, const QString& _fileName) {
  throw ELogWriterError(Format(QStringLiteral("%s \"%s\". %s"), _what, _fileName, LastErrorText()));
}

// The last error set on failure, as the callers raise with it.
bool WriteAllOrSetError(int _fd, QByteArrayView _bytes) {
  if (WriteAll(_fd, _bytes, FileOps::Write))
    return true;
  SetLastErrorFromErrno();
  return false;
}

bool ReadAt(int _fd, char* _buffer, size_t _size, int64_t _offset, ssize_t& _read) {
  do {
    _read = FileOps::Pread(_fd, _buffer, _size, _offset);
  } while (_read < 0 && errno == EINTR);
  if (_read < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

QString LogLine(const QString& _text) {
  // The log file ends its lines with LF (event texts hold no line break: they are escaped).
  QString line = _text;
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  line += u'\n';
  return line;
}

QString BoundaryLine(uint32_t _textId) {
  return Format(QStringLiteral("--- %s %s ---------------------------------------"),
                LoadString(_textId), FormatDateTime(QStringLiteral("dddddd tt"), Now()));
}

// The kept tail begins after the first line feed at or after _from, so it starts at a line.
int64_t KeptTailStart(int _fd, int64_t _from, int64_t _size) {
  char buffer[4096];
  for (int64_t pos = _from; pos < _size;) {
    ssize_t got = 0;
    if (!ReadAt(_fd, buffer, sizeof buffer, pos, got))
      return -1;
    if (got == 0)
      break;
    for (ssize_t i = 0; i < got; ++i)
      if (buffer[i] == '\n')
        return pos + i + 1;
    pos += got;
  }
  return _size;
}

bool CopyRange(int _from, int64_t _offset, int64_t _end, int _to) {
  char buffer[65536];
  while (_offset < _end) {
    ssize_t got = 0;
    if (!ReadAt(_from, buffer,
                static_cast<size_t>(std::min<int64_t>(sizeof buffer, _end - _offset)), _offset,
                got))
      return false;
    if (got == 0)
      break;
    if (!WriteAllOrSetError(_to, QByteArrayView(buffer, got)))
      return false;
    _offset += got;
  }
  return true;
}

} // namespace

// --- TTxtLogWriter ---------------------------------------------------------------------------

TTxtLogWriter::TTxtLogWriter(QString _fileName, int64_t _maxFileSize)
    : TGenericLogFileWriter(std::move(_fileName)), FMaxFileSize(_maxFileSize) {}

TTxtLogWriter::~TTxtLogWriter() {
  try {
    Finalize();
  } catch (...) {
    // Errors are reported by an explicit Finalize; a destructor must not throw.
  }
  CloseFd();
}

void TTxtLogWriter::OpenStream(bool _create) {
  const QByteArray path = EncodeFileName(FFileName);
  // A link at the log's name is never followed, and only a regular file is written: in a shared
  // folder another user could plant a link to a file of ours (it would be appended to and cut)
  // or a FIFO (the run would block). O_NONBLOCK keeps the open itself from waiting.
  constexpr int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < KLockAttempts; ++attempt) {
    int raw = FileOps::Open(path.constData(), flags);
    const bool created = raw < 0 && errno == ENOENT && _create;
    if (created)
      raw = FileOps::Open(path.constData(), flags | O_CREAT | O_EXCL, 0666);
    if (created && raw < 0 && errno == EEXIST)
      continue; // created by another program meanwhile: open that one
    TFd fd(raw);
    if (fd.Get() < 0) {
      if (errno == ELOOP)
        SetLastError(ERROR_OPEN_FAILED, LoadString(S_LOG_FILE_IS_LINK));
      else if (errno == ENXIO || errno == EISDIR)
        SetLastError(ERROR_OPEN_FAILED, LoadString(S_LOG_FILE_NOT_REGULAR));
      else
        SetLastErrorFromErrno();
      RaiseFileError(created ? "Cannot create file" : "Cannot open file", FFileName);
    }
    constexpr unsigned cMask = STATX_TYPE | STATX_INO | STATX_SIZE;
    struct statx opened {};
    if (FileOps::Statx(fd.Get(), "", AT_EMPTY_PATH, cMask, &opened) != 0) {
      SetLastErrorFromErrno();
      RaiseFileError("Cannot open file", FFileName);
    }
    if (!S_ISREG(opened.stx_mode)) {
      SetLastError(ERROR_OPEN_FAILED, LoadString(S_LOG_FILE_NOT_REGULAR));
      RaiseFileError("Cannot open file", FFileName);
    }
    // Others may read the file, but only one writer may have it.
    if (FileOps::Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        SetLastError(ERROR_SHARING_VIOLATION);
      else
        SetLastErrorFromErrno();
      RaiseFileError("Cannot open file", FFileName);
    }
    // A writer that trimmed the file meanwhile renamed a new one over it: lock that one.
    struct statx current {};
    if (FileOps::Statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, cMask, &current) != 0 ||
        current.stx_dev_major != opened.stx_dev_major ||
        current.stx_dev_minor != opened.stx_dev_minor || current.stx_ino != opened.stx_ino)
      continue;
    if (opened.stx_size == 0 && !WriteAllOrSetError(fd.Get(), KUtf8Bom))
      RaiseFileError("Cannot write file", FFileName);
    qCDebug(lcLogFile) << "log file" << FFileName << "open at" << opened.stx_size << "bytes";
    FFd = fd.Release();
    return;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  RaiseFileError("Cannot open file", FFileName);
}

void TTxtLogWriter::CloseFd() noexcept {
  if (FFd >= 0)
    FileOps::Close(std::exchange(FFd, -1));
}

bool TTxtLogWriter::WriteText(const QString& _text) {
  return FFd >= 0 && WriteAllOrSetError(FFd, _text.toUtf8());
}

void TTxtLogWriter::Initialize() {
  if (FFd >= 0)
    return;
  OpenStream(true);
  if (!WriteText(QStringLiteral("\n") + LogLine(BoundaryLine(S_LOG_STARTED)))) {
    const uint32_t code = GetLastError();
    CloseFd();
    SetLastError(code);
    RaiseFileError("Cannot write file", FFileName);
  }
}

bool TTxtLogWriter::Write(const std::shared_ptr<TLogEvent>& _event) {
  return _event && WriteText(LogLine(_event->AsText()));
}

void TTxtLogWriter::Finalize() {
  if (FFd < 0)
    return;
  const bool finished = WriteText(LogLine(BoundaryLine(S_LOG_FINISHED)));
  const uint32_t code = GetLastError();
  // The file is trimmed while it is still locked, so no other writer appends to the old file
  // after its tail was taken.
  try {
    if (finished)
      Trim();
  } catch (...) {
    CloseFd();
    throw;
  }
  CloseFd();
  if (!finished) {
    SetLastError(code);
    RaiseFileError("Cannot write file", FFileName);
  }
}

void TTxtLogWriter::Trim() {
  if (FMaxFileSize <= 0)
    return;
  struct statx st {};
  if (FileOps::Statx(FFd, "", AT_EMPTY_PATH, STATX_MODE | STATX_SIZE, &st) != 0 ||
      static_cast<int64_t>(st.stx_size) <= FMaxFileSize)
    return; // an unreadable size counts as no excess
  const auto size = static_cast<int64_t>(st.stx_size);
  const int64_t keptStart = KeptTailStart(FFd, size - FMaxFileSize, size);
  if (keptStart < 0)
    RaiseFileError("Cannot read file", FFileName);
  qCDebug(lcLogFile) << "log file" << FFileName << "of" << size << "bytes trimmed from byte"
                     << keptStart;

  // The kept tail goes to a new file beside the log with the log's permissions, which then
  // replaces the log in one step: the log is never missing and never half written.
  TAtomicFile work(FFileName, {.Mode = static_cast<mode_t>(st.stx_mode & 07777)});
  const auto fail = [](const char* _what, const QString& _name) {
    SetLastErrorFromErrno();
    RaiseFileError(_what, _name);
  };
  if (!work.Open())
    fail("Cannot create file", DecodeFileName(work.TemporaryPath()));
  const QString note =
      QStringLiteral("--- ") +
      LangStringFmt(S_LOG_TRUNCATED, FormatByteSize(FMaxFileSize), LoadString(S_LOG_MAX_SIZE)) +
      u'\n';
  if (!work.Write(KUtf8Bom + note.toUtf8()))
    fail("Cannot write file", DecodeFileName(work.TemporaryPath()));
  if (!CopyRange(FFd, keptStart, size, work.Fd()))
    RaiseFileError("Cannot copy file", FFileName); // the last error is set
  if (!work.Commit())
    fail("Cannot rename file", FFileName);
}

void TTxtLogWriter::CloseStream() {
  CloseFd();
}

void TTxtLogWriter::ReopenStream() {
  if (FFd < 0)
    OpenStream(false);
}

// --- TMemLogWriter ---------------------------------------------------------------------------

void TMemLogWriter::Initialize() {
  if (FBuffer)
    FBuffer->Clear();
}

bool TMemLogWriter::Write(const std::shared_ptr<TLogEvent>& _event) {
  if (!FBuffer || !_event)
    return false;
  _event->SetOwnedByWriter(true);
  FBuffer->Add(_event);
  return true;
}
