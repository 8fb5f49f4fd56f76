#pragma once

// Writers of text files in a chosen encoding:
// - TextFileWriter::TTextFileWriter writes lines through a buffered file stream (the copy task's
//   file list). A new content replaces the file only when Close completes it (an atomic
//   replacement: a kill, a full disk or a destructor without Close leaves the old file); an
//   appending writer holds an exclusive lock on the file. Failures raise the stream exceptions
//   below.
// - KestFileWriter::TTextFileWriter writes through a file handle with a large write cache (the
//   registry export file), holding an exclusive lock on the file while it is open, so a second
//   writer (in this or another program) fails to open it. Failures raise ETextFileWriter.
// Neither follows a symbolic link at the name or writes anything but a regular file. Destructors
// never raise: they close quietly and drop what cannot be written; the explicit
// Close/CloseOutputFile reports such failures.

#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/Exception.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

enum class TEncoding {
  Utf16LE, // byte-order mark FF FE
  Utf8,    // byte-order mark EF BB BF
  Ascii    // 7 bits; no byte-order mark; other characters become "?"
};

// The byte-order mark of an encoding (empty for Ascii).
QByteArray EncodingPreamble(TEncoding _encoding);
// The text in an encoding. With Ascii every character beyond 7 bits becomes one "?".
QByteArray EncodeText(TEncoding _encoding, const QString& _text);

// The file-stream failures.
ZT_DECLARE_EXCEPTION(EStreamError, Exception);
ZT_DECLARE_EXCEPTION(EFCreateError, EStreamError);
ZT_DECLARE_EXCEPTION(EFOpenError, EStreamError);
ZT_DECLARE_EXCEPTION(EWriteError, EStreamError);

namespace TextFileWriter {

class TTextFileWriter {
public:
  // With _append and an existing file, opens it and writes at its end; otherwise writes a new
  // content that replaces the file when Close completes it. A symbolic link, FIFO or device at
  // the name is refused. The byte-order mark is written only to an empty file and only when
  // _writePreamble is set. _replacement: how a new content is written (its run's start and the
  // report of what killed writes of the file left; a link at the name is always replaced).
  // Raises EFCreateError or EFOpenError (the thread's last error tells why).
  TTextFileWriter(const QString& _fileName, bool _append, TEncoding _encoding, bool _writePreamble,
                  const TAtomicFileOptions& _replacement = {});
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;
  ~TTextFileWriter();

  TEncoding Encoding() const { return FEncoding; }
  const QString& FileName() const { return FFileName; }
  bool IsOpen() const { return FHandle >= 0; }

  // Raises EWriteError when the file cannot take the bytes, or when it is closed.
  void Write(const QString& _text);
  // The text and a line end (LF: the list is read by people and tools on this machine).
  void WriteLine(const QString& _text);
  // Writes what is buffered. Raises EWriteError.
  void Flush();
  // Writes what is buffered and closes the file (a new content then replaces the old file); raises
  // EWriteError when either fails (the file is closed all the same, and a new content that could
  // not be completed is dropped). Does nothing when the file is closed.
  void Close();

private:
  void CreateReplacement(const QByteArray& _path, TAtomicFileOptions _options);
  void WriteBytes(const QByteArray& _bytes);
  [[noreturn]] void RaiseWriteError() const;

  TEncoding FEncoding;
  QString FFileName;
  int FHandle = -1;
  QByteArray FBuffer;
  std::unique_ptr<TAtomicFile> FReplacement; // the new content until Close, when not appending
};

} // namespace TextFileWriter

// The failures of KestFileWriter::TTextFileWriter.
ZT_DECLARE_EXCEPTION(ETextFileWriter, Exception);

namespace KestFileWriter {

class TTextFileWriter {
public:
  TTextFileWriter() = default;
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;
  // Closes the file quietly: text that cannot be written then is lost. Call CloseOutputFile to
  // learn about it.
  ~TTextFileWriter();

  const QString& FileName() const { return FFileName; }
  TEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TEncoding _encoding) { FEncoding = _encoding; }
  bool AppendToExistingFile() const { return FAppendToExistingFile; }
  void SetAppendToExistingFile(bool _append) { FAppendToExistingFile = _append; }
  // In KiB.
  int CacheSize() const { return FCacheSize; }
  void SetCacheSize(int _cacheSize) { FCacheSize = _cacheSize; }
  bool IsOpen() const { return FileHandle >= 0; }

  // Closes a previous file, then creates or opens _fileName, which must be a regular file (a
  // symbolic link at the name is not followed): an existing file is emptied, or
  // with AppendToExistingFile kept and written at its end. A new or emptied file (and an existing
  // empty one) starts with the byte-order mark of Encoding. Raises ETextFileWriter
  // ("Failed to create/open file '%s'. %s").
  void SetOutputFile(const QString& _fileName);
  // Caches the text; writes the cache when it holds more than CacheSize KiB, counted as two
  // bytes a character. Raises ETextFileWriter ("Write to file '%s' failed. %s"); the text that
  // could not be written stays cached.
  void Write(const QString& _text);
  // The text and CR LF.
  void WriteLine(const QString& _text);
  // Writes the cache and closes the file; then no file is open and FileName is empty. When the
  // cache cannot be written it raises and keeps both the file open and the text cached, so a
  // second call tries again.
  void CloseOutputFile();

private:
  void Flush();
  void CloseQuietly() noexcept;

  QString FFileName;
  TEncoding FEncoding = TEncoding::Utf16LE;
  bool FAppendToExistingFile = false;
  int FCacheSize = 100;
  QString CachedText;
  // Encoded bytes a failed write left behind; they go out before anything cached later.
  QByteArray PendingBytes;
  int FileHandle = -1;
};

} // namespace KestFileWriter
