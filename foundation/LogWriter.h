#pragma once

#include "foundation/LogEvent.h"
#include "foundation/runtime/Exception.h"

#include <QString>

#include <cstdint>
#include <memory>

class TLogBuffer;

// A log writer that cannot open, write or trim its file. The thread's last error holds the
// system error (ERROR_SHARING_VIOLATION when another writer has the file).
ZT_DECLARE_EXCEPTION(ELogWriterError, Exception);

// Receives every event of a run from the log dispatcher. Finalize is an explicit call that
// reports its errors by raising; destructors finalise too but swallow errors, since a
// destructor must never throw.
class TGenericLogWriter {
public:
  TGenericLogWriter() = default;
  TGenericLogWriter(const TGenericLogWriter&) = delete;
  TGenericLogWriter& operator=(const TGenericLogWriter&) = delete;
  virtual ~TGenericLogWriter() = default;

  // The writer's class name, shown when it cannot be initialised.
  virtual QString ClassName() const { return QStringLiteral("TGenericLogWriter"); }
  virtual void Initialize() {}
  virtual void Finalize() {}
  // A writer that keeps the event sets OwnedByWriter and holds on to the pointer.
  virtual bool Write(const std::shared_ptr<TLogEvent>& _event) = 0;
};

class TGenericLogFileWriter : public TGenericLogWriter {
public:
  explicit TGenericLogFileWriter(QString _fileName) : FFileName(std::move(_fileName)) {}
  QString ClassName() const override { return QStringLiteral("TGenericLogFileWriter"); }
  const QString& FileName() const { return FFileName; }

protected:
  QString FFileName;
};

// The text log file: UTF-8 (byte-order mark only at the start of a new or empty file), LF line
// ends, a start line when initialised and a finish line when finalised, trimmed from the front
// to MaxFileSize bytes. While open, the file carries an exclusive lock, so a second writer on
// the same file (in this or another program) fails to open it.
class TTxtLogWriter : public TGenericLogFileWriter {
public:
  // _maxFileSize in bytes; 0 or less means no limit.
  TTxtLogWriter(QString _fileName, int64_t _maxFileSize);
  ~TTxtLogWriter() override;

  QString ClassName() const override { return QStringLiteral("TTxtLogWriter"); }
  int64_t MaxFileSize() const { return FMaxFileSize; }

  // Opens or creates the file and writes a blank line and the start line. Raises
  // ELogWriterError when the name is a symbolic link (never followed) or not a regular file.
  void Initialize() override;
  // Writes the finish line, trims the file when it is too large, closes it. Does nothing when
  // the file is not open. Raises ELogWriterError when writing or trimming fails; a failed trim
  // leaves the log file as it was.
  void Finalize() override;
  // Writes the event's AsText as one line; False while the file is closed or on a write error.
  bool Write(const std::shared_ptr<TLogEvent>& _event) override;

  // Closes the file (and releases its lock) until ReopenStream, for example while an e-mail
  // message attaches it. Events written meanwhile are dropped for the file.
  void CloseStream();
  // Opens the existing file again and appends at its end; no start line. Raises
  // ELogWriterError when it cannot.
  void ReopenStream();
  bool IsOpen() const { return FFd >= 0; }

private:
  void OpenStream(bool _create);
  void CloseFd() noexcept;
  bool WriteText(const QString& _text);
  void Trim();

  int64_t FMaxFileSize;
  int FFd = -1;
};

// Puts the events into the GUI runner's log buffer (not owned).
class TMemLogWriter : public TGenericLogWriter {
public:
  explicit TMemLogWriter(TLogBuffer* _buffer) : FBuffer(_buffer) {}
  QString ClassName() const override { return QStringLiteral("TMemLogWriter"); }
  // Clears the buffer: a new run starts with an empty log view.
  void Initialize() override;
  // False without a buffer.
  bool Write(const std::shared_ptr<TLogEvent>& _event) override;

private:
  TLogBuffer* FBuffer;
};
