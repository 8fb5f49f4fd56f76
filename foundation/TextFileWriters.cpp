#include "foundation/TextFileWriters.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <QList>
#include <QStringView>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype KStreamBufferSize = 64 * 1024;

QString ArgText(const char* _format, const QString& _name) {
  return QString::fromLatin1(_format).arg(_name, LastErrorText());
}

int OpenRetrying(const QByteArray& _path, int _flags) {
  int fd = -1;
  do
    fd = FileOps::Open(_path.constData(), _flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsRegularFile(int _fd) {
  struct statx st {};
  if (FileOps::Statx(_fd, "", AT_EMPTY_PATH, STATX_TYPE, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (S_ISREG(st.stx_mode))
    return true;
  SetLastError(ERROR_OPEN_FAILED, LoadString(S_FILE_NOT_REGULAR));
  return false;
}

// Only one writer may have the file; readers may look at it meanwhile.
bool LockForWriting(int _fd) {
  if (FileOps::Flock(_fd, LOCK_EX | LOCK_NB) == 0)
    return true;
  if (errno == EWOULDBLOCK)
    SetLastError(ERROR_SHARING_VIOLATION);
  else
    SetLastErrorFromErrno();
  return false;
}

// Writes all bytes unless the system refuses; the number written, errno set when short.
qsizetype WriteUntilRefused(int _fd, const QByteArray& _bytes) {
  qsizetype done = 0;
  while (done < _bytes.size()) {
    const ssize_t n =
        FileOps::Write(_fd, _bytes.constData() + done, static_cast<size_t>(_bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return done;
    }
    if (n == 0) {
      errno = ENOSPC;
      return done;
    }
    done += n;
  }
  return done;
}

// Closes and reports a close that lost data (an error that a network file system may give only
// here). EINTR leaves the descriptor closed on Linux and is not such a loss.
bool CloseReporting(int _fd) {
  if (FileOps::Close(_fd) == 0 || errno == EINTR)
    return true;
  SetLastErrorFromErrno();
  return false;
}

} // namespace

QByteArray EncodingPreamble(TEncoding _encoding) {
  switch (_encoding) {
  case TEncoding::Utf16LE:
    return QByteArray("\xFF\xFE", 2);
  case TEncoding::Utf8:
    return QByteArray("\xEF\xBB\xBF", 3);
  case TEncoding::Ascii:
    break;
  }
  return {};
}

QByteArray EncodeText(TEncoding _encoding, const QString& _text) {
  switch (_encoding) {
  case TEncoding::Utf16LE: {
    QByteArray bytes(_text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(_text.utf16(), _text.size(), bytes.data());
    return bytes;
  }
  case TEncoding::Utf8:
    return EncodeFileName(_text); // a name's bytes outside UTF-8 go out as they came in
  case TEncoding::Ascii: {
    QByteArray bytes;
    bytes.reserve(_text.size());
    for (const char32_t c : QStringView(_text).toUcs4())
      bytes.append(c < 0x80 ? static_cast<char>(c) : '?');
    return bytes;
  }
  }
  return {};
}

// ---- TextFileWriter::TTextFileWriter ----

namespace TextFileWriter {

TTextFileWriter::TTextFileWriter(const QString& _fileName, bool _append, TEncoding _encoding,
                                 bool _writePreamble, const TAtomicFileOptions& _replacement)
    : FEncoding(_encoding), FFileName(_fileName) {
  const QByteArray path = EncodeFileName(_fileName);
  if (_append) {
    // A link at the name is not followed, and a FIFO or device neither blocks nor takes text.
    const int fd =
        OpenRetrying(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENXIO)
        SetLastError(ERROR_OPEN_FAILED, LoadString(S_FILE_NOT_REGULAR));
      else
        SetLastErrorFromErrno();
      throw EFOpenError(ArgText("Cannot open file \"%1\". %2", _fileName));
    }
    if (!IsRegularFile(fd) || !LockForWriting(fd)) {
      FileOps::Close(fd);
      throw EFOpenError(ArgText("Cannot open file \"%1\". %2", _fileName));
    }
    FHandle = fd;
  } else {
    CreateReplacement(path, _replacement);
  }
  const off_t size = ::lseek(FHandle, 0, SEEK_END);
  if (size == 0 && _writePreamble)
    FBuffer = EncodingPreamble(FEncoding);
}

void TTextFileWriter::CreateReplacement(const QByteArray& _path, TAtomicFileOptions _options) {
  // Whatever is at the name is replaced by a rename, never written: it must be a regular file
  // or nothing, so that a link planted there cannot make the rename hide what it pointed to.
  struct statx st {};
  if (FileOps::Statx(AT_FDCWD, _path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0 &&
      !S_ISREG(st.stx_mode)) {
    SetLastError(ERROR_OPEN_FAILED, LoadString(S_FILE_NOT_REGULAR));
    throw EFCreateError(ArgText("Cannot create file \"%1\". %2", FFileName));
  }
  _options.FollowSymlink = false;
  auto replacement = std::make_unique<TAtomicFile>(FFileName, _options);
  if (!replacement->Open()) {
    SetLastErrorFromErrno();
    throw EFCreateError(ArgText("Cannot create file \"%1\". %2", FFileName));
  }
  FHandle = replacement->Fd();
  FReplacement = std::move(replacement);
}

TTextFileWriter::~TTextFileWriter() {
  if (FReplacement) {
    FHandle = -1; // the replacement's: it goes with its temporary file, the old file stays
    return;
  }
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; Close reports this when called explicitly.
  }
}

void TTextFileWriter::RaiseWriteError() const {
  throw EWriteError(ArgText("Cannot write to file \"%1\". %2", FFileName));
}

void TTextFileWriter::Write(const QString& _text) {
  WriteBytes(EncodeText(FEncoding, _text));
}

void TTextFileWriter::WriteLine(const QString& _text) {
  WriteBytes(EncodeText(FEncoding, _text + QLatin1Char('\n')));
}

void TTextFileWriter::WriteBytes(const QByteArray& _bytes) {
  if (FHandle < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    RaiseWriteError();
  }
  FBuffer += _bytes;
  if (FBuffer.size() >= KStreamBufferSize)
    Flush();
}

void TTextFileWriter::Flush() {
  if (FHandle < 0 || FBuffer.isEmpty())
    return;
  const qsizetype done = WriteUntilRefused(FHandle, FBuffer);
  FBuffer.remove(0, done);
  if (!FBuffer.isEmpty()) {
    SetLastErrorFromErrno();
    RaiseWriteError();
  }
}

void TTextFileWriter::Close() {
  if (FHandle < 0)
    return;
  try {
    Flush();
  } catch (...) {
    if (FReplacement)
      FReplacement.reset(); // the old file stays as it was
    else
      FileOps::Close(FHandle);
    FHandle = -1;
    FBuffer.clear();
    throw;
  }
  const int fd = std::exchange(FHandle, -1);
  if (FReplacement) {
    const std::unique_ptr<TAtomicFile> replacement = std::move(FReplacement);
    if (!replacement->Commit()) {
      SetLastErrorFromErrno();
      RaiseWriteError();
    }
    return;
  }
  if (!CloseReporting(fd))
    RaiseWriteError();
}

} // namespace TextFileWriter

// ---- KestFileWriter::TTextFileWriter ----

namespace KestFileWriter {

TTextFileWriter::~TTextFileWriter() {
  CloseQuietly();
}

void TTextFileWriter::CloseQuietly() noexcept {
  try {
    CloseOutputFile();
    return;
  } catch (...) {
    // A destructor must not raise; CloseOutputFile reports this when called explicitly.
  }
  if (FileHandle >= 0)
    FileOps::Close(FileHandle);
  FileHandle = -1;
  CachedText.clear();
  PendingBytes.clear();
  FFileName.clear();
}

void TTextFileWriter::SetOutputFile(const QString& _fileName) {
  CloseOutputFile();
  const QByteArray path = EncodeFileName(_fileName);
  // A link planted at the name must not redirect the write, and a FIFO or device must neither
  // block the open nor take the text: only a regular file is written.
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK |
                                        (FAppendToExistingFile ? O_APPEND : 0));
  bool ok = fd >= 0;
  if (!ok)
    SetLastErrorFromErrno();
  ok = ok && IsRegularFile(fd);
  ok = ok && LockForWriting(fd);
  // Emptied only under the lock, so another writer's file stays whole.
  if (ok && !FAppendToExistingFile && FileOps::Ftruncate(fd, 0) != 0) {
    SetLastErrorFromErrno();
    ok = false;
  }
  const off_t size = ok ? ::lseek(fd, 0, SEEK_END) : -1;
  if (ok && size < 0) {
    SetLastErrorFromErrno();
    ok = false;
  }
  if (!ok) {
    if (fd >= 0)
      FileOps::Close(fd);
    throw ETextFileWriter(ArgText("Failed to create/open file '%1'. %2", _fileName));
  }
  FileHandle = fd;
  FFileName = _fileName;
  if (size == 0 && !EncodingPreamble(FEncoding).isEmpty())
    Write(QString(QChar(0xFEFF)));
}

void TTextFileWriter::Write(const QString& _text) {
  CachedText += _text;
  if (2 * static_cast<int64_t>(CachedText.size()) > static_cast<int64_t>(FCacheSize) * 1024)
    Flush();
}

void TTextFileWriter::WriteLine(const QString& _text) {
  Write(_text + QStringLiteral("\r\n"));
}

void TTextFileWriter::Flush() {
  if (FileHandle < 0)
    return;
  PendingBytes += EncodeText(FEncoding, CachedText);
  CachedText.clear();
  // What a failed write leaves behind is kept as bytes: only the rest goes out again.
  PendingBytes.remove(0, WriteUntilRefused(FileHandle, PendingBytes));
  if (!PendingBytes.isEmpty()) {
    SetLastErrorFromErrno();
    throw ETextFileWriter(ArgText("Write to file '%1' failed. %2", FFileName));
  }
}

void TTextFileWriter::CloseOutputFile() {
  if (FileHandle >= 0) {
    Flush();
    const int fd = FileHandle;
    FileHandle = -1;
    const bool closed = CloseReporting(fd);
    const QString name = FFileName;
    CachedText.clear();
    FFileName.clear();
    if (!closed)
      throw ETextFileWriter(ArgText("Write to file '%1' failed. %2", name));
    return;
  }
  CachedText.clear();
  PendingBytes.clear();
  FFileName.clear();
}

} // namespace KestFileWriter
