#pragma once

// The file behind an archive, as a libzip source: libzip reads the current archive from it and
// writes the new archive through it. The new archive goes to a temporary file (a hidden name of the
// archive's temporaries, foundation/runtime/WriterTemporaries.h, held under an exclusive lock
// while in use) in the chosen folder, is flushed
// to the disk and then renamed over the archive, or copied back beside it first (to a temporary
// of the same naming) when it was built on another file system. A failed or aborted write removes
// the temporary files and leaves the archive as it was. File calls go through the file-operations
// seam (platform/FileOps.h).

#include "engine/zip/ZipLibrary.h"
#include "foundation/runtime/DateTime.h"
#include "platform/FileOps.h"

#include <QString>

#include <zip.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// The mode of an archive that did not exist before.
inline constexpr uint32_t cNewArchiveMode = 0600;

// A new archive finished as its temporary file beside its name but not put in place
// (TZipEngine::SetPrepareOnly): flushed to the disk, and held locked so that no clean-up takes
// it. Commit puts it in place; otherwise the temporary goes with the object.
class TPreparedArchive final {
public:
  TPreparedArchive(QString _path, FileOps::TFd _fd, uint32_t _mode);
  ~TPreparedArchive();
  TPreparedArchive(const TPreparedArchive&) = delete;
  TPreparedArchive& operator=(const TPreparedArchive&) = delete;

  // Replaces whatever is at _target (in the temporary's folder) with the archive, which takes the
  // mode and owner an archive there has, as a new archive written now would; with _noReplace
  // the name must be free (else EEXIST). False with errno set; the temporary then stays to the
  // destructor. The folder is not flushed: the caller flushes it, once for many archives.
  bool Commit(const QString& _target, bool _noReplace = false);

private:
  QString FPath;
  FileOps::TFd FFd;
  uint32_t FMode;
};

class TZipArchiveFile final {
public:
  // _readPath: where the current archive is read (normally _targetPath itself; empty: a scratch
  // archive that starts empty, is always kept and never removes the target). _tempFolder: where
  // the new archive is written (empty: beside the target). _abort stops a copy back.
  TZipArchiveFile(const QString& _readPath, const QString& _targetPath, const QString& _tempFolder,
                  const std::atomic<bool>& _abort);
  ~TZipArchiveFile();
  TZipArchiveFile(const TZipArchiveFile&) = delete;
  TZipArchiveFile& operator=(const TZipArchiveFile&) = delete;

  // A new source on this file (libzip holds a reference; this object must outlive it). Reading
  // only: the source refuses every write.
  zip_source_t* CreateSource(bool _readOnly, zip_error_t* _error);

  // Asked when libzip commits the new archive: true keeps it as a temporary file (KeptResult)
  // instead of replacing the target, for a second pass that finishes it.
  void SetKeepResultQuery(std::function<bool()> _query) { FKeepResult = std::move(_query); }
  // The kept new archive; removed when this object goes.
  const QString& KeptResult() const { return FKeptPath; }
  // The kept new archive finished (its mode set, flushed to the disk) and handed over; null with
  // the error set when finishing it failed.
  std::unique_ptr<TPreparedArchive> ReleaseKeptResult();
  // The new archive takes the target's name only while that name is free: whatever appeared
  // there meanwhile is never replaced, and the commit fails (EEXIST).
  void SetNoReplace(bool _noReplace) { FNoReplace = _noReplace; }

  // Writes a new archive piece by piece (an update that splices old and new entries); committed
  // as the archives libzip writes. After a false, ErrorCode and SystemErrorText say why.
  bool BeginNewArchive();
  bool AppendBytes(const QByteArray& _bytes);
  // _length bytes of the file _fd from _offset, copied by the kernel where it can.
  bool AppendRange(int _fd, int64_t _offset, int64_t _length);
  bool CommitNewArchive();
  void DiscardNewArchive() { RollbackWrite(); }
  int64_t NewArchiveSize() const { return FWriteOffset; }

  // The libzip error code of what failed last.
  int ErrorCode() const { return ZipLib().ErrorCodeZip(&FError); }
  // What failed last, for the error detail (a system message; empty when none).
  QString SystemErrorText() const;

  // Removes from _folder what killed writers of a run that started at _runStart (a file time)
  // left of the temporaries of any archive, or of another file written beside one, as
  // foundation/runtime/WriterTemporaries.h says; _removed is told the name of each one removed.
  // A folder is searched once per _runStart.
  static void RemoveLeftovers(const QString& _folder, TFileTime _runStart,
                              const std::function<void(const QString&)>& _removed);
  // Whether _name is a temporary's name of an archive (or of another file the system writes).
  static bool IsTemporaryName(const QString& _name);

private:
  static zip_int64_t Callback(void* _self, void* _data, zip_uint64_t _length,
                              zip_source_cmd_t _command);
  zip_int64_t Command(void* _data, zip_uint64_t _length, zip_source_cmd_t _command);

  zip_int64_t Fail(int _zipError, int _errno);
  zip_int64_t Stat(void* _data, zip_uint64_t _length);
  zip_int64_t Open();
  zip_int64_t Read(void* _data, zip_uint64_t _length);
  zip_int64_t Seek(void* _data, zip_uint64_t _length);
  zip_int64_t BeginWrite();
  zip_int64_t Write(const void* _data, zip_uint64_t _length);
  zip_int64_t SeekWrite(void* _data, zip_uint64_t _length);
  zip_int64_t CommitWrite();
  zip_int64_t RollbackWrite();
  zip_int64_t Remove();

  bool Flush();
  bool Finish(int _fd);
  bool PutInPlace();
  bool CopyBack();
  void CloseRead();
  void CloseTemp();

  QString FReadPath;
  QString FTargetPath;
  QString FTempFolder;
  const std::atomic<bool>& FAbort;
  std::function<bool()> FKeepResult;
  bool FNoReplace = false;
  bool FReadOnly = false;
  zip_error_t FError;

  int FReadFd = -1;
  int64_t FReadSize = 0;
  int64_t FReadOffset = 0;
  std::unique_ptr<char[]> FReadBuffer; // what was read last, from FReadBufferStart
  int64_t FReadBufferStart = 0;
  size_t FReadBuffered = 0;

  QString FTempPath;
  int FTempFd = -1;
  int64_t FWriteOffset = 0; // logical position of the next write
  int64_t FBufferStart = 0; // file offset of the first buffered byte
  std::unique_ptr<char[]> FBuffer;
  size_t FBuffered = 0;
  uint32_t FMode = 0;
  bool FTargetExisted = false;
  uint32_t FTargetUid = 0;
  uint32_t FTargetGid = 0;

  QString FKeptPath;
};
