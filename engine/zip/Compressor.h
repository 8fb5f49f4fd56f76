#pragma once

// The copy task's view of the zip engine (engine/zip/ZipEngine.h): a compressor that writes or
// updates one archive per Compress call with the settings it holds, the reader that hands file
// data to the engine in chunks of engine memory, and the directory of an existing archive.

#include "engine/zip/ZipEngine.h"
#include "foundation/FileReaders.h"
#include "foundation/runtime/Exception.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// No engine instance could be created.
ZT_DECLARE_EXCEPTION(ECompressor, Exception);

enum TCompressionLevel { cclMedium, cclLow, cclHigh, cclNone };
enum TCompressionMethod { ccmDeflate, ccmDeflate64, ccmBZip2, ccmBurrowWheeler, ccmStore };
enum TEncryptionMethod { cemWinZipAES, cemCompatible };

// The events a new compressor raises (skipped files, file status, comment, warnings, handed
// files); the zip processors narrow it to kZipProcessorEvents through Handle.
inline constexpr uint32_t kCompressorDefaultEvents = 0xC10B08;
inline constexpr uint32_t kZipProcessorEvents = 0xC10000;

class TCompressor final {
public:
  // Raises ECompressor when no engine instance can be created.
  TCompressor();
  ~TCompressor();
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  // Runs one zip operation on FileName with the current settings: true for the engine results 0
  // and 526 (warnings). Otherwise ErrorCode and ErrorMessage tell why.
  bool Compress();
  // Replace or extend the list of files that the engine reads itself (a path, or a mask in its
  // last part).
  void SetFilesToCompress(const QString& _fileName);
  void AddFilesToCompress(const QString& _fileName);
  void ClearFilesToProcess();
  // Stops the running Compress (result 518); called from the event callback.
  void Abort();

  TZipHandle Handle() const { return FZipHandle.get(); }
  int ErrorCode() const { return FErrorCode; }
  const QString& ErrorMessage() const { return FErrorMessage; }

  const QString& TempFolder() const { return FTempFolder; }
  void SetTempFolder(const QString& _folder) { FTempFolder = _folder; }
  bool PreservePaths() const { return FPreservePaths; }
  void SetPreservePaths(bool _preserve) { FPreservePaths = _preserve; }
  // The archive must be new and never replaces what takes its name meanwhile (TZipEngine).
  bool NewArchiveOnly() const { return FNewArchiveOnly; }
  void SetNewArchiveOnly(bool _newOnly) { FNewArchiveOnly = _newOnly; }
  bool DeleteSourceFiles() const { return FDeleteSourceFiles; }
  void SetDeleteSourceFiles(bool _delete) { FDeleteSourceFiles = _delete; }
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& _fileName) { FFileName = _fileName; }
  const QString& BasePath() const { return FBasePath; }
  void SetBasePath(const QString& _path) { FBasePath = _path; }
  const TZipEventCallback& CallbackProc() const { return FCallbackProc; }
  void SetCallbackProc(TZipEventCallback _callback) { FCallbackProc = std::move(_callback); }
  TCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TCompressionLevel _level) { FCompressionLevel = _level; }
  TCompressionMethod CompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(TCompressionMethod _method) { FCompressionMethod = _method; }
  TEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TEncryptionMethod _method) { FEncryptionMethod = _method; }
  const QString& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(const QString& _password) { FEncryptionPassword = _password; }
  bool Unicode() const { return FUnicode; }
  void SetUnicode(bool _unicode) { FUnicode = _unicode; }

private:
  struct TEngineDeleter {
    void operator()(TZipEngine* _engine) const { DestroyZipEngine(_engine); }
  };

  std::unique_ptr<TZipEngine, TEngineDeleter> FZipHandle;
  QString FErrorMessage;
  int FErrorCode = 0;
  QString FTempFolder;
  bool FPreservePaths = true;
  bool FDeleteSourceFiles = false;
  bool FNewArchiveOnly = false;
  QString FFileName;
  QString FBasePath;
  TZipEventCallback FCallbackProc;
  TCompressionLevel FCompressionLevel = cclMedium;
  TCompressionMethod FCompressionMethod = ccmDeflate;
  TEncryptionMethod FEncryptionMethod = cemWinZipAES;
  QString FEncryptionPassword;
  bool FUnicode = true;
};

// Engine values of the compressor settings.
int ZipLevelValue(TCompressionLevel _level);
int ZipMethodValue(TCompressionMethod _method);
int ZipEncryptionValue(TEncryptionMethod _method);

// Reads source files in chunks of engine memory: every chunk read successfully can be handed to
// the engine in a zeFileData event, which takes it over.
class TCompressorSourceFileReader final : public TAllocateEachChunkFileReader {
public:
  using TAllocateEachChunkFileReader::TAllocateEachChunkFileReader;

protected:
  void DoAllocateBuffer(void*& _buffer, uint32_t _size) override;
  void DoDeallocateBuffer(void*& _buffer, uint32_t _size) override;
};

class TZipFileDirectoryEntry final {
public:
  QString FileName;
  QString Comment;
  int64_t Size = 0;
  int64_t CompressedSize = 0;
  uint8_t CompressionRatio = 0;
  uint32_t CompressionMethod = 0;
  bool Encrypted = false;
  uint32_t Attributes = 0;
  int32_t CRC = 0;
  int64_t LastModified = 0; // file time, UTC
  int64_t LastAccessed = 0;
  int64_t Created = 0;
};

// Lets a long directory read stop early.
class TTerminateCallback {
public:
  virtual ~TTerminateCallback() = default;
  virtual bool Terminated() = 0;
};

class TZipFileDirectory final {
public:
  // Raises ECompressor when no engine instance can be created.
  TZipFileDirectory();
  ~TZipFileDirectory();
  TZipFileDirectory(const TZipFileDirectory&) = delete;
  TZipFileDirectory& operator=(const TZipFileDirectory&) = delete;

  const QString& ZipFileName() const { return FZipFileName; }
  void SetZipFileName(const QString& _fileName) { FZipFileName = _fileName; }
  const QString& ErrorMessage() const { return FErrorMessage; }
  int ErrorCode() const { return FErrorCode; }

  void Clear();
  // Reads the directory of ZipFileName, replacing the list. False with ErrorCode and ErrorMessage
  // set when it cannot (500: the archive has no entries). The callback is not called.
  bool ReadDirectory(TTerminateCallback* _terminateCallback);
  // The entry stored under exactly this path (names are compared case-sensitively); _entry is
  // nullptr when there is none.
  bool FindFile(const QString& _relativeFilePath, const TZipFileDirectoryEntry*& _entry) const;
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  struct TEngineDeleter {
    void operator()(TZipEngine* _engine) const { DestroyZipEngine(_engine); }
  };

  std::unique_ptr<TZipEngine, TEngineDeleter> hZip;
  std::vector<std::unique_ptr<TZipFileDirectoryEntry>> FItems;
  QHash<QString, const TZipFileDirectoryEntry*> FIndex; // first entry of each name
  QString FZipFileName;
  QString FErrorMessage;
  int FErrorCode = 0;
};
