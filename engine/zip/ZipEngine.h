#pragma once

// The zip engine: writes and lists zip archives on libzip. An engine instance holds the settings
// of the next operation; Zip runs it synchronously on the calling thread and calls the event
// callback from inside, so that the caller can hand over files, feed their data chunk by chunk,
// and pause or abort within a file. Result codes, warning codes and skip reasons are numbers of
// this engine; ZipResultText gives their English texts.
//
// How an operation runs: every file is added first (the callback is asked for the next file until
// it gives none, then the files of the files-to-process list follow), each as a lazy source that
// asks for its data only when the archive is written. The new archive is written to a temporary
// file that replaces the archive only when everything succeeded; a failed or aborted operation
// leaves the old archive byte-identical and no temporary file behind. An update writes the new
// entries into a scratch archive and splices the new archive from the old one's untouched entries
// (copied byte for byte), the new entries and a new directory; an old archive that is not laid out
// plainly is rewritten whole instead; a replacing operation writes a new archive whatever was
// there. A file that cannot be read is skipped and the archive still finished (result 527); an
// existing entry of that name is kept.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TZipEntryCipher;

// Result codes of an operation (kind 0 of ZipResultText).
inline constexpr int zrSuccess = 0;
inline constexpr int zrEmptyZipFile = 500;
inline constexpr int zrSeekError = 501;
inline constexpr int zrPrematureEnd = 502;
inline constexpr int zrCannotOpenZip = 503;
inline constexpr int zrTempFileError = 504;
inline constexpr int zrReadError = 505;
inline constexpr int zrWriteError = 506;
inline constexpr int zrMoveTempError = 507;
inline constexpr int zrCorruptedZip = 508;
inline constexpr int zrNothingToDo = 509;
inline constexpr int zrOutOfMemory = 511;
inline constexpr int zrBusy = 516;
inline constexpr int zrInvalidSetting = 517;
inline constexpr int zrAborted = 518;
inline constexpr int zrWarnings = 526;
inline constexpr int zrSkippedFiles = 527;
inline constexpr int zrMethodNotSupported = 528;
inline constexpr int zrPasswordError = 529;
inline constexpr int zrUnexpected = 999;

// Warning codes (kind 1), the event record's WarningCode of zeWarning.
inline constexpr int zwNoMatchingFile = 323;
inline constexpr int zwMethodReplaced = 330;
inline constexpr int zwNameEncodingReplaced = 331;

// Skip reasons (kind 2), the event record's SkipReason of zeSkippingFile.
inline constexpr int zsNameTooLong = 12;
inline constexpr int zsDuplicateName = 13;
inline constexpr int zsCannotOpen = 103;
inline constexpr int zsReadError = 104;

// Kinds of ZipResultText.
inline constexpr int zkResult = 0;
inline constexpr int zkWarning = 1;
inline constexpr int zkSkipReason = 2;

// Events. Each is raised only when its bit is in the events to trigger.
inline constexpr int zeSkippingFile = 6; // a file is left out: FileName, SkipReason
inline constexpr int zeFileStatus = 8;   // a chunk of a listed file was read: FileName, sizes
inline constexpr int zeZipComment = 13;  // the archive comment is wanted: Comment (in and out)
inline constexpr int zeQueryFile = 14;   // the next file is wanted: see TZipEvent
inline constexpr int zeFileData = 15;    // data of the handed file UserValue is wanted
inline constexpr int zeWarning = 17;     // FileName, WarningCode

inline constexpr uint32_t zebSkippingFile = 0x8;
inline constexpr uint32_t zebFileStatus = 0x100;
inline constexpr uint32_t zebZipComment = 0x10000;
inline constexpr uint32_t zebWarning = 0x400000;
inline constexpr uint32_t zebHandedFiles = 0x800000; // zeQueryFile and zeFileData

// Memory that the engine may free: chunks handed over in zeFileData come from ZipAlloc.
void* ZipAlloc(size_t _size);
void ZipFree(void* _block);

// The record of an event. The engine clears it before each event and reads back what the event
// defines.
struct TZipEvent {
  // zeQueryFile: the callback hands a file by setting FileName (the entry name, "/" between
  // folders); an empty FileName means no further file. UserValue identifies the file in its
  // zeFileData events. Password empty: the engine's encryption password. Times are file times
  // (100 ns ticks since 1601, UTC); 0 means unknown. Attributes are Windows attribute bits;
  // UnixMode 0 derives a mode from them. Size -1: not known in advance.
  // Deflated: the file's data will come as a raw deflate stream at the level DeflateLevel
  // gives (made by the caller, on other threads if it likes), which the engine stores as it is.
  // Cipher, with Deflated: that stream comes encrypted by this cipher too (ZipEntryCipher.h),
  // which must be the one the engine's encryption method and password make (else the operation
  // fails with zrInvalidSetting); the engine stores it as it is, as an encrypted entry.
  // zeFileData, zeSkippingFile, zeWarning, zeFileStatus: FileName is the entry's name.
  QString FileName;
  int64_t UserValue = 0;
  QString Password;
  uint32_t Attributes = 0;
  uint32_t UnixMode = 0;
  int64_t LastModified = 0;
  int64_t Created = 0;
  int64_t Size = -1;
  bool Deflated = false;
  std::shared_ptr<const TZipEntryCipher> Cipher;

  // zeFileData: the callback hands the next chunk: Buffer from ZipAlloc (the engine takes it over
  // and frees it), BufferSize bytes of data, EndOfData after the last chunk (which may be empty).
  // Neither a buffer nor EndOfData: the file cannot be read; the engine leaves it out.
  // Data of a Deflated file is compressed data; with EndOfData come the CRC-32 and the size of
  // the data before compression.
  void* Buffer = nullptr;
  uint32_t BufferSize = 0;
  bool EndOfData = false;
  uint32_t Crc = 0;
  int64_t DataSize = 0;

  // zeFileStatus: bytes of the file read so far and its size.
  int64_t BytesProcessed = 0;
  int64_t FileSize = 0;

  QString Comment;     // zeZipComment: the archive's comment; the callback may change it
  int WarningCode = 0; // zeWarning
  int SkipReason = 0;  // zeSkippingFile
};

using TZipEventCallback = std::function<void(int _event, TZipEvent& _record)>;

class TPreparedArchive; // ZipArchiveFile.h

// One entry of an archive's directory, as GetZipContents delivers it.
struct TZipItem {
  QString FileName;
  QString ByteName; // the stored bytes as a file name (DecodeFileName) when they are not UTF-8
  QString Comment;
  int64_t Size = 0;
  int64_t CompressedSize = 0;
  uint8_t CompressionRatio = 0; // percent saved
  uint32_t CompressionMethod = 0;
  bool Encrypted = false;
  uint32_t Attributes = 0; // Windows attribute bits
  uint32_t Crc = 0;
  int64_t LastModified = 0; // file time, UTC
  int64_t LastAccessed = 0;
  int64_t Created = 0;
};

class TZipEngine final {
public:
  TZipEngine();
  ~TZipEngine();
  TZipEngine(const TZipEngine&) = delete;
  TZipEngine& operator=(const TZipEngine&) = delete;

  void SetEventsToTrigger(uint32_t _mask) { FEventsToTrigger = _mask; }
  uint32_t EventsToTrigger() const { return FEventsToTrigger; }
  void SetZipFilename(const QString& _fileName) { FZipFileName = _fileName; }
  // Folder for the new archive while it is built; empty: a private folder in the local
  // temporary folder, the archive then copied back.
  void SetTempFolder(const QString& _folder) { FTempFolder = _folder; }
  void SetBasePath(const QString& _path) { FBasePath = _path; }
  // True: the operation writes a new archive of only the files it adds, which replaces an
  // existing archive once it is complete (nothing of the old one is read or kept).
  void SetReplaceArchive(bool _replace) { FReplaceArchive = _replace; }
  void SetPreservePaths(bool _preserve) { FPreservePaths = _preserve; }
  void SetDeleteZippedFiles(bool _delete) { FDeleteZippedFiles = _delete; }
  // The archive must be new: an operation on an existing name fails (result 503) and leaves it
  // alone, and the new archive, built beside its name whatever the temporary folder, never
  // replaces a file that took the name meanwhile (result 507).
  void SetNewArchiveOnly(bool _newOnly) { FNewArchiveOnly = _newOnly; }
  // True: a replacing operation that succeeds without warnings leaves the new archive finished as
  // its temporary file in the temporary folder (which must be the archive's own) instead of
  // putting it in place; TakePreparedArchive hands it over. Any other result keeps nothing.
  void SetPrepareOnly(bool _prepareOnly) { FPrepareOnly = _prepareOnly; }
  std::unique_ptr<TPreparedArchive> TakePreparedArchive();
  void SetCallback(TZipEventCallback _callback) { FCallback = std::move(_callback); }
  // 0 stores; 1 to 9.
  void SetCompressionLevel(int _level) { FCompressionLevel = _level; }
  // 0 store, 8 deflate, 9 Deflate64, 12 and 18 bzip2.
  void SetCompressionMethod(int _method) { FCompressionMethod = _method; }
  // 0 traditional zip encryption, 1 AES-256.
  void SetEncryptionMethod(int _method) { FEncryptionMethod = _method; }
  void SetEncryptionPassword(const QString& _password);
  // 1 UTF-8 names with the Unicode flag; 0 code page 437.
  void SetTextEncoding(int _encoding) { FTextEncoding = _encoding; }
  void SetProcessSubfolders(bool _process) { FProcessSubfolders = _process; }
  // The deflate level (1 to 9) at which handed files may come Deflated with the current settings;
  // 0 when the engine would store or use another method.
  int DeflateLevel() const;
  // Paths of files to add; the last part may hold the wildcards "*" and "?".
  void SetFilesToProcess(const QString& _files);
  void AddFilesToProcess(const QString& _files);

  // Runs one zip operation with the current settings; the result code.
  int Zip();
  // Asks a running operation to stop at its next chance (result 518). Any thread.
  void SetAbort(bool _abort) { FAbort.store(_abort); }
  bool Aborted() const { return FAbort.load(); }

  // Reads the directory of the archive ZipFilename; the result code (500 for no entries).
  int GetZipContents(std::vector<TZipItem>& _items);

  // What went wrong in the last operation beyond its result code (a system message); may be empty.
  const QString& ErrorDetail() const { return FErrorDetail; }

private:
  friend class TZipOperation;

  uint32_t FEventsToTrigger = 0;
  QString FZipFileName;
  QString FTempFolder;
  QString FBasePath;
  bool FReplaceArchive = false;
  bool FPreservePaths = true;
  bool FDeleteZippedFiles = false;
  bool FNewArchiveOnly = false;
  bool FPrepareOnly = false;
  std::unique_ptr<TPreparedArchive> FPrepared;
  TZipEventCallback FCallback;
  int FCompressionLevel = 6;
  int FCompressionMethod = 8;
  int FEncryptionMethod = 1;
  QByteArray FPassword; // UTF-8; wiped when replaced and at the end
  int FTextEncoding = 1;
  bool FProcessSubfolders = false;
  QStringList FFilesToProcess;
  std::atomic<bool> FAbort{false};
  bool FBusy = false;
  QString FErrorDetail;
};

// The directory of the archive at _path as libzip reads it: what GetZipContents gives for an
// archive it does not read itself (the two must not differ).
int ReadZipContentsWithLibrary(const QString& _path, const std::atomic<bool>& _abort,
                               std::vector<TZipItem>& _items, QString& _errorDetail);

using TZipHandle = TZipEngine*;

// Creates an engine instance. False with the reason in _errorMessage when that fails.
bool CreateZipEngine(TZipHandle& _handle, QString& _errorMessage);
void DestroyZipEngine(TZipHandle _handle);

// The English text of a code of the given kind (zkResult, zkWarning, zkSkipReason). The handle is
// not used.
void ZipResultText(TZipHandle _handle, int _kind, int _code, QString& _text);

// Overwrites the bytes of a secret before its memory is released.
void WipeBytes(QByteArray& _bytes);
