#include "engine/zip/ZipEngine.h"

#include "engine/zip/ZipArchiveFile.h"
#include "engine/zip/ZipEntryCipher.h"
#include "engine/zip/ZipEntryFields.h"
#include "engine/zip/ZipLayout.h"
#include "engine/zip/ZipLibrary.h"
#include "foundation/FileReaders.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/FileNames.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kChunkSize = 65536;
constexpr qsizetype kMaxNameBytes = 0xFFFF;

// The result code for a libzip error.
int ResultFromZipError(int _zipError) {
  switch (_zipError) {
  case ZIP_ER_OK:
    return zrSuccess;
  case ZIP_ER_CANCELLED:
    return zrAborted;
  case ZIP_ER_NOZIP:
  case ZIP_ER_OPEN:
  case ZIP_ER_NOENT:
  case ZIP_ER_MULTIDISK:
    return zrCannotOpenZip;
  case ZIP_ER_SEEK:
  case ZIP_ER_TELL:
    return zrSeekError;
  case ZIP_ER_EOF:
    return zrPrematureEnd;
  case ZIP_ER_TMPOPEN:
    return zrTempFileError;
  case ZIP_ER_READ:
    return zrReadError;
  case ZIP_ER_WRITE:
  case ZIP_ER_CLOSE:
    return zrWriteError;
  case ZIP_ER_RENAME:
  case ZIP_ER_REMOVE:
    return zrMoveTempError;
  case ZIP_ER_CRC:
  case ZIP_ER_INCONS:
  case ZIP_ER_COMPRESSED_DATA:
  case ZIP_ER_ZLIB:
    return zrCorruptedZip;
  case ZIP_ER_MEMORY:
    return zrOutOfMemory;
  case ZIP_ER_COMPNOTSUPP:
  case ZIP_ER_ENCRNOTSUPP:
    return zrMethodNotSupported;
  case ZIP_ER_NOPASSWD:
  case ZIP_ER_WRONGPASSWD:
    return zrPasswordError;
  default:
    return zrUnexpected;
  }
}

// The result code for an archive that libzip could not open: one whose records contradict each
// other or point outside the file is damaged; anything else could not be opened.
int OpenFailureResult(const zip_error_t* _error) {
  const int code = ZipLib().ErrorCodeZip(_error);
  if (code == ZIP_ER_MEMORY)
    return zrOutOfMemory;
  if (code == ZIP_ER_INCONS || (code == ZIP_ER_SEEK && ZipLib().ErrorCodeSystem(_error) == EFBIG))
    return zrCorruptedZip;
  return zrCannotOpenZip;
}

// A private folder in the local temporary folder for the time of one operation.
class TPrivateTempFolder {
public:
  TPrivateTempFolder() {
    QByteArray pattern = EncodeFileName(GetTempDir() + QStringLiteral("zt-zip-XXXXXX"));
    if (::mkdtemp(pattern.data()) != nullptr)
      FPath = DecodeFileName(pattern);
  }
  ~TPrivateTempFolder() {
    if (!FPath.isEmpty())
      FileOps::Rmdir(EncodeFileName(FPath).constData());
  }
  TPrivateTempFolder(const TPrivateTempFolder&) = delete;
  TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;
  const QString& Path() const { return FPath; }

private:
  QString FPath;
};

// Discards an archive that was not closed.
struct TArchiveGuard {
  zip_t* Archive = nullptr;
  ~TArchiveGuard() {
    if (Archive != nullptr)
      ZipLib().Discard(Archive);
  }
};

struct TEntry {
  QString Name;          // the entry's name
  QByteArray StoredName; // as given to libzip, in the encoding of NameFlags
  zip_flags_t NameFlags = 0;
  QByteArray TempName;       // written under this name; replaces the entry Name afterwards
  zip_int64_t Index = -1;    // in the new archive
  zip_int64_t OldIndex = -1; // the entry it replaces
  int64_t UserValue = 0;
  int64_t Size = -1;
  int64_t LastModified = 0;
  QString SourcePath; // a listed file that the engine reads itself; empty for handed files
  bool Failed = false;
  bool Deflated = false;     // the callback hands compressed data
  bool Encrypted = false;    // and encrypted as the entry's settings say (TZipEntryCipher)
  bool DataComplete = false; // a Deflated entry's data ended: Crc and Size are known
  uint32_t Crc = 0;
};

} // namespace

// One run of Zip: the archive, the entries added and what became of them.
class TZipOperation final {
public:
  explicit TZipOperation(TZipEngine& _engine) : FEngine(_engine) {}
  int Run();

  // Called by the entry sources.
  bool Aborted() const { return FEngine.Aborted(); }
  void Raise(int _event, TZipEvent& _record);
  bool Enabled(uint32_t _bit) const { return (FEngine.FEventsToTrigger & _bit) != 0; }
  void FileFailed(TEntry& _entry, int _reason);

private:
  int OpenArchive(TZipArchiveFile& _file, zip_t*& _archive, zip_flags_t _flags);
  int CloseFailure(zip_t* _archive, TZipArchiveFile& _file);
  int WriteFailure(const TZipArchiveFile& _file);
  bool AskComment(const QString& _old, QByteArray& _comment);
  int AddFiles(zip_t* _archive);
  int Finished();
  bool OpenSpliceBase(TZipArchiveFile& _file, FileOps::TFd& _fd, TZipLayout& _layout,
                      QString& _comment);
  bool NameOldEntries(const TZipLayout& _layout, QString& _comment);
  bool NameOldEntriesWithLibrary(TZipArchiveFile& _file, const TZipLayout& _layout,
                                 QString& _comment);
  void NameOldEntry(const QByteArray& _name, QByteArrayView _raw, zip_int64_t _index);
  int RunSplice(const QString& _oldComment, int _oldFd, const TZipLayout& _layout);
  std::vector<bool> KeptOldEntries(size_t _count) const;
  int Splice(TZipArchiveFile& _file, const TZipLayout& _old, const std::vector<bool>& _keepOld,
             const std::vector<uint64_t>& _oldOffsets, const QString& _addedPath,
             const QByteArray& _comment);
  void AddHandedFiles(zip_t* _archive);
  void AddListedFiles(zip_t* _archive);
  void AddListedFile(zip_t* _archive, const QString& _path);
  bool AddEntry(zip_t* _archive, TEntry& _entry, zip_source_t* _source, const QByteArray& _password,
                uint32_t _attributes, uint32_t _unixMode, int64_t _created);
  bool EncodeName(TEntry& _entry);
  QByteArray UniqueTempName(zip_t* _archive);
  void Skip(const QString& _name, int _reason);
  void Warn(const QString& _name, int _code);
  bool NeedsSecondPass() const;
  int SecondPass(const QString& _keptArchive);
  QString ListedEntryName(const QString& _path) const;
  void DeleteZippedFiles();
  static int CancelCallback(zip_t* _archive, void* _self);

  TZipEngine& FEngine;
  QString FTarget;
  QString FTempFolder;
  std::vector<std::unique_ptr<TEntry>> FEntries;
  std::vector<std::unique_ptr<class TEntrySource>> FSources;
  QSet<QByteArray> FAddedNames;
  // A splicing update: the old archive's entries by name (first of a name wins, as in libzip).
  bool FSplicing = false;
  QHash<QByteArray, zip_int64_t> FOldNames;
  int FSkipped = 0;
  int FWarnings = 0;
  int FCallbackFailure = 0;
  int FTempNameCounter = 0;
};

namespace {

void FillSourceStat(zip_stat_t* _stat, const TEntry& _entry) {
  ZipLib().StatInit(_stat);
  if (_entry.Size >= 0) {
    _stat->size = static_cast<zip_uint64_t>(_entry.Size);
    _stat->valid |= ZIP_STAT_SIZE;
  }
  _stat->mtime = static_cast<time_t>(UnixSecondsFromFileTime(_entry.LastModified));
  _stat->valid |= ZIP_STAT_MTIME;
  // Deflated data is stored as it comes; libzip takes its CRC and size from the statement made
  // once the data ended.
  if (_entry.Deflated) {
    _stat->comp_method = ZIP_CM_DEFLATE;
    _stat->valid |= ZIP_STAT_COMP_METHOD;
    if (_entry.DataComplete) {
      _stat->crc = _entry.Crc;
      _stat->valid |= ZIP_STAT_CRC;
    }
  }
  // Encrypted data too: libzip copies it and writes the entry's encryption fields.
  if (_entry.Encrypted) {
    _stat->encryption_method = ZIP_EM_AES_256;
    _stat->valid |= ZIP_STAT_ENCRYPTION_METHOD;
  }
}

} // namespace

// The data of one entry, asked for when libzip writes it: from the callback in chunks (handed
// files) or read by the engine (listed files). A file that fails ends its data early and is
// marked failed; the operation removes it afterwards.
class TEntrySource final {
public:
  TEntrySource(TZipOperation& _operation, TEntry& _entry)
      : FOperation(_operation), FEntry(_entry) {}
  ~TEntrySource() { ReleaseChunk(); }
  TEntrySource(const TEntrySource&) = delete;
  TEntrySource& operator=(const TEntrySource&) = delete;

  static zip_int64_t Callback(void* _self, void* _data, zip_uint64_t _length,
                              zip_source_cmd_t _command) {
    return static_cast<TEntrySource*>(_self)->Command(_data, _length, _command);
  }

private:
  zip_int64_t Command(void* _data, zip_uint64_t _length, zip_source_cmd_t _command) {
    switch (_command) {
    case ZIP_SOURCE_OPEN:
      // The data can be given once only.
      if (FOpened)
        return Fail(ZIP_ER_OPNOTSUPP);
      FOpened = true;
      return 0;
    case ZIP_SOURCE_READ:
      return Read(static_cast<char*>(_data), _length);
    case ZIP_SOURCE_CLOSE:
      ReleaseChunk();
      FReader.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZipSourceArgs<zip_stat_t>(_data, _length, &FError);
      if (st == nullptr)
        return -1;
      FillSourceStat(st, FEntry);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return ZipLib().ErrorToData(&FError, _data, _length);
    case ZIP_SOURCE_FREE:
      ReleaseChunk();
      FReader.reset();
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      return Fail(ZIP_ER_OPNOTSUPP);
    }
  }

  zip_int64_t Fail(int _zipError) {
    ZipLib().ErrorSet(&FError, _zipError, 0);
    return -1;
  }

  zip_int64_t Read(char* _data, zip_uint64_t _length) {
    zip_uint64_t done = 0;
    while (done < _length) {
      if (FOperation.Aborted())
        return Fail(ZIP_ER_CANCELLED);
      if (FPosition == FChunkSize) {
        if (FEnd || !NextChunk())
          break;
        continue;
      }
      const auto part = std::min<zip_uint64_t>(_length - done, FChunkSize - FPosition);
      std::memcpy(_data + done, FChunk + FPosition, part);
      FPosition += static_cast<uint32_t>(part);
      done += part;
    }
    if (FOperation.Aborted())
      return Fail(ZIP_ER_CANCELLED);
    return static_cast<zip_int64_t>(done);
  }

  // False at the end of the data (or when the file failed).
  bool NextChunk() {
    ReleaseChunk();
    return FEntry.SourcePath.isEmpty() ? NextHandedChunk() : NextReadChunk();
  }

  bool NextHandedChunk() {
    TZipEvent record;
    record.FileName = FEntry.Name;
    record.UserValue = FEntry.UserValue;
    FOperation.Raise(zeFileData, record);
    if (record.Buffer == nullptr && !record.EndOfData) {
      FOperation.FileFailed(FEntry, zsReadError);
      FEnd = true;
      // libzip finishes writing the entry, which goes again afterwards: it needs a statement.
      if (FEntry.Deflated) {
        FEntry.Crc = 0;
        FEntry.Size = 0;
        FEntry.DataComplete = true;
      }
      return false;
    }
    FHandedChunk = record.Buffer;
    FChunk = static_cast<const char*>(record.Buffer);
    FChunkSize = record.Buffer != nullptr ? record.BufferSize : 0;
    FEnd = record.EndOfData;
    if (FEnd && FEntry.Deflated) {
      FEntry.Crc = record.Crc;
      FEntry.Size = record.DataSize;
      FEntry.DataComplete = true;
    }
    return FChunkSize > 0 || !FEnd;
  }

  bool NextReadChunk() {
    // Every entry's source exists from the start: the reader and its buffer only while it reads.
    const bool first = !FReader;
    if (first) {
      FReader = std::make_unique<TGenericFileReader>(kChunkSize);
      FReader->SetFileName(FEntry.SourcePath);
    }
    if (!FReader->Read()) {
      FOperation.FileFailed(FEntry, first ? zsCannotOpen : zsReadError);
      FEnd = true;
      return false;
    }
    FChunk = static_cast<const char*>(FReader->Data());
    FChunkSize = FReader->DataSize();
    FRead += FChunkSize;
    FEnd = FReader->Eof();
    if (FOperation.Enabled(zebFileStatus)) {
      TZipEvent record;
      record.FileName = FEntry.Name;
      record.BytesProcessed = FRead;
      record.FileSize = std::max<int64_t>(FEntry.Size, FRead);
      FOperation.Raise(zeFileStatus, record);
    }
    return FChunkSize > 0 || !FEnd;
  }

  void ReleaseChunk() {
    ZipFree(FHandedChunk);
    FHandedChunk = nullptr;
    FChunk = nullptr;
    FChunkSize = 0;
    FPosition = 0;
  }

  TZipOperation& FOperation;
  TEntry& FEntry;
  std::unique_ptr<TGenericFileReader> FReader;
  zip_error_t FError{};
  bool FOpened = false;
  bool FEnd = false;
  void* FHandedChunk = nullptr;
  const char* FChunk = nullptr;
  uint32_t FChunkSize = 0;
  uint32_t FPosition = 0;
  int64_t FRead = 0;
};

// ---- Memory and secrets ----

void* ZipAlloc(size_t _size) {
  return std::malloc(_size == 0 ? 1 : _size);
}

void ZipFree(void* _block) {
  std::free(_block);
}

void WipeBytes(QByteArray& _bytes) {
  if (!_bytes.isEmpty() && !_bytes.isDetached())
    _bytes.detach();
  if (!_bytes.isEmpty())
    explicit_bzero(_bytes.data(), static_cast<size_t>(_bytes.size()));
  _bytes.clear();
}

// ---- Engine ----

TZipEngine::TZipEngine() = default;

TZipEngine::~TZipEngine() {
  WipeBytes(FPassword);
}

void TZipEngine::SetEncryptionPassword(const QString& _password) {
  WipeBytes(FPassword);
  FPassword = _password.toUtf8();
}

void TZipEngine::SetFilesToProcess(const QString& _files) {
  FFilesToProcess.clear();
  AddFilesToProcess(_files);
}

void TZipEngine::AddFilesToProcess(const QString& _files) {
  if (!_files.isEmpty())
    FFilesToProcess.append(_files);
}

int TZipEngine::DeflateLevel() const {
  // As AddEntry chooses: Deflate64 is written as Deflate, bzip2 is not deflate at all.
  const int level = std::clamp(FCompressionLevel, 0, 9);
  if (FCompressionMethod == 0 || level == 0 || FCompressionMethod == ZIP_CM_BZIP2 ||
      FCompressionMethod == ZIP_CM_TERSE)
    return 0;
  return level;
}

std::unique_ptr<TPreparedArchive> TZipEngine::TakePreparedArchive() {
  return std::move(FPrepared);
}

int TZipEngine::Zip() {
  if (FBusy)
    return zrBusy;
  FBusy = true;
  FPrepared.reset();
  FErrorDetail.clear();
  FAbort.store(false);
  int result = zrUnexpected;
  try {
    TZipOperation operation(*this);
    result = operation.Run();
  } catch (const std::bad_alloc&) {
    result = zrOutOfMemory;
  } catch (...) {
    FErrorDetail = ExceptionMessage(std::current_exception());
    result = zrUnexpected;
  }
  FBusy = false;
  return result;
}

namespace {

// The sizes, times and attributes of an item, from its directory record. The exact UTC times of
// the extra fields win over the local two-second DOS time (_dosSeconds, asked only when needed).
template <typename TDosSeconds>
void FillItem(TZipItem& _item, uint64_t _size, uint64_t _compressed, const uint8_t* _ntfs,
              uint16_t _ntfsLength, const uint8_t* _unix, uint16_t _unixLength,
              const TDosSeconds& _dosSeconds) {
  _item.Size = static_cast<int64_t>(_size);
  _item.CompressedSize = static_cast<int64_t>(_compressed);
  if (_size > 0 && _compressed < _size)
    _item.CompressionRatio = static_cast<uint8_t>(100 - (_compressed * 100 + _size - 1) / _size);
  const bool exact = _ntfs != nullptr ? ParseNtfsTimesField(_ntfs, _ntfsLength, _item.LastModified,
                                                            _item.LastAccessed, _item.Created)
                                      : _unix != nullptr && ParseUnixTimeField(_unix, _unixLength,
                                                                               _item.LastModified);
  if (!exact)
    _item.LastModified = FileTimeFromUnixSeconds(_dosSeconds());
}

const uint8_t* FieldData(QByteArrayView _field) {
  return reinterpret_cast<const uint8_t*>(_field.data());
}

// The directory of a plainly laid out archive, read without libzip and listed as libzip lists
// it. False when the archive is not one that ListZipLayout takes: libzip reads it then.
bool ListPlainArchive(const QString& _path, std::vector<TZipItem>& _items) {
  // Never blocks on a FIFO in the archive's place; only a regular file has a layout.
  FileOps::TFd fd(FileOps::Open(EncodeFileName(_path).constData(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  TZipLayout layout;
  std::vector<TZipListedEntry> entries;
  QByteArray comment;
  if (!fd.Valid() || !ReadZipLayout(fd.Get(), layout) || !ListZipLayout(layout, entries, comment))
    return false;
  _items.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TZipLayoutRecord& record = layout.Records[i];
    const TZipListedEntry& entry = entries[i];
    TZipItem item;
    item.FileName = QString::fromUtf8(entry.Name);
    if (const QByteArrayView raw = layout.Name(record); !raw.isValidUtf8())
      item.ByteName = DecodeFileName(raw.toByteArray());
    item.Comment = QString::fromUtf8(entry.Comment);
    item.CompressionMethod = entry.Method;
    item.Encrypted = entry.Encrypted;
    item.Crc = entry.Crc;
    item.Attributes = WindowsAttributesFromExternal(entry.HostSystem, entry.ExternalAttributes);
    FillItem(item, record.Size, record.CompressedSize, FieldData(entry.NtfsTimes),
             static_cast<uint16_t>(entry.NtfsTimes.size()), FieldData(entry.UnixTime),
             static_cast<uint16_t>(entry.UnixTime.size()),
             [&] { return UnixSecondsFromDosDateTime(entry.DosTime, entry.DosDate); });
    _items.push_back(std::move(item));
  }
  return true;
}

} // namespace

int TZipEngine::GetZipContents(std::vector<TZipItem>& _items) {
  _items.clear();
  FErrorDetail.clear();
  const QString path = QFileInfo(FZipFileName).absoluteFilePath();
  if (ListPlainArchive(path, _items))
    return zrSuccess;
  _items.clear();
  return ReadZipContentsWithLibrary(path, FAbort, _items, FErrorDetail);
}

int ReadZipContentsWithLibrary(const QString& _path, const std::atomic<bool>& _abort,
                               std::vector<TZipItem>& _items, QString& _errorDetail) {
  TZipArchiveFile file(_path, _path, QString(), _abort);
  zip_error_t error;
  ZipLib().ErrorInit(&error);
  zip_source_t* source = file.CreateSource(true, &error);
  zip_t* archive =
      source != nullptr ? ZipLib().OpenFromSource(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    if (source != nullptr)
      ZipLib().SourceFree(source);
    const int result = OpenFailureResult(&error);
    _errorDetail = QString::fromUtf8(ZipLib().ErrorStrerror(&error));
    ZipLib().ErrorFini(&error);
    return result;
  }
  ZipLib().ErrorFini(&error);
  TArchiveGuard guard{archive};
  const zip_int64_t count = ZipLib().GetNumEntries(archive, 0);
  if (count <= 0)
    return zrEmptyZipFile;
  _items.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (ZipLib().StatIndex(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      continue;
    TZipItem item;
    item.FileName = QString::fromUtf8(st.name);
    // A name of bytes outside UTF-8 (shown above as code page 437) is also a file name's bytes.
    if (const char* raw = ZipLib().GetName(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        raw != nullptr && !QByteArrayView(raw).isValidUtf8())
      item.ByteName = DecodeFileName(raw);
    zip_uint32_t commentLength = 0;
    if (const char* comment =
            ZipLib().FileGetComment(archive, static_cast<zip_uint64_t>(i), &commentLength, 0))
      item.Comment = QString::fromUtf8(comment, commentLength);
    item.CompressionMethod = st.comp_method;
    item.Encrypted = st.encryption_method != ZIP_EM_NONE;
    item.Crc = st.crc;
    zip_uint8_t host = 0;
    zip_uint32_t external = 0;
    if (ZipLib().FileGetExternalAttributes(archive, static_cast<zip_uint64_t>(i), 0, &host,
                                           &external) == 0)
      item.Attributes = WindowsAttributesFromExternal(host, external);
    zip_uint16_t length = 0;
    const auto* ntfs = ZipLib().FileExtraFieldGetById(archive, static_cast<zip_uint64_t>(i),
                                                      zxNtfsTimes, 0, &length, ZIP_FL_CENTRAL);
    const auto* unix = ntfs != nullptr
                           ? nullptr
                           : ZipLib().FileExtraFieldGetById(archive, static_cast<zip_uint64_t>(i),
                                                            zxUnixTime, 0, &length, ZIP_FL_CENTRAL);
    FillItem(item, st.size, st.comp_size, ntfs, length, unix, length,
             [&] { return static_cast<int64_t>(st.mtime); });
    _items.push_back(std::move(item));
  }
  return zrSuccess;
}

bool CreateZipEngine(TZipHandle& _handle, QString& _errorMessage) {
  _errorMessage.clear();
  // Every entry gets a compression stream of a few hundred KiB that is freed again at its end;
  // with the default trim threshold the heap is given back to the system and faulted in anew for
  // each entry, which makes many small files several times slower to zip. Setting the trim
  // threshold also freezes the mmap threshold at 128 KiB, and the stream's largest block is that
  // big: it would be mapped and unmapped for every entry, and in a program with several threads
  // (the runners) each unmapping stops every thread to flush its address cache. So blocks of a
  // few MiB stay in the heap too.
  static std::once_flag tuned;
  std::call_once(tuned, [] {
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
  });
  QString libraryError;
  if (LoadZipLibrary(libraryError) == nullptr) {
    _handle = nullptr;
    _errorMessage = LoadString(S_ZIP_ENGINE_CREATE_FAILED) + QLatin1Char(' ') + libraryError;
    return false;
  }
  _handle = new (std::nothrow) TZipEngine;
  if (_handle == nullptr) {
    _errorMessage = LoadString(S_ZIP_ENGINE_CREATE_FAILED);
    return false;
  }
  return true;
}

void DestroyZipEngine(TZipHandle _handle) {
  delete _handle;
}

// ---- Operation ----

void TZipOperation::Raise(int _event, TZipEvent& _record) {
  if (!FEngine.FCallback)
    return;
  try {
    FEngine.FCallback(_event, _record);
  } catch (...) {
    // Nothing may unwind through libzip: the operation ends as failed.
    FEngine.FErrorDetail = ExceptionMessage(std::current_exception());
    FCallbackFailure = zrUnexpected;
    FEngine.SetAbort(true);
  }
}

void TZipOperation::FileFailed(TEntry& _entry, int _reason) {
  _entry.Failed = true;
  ++FSkipped;
  Skip(_entry.Name, _reason);
}

void TZipOperation::Skip(const QString& _name, int _reason) {
  if (!Enabled(zebSkippingFile))
    return;
  TZipEvent record;
  record.FileName = _name;
  record.SkipReason = _reason;
  Raise(zeSkippingFile, record);
}

void TZipOperation::Warn(const QString& _name, int _code) {
  ++FWarnings;
  if (!Enabled(zebWarning))
    return;
  TZipEvent record;
  record.FileName = _name;
  record.WarningCode = _code;
  Raise(zeWarning, record);
}

int TZipOperation::CancelCallback(zip_t*, void* _self) {
  return static_cast<TZipOperation*>(_self)->Aborted() ? 1 : 0;
}

int TZipOperation::OpenArchive(TZipArchiveFile& _file, zip_t*& _archive, zip_flags_t _flags) {
  zip_error_t error;
  ZipLib().ErrorInit(&error);
  zip_source_t* source = _file.CreateSource(false, &error);
  _archive = source != nullptr ? ZipLib().OpenFromSource(source, static_cast<int>(_flags), &error)
                               : nullptr;
  int result = zrSuccess;
  if (_archive == nullptr) {
    if (source != nullptr)
      ZipLib().SourceFree(source);
    result = OpenFailureResult(&error);
    FEngine.FErrorDetail = QString::fromUtf8(ZipLib().ErrorStrerror(&error));
  } else {
    ZipLib().RegisterCancelCallbackWithState(_archive, &TZipOperation::CancelCallback, nullptr,
                                             this);
  }
  ZipLib().ErrorFini(&error);
  return result;
}

int TZipOperation::WriteFailure(const TZipArchiveFile& _file) {
  if (FCallbackFailure != 0)
    return FCallbackFailure;
  if (Aborted())
    return zrAborted;
  const int code = _file.ErrorCode();
  FEngine.FErrorDetail = _file.SystemErrorText();
  if (FEngine.FErrorDetail.isEmpty()) {
    zip_error_t error;
    ZipLib().ErrorInitWithCode(&error, code);
    FEngine.FErrorDetail = QString::fromUtf8(ZipLib().ErrorStrerror(&error));
    ZipLib().ErrorFini(&error);
  }
  return ResultFromZipError(code);
}

int TZipOperation::CloseFailure(zip_t* _archive, TZipArchiveFile& _file) {
  if (FCallbackFailure != 0)
    return FCallbackFailure;
  if (Aborted())
    return zrAborted;
  zip_error_t* error = ZipLib().GetError(_archive);
  const int code = ZipLib().ErrorCodeZip(error);
  FEngine.FErrorDetail = _file.SystemErrorText();
  if (FEngine.FErrorDetail.isEmpty())
    FEngine.FErrorDetail = QString::fromUtf8(ZipLib().ErrorStrerror(error));
  return ResultFromZipError(code);
}

int TZipOperation::Run() {
  if (FEngine.FZipFileName.isEmpty())
    return zrInvalidSetting;
  FTarget = QFileInfo(FEngine.FZipFileName).absoluteFilePath();
  if (FEngine.FNewArchiveOnly && (FileExists(FTarget, false) || DirectoryExistsQuiet(FTarget))) {
    FEngine.FErrorDetail = QString::fromLocal8Bit(std::strerror(EEXIST));
    return zrCannotOpenZip;
  }
  // Made only when used: one archive per file would make and remove a folder per file.
  std::optional<TPrivateTempFolder> privateFolder;
  if (FEngine.FNewArchiveOnly) {
    FTempFolder = QFileInfo(FTarget).absolutePath();
  } else if (FEngine.FTempFolder.isEmpty()) {
    privateFolder.emplace();
    if (privateFolder->Path().isEmpty()) {
      FEngine.FErrorDetail = QString::fromLocal8Bit(std::strerror(errno));
      return zrTempFileError;
    }
    FTempFolder = privateFolder->Path();
  } else {
    FTempFolder = QFileInfo(FEngine.FTempFolder).absoluteFilePath();
  }
  const QString targetFolder = QFileInfo(FTarget).absolutePath();
  const bool prepareOnly = FEngine.FPrepareOnly && FEngine.FReplaceArchive &&
                           !FEngine.FNewArchiveOnly &&
                           QDir::cleanPath(FTempFolder) == QDir::cleanPath(targetFolder);

  if (!FEngine.FReplaceArchive && !FEngine.FNewArchiveOnly) {
    TZipArchiveFile oldFile(FTarget, FTarget, FTempFolder, FEngine.FAbort);
    FileOps::TFd oldFd;
    TZipLayout layout;
    QString oldComment;
    if (OpenSpliceBase(oldFile, oldFd, layout, oldComment))
      return RunSplice(oldComment, oldFd.Get(), layout);
    FOldNames.clear();
  }

  // A new archive, a replacement, or one laid out in a way the splice does not take: libzip
  // writes it whole.
  TZipArchiveFile file(FTarget, FTarget, FTempFolder, FEngine.FAbort);
  file.SetNoReplace(FEngine.FNewArchiveOnly);
  file.SetKeepResultQuery([this, prepareOnly] { return prepareOnly || NeedsSecondPass(); });
  TArchiveGuard guard;
  const zip_flags_t flags = FEngine.FReplaceArchive ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE;
  if (const int opened = OpenArchive(file, guard.Archive, flags); opened != zrSuccess)
    return opened;

  int oldLength = 0;
  const char* oldComment = ZipLib().GetArchiveComment(guard.Archive, &oldLength, 0);
  if (QByteArray comment; AskComment(
          oldComment != nullptr ? QString::fromUtf8(oldComment, oldLength) : QString(), comment))
    ZipLib().SetArchiveComment(guard.Archive, comment.constData(),
                               static_cast<zip_uint16_t>(comment.size()));
  if (const int added = AddFiles(guard.Archive); added != zrSuccess)
    return added;
  if (ZipLib().Close(guard.Archive) != 0)
    return CloseFailure(guard.Archive, file);
  guard.Archive = nullptr;
  if (prepareOnly) {
    // Only an archive that holds every file as asked is prepared; the kept file goes otherwise.
    const int result = Finished();
    if (result != zrSuccess || NeedsSecondPass())
      return result != zrSuccess ? result : zrSkippedFiles;
    FEngine.FPrepared = file.ReleaseKeptResult();
    return FEngine.FPrepared ? zrSuccess : WriteFailure(file);
  }
  if (!file.KeptResult().isEmpty()) {
    if (const int finished = SecondPass(file.KeptResult()); finished != zrSuccess)
      return finished;
  }
  return Finished();
}

int TZipOperation::AddFiles(zip_t* _archive) {
  AddHandedFiles(_archive);
  AddListedFiles(_archive);
  if (FCallbackFailure != 0)
    return FCallbackFailure;
  if (Aborted())
    return zrAborted;
  if (FEntries.empty())
    return FSkipped > 0 ? zrSkippedFiles : zrNothingToDo;
  return zrSuccess;
}

int TZipOperation::Finished() {
  if (FEngine.FDeleteZippedFiles)
    DeleteZippedFiles();
  if (FSkipped > 0)
    return zrSkippedFiles;
  return FWarnings > 0 ? zrWarnings : zrSuccess;
}

// The old archive of a splicing update: open for reading, its layout read, and its entries
// named as libzip names them (in directory order). False: libzip rewrites it instead.
bool TZipOperation::OpenSpliceBase(TZipArchiveFile& _file, FileOps::TFd& _fd, TZipLayout& _layout,
                                   QString& _comment) {
  // Never blocks on a FIFO in the archive's place; only a regular file has a layout.
  _fd.Reset(FileOps::Open(EncodeFileName(FTarget).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!_fd.Valid() || !ReadZipLayout(_fd.Get(), _layout))
    return false;
  FOldNames.reserve(static_cast<qsizetype>(_layout.Records.size()));
  if (NameOldEntries(_layout, _comment))
    return true;
  FOldNames.clear();
  return NameOldEntriesWithLibrary(_file, _layout, _comment);
}

// The names from the directory alone, where ListZipLayout reads them as libzip would.
bool TZipOperation::NameOldEntries(const TZipLayout& _layout, QString& _comment) {
  std::vector<TZipListedEntry> entries;
  QByteArray comment;
  if (!ListZipLayout(_layout, entries, comment))
    return false;
  for (size_t i = 0; i < entries.size(); ++i)
    NameOldEntry(entries[i].Name, _layout.Name(_layout.Records[i]), static_cast<zip_int64_t>(i));
  _comment = QString::fromUtf8(comment);
  return true;
}

// The names as libzip gives them; false unless libzip's view of the archive is the layout's.
bool TZipOperation::NameOldEntriesWithLibrary(TZipArchiveFile& _file, const TZipLayout& _layout,
                                              QString& _comment) {
  zip_error_t error;
  ZipLib().ErrorInit(&error);
  zip_source_t* source = _file.CreateSource(true, &error);
  TArchiveGuard archive;
  archive.Archive =
      source != nullptr ? ZipLib().OpenFromSource(source, ZIP_RDONLY, &error) : nullptr;
  ZipLib().ErrorFini(&error);
  if (archive.Archive == nullptr) {
    if (source != nullptr)
      ZipLib().SourceFree(source);
    return false;
  }
  const auto count = static_cast<zip_uint64_t>(_layout.Records.size());
  if (ZipLib().GetNumEntries(archive.Archive, 0) != static_cast<zip_int64_t>(count))
    return false;
  for (zip_uint64_t i = 0; i < count; ++i) {
    const char* raw = ZipLib().GetName(archive.Archive, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr || QByteArrayView(raw) != _layout.Name(_layout.Records[i]))
      return false;
    const char* name = ZipLib().GetName(archive.Archive, i, 0);
    if (name == nullptr)
      return false;
    NameOldEntry(QByteArray(name), QByteArrayView(raw), static_cast<zip_int64_t>(i));
  }
  int length = 0;
  const char* comment = ZipLib().GetArchiveComment(archive.Archive, &length, 0);
  _comment = comment != nullptr ? QString::fromUtf8(comment, length) : QString();
  return true;
}

// The first entry of a name wins, as in libzip; a name stored as bytes outside UTF-8 is also
// found by those bytes (AddEntry's key).
void TZipOperation::NameOldEntry(const QByteArray& _name, QByteArrayView _raw, zip_int64_t _index) {
  if (!FOldNames.contains(_name))
    FOldNames.insert(_name, _index);
  if (!_raw.isValidUtf8()) {
    if (const QByteArray bytes = _raw.toByteArray(); !FOldNames.contains(bytes))
      FOldNames.insert(bytes, _index);
  }
}

namespace {

// Copies the entries of _layout that _keep marks from _fd to the end of _file, in the order they
// lie, adjacent ones in one piece; _offsets gets where each landed.
bool CopyEntries(TZipArchiveFile& _file, int _fd, const TZipLayout& _layout,
                 const std::vector<bool>& _keep, std::vector<uint64_t>& _offsets) {
  std::vector<size_t> order(_layout.Records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
    return _layout.Records[_a].LocalOffset < _layout.Records[_b].LocalOffset;
  });
  _offsets.assign(order.size(), 0);
  uint64_t runStart = 0;
  uint64_t runLength = 0;
  const auto flush = [&] {
    const bool copied = runLength == 0 || _file.AppendRange(_fd, static_cast<int64_t>(runStart),
                                                            static_cast<int64_t>(runLength));
    runLength = 0;
    return copied;
  };
  for (const size_t index : order) {
    const TZipLayoutRecord& record = _layout.Records[index];
    if (!_keep[index])
      continue;
    if (runLength > 0 && runStart + runLength != record.LocalOffset && !flush())
      return false;
    if (runLength == 0)
      runStart = record.LocalOffset;
    _offsets[index] = static_cast<uint64_t>(_file.NewArchiveSize()) + runLength;
    runLength += record.LocalEnd - record.LocalOffset;
  }
  return flush();
}

// Appends the directory records of _layout that _keep marks, at their new offsets.
bool AppendRecords(const TZipLayout& _layout, const std::vector<bool>& _keep,
                   const std::vector<uint64_t>& _offsets, QByteArray& _directory,
                   uint64_t& _count) {
  for (size_t i = 0; i < _layout.Records.size(); ++i) {
    if (!_keep[i])
      continue;
    if (!AppendRelocatedRecord(_layout.Record(_layout.Records[i]), _offsets[i], _directory))
      return false;
    ++_count;
  }
  return true;
}

// The old archive's entries that stay, copied into the new archive: on a thread of its own while
// libzip compresses the new entries, or when asked. The copy counts only if the entries that stay
// are the same once the new ones are written (a new entry that failed keeps its old one);
// otherwise it is made again.
class TKeptEntriesCopy final {
public:
  TKeptEntriesCopy(TZipArchiveFile& _file, int _fd, const TZipLayout& _layout)
      : FFile(_file), FFd(_fd), FLayout(_layout) {}
  ~TKeptEntriesCopy() { Wait(); }
  TKeptEntriesCopy(const TKeptEntriesCopy&) = delete;
  TKeptEntriesCopy& operator=(const TKeptEntriesCopy&) = delete;

  void Start(std::vector<bool> _keep) {
    FKeep = std::move(_keep);
    try {
      FThread = std::thread([this] { FCopied = Copy(); });
    } catch (const std::system_error&) {
      FKeep.clear(); // no thread: Finish copies
    }
  }

  // The copy of the entries _keep marks; false when it failed (the file tells why).
  bool Finish(const std::vector<bool>& _keep, std::vector<uint64_t>& _offsets) {
    Wait();
    if (FKeep != _keep) {
      FFile.DiscardNewArchive();
      FKeep = _keep;
      FCopied = Copy();
    }
    _offsets = FOffsets;
    return FCopied;
  }

private:
  void Wait() {
    if (FThread.joinable())
      FThread.join();
  }

  bool Copy() noexcept {
    try {
      return FFile.BeginNewArchive() && CopyEntries(FFile, FFd, FLayout, FKeep, FOffsets);
    } catch (...) { // nothing may leave the thread: the copy failed
      return false;
    }
  }

  TZipArchiveFile& FFile;
  const int FFd;
  const TZipLayout& FLayout;
  std::vector<bool> FKeep;
  std::vector<uint64_t> FOffsets;
  bool FCopied = false;
  std::thread FThread;
};

} // namespace

// Updates the archive without rewriting what stays: the new entries are written by libzip into a
// scratch archive, then the new archive is put together from the old one's byte ranges, those of
// the stored new entries and a new directory, and committed as every archive is. Untouched
// entries keep every byte, encrypted ones and data descriptors included. The old entries that stay
// are copied while libzip compresses the new ones.
int TZipOperation::RunSplice(const QString& _oldComment, int _oldFd, const TZipLayout& _layout) {
  FSplicing = true;
  TZipArchiveFile scratchFile(QString(), FTarget, FTempFolder, FEngine.FAbort);
  TArchiveGuard scratch;
  if (const int opened = OpenArchive(scratchFile, scratch.Archive, ZIP_CREATE | ZIP_TRUNCATE);
      opened != zrSuccess)
    return opened;
  QByteArray comment = _layout.Comment;
  const bool commentChanged = AskComment(_oldComment, comment);
  if (const int added = AddFiles(scratch.Archive); added != zrSuccess)
    return added;
  TZipArchiveFile file(FTarget, FTarget, FTempFolder, FEngine.FAbort);
  TKeptEntriesCopy kept(file, _oldFd, _layout);
  // Side by side the file operations of the two would come in no fixed order, which a test that
  // fails the Nth of them needs.
  if (!FileOps::FaultScopeActive())
    kept.Start(KeptOldEntries(_layout.Records.size()));
  if (ZipLib().Close(scratch.Archive) != 0)
    return CloseFailure(scratch.Archive, scratchFile);
  scratch.Archive = nullptr;
  const bool stored = std::any_of(FEntries.begin(), FEntries.end(),
                                  [](const std::unique_ptr<TEntry>& _e) { return !_e->Failed; });
  if (stored || commentChanged) {
    const std::vector<bool> keepOld = KeptOldEntries(_layout.Records.size());
    std::vector<uint64_t> oldOffsets;
    if (!kept.Finish(keepOld, oldOffsets))
      return WriteFailure(file);
    if (const int spliced =
            Splice(file, _layout, keepOld, oldOffsets, scratchFile.KeptResult(), comment);
        spliced != zrSuccess)
      return spliced;
  }
  return Finished();
}

// The old entries that stay: all but those a stored new entry replaces.
std::vector<bool> TZipOperation::KeptOldEntries(size_t _count) const {
  std::vector<bool> keep(_count, true);
  for (const auto& entry : FEntries) {
    if (!entry->Failed && entry->OldIndex >= 0)
      keep[static_cast<size_t>(entry->OldIndex)] = false;
  }
  return keep;
}

// Appends the stored new entries to _file, which holds the old entries that stay, then the
// directory, and commits it.
int TZipOperation::Splice(TZipArchiveFile& _file, const TZipLayout& _old,
                          const std::vector<bool>& _keepOld,
                          const std::vector<uint64_t>& _oldOffsets, const QString& _addedPath,
                          const QByteArray& _comment) {
  FileOps::TFd addedFd(
      FileOps::Open(EncodeFileName(_addedPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  TZipLayout added;
  if (!addedFd.Valid() || !ReadZipLayout(addedFd.Get(), added) ||
      added.Records.size() != FEntries.size()) {
    FEngine.FErrorDetail = QString::fromLocal8Bit(std::strerror(addedFd.Valid() ? EINVAL : errno));
    return zrUnexpected;
  }
  std::vector<bool> keepAdded(added.Records.size(), false);
  for (const auto& entry : FEntries) {
    if (!entry->Failed)
      keepAdded[static_cast<size_t>(entry->Index)] = true;
  }
  std::vector<uint64_t> addedOffsets;
  if (!CopyEntries(_file, addedFd.Get(), added, keepAdded, addedOffsets))
    return WriteFailure(_file);
  QByteArray directory;
  directory.reserve(_old.Directory.size() + added.Directory.size() + 1024);
  uint64_t count = 0;
  if (!AppendRecords(_old, _keepOld, _oldOffsets, directory, count) ||
      !AppendRecords(added, keepAdded, addedOffsets, directory, count)) {
    // A record whose extra fields leave no room for a Zip64 offset.
    FEngine.FErrorDetail = QString::fromLocal8Bit(std::strerror(EFBIG));
    return zrWriteError;
  }
  const auto directorySize = static_cast<uint64_t>(directory.size());
  directory.append(
      ZipEndRecords(count, static_cast<uint64_t>(_file.NewArchiveSize()), directorySize, _comment));
  if (!_file.AppendBytes(directory) || !_file.CommitNewArchive())
    return WriteFailure(_file);
  return zrSuccess;
}

// Asks for the archive comment; true with the bytes to store when the callback changed it.
bool TZipOperation::AskComment(const QString& _old, QByteArray& _comment) {
  if (!Enabled(zebZipComment))
    return false;
  TZipEvent record;
  record.Comment = _old;
  const QString before = record.Comment;
  Raise(zeZipComment, record);
  if (record.Comment == before)
    return false;
  QByteArray comment = record.Comment.toUtf8();
  // The comment field holds 65535 bytes; a longer comment keeps whole characters up to there.
  while (comment.size() > kMaxNameBytes)
    comment = record.Comment.left(record.Comment.size() * kMaxNameBytes / comment.size()).toUtf8();
  _comment = comment;
  return true;
}

void TZipOperation::AddHandedFiles(zip_t* _archive) {
  if (!Enabled(zebHandedFiles))
    return;
  while (!Aborted()) {
    TZipEvent record;
    Raise(zeQueryFile, record);
    if (record.FileName.isEmpty() || Aborted())
      break;
    if ((record.Deflated && FEngine.DeflateLevel() == 0) ||
        (record.Cipher != nullptr &&
         (!record.Deflated || !record.Password.isEmpty() ||
          !record.Cipher->Matches(FEngine.FEncryptionMethod, FEngine.FPassword)))) {
      // Data the archive would not take as it is: a fault of the caller.
      FCallbackFailure = zrInvalidSetting;
      FEngine.SetAbort(true);
      break;
    }
    auto entry = std::make_unique<TEntry>();
    entry->Name = record.FileName;
    entry->UserValue = record.UserValue;
    entry->Deflated = record.Deflated;
    entry->Encrypted = record.Cipher != nullptr;
    entry->Size = record.Size;
    entry->LastModified = record.LastModified != 0 ? record.LastModified : NowFileTime();
    QByteArray password = record.Password.isEmpty() ? FEngine.FPassword : record.Password.toUtf8();
    auto source = std::make_unique<TEntrySource>(*this, *entry);
    zip_source_t* zipSource =
        ZipLib().SourceFunction(_archive, &TEntrySource::Callback, source.get());
    if (zipSource == nullptr) {
      WipeBytes(password);
      throw std::bad_alloc();
    }
    FSources.push_back(std::move(source));
    if (AddEntry(_archive, *entry, zipSource, password, record.Attributes, record.UnixMode,
                 record.Created))
      FEntries.push_back(std::move(entry));
    WipeBytes(password);
  }
}

void TZipOperation::AddListedFiles(zip_t* _archive) {
  for (const QString& item : FEngine.FFilesToProcess) {
    if (Aborted())
      return;
    const QFileInfo info(item);
    const QString name = info.fileName();
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) {
      if (info.isFile())
        AddListedFile(_archive, info.absoluteFilePath());
      else
        Warn(item, zwNoMatchingFile);
      continue;
    }
    const QDir folder = info.absoluteDir();
    const QStringList matches = folder.entryList({name}, QDir::Files | QDir::Hidden, QDir::Name);
    if (matches.isEmpty())
      Warn(item, zwNoMatchingFile);
    for (const QString& match : matches)
      AddListedFile(_archive, folder.filePath(match));
  }
}

QString TZipOperation::ListedEntryName(const QString& _path) const {
  if (!FEngine.FPreservePaths)
    return QFileInfo(_path).fileName();
  QString base = FEngine.FBasePath;
  if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
    base += QLatin1Char('/');
  if (!base.isEmpty() && _path.startsWith(base))
    return _path.mid(base.size());
  QString name = _path;
  while (name.startsWith(QLatin1Char('/')))
    name.remove(0, 1);
  return name;
}

void TZipOperation::AddListedFile(zip_t* _archive, const QString& _path) {
  struct statx info {};
  const QByteArray encoded = EncodeFileName(_path);
  if (FileOps::Statx(AT_FDCWD, encoded.constData(), 0,
                     STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
    ++FSkipped;
    Skip(ListedEntryName(_path), zsCannotOpen);
    return;
  }
  auto entry = std::make_unique<TEntry>();
  entry->Name = ListedEntryName(_path);
  entry->SourcePath = _path;
  entry->Size = static_cast<int64_t>(info.stx_size);
  entry->LastModified =
      FileTimeFromUnixSeconds(info.stx_mtime.tv_sec) + info.stx_mtime.tv_nsec / 100;
  int64_t created = 0;
  if (info.stx_mask & STATX_BTIME)
    created = FileTimeFromUnixSeconds(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 100;
  uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
  if ((info.stx_mode & S_IWUSR) == 0)
    attributes |= FILE_ATTRIBUTE_READONLY;
  if (QFileInfo(_path).fileName().startsWith(QLatin1Char('.')))
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  auto source = std::make_unique<TEntrySource>(*this, *entry);
  zip_source_t* zipSource =
      ZipLib().SourceFunction(_archive, &TEntrySource::Callback, source.get());
  if (zipSource == nullptr)
    throw std::bad_alloc();
  FSources.push_back(std::move(source));
  if (AddEntry(_archive, *entry, zipSource, FEngine.FPassword, attributes, info.stx_mode, created))
    FEntries.push_back(std::move(entry));
}

bool TZipOperation::EncodeName(TEntry& _entry) {
  if (HoldsEscapedBytes(_entry.Name)) {
    // A file name's bytes outside UTF-8 are stored as they are, without the UTF-8 flag, as
    // archivers on Unix store such names: extracted, the file gets its own name back.
    _entry.StoredName = EncodeFileName(_entry.Name);
    _entry.NameFlags = ZIP_FL_ENC_GUESS;
  } else if (FEngine.FTextEncoding != 0) {
    _entry.StoredName = _entry.Name.toUtf8();
    _entry.NameFlags = ZIP_FL_ENC_UTF_8;
  } else if (EncodeCp437(_entry.Name, _entry.StoredName)) {
    _entry.NameFlags = ZIP_FL_ENC_CP437;
  } else {
    // Never a mangled name: this one is stored in UTF-8 with the Unicode flag.
    _entry.StoredName = _entry.Name.toUtf8();
    _entry.NameFlags = ZIP_FL_ENC_UTF_8;
    Warn(_entry.Name, zwNameEncodingReplaced);
  }
  return !_entry.StoredName.isEmpty() && _entry.StoredName.size() <= kMaxNameBytes &&
         !_entry.StoredName.contains('\0');
}

QByteArray TZipOperation::UniqueTempName(zip_t* _archive) {
  for (;;) {
    QByteArray name = "zt-replacement-" + QByteArray::number(::getpid()) + '-' +
                      QByteArray::number(++FTempNameCounter);
    if (ZipLib().NameLocate(_archive, name.constData(), ZIP_FL_ENC_RAW) < 0 &&
        !FAddedNames.contains(name))
      return name;
  }
}

bool TZipOperation::AddEntry(zip_t* _archive, TEntry& _entry, zip_source_t* _source,
                             const QByteArray& _password, uint32_t _attributes, uint32_t _unixMode,
                             int64_t _created) {
  const auto refuse = [&](int _reason) {
    ZipLib().SourceFree(_source);
    ++FSkipped;
    Skip(_entry.Name, _reason);
    return false;
  };
  if (!EncodeName(_entry))
    return refuse(zsNameTooLong);
  // The name's key: its UTF-8, or its bytes when it holds bytes outside UTF-8.
  const QByteArray utf8 = EncodeFileName(_entry.Name);
  if (FAddedNames.contains(utf8))
    return refuse(zsDuplicateName);
  // An existing entry of this name is replaced only once the new data is complete: until then
  // the new entry carries a name of its own (when splicing, it is in an archive of its own).
  if (FSplicing) {
    _entry.OldIndex = FOldNames.value(utf8, -1);
  } else {
    _entry.OldIndex =
        ZipLib().NameLocate(_archive, utf8.constData(), utf8.isValidUtf8() ? 0 : ZIP_FL_ENC_RAW);
    if (_entry.OldIndex >= 0)
      _entry.TempName = UniqueTempName(_archive);
  }
  const QByteArray& addName = _entry.TempName.isEmpty() ? _entry.StoredName : _entry.TempName;
  _entry.Index = ZipLib().FileAdd(_archive, addName.constData(), _source,
                                  _entry.TempName.isEmpty() ? _entry.NameFlags : ZIP_FL_ENC_RAW);
  if (_entry.Index < 0)
    return refuse(zsNameTooLong);
  FAddedNames.insert(utf8);
  if (!_entry.TempName.isEmpty())
    FAddedNames.insert(_entry.TempName);
  const auto index = static_cast<zip_uint64_t>(_entry.Index);

  int method = FEngine.FCompressionMethod;
  if (method == ZIP_CM_DEFLATE64) {
    // No Deflate64 encoder here: Deflate, with a warning.
    Warn(_entry.Name, zwMethodReplaced);
    method = ZIP_CM_DEFLATE;
  }
  const int level = std::clamp(FEngine.FCompressionLevel, 0, 9);
  if (method == 0 || level == 0)
    ZipLib().SetFileCompression(_archive, index, ZIP_CM_STORE, 0);
  else if (method == ZIP_CM_BZIP2 || method == ZIP_CM_TERSE)
    ZipLib().SetFileCompression(_archive, index, ZIP_CM_BZIP2, static_cast<zip_uint32_t>(level));
  else
    ZipLib().SetFileCompression(_archive, index, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));

  if (_entry.Encrypted) {
    // Encrypted by the caller: the entry's fields only, no password for libzip to encrypt with.
    ZipLib().FileSetEncryption(_archive, index, ZIP_EM_AES_256, nullptr);
  } else if (!_password.isEmpty()) {
    const zip_uint16_t encryption =
        FEngine.FEncryptionMethod == 0 ? ZIP_EM_TRAD_PKWARE : ZIP_EM_AES_256;
    ZipLib().FileSetEncryption(_archive, index, encryption, _password.constData());
  }

  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  DosDateTimeFromFileTime(_entry.LastModified, dosTime, dosDate);
  ZipLib().FileSetDostime(_archive, index, dosTime, dosDate, 0);
  const QByteArray ntfs = NtfsTimesField(_entry.LastModified, _entry.LastModified,
                                         _created != 0 ? _created : _entry.LastModified);
  ZipLib().FileExtraFieldSet(_archive, index, zxNtfsTimes, ZIP_EXTRA_FIELD_NEW,
                             reinterpret_cast<const zip_uint8_t*>(ntfs.constData()),
                             static_cast<zip_uint16_t>(ntfs.size()), ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  const QByteArray unixTime = UnixTimeField(_entry.LastModified);
  if (!unixTime.isEmpty())
    ZipLib().FileExtraFieldSet(_archive, index, zxUnixTime, ZIP_EXTRA_FIELD_NEW,
                               reinterpret_cast<const zip_uint8_t*>(unixTime.constData()),
                               static_cast<zip_uint16_t>(unixTime.size()),
                               ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  ZipLib().FileSetExternalAttributes(_archive, index, 0, ZIP_OPSYS_UNIX,
                                     ExternalAttributes(_attributes, _unixMode));
  return true;
}

bool TZipOperation::NeedsSecondPass() const {
  return std::any_of(FEntries.begin(), FEntries.end(), [](const std::unique_ptr<TEntry>& _entry) {
    return _entry->Failed || !_entry->TempName.isEmpty();
  });
}

// Finishes the kept new archive: entries that failed go, replacements take the place of the
// entries they replace. Every other entry, encrypted ones included, is copied as it is.
int TZipOperation::SecondPass(const QString& _keptArchive) {
  TZipArchiveFile file(_keptArchive, FTarget, FTempFolder, FEngine.FAbort);
  file.SetNoReplace(FEngine.FNewArchiveOnly);
  TArchiveGuard guard;
  if (const int opened = OpenArchive(file, guard.Archive, 0); opened != zrSuccess)
    return opened;
  for (const auto& entry : FEntries) {
    const auto index = static_cast<zip_uint64_t>(entry->Index);
    if (entry->Failed) {
      ZipLib().Delete(guard.Archive, index);
    } else if (!entry->TempName.isEmpty()) {
      ZipLib().Delete(guard.Archive, static_cast<zip_uint64_t>(entry->OldIndex));
      if (ZipLib().FileRename(guard.Archive, index, entry->StoredName.constData(),
                              entry->NameFlags) != 0)
        return CloseFailure(guard.Archive, file);
    }
  }
  if (ZipLib().Close(guard.Archive) != 0)
    return CloseFailure(guard.Archive, file);
  guard.Archive = nullptr;
  return zrSuccess;
}

void TZipOperation::DeleteZippedFiles() {
  for (const auto& entry : FEntries) {
    if (!entry->Failed && !entry->SourcePath.isEmpty())
      FileOps::Unlink(EncodeFileName(entry->SourcePath).constData());
  }
}

// ---- Result texts ----

namespace {

struct TCodeText {
  int Code;
  const char* Text;
};

constexpr TCodeText kResultTexts[] = {
    {0, ""},
    {1, "The method is executing its processing in the background"},
    {500, "The zip file is empty"},
    {501, "Could not seek to the required position in a file"},
    {502, "The end of a file was reached before the end of its data"},
    {503, "The zip file could not be opened or found"},
    {504, "The temporary zip file could not be created or written"},
    {505, "Error reading data from a file"},
    {506, "Error writing data to a file"},
    {507, "The temporary zip file could not be moved to the location of the zip file"},
    {508, "The zip file is corrupted"},
    {509, "No files ended up being processed"},
    {510, "The operation cannot be performed on a zip file that spans several disks"},
    {511, "The system ran out of memory"},
    {512, "The disk that holds the required part of a spanned zip file was not inserted"},
    {513, "The self-extracting module could not be read"},
    {514, "The self-extracting module could not be written to the zip file"},
    {515, "The settings of the self-extracting module are invalid"},
    {516, "The current instance of the library is already running another operation"},
    {517, "A setting that the operation requires is missing or invalid"},
    {518, "The abort property was set to True, and the current operation was successfully aborted"},
    {519, "The disk is full and no further disk was supplied for the spanned zip file"},
    {520, "A memory file event did not supply any data"},
    {521, "A memory file event supplied invalid data"},
    {522, "A memory file event was not handled"},
    {523, "The data of a memory file could not be compressed"},
    {524, "A file could not be deleted after it was zipped"},
    {525, "The operation was aborted from a disk event"},
    {526, "There were warnings during the operation"},
    {527, "Some of the files to process were skipped (not processed) during the operation because "
          "of errors"},
    {528, "The compression or encryption method is not supported"},
    {529, "The password is missing or wrong"},
    {531, "The zip file could not be converted to the requested format"},
    {999, "An unexpected error occurred in the library"},
};

constexpr TCodeText kWarningTexts[] = {
    {300, "The central directory of the zip file does not match the local headers"},
    {301, "The local header of a file does not match its central directory entry"},
    {302, "The zip file holds data between its entries that belongs to no file"},
    {303, "An extra field of a file is damaged and was ignored"},
    {304, "The comment of the zip file is damaged and was ignored"},
    {305, "The security descriptor of a file could not be read"},
    {306, "The security descriptor of a file could not be stored"},
    {307, "The Unicode name of a file is damaged; its plain name was used"},
    {308, "A file name could not be converted to the chosen text encoding"},
    {309, "A time stamp of a file is damaged and was ignored"},
    {310, "A time stamp of a file could not be stored exactly"},
    {311, "The Zip64 extra field of a file is damaged"},
    {312, "The sizes of a file do not match its Zip64 extra field"},
    {313, "The AES encryption header of a file is damaged"},
    {314, "The AES encryption header of a file has an unknown version"},
    {315, "The attributes of a file could not be read"},
    {316, "The attributes of a file could not be set"},
    {317, "The zip file holds more entries than its directory states"},
    {318, "The zip file holds fewer entries than its directory states"},
    {319, "The data descriptor of a file does not match its header"},
    {320, "The comment of the zip file is too long to be stored whole"},
    {321, ""},
    {322, ""},
    {323, "An entry in the FilesToProcess property did not match any file(s) or folder(s)"},
    {324, "A folder in the FilesToProcess property was not processed because subfolders are not "
          "processed"},
    {325, "A file is larger than the zip format allows without Zip64 extensions"},
    {326, "The path of a file could not be made relative to the base path"},
    {328, "A file was skipped because its resulting filename on disk would exceed 260 characters "
          "(MAX_PATH)"},
    {329, "A file name holds characters that a zip file cannot store"},
};

constexpr TCodeText kSkipTexts[] = {
    {0, "The file is not being skipped"},
    {1, "The filename matched an entry in the FilesToExclude property"},
    {2, "The filename did not match any entry in the FilesToProcess property"},
    {3, "The file is older than the earliest date to process"},
    {4, "The file is newer than the latest date to process"},
    {5, "The file is smaller than the smallest size to process"},
    {6, "The file is larger than the largest size to process"},
    {7, "The file has an attribute that excludes it"},
    {8, "The file lacks an attribute that the operation requires"},
    {9, "The file is not newer than the file of the same name in the zip file"},
    {10, "The file is not in the zip file and only files in it are to be updated"},
    {11, "The file is a folder and folders are not processed"},
    {12, "The file name is empty, invalid or too long to be stored in a zip file"},
    {13, "The file has the same name and path as another file already selected to be zipped or to "
         "remain in the zip file"},
    {14, "The file is the zip file itself"},
    {15, "Could not update or replace a file in the zip file without using a temp file"},
    {100, "The disk is full"},
    {101, "The folder could not be created"},
    {102, "The file could not be created"},
    {103, "Could not open the file for reading"},
    {104, "Error reading data from the file"},
    {105, "The data of the file failed its CRC check"},
    {106, "The file was encrypted and the library was unable to decrypt the file with the password "
          "provided"},
    {107, "The size of the file does not match the size stored in the zip file"},
    {108, "The local header of the file is damaged"},
    {109, "The file is compressed with a method that is not supported"},
    {110, "The file is encrypted with a method that is not supported"},
    {111, "Error writing data to the file"},
    {112, "The attributes of the file could not be set"},
    {113, "The time stamps of the file could not be set"},
    {114, "The file could not be deleted"},
    {116, "The file could not be replaced"},
    {117, "The file is in use by another process"},
    {118, "The file name is not valid on this system"},
    {119, "A file event supplied invalid data"},
    {120, "The data of the file ended before its expected size"},
    {121, "The data of the file is damaged"},
    {122, "The file could not be moved"},
};

template <size_t N> const char* FindText(const TCodeText (&_table)[N], int _code) {
  for (const TCodeText& row : _table) {
    if (row.Code == _code)
      return row.Text;
  }
  return nullptr;
}

} // namespace

void ZipResultText(TZipHandle, int _kind, int _code, QString& _text) {
  // Codes of this engine that the library tables do not have.
  if (_kind == zkWarning && _code == zwMethodReplaced) {
    _text = LoadString(S_ZIP_METHOD_REPLACED);
    return;
  }
  if (_kind == zkWarning && _code == zwNameEncodingReplaced) {
    _text = LoadString(S_ZIP_NAME_STORED_AS_UTF8);
    return;
  }
  const char* text = nullptr;
  if (_kind == zkResult)
    text = FindText(kResultTexts, _code);
  else if (_kind == zkWarning)
    text = FindText(kWarningTexts, _code);
  else if (_kind == zkSkipReason)
    text = FindText(kSkipTexts, _code);
  _text = text != nullptr ? QString::fromLatin1(text) : LangStringFmt(S_ZIP_UNKNOWN_RESULT, _code);
}
