#include "engine/copy/ZipQueueProcessors.h"

#include "engine/core/TaskSharedSection.h"
#include "engine/zip/ZipArchiveFile.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileAttributes.h"

#include <algorithm>
#include <utility>

namespace {

constexpr uint32_t cChunkSize = 65536;
constexpr qsizetype cMaxPathBytes = 4095;
constexpr qsizetype cMaxNameBytes = 255;
// Files added to the feed ahead between two wake-ups of its workers while the engine asks.
constexpr size_t cAheadBatch = 32;

bool Terminated() {
  return TaskSharedSection().Terminated();
}

TQueuedFile* FileAt(const TFileQueue& _queue, int _index) {
  TQueueItem* item = _queue.GetItem(_index);
  return item != nullptr && item->Kind() == TQueueItemKind::File ? static_cast<TQueuedFile*>(item)
                                                                 : nullptr;
}

} // namespace

// The option values as the engine's values.
TCompressionLevel CompressionLevelOf(TZipCompressionLevel _level) {
  switch (_level) {
  case zclNone:
    return cclNone;
  case zclLow:
    return cclLow;
  case zclHigh:
    return cclHigh;
  default:
    return cclMedium;
  }
}

TCompressionMethod CompressionMethodOf(TZipCompressionMethod _method) {
  switch (_method) {
  case zcmDeflate64:
    return ccmDeflate64;
  case zcmBZip2:
    return ccmBZip2;
  default:
    return ccmDeflate;
  }
}

TEncryptionMethod EncryptionMethodOf(TZipEncryptionMethod _method) {
  return _method == zemCompatible ? cemCompatible : cemWinZipAES;
}

bool PathTooLong(const QString& _path) {
  const QByteArray bytes = EncodeFileName(_path);
  if (bytes.size() > cMaxPathBytes)
    return true;
  qsizetype start = 0;
  for (qsizetype slash = bytes.indexOf('/'); slash >= 0; slash = bytes.indexOf('/', start)) {
    if (slash - start > cMaxNameBytes)
      return true;
    start = slash + 1;
  }
  return bytes.size() - start > cMaxNameBytes;
}

TZipFeedAhead::TFinish PrepareArchiveStep(std::shared_ptr<const TArchiveAhead> _plan) {
  return [plan = std::move(_plan)](TZipFeedAhead::TBlock& _block) {
    // One engine per worker, set up as for the walk's own archives.
    thread_local std::unique_ptr<TCompressor> compressor;
    try {
      if (!compressor)
        compressor = std::make_unique<TCompressor>();
    } catch (...) {
      return; // no engine: the walk writes the archive
    }
    TCompressor& c = *compressor;
    c.SetFileName(plan->Target);
    c.SetTempFolder(ExtractFilePath(plan->Target));
    c.SetCompressionLevel(plan->Level);
    c.SetCompressionMethod(plan->Method);
    c.SetEncryptionMethod(plan->Encryption);
    c.SetEncryptionPassword(plan->Password);
    c.SetUnicode(plan->Unicode);
    c.ClearFilesToProcess();
    c.Handle()->SetEventsToTrigger(kZipProcessorEvents);
    c.Handle()->SetReplaceArchive(true);
    c.Handle()->SetPrepareOnly(true);
    bool handed = false;
    bool warned = false;
    c.SetCallbackProc([&](int _event, TZipEvent& _record) {
      switch (_event) {
      case zeZipComment:
        _record.Comment = plan->Comment;
        break;
      case zeQueryFile:
        if (!std::exchange(handed, true)) {
          _record = plan->Entry;
          if (plan->ReadEntry)
            plan->ReadEntry(_record);
          // As the walk hands a file that the feed deflated (and encrypted, with a cipher).
          _record.Deflated = c.Handle()->DeflateLevel() > 0;
          if (_record.Deflated)
            _record.Cipher = plan->Cipher;
        }
        break;
      case zeFileData:
        _record.BufferSize = static_cast<uint32_t>(_block.Data.Size());
        _record.Buffer = _block.Data.Release();
        _record.Crc = _block.Crc;
        _record.DataSize = _block.RawSize;
        _record.EndOfData = true;
        break;
      case zeWarning:
        warned = true; // the walk writes the archive, with the warning's line
        c.Abort();
        break;
      default:
        break;
      }
    });
    const bool ok = c.Compress() && c.ErrorCode() == zrSuccess && !warned;
    c.SetEncryptionPassword(QString());
    c.SetCallbackProc({});
    if (ok)
      _block.Archive = c.Handle()->TakePreparedArchive();
  };
}

// ---------------------------------------------------------------------------------------------
// TGenericZipQueueProcessor

TGenericZipQueueProcessor::TGenericZipQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask)
    : TGenericCopyQueueProcessor(_fileQueue, _copyTask),
      FCompressor(std::make_unique<TCompressor>()), FReader(cChunkSize) {
  // The processor outlives every compression it starts: the callback needs no thread context.
  FCompressor->SetCallbackProc(
      [this](int _event, TZipEvent& _record) { OnZipEvent(_event, _record); });
}

TGenericZipQueueProcessor::~TGenericZipQueueProcessor() = default;

QString TGenericZipQueueProcessor::GetZipEntryName(const TQueuedFile& _file, bool _separate) const {
  if (_file.SourceOptions->ZipStoreFullPaths())
    return _file.SourceFileNameWithPath(false).mid(1);
  if (_separate)
    return _file.SourceFileName();
  return _file.SourceFileNameWithPath(false).mid(FBaseDir.size());
}

QString TGenericZipQueueProcessor::GetTempFolder(const QString& _zipFile, TDriveType _destDriveType,
                                                 const TCopyLevelOptions& _options) {
  const bool removable = _destDriveType == dtRemovable || _destDriveType == dtCdRom;
  if ((removable && _options.ZipLocalTempDriveTypesContains(ZipLocalTempRemovable)) ||
      (_destDriveType == dtRemote && _options.ZipLocalTempDriveTypesContains(ZipLocalTempNetwork)))
    return QString();
  return ExtractFilePath(_zipFile);
}

void TGenericZipQueueProcessor::SetUpCompressor(const QString& _zipFile, TDriveType _destDriveType,
                                                const TCopySourceOptions& _options, bool _store) {
  TCompressor& c = *FCompressor;
  c.SetFileName(_zipFile);
  c.SetTempFolder(GetTempFolder(_zipFile, _destDriveType, _options));
  c.SetCompressionLevel(CompressionLevelOf(_options.ZipCompressionLevel()));
  c.SetCompressionMethod(_store ? ccmStore : CompressionMethodOf(_options.ZipCompressionMethod()));
  c.SetEncryptionMethod(EncryptionMethodOf(_options.ZipEncryptionMethod()));
  c.SetEncryptionPassword(FCopyTask.RunZipPassword());
  c.SetUnicode(_options.ZipUnicodeFilenames());
  c.ClearFilesToProcess();
  c.Handle()->SetEventsToTrigger(kZipProcessorEvents);
  // An archive of its own per file holds that file alone: written anew, never updated.
  c.Handle()->SetReplaceArchive(FSeparate);
  FOptions = &_options;
  FCipher = CipherOf(_options);
  FReaderIndex = -1;
  FFileBytes = 0;
  FDoneBytes = 0;
  FDeflatedFiles.clear();
}

int TGenericZipQueueProcessor::DeflateLevelOf(const TCopySourceOptions& _options, bool _store) {
  if (_store)
    return 0;
  // As the engine decides (TZipEngine::DeflateLevel).
  const int method = ZipMethodValue(CompressionMethodOf(_options.ZipCompressionMethod()));
  const int level = ZipLevelValue(CompressionLevelOf(_options.ZipCompressionLevel()));
  return method == 8 || method == 9 ? level : 0;
}

std::shared_ptr<const TZipEntryCipher>
TGenericZipQueueProcessor::CipherOf(const TCopySourceOptions& _options) {
  const int method = ZipEncryptionValue(EncryptionMethodOf(_options.ZipEncryptionMethod()));
  QByteArray password = FCopyTask.RunZipPassword().toUtf8();
  // The key of each entry is derived anew: one cipher serves every file of the same settings.
  if (FCiphers == nullptr || !FCiphers->Matches(method, password))
    FCiphers = TZipEntryCipher::Create(method, password);
  WipeBytes(password);
  return FCiphers;
}

bool TGenericZipQueueProcessor::AheadCandidate(const TQueuedFile& _file, int _level) const {
  // Empty files and those read through a snapshot are left to the walk.
  return _level > 0 && _file.Size > 0 && !FShadowCopyAttempted;
}

bool TGenericZipQueueProcessor::AddAhead(const TQueuedFile& _file, int _level,
                                         TZipFeedAhead::TFinish _finish) {
  if (!AheadCandidate(_file, _level))
    return false;
  const QByteArray& folder = _file.SourceFolder()->PathBytes;
  if (FAheadFolderPath != folder || FAheadFolder == nullptr) {
    FAheadFolderPath = folder;
    FAheadFolder.reset();
    FileOps::TFd fd(
        FileOps::Open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (fd.Valid())
      FAheadFolder = std::make_shared<const FileOps::TFd>(std::move(fd));
  }
  if (FAheadFolder == nullptr)
    return false;
  FAhead->Add(_file.Index, FAheadFolder, _file.SourceFileNameBytes(),
              {_file.SourceDevice, _file.SourceInode}, SettingsOf(*_file.SourceOptions).FollowLinks,
              _file.Size, _level, CipherOf(*_file.SourceOptions), std::move(_finish));
  return true;
}

QString TGenericZipQueueProcessor::ReadPathOf(TQueuedFile& _file) {
  // Files of a combined archive are read before the walk reaches them.
  if (FShadowCopyCreated && _file.ShadowSourcePath().isEmpty())
    _file.SetShadowSourcePath(FCopyTask.ShadowPathOf(_file.SourcePath(false), FCurrentShadowPath));
  return _file.SourceFileNameWithPath(true);
}

void TGenericZipQueueProcessor::OnZipEvent(int _event, TZipEvent& _record) {
  switch (_event) {
  case zeZipComment:
    _record.Comment = FOptions->ResolvedZipComment();
    break;
  case zeQueryFile:
    HandNextFile(_record);
    break;
  case zeFileData:
    FeedData(_record);
    break;
  case zeWarning: {
    QString warning;
    ZipResultText(FCompressor->Handle(), zkWarning, _record.WarningCode, warning);
    FCopyTask.LogEvent(ltWarning, lpNormal, LangStringFmt(S_ZIP_WARNING, warning, _record.FileName),
                       liTaskOutput);
    break;
  }
  default:
    break;
  }
  if (!FCopyTask.GoOnAfterPause())
    FCompressor->Abort();
}

void TGenericZipQueueProcessor::HandNextFile(TZipEvent& _record) {
  for (;;) {
    const int index = NextFileIndex();
    if (index < 0)
      return;
    FFileIndex = index;
    TQueuedFile* file = FileAt(FFileQueue, index);
    if (file == nullptr)
      continue;
    file->Index = index; // a combined archive reads its files before the walk reaches them
    const QString name = GetZipEntryName(*file, FSeparate);
    if (PathTooLong(name)) {
      if (EntryNameRefused(*file, name))
        continue;
      return;
    }
    if (!Handing(*file, name))
      continue;
    _record.FileName = name;
    _record.UserValue = index;
    _record.Attributes = file->Attributes;
    _record.UnixMode = file->Mode;
    _record.LastModified = file->LastWriteTime;
    _record.Created = file->CreationTime;
    _record.Size = file->Size;
    // A file for the feed ahead comes deflated: by a worker, or by this thread when no worker
    // took it.
    const int level = FCompressor->Handle()->DeflateLevel();
    _record.Deflated = level > 0 && !FRetrying && FAhead && DeflatedAhead(*file, level);
    if (_record.Deflated) {
      _record.Cipher = FCipher;
      FDeflatedFiles.insert(index);
    } else
      FDeflatedFiles.remove(index);
    return;
  }
}

void TGenericZipQueueProcessor::FeedData(TZipEvent& _record) {
  const int index = static_cast<int>(_record.UserValue);
  TQueuedFile* file = FileAt(FFileQueue, index);
  if (file == nullptr)
    return; // neither data nor an end: the engine leaves the entry out
  const bool deflated = FDeflatedFiles.contains(index);
  if (FReaderIndex != index) {
    CloseSource();
    FCopyTask.SetCurrentSource(file->SourcePath(false));
    if (deflated && FAhead) {
      KeepAheadFilled(index);
      FAhead->Submit();
      FAheadFile = FAhead->Take(index);
    }
    if (FAheadFile == nullptr && !OpenSource(*file)) {
      OpenFailed(*file, GetLastError());
      return;
    }
    if (FAheadFile == nullptr && FSource.Replaced()) {
      // Saved anew since the scan: its entry went to the engine with the listed file's times and
      // size, so it goes again with its own, as a file that changed.
      if (FRetrying) {
        GiveUpFile(*file, SysErrorMessage(cErrorFileChanged));
        return;
      }
      CloseSource();
      FileChanged(*file);
      return;
    }
    FReaderIndex = index;
    FFileBytes = 0;
    FCrc = 0;
    if (deflated && FAheadFile == nullptr) {
      const int level = FCompressor->Handle()->DeflateLevel();
      if (!FDeflater || FDeflaterLevel != level) {
        FDeflater = std::make_unique<TRawDeflater>(level);
        FDeflaterLevel = level;
      }
      FEntryHeader = TZipBuffer();
      FEncrypter.reset();
      if (!FDeflater->Restart(nullptr, 0) ||
          (FCipher != nullptr && (FEncrypter = FCipher->Start(FEntryHeader)) == nullptr)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        GiveUpFile(*file, LastErrorText());
        return;
      }
    }
  }
  if (FAheadFile != nullptr)
    FeedAhead(*file, _record);
  else
    FeedRead(*file, _record, deflated);
}

void TGenericZipQueueProcessor::FeedRead(TQueuedFile& _file, TZipEvent& _record, bool _deflated) {
  if (!FReader.Read()) {
    GiveUpFile(_file, FReader.ErrorMessage());
    return;
  }
  void* chunk = FReader.Data();
  const uint32_t size = FReader.DataSize();
  FFileBytes += size;
  if (!FReader.Eof()) {
    if (_deflated) {
      if (!HandDeflated(chunk, size, false, _record)) {
        GiveUpFile(_file, LastErrorText());
        return;
      }
    } else {
      _record.Buffer = chunk;
      _record.BufferSize = size;
    }
    SetPendingBytes(FDoneBytes + FFileBytes);
    return;
  }
  // The whole file was read: its entry stands only for the file as it was at the open.
  if (!FSource.Unchanged()) {
    const uint32_t error = GetLastError();
    FReader.DeallocateChunk(chunk);
    if (error == cErrorFileChanged && !FRetrying) {
      CloseSource();
      FileChanged(_file);
      return;
    }
    GiveUpFile(_file, SysErrorMessage(error));
    return;
  }
  CloseSource();
  if (_deflated) {
    if (!HandDeflated(chunk, size, true, _record)) {
      GiveUpFile(_file, LastErrorText());
      return;
    }
    _record.Crc = FCrc;
    _record.DataSize = FFileBytes;
  } else if (size == 0) {
    FReader.DeallocateChunk(chunk);
  } else {
    _record.Buffer = chunk;
    _record.BufferSize = size;
  }
  _record.EndOfData = true;
  FileRead(_file);
}

bool TGenericZipQueueProcessor::HandDeflated(void* _chunk, uint32_t _size, bool _last,
                                             TZipEvent& _record) {
  FCrc = ZipCrc32(FCrc, _chunk, _size);
  // An encrypted entry's header goes before its first data.
  TZipBuffer out = std::move(FEntryHeader);
  const uint32_t header = out.Size();
  bool ok = FDeflater->Deflate(_chunk, _size, _last, false, out);
  FReader.DeallocateChunk(_chunk);
  if (ok && FEncrypter != nullptr)
    ok = FEncrypter->Encrypt(out.Bytes() + header, out.Size() - header) &&
         (!_last || FEncrypter->Finish(out));
  if (!ok) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  _record.BufferSize = out.Size();
  _record.Buffer = out.Release();
  return true;
}

void TGenericZipQueueProcessor::FeedAhead(TQueuedFile& _file, TZipEvent& _record) {
  TZipFeedAhead::TBlock block = FAhead->NextBlock(*FAheadFile);
  if (!block.ErrorText.isEmpty()) {
    GiveUpFile(_file, block.ErrorText);
    return;
  }
  FFileBytes += block.RawSize;
  FCrc = ZipCrc32Combine(FCrc, block.Crc, block.RawSize);
  if (!block.Last) {
    _record.BufferSize = block.Data.Size();
    _record.Buffer = block.Data.Release();
    SetPendingBytes(FDoneBytes + FFileBytes);
    return;
  }
  if (block.ChangeError != 0) {
    if (block.ChangeError == cErrorFileChanged && !FRetrying) {
      CloseSource();
      FileChanged(_file);
      return;
    }
    GiveUpFile(_file, SysErrorMessage(block.ChangeError));
    return;
  }
  CloseSource();
  _record.BufferSize = block.Data.Size();
  _record.Buffer = block.Data.Release();
  _record.Crc = FCrc;
  _record.DataSize = FFileBytes;
  _record.EndOfData = true;
  FileRead(_file);
}

bool TGenericZipQueueProcessor::OpenSource(TQueuedFile& _file) {
  const QString path = ReadPathOf(_file);
  // Read through a snapshot, the file's folder is the snapshot's.
  const QByteArray folder = _file.ShadowSourcePath().isEmpty()
                                ? _file.SourceFolder()->PathBytes
                                : EncodeFileName(_file.SourcePath(true));
  if (!FSourceDir.Valid() || folder != FSourceDirPath) {
    FSourceDirPath = folder;
    FSourceDir.Reset(
        FileOps::Open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!FSourceDir.Valid()) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  if (!FSource.Open(FSourceDir.Get(), _file, SettingsOf(*_file.SourceOptions).FollowLinks))
    return false;
  if (FSource.Replaced())
    TakeSavedState(_file, FSource.Stat());
  FReader.SetHandle(FSource.Fd(), path);
  return true;
}

void TGenericZipQueueProcessor::OpenFailed(TQueuedFile& _file, uint32_t _error) {
  // The line every destination type gives for a source it cannot open: a file gone since the
  // scan (or swapped for a link) is logged as the option for files not found says.
  CopyFailed(_file, _file.DestExisted ? TFileOutcome::Updated : TFileOutcome::New, _error,
             FSeparate ? _file.DestFileNameWithPath() : FCompressor->FileName());
  CloseSource();
  ReadFailed(_file);
}

void TGenericZipQueueProcessor::GiveUpFile(TQueuedFile& _file, const QString& _reason) {
  FCopyTask.LogEvent(
      ltError, lpHigh,
      LangStringFmt(S_READ_SOURCE_FILE_FAILED, _file.SourceFileNameWithPath(true), _reason),
      liTaskOutput);
  CloseSource();
  ReadFailed(_file);
}

void TGenericZipQueueProcessor::CloseSource() {
  FReader.Close();
  FSource.Close();
  FAheadFile.reset();
  FReaderIndex = -1;
}

// ---------------------------------------------------------------------------------------------
// TCombinedZipQueueProcessor

void TCombinedZipQueueProcessor::ProcessSourceStart(TQueuedSourceStartMarker& _marker) {
  TGenericCopyQueueProcessor::ProcessSourceStart(_marker);
  if (GetNextFileIndex(_marker.Index + 1) < 0)
    return; // nothing new: the archive is not opened
  const TCopySourceOptions& options = *_marker.SourceOptions;
  const QString zip = _marker.Destination;
  if (!PrepareZipFile(zip, options)) {
    FCanDeleteSourceFiles = false;
    return;
  }
  FCopyTask.RemoveArchiveLeftovers(zip, zip);
  SetUpCompressor(zip, _marker.DestDriveType, options, false);
  FBaseDir = _marker.BaseSourceDir;
  FFileIndex = _marker.Index;
  FArchiveNames = &FStoredNames[zip];
  FAgain.clear();
  StartAhead(_marker);
  CompressSource(zip);
  FAhead.reset();
  if (!FAgain.empty() && !Terminated()) {
    FRetrying = true;
    FAgainCursor = 0;
    CompressSource(zip);
    FRetrying = false;
  }
  FAgain.clear();
}

void TCombinedZipQueueProcessor::StartAhead(const TQueuedSourceStartMarker& _marker) {
  const int threads = TZipFeedAhead::DefaultThreads();
  if (threads <= 0 || FShadowCopyAttempted || !TZipFeedAhead::Available())
    return;
  int64_t files = 0;
  int64_t bytes = 0;
  for (int i = GetNextFileIndex(_marker.Index + 1); i >= 0; i = GetNextFileIndex(i + 1)) {
    ++files;
    if (const TQueuedFile* file = FileAt(FFileQueue, i))
      bytes += file->Size;
  }
  if (TZipFeedAhead::Worthwhile(files, bytes))
    FAhead = std::make_unique<TZipFeedAhead>(threads);
}

void TCombinedZipQueueProcessor::CompressSource(const QString& _zipFile) {
  FHandedFiles.clear();
  FHandedCursor = 0;
  FAheadCursor = 0;
  const bool ok = FCompressor->Compress();
  CloseSource();
  const int code = FCompressor->ErrorCode();
  // With skipped files the archive was still completed, without them; each of them is counted
  // (and keeps its source) on its own.
  const bool committed = ok || code == zrSkippedFiles;
  CountHandedFiles(committed);
  if (committed)
    return;
  FCanDeleteSourceFiles = false;
  if (!Terminated() && code != zrAborted)
    FCopyTask.LogEventEx(
        ltError, lpHigh,
        LangStringFmt(S_CREATE_ARCHIVE_FAILED, _zipFile, FCompressor->ErrorMessage()), QString(),
        _zipFile, loOther, static_cast<uint32_t>(code), liTaskOutput);
}

bool TCombinedZipQueueProcessor::PrepareZipFile(const QString& _zipFile,
                                                const TCopySourceOptions& _options) {
  const QString folder = ExcludeTrailingPathDelimiter(ExtractFilePath(_zipFile));
  if (!ForceDirectories(folder)) {
    FCopyTask.LogEvent(ltError, lpHigh,
                       LangStringFmt(S_CREATE_DIR_FAILED, folder, SysErrorMessage(GetLastError())),
                       liTaskOutput);
    return false;
  }
  // The engine replaces the archive by a rename, which a read-only file does not stop here.
  if (!_options.OverwriteReadOnlyFiles() && FileExists(_zipFile, false) &&
      (GetFileAttributesWin(_zipFile) & FILE_ATTRIBUTE_READONLY) != 0) {
    FCopyTask.LogEventEx(
        ltWarning, lpNormal,
        LangStringFmt(S_CREATE_ARCHIVE_FAILED, _zipFile, LoadString(S_DEST_FILE_READ_ONLY)),
        QString(), _zipFile, loOther, 0, liTaskOutput);
    return false;
  }
  return true;
}

int TCombinedZipQueueProcessor::NextFileIndex() {
  if (FRetrying)
    return FAgainCursor < FAgain.size() ? FAgain[FAgainCursor++] : -1;
  return GetNextFileIndex(FFileIndex + 1);
}

bool TCombinedZipQueueProcessor::EntryNameRefused(TQueuedFile& _file, const QString& _name) {
  FCopyTask.LogEvent(ltWarning, lpNormal, LangStringFmt(S_ZIP_NAME_TOO_LONG, _name), liTaskOutput);
  FCanDeleteSourceFiles = false;
  AddProcessedFile(TFileOutcome::Failed, _file.Size);
  return true;
}

bool TCombinedZipQueueProcessor::Handing(TQueuedFile& _file, const QString& _name) {
  if (!FArchiveNames->contains(_name)) {
    FHandedFiles.push_back({_file.Index, TState::Handed, false});
    return true;
  }
  // Another source of this run stored this name: replacing its entry would lose that file.
  FCopyTask.LogEventEx(ltWarning, lpNormal,
                       LangStringFmt(S_ZIP_ENTRY_STORED_BY_OTHER_SOURCE, QStringLiteral("#src"),
                                     _name, FCompressor->FileName()),
                       _file.SourceFileNameWithPath(false), FCompressor->FileName(), loOther, 0,
                       liTaskOutput);
  FCanDeleteSourceFiles = false;
  AddProcessedFile(TFileOutcome::Failed, _file.Size);
  return false;
}

bool TCombinedZipQueueProcessor::DeflatedAhead(TQueuedFile& _file, int _level) {
  const bool ahead = AheadCandidate(_file, _level);
  FHandedFiles.back().Ahead = ahead;
  // The engine asks for every file before it reads any. The first window joins the feed as it
  // asks, so that the workers start meanwhile; the rest only as the reading comes near it
  // (KeepAheadFilled), so that the feed holds a window, not the whole source.
  const auto window = static_cast<size_t>(FAhead->Window());
  if (FAheadCursor + 1 == FHandedFiles.size() && FAheadCursor < window) {
    if (ahead)
      AddAhead(_file, _level);
    if (++FAheadCursor % cAheadBatch == 0 || FAheadCursor == window)
      FAhead->Submit();
  }
  return ahead;
}

void TCombinedZipQueueProcessor::KeepAheadFilled(int _index) {
  if (HandedFile(_index) == nullptr)
    return;
  // Refilled by half windows: one wake-up of the workers serves many files. Not the file read
  // now: the walk would take it before a worker started it.
  const size_t at = FHandedCursor;
  const auto window = static_cast<size_t>(FAhead->Window());
  FAheadCursor = std::max(FAheadCursor, at + 1);
  if (FAheadCursor - at > window / 2)
    return;
  const size_t end = std::min(at + 1 + window, FHandedFiles.size());
  const int level = FCompressor->Handle()->DeflateLevel();
  for (; FAheadCursor < end; ++FAheadCursor) {
    const THanded& handed = FHandedFiles[FAheadCursor];
    if (const TQueuedFile* file = FileAt(FFileQueue, handed.Index); file != nullptr && handed.Ahead)
      AddAhead(*file, level);
  }
}

TCombinedZipQueueProcessor::THanded* TCombinedZipQueueProcessor::HandedFile(int _index) {
  // Files are read in the order they were handed: the search starts where the last one ended.
  const size_t count = FHandedFiles.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t at = (FHandedCursor + i) % count;
    if (FHandedFiles[at].Index == _index) {
      FHandedCursor = at;
      return &FHandedFiles[at];
    }
  }
  return nullptr;
}

void TCombinedZipQueueProcessor::FileRead(TQueuedFile& _file) {
  if (THanded* handed = HandedFile(_file.Index))
    handed->State = TState::Read;
  FDoneBytes += _file.Size;
  SetPendingBytes(FDoneBytes);
}

void TCombinedZipQueueProcessor::ReadFailed(TQueuedFile& _file) {
  if (THanded* handed = HandedFile(_file.Index))
    handed->State = TState::Counted;
  AddProcessedFile(TFileOutcome::Failed, _file.Size);
  FCopyTask.UpdateCopyProgress();
  FCanDeleteSourceFiles = false;
}

void TCombinedZipQueueProcessor::FileChanged(TQueuedFile& _file) {
  if (THanded* handed = HandedFile(_file.Index))
    handed->State = TState::Again;
  FAgain.push_back(_file.Index);
}

void TCombinedZipQueueProcessor::CountHandedFiles(bool _committed) {
  // A stopped run counts nothing it did not store.
  const bool count = _committed || !Terminated();
  if (!_committed)
    FAgain.clear();
  for (const THanded& handed : FHandedFiles) {
    TQueuedFile* file = FileAt(FFileQueue, handed.Index);
    if (file == nullptr || handed.State == TState::Counted || !count ||
        (_committed && handed.State == TState::Again))
      continue;
    if (!_committed || handed.State != TState::Read) {
      AddProcessedFile(TFileOutcome::Failed, file->Size);
      FCanDeleteSourceFiles = false;
      continue;
    }
    AddProcessedFile(file->DestExisted ? TFileOutcome::Updated : TFileOutcome::New, file->Size);
    FArchiveNames->insert(GetZipEntryName(*file, false));
    if (SettingsOf(*file->SourceOptions).LogFileNames)
      FCopyTask.LogEventEx(
          ltInfo, lpLow,
          Format(QStringLiteral("%s - %s"), LoadString(S_ITEM_COMPRESSED), QStringLiteral("#src")),
          file->SourceFileNameWithPath(true), FCompressor->FileName(),
          file->DestExisted ? loFileUpdated : loFileNew, 0, liTaskOutput);
  }
  FHandedFiles.clear();
  SetPendingBytes(0);
  FCopyTask.UpdateCopyProgress(true);
}

// ---------------------------------------------------------------------------------------------
// TSeparateZipQueueProcessor

void TSeparateZipQueueProcessor::ProcessQueue() {
  const int threads = TZipFeedAhead::DefaultThreads();
  if (threads > 0 && TZipFeedAhead::Available()) {
    int64_t bytes = 0;
    for (int i = 0; i < FFileQueue.Count(); ++i) {
      if (const TQueuedFile* file = FileAt(FFileQueue, i))
        bytes += file->Size;
    }
    if (TZipFeedAhead::Worthwhile(FFileQueue.FileCount(), bytes))
      FAhead = std::make_unique<TZipFeedAhead>(threads);
  }
  FAheadNext = 0;
  TGenericZipQueueProcessor::ProcessQueue();
  FlushCommitted();
  // What is still ahead is dropped, archives prepared and not committed with it.
  FAhead.reset();
  FAheadAdded.clear();
  FArchivesAhead.clear();
}

void TSeparateZipQueueProcessor::ProcessFile(TQueuedFile& _file) {
  if (FAhead)
    FillAhead(_file.Index);
  ProcessFileFrame(_file, [&] { return ZipFile(_file); });
}

void TSeparateZipQueueProcessor::FillAhead(int _index) {
  // Refilled by half windows: one wake-up of the workers serves many files.
  const int window = FAhead->Window();
  FAheadNext = std::max(FAheadNext, _index);
  if (FAheadNext - _index > window / 2)
    return;
  const int end = std::min(_index + window, FFileQueue.Count() - 1);
  const TCopySourceOptions* commented = nullptr;
  QString comment;
  for (; FAheadNext <= end; ++FAheadNext) {
    TQueueItem* item = FFileQueue.GetItem(FAheadNext);
    if (item == nullptr)
      continue;
    // Not beyond the folder: its archives are written into its destination folder, which is
    // open only while the walk is in it; nor beyond the source's end, as the next source has its
    // own options and snapshot.
    if (item->Kind() != TQueueItemKind::File)
      break;
    auto& file = static_cast<TQueuedFile&>(*item);
    // The walk numbers the items as it reaches them: the jobs go by the numbers it will give.
    file.Index = FAheadNext;
    const TCopySourceOptions& options = *file.SourceOptions;
    if (commented != &options) {
      commented = &options;
      comment = options.ResolvedZipComment();
    }
    TZipFeedAhead::TFinish finish = ArchiveAhead(file, comment);
    const bool prepares = static_cast<bool>(finish);
    if (!AddAhead(file,
                  DeflateLevelOf(options, IsCompressedFileType(file.SourceFileName(), options)),
                  std::move(finish)))
      continue;
    FAheadAdded.insert(file.Index);
    if (prepares)
      FArchivesAhead.insert(file.Index);
  }
  FAhead->Submit();
}

TZipFeedAhead::TFinish TSeparateZipQueueProcessor::ArchiveAhead(const TQueuedFile& _file,
                                                                const QString& _comment) {
  if (_file.Size > TZipFeedAhead::cBlockSize)
    return {};
  const TDestinationFolders::TFolder* folder = FDestFolders.Find(_file.DestFolder()->PathBytes);
  const TCopySourceOptions& options = *_file.SourceOptions;
  if (folder == nullptr)
    return {};
  const QString target = DecodeFileName(TDestinationFolders::EntryPath(
      folder->Fd->Get(), _file.DestFileNameBytes() + QByteArrayLiteral(".zip")));
  const QString tempFolder = GetTempFolder(target, _file.DestDriveType, options);
  const QString name = GetZipEntryName(_file, true);
  if (tempFolder.isEmpty() || PathTooLong(name) || PathTooLong(_file.DestFileNameWithPath()))
    return {};
  auto plan = std::make_shared<TArchiveAhead>();
  plan->Folder = folder->Fd;
  plan->Target = target;
  plan->Comment = _comment;
  plan->Password = FCopyTask.RunZipPassword();
  plan->Entry.FileName = name;
  plan->Entry.UserValue = _file.Index;
  plan->Entry.Attributes = _file.Attributes;
  plan->Entry.UnixMode = _file.Mode;
  plan->Entry.LastModified = _file.LastWriteTime;
  plan->Entry.Created = _file.CreationTime;
  plan->Entry.Size = _file.Size;
  plan->Level = CompressionLevelOf(options.ZipCompressionLevel());
  plan->Method = CompressionMethodOf(options.ZipCompressionMethod());
  plan->Encryption = EncryptionMethodOf(options.ZipEncryptionMethod());
  plan->Unicode = options.ZipUnicodeFilenames();
  plan->Cipher = CipherOf(options);
  return PrepareArchiveStep(std::move(plan));
}

std::unique_ptr<TPreparedArchive>
TSeparateZipQueueProcessor::TakePrepared(const TQueuedFile& _file) {
  if (!FAhead || !FArchivesAhead.remove(_file.Index))
    return nullptr;
  FAhead->Submit();
  const std::shared_ptr<TZipFeedAhead::TFile> file = FAhead->Take(_file.Index);
  if (file == nullptr)
    return nullptr;
  TZipFeedAhead::TBlock block = FAhead->NextBlock(*file);
  return std::move(block.Archive);
}

void TSeparateZipQueueProcessor::FlushCommitted() {
  if (FUnflushedFolder != nullptr)
    FileOps::Fsync(FUnflushedFolder->Get());
  FUnflushedFolder.reset();
}

TFileOutcome TSeparateZipQueueProcessor::ZipFile(TQueuedFile& _file) {
  const QString zip = _file.DestFileNameWithPath();
  if (PathTooLong(zip)) {
    FCopyTask.LogError(Format(QStringLiteral("Failed to create zip file \"%s\". A path must be "
                                             "shorter than 4096 bytes and each name in it "
                                             "shorter than 256 bytes"),
                              zip));
    return TFileOutcome::Failed;
  }
  const TCopySourceOptions& options = *_file.SourceOptions;
  // Reached through its open folder: never written through a link planted below the root.
  const QString target = DestEntryPath(_file);
  const bool existed = FileExists(target, false);
  if (existed && !SettingsOf(options).OverwriteReadOnly &&
      (GetFileAttributesWin(target) & FILE_ATTRIBUTE_READONLY) != 0) {
    FCopyTask.LogEventEx(
        ltWarning, lpNormal,
        LangStringFmt(S_CREATE_ARCHIVE_FAILED, zip, LoadString(S_DEST_FILE_READ_ONLY)),
        _file.SourceFileNameWithPath(true), zip, loOther, 0, liTaskOutput);
    return TFileOutcome::Failed;
  }
  FCopyTask.RemoveArchiveLeftovers(target, zip);
  FCopyTask.MakeFileVersion(_file);
  if (std::unique_ptr<TPreparedArchive> archive = TakePrepared(_file)) {
    FCopyTask.SetCurrentSource(_file.SourcePath(false));
    if (!FCopyTask.GoOnAfterPause())
      return Terminated() ? TFileOutcome::Nothing : TFileOutcome::Failed;
    if (archive->Commit(target)) {
      // The folder is flushed once for the archives committed in it one after the other: a
      // crash before that leaves each of them old or new, as the files were flushed each.
      const TDestinationFolders::TFolder* folder = FDestFolders.Find(_file.DestFolder()->PathBytes);
      if (folder == nullptr || FUnflushedFolder != folder->Fd)
        FlushCommitted();
      if (folder != nullptr)
        FUnflushedFolder = folder->Fd;
      return existed ? TFileOutcome::Updated : TFileOutcome::New;
    }
    // The archive could not take its place: the walk writes it, with the line that gives.
  }
  // An archive that stays is not deleted first: the engine writes a new one and puts it in the
  // old one's place only when it is complete, so a failed compression keeps the old one.
  SetUpCompressor(target, _file.DestDriveType, options,
                  IsCompressedFileType(_file.SourceFileName(), options));
  FBaseDir = FCurrentBaseSourcePath;
  FFileIndex = _file.Index;
  FHanded = false;

  FChanged = false;
  bool ok = FCompressor->Compress();
  if (!ok && FChanged && !Terminated()) {
    // The file changed while it was read: once more, from its start.
    FRetrying = true;
    FHanded = false;
    ok = FCompressor->Compress();
    FRetrying = false;
  }
  CloseSource();
  if (ok)
    return existed ? TFileOutcome::Updated : TFileOutcome::New;
  const int code = FCompressor->ErrorCode();
  if (code == zrAborted)
    return Terminated() ? TFileOutcome::Nothing : TFileOutcome::Failed;
  if (code != zrSkippedFiles)
    FCopyTask.LogEventEx(ltError, lpHigh,
                         LangStringFmt(S_COMPRESS_FILE_FAILED, FCompressor->ErrorMessage()),
                         _file.SourceFileNameWithPath(true), zip, loOther,
                         static_cast<uint32_t>(code), liTaskOutput);
  return TFileOutcome::Failed;
}

int TSeparateZipQueueProcessor::NextFileIndex() {
  if (FHanded)
    return -1;
  FHanded = true;
  return FFileIndex;
}

bool TSeparateZipQueueProcessor::EntryNameRefused(TQueuedFile& /*_file*/, const QString& _name) {
  FCopyTask.LogEvent(ltError, lpNormal, LangStringFmt(S_ZIP_NAME_TOO_LONG, _name), liTaskOutput);
  FCompressor->Abort();
  return false;
}

void TSeparateZipQueueProcessor::ReadFailed(TQueuedFile& /*_file*/) {
  FCompressor->Abort();
}

void TSeparateZipQueueProcessor::FileChanged(TQueuedFile& /*_file*/) {
  FChanged = true;
  FCompressor->Abort();
}
