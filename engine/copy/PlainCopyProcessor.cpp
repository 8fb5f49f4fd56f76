#include "engine/copy/PlainCopyProcessor.h"

#include "engine/copy/ListedSourceFile.h"
#include "engine/copy/ZipQueueProcessors.h"
#include "foundation/CopyFile.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileOps.h"
#include "platform/ProcessResources.h"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr int cTempAttempts = 100;
// Workers of the ahead copy at most. The walk's own share of a small file (naming, log, counters)
// is about a quarter of its cost, so four workers keep it busy; more only contend with it for the
// folder's locks and the journal. Fewer on a machine with fewer cores; how many of them run is
// measured as the copy goes (CopyAheadWorkers.h).
int AheadThreads() {
  return std::clamp(UsableProcessorCount(), 2, 4);
}

// The path through which a descriptor's file can be linked into a folder.
QByteArray DescriptorPath(int _fd) {
  char path[32];
  const int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d", _fd);
  return QByteArray(path, n);
}

bool IsReadOnly(const struct statx& _st) {
  return (_st.stx_mode & S_IWUSR) == 0 && !S_ISLNK(_st.stx_mode);
}

} // namespace

// One open source folder, kept while consecutive files use it.
class TPlainCopyQueueProcessor::TFolderHandle {
public:
  // The folder's descriptor, opened when the path differs from the last one; -1 (errno set)
  // when it cannot be opened.
  int Open(const QByteArray& _path) {
    if (FFd.Valid() && _path == FPath)
      return FFd.Get();
    FPath = _path;
    FFd.Reset(FileOps::Open(_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    return FFd.Get();
  }

private:
  QByteArray FPath;
  FileOps::TFd FFd;
};

TPlainCopyQueueProcessor::TPlainCopyQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask)
    : TGenericCopyQueueProcessor(_fileQueue, _copyTask),
      FSourceFolder(std::make_unique<TFolderHandle>()) {}

TPlainCopyQueueProcessor::~TPlainCopyQueueProcessor() = default;

void TPlainCopyQueueProcessor::ProcessQueue() {
  if (TCopyAhead::Available()) {
    FAhead = std::make_unique<TCopyAhead>(AheadThreads());
    if (FAhead->Window() == 0)
      FAhead.reset(); // the limit of open files leaves no room for it
  }
  FAheadNext = 0;
  FVersionsAheadNext = 0;
  TGenericCopyQueueProcessor::ProcessQueue();
  // What is still prepared is dropped: its unnamed files vanish, its versions' temporaries go.
  FAhead.reset();
  FAheadSource = {};
  FVersionsAhead.reset();
  FVersionsAdded.clear();
}

void TPlainCopyQueueProcessor::ProcessFile(TQueuedFile& _file) {
  if (FAhead) {
    FAhead->CountFile(SettingsOf(*_file.SourceOptions).SafeCopy &&
                      _file.Size <= TCopyAhead::cMaxFileSize);
    CopyAhead(_file.Index);
  }
  if (SettingsOf(*_file.SourceOptions).Versioning && _file.SourceOptions->VersionZip())
    ZipVersionsAhead(_file.Index);
  ProcessFileFrame(_file, [&] { return CopyQueuedFile(_file); });
}

void TPlainCopyQueueProcessor::ZipVersionsAhead(int _index) {
  // With a password the engine encrypts the versions itself, on the walk.
  if (FFailedToCreateDestDir || !TZipFeedAhead::Available() ||
      !FCopyTask.RunZipPassword().isEmpty())
    return;
  const int threads = TZipFeedAhead::DefaultThreads();
  if (threads <= 0)
    return;
  // Refilled by half windows, not the file itself (the walk would take it before it started).
  const int window = TZipFeedAhead::BoundsFor(threads).Window;
  FVersionsAheadNext = std::max(FVersionsAheadNext, _index + 1);
  if (FVersionsAheadNext - _index > window / 2)
    return;
  const int end = std::min(_index + window, FFileQueue.Count() - 1);
  const TCopySourceOptions* commented = nullptr;
  QString comment;
  for (; FVersionsAheadNext <= end; ++FVersionsAheadNext) {
    TQueueItem* item = FFileQueue.GetItem(FVersionsAheadNext);
    // Within the files of one folder, as the versions folder and the files may change between.
    if (item == nullptr || item->Kind() != TQueueItemKind::File)
      break;
    auto& file = static_cast<TQueuedFile&>(*item);
    // As the walk will set it: the files of one folder share its versions folder.
    file.VersionsPathEx = FCurrentVersionsPathEx;
    const TFileVersions::TZipAhead ahead = FCopyTask.Versions().ZipAheadOf(file);
    if (ahead.Later)
      break; // once the walk opened the versions folder
    const TDestinationFolders::TFolder* dest = FDestFolders.Find(file.DestFolder()->PathBytes);
    const TCopySourceOptions& options = *file.SourceOptions;
    const int level = TGenericZipQueueProcessor::DeflateLevelOf(options, false);
    if (ahead.Folder == nullptr || dest == nullptr || level <= 0)
      continue;
    // The destination file as it is now: the version is put in place only if it stays so.
    struct statx st {};
    if (FileOps::Statx(dest->Fd->Get(), file.DestFileNameBytes().constData(), AT_SYMLINK_NOFOLLOW,
                       STATX_BASIC_STATS, &st) != 0 ||
        !S_ISREG(st.stx_mode) || st.stx_size == 0 || st.stx_size > TZipFeedAhead::cBlockSize)
      continue;
    if (commented != &options) {
      commented = &options;
      comment = options.ResolvedZipComment();
    }
    auto plan = std::make_shared<TArchiveAhead>();
    plan->Folder = ahead.Folder;
    plan->Target = ahead.Target;
    plan->Comment = comment;
    plan->Password = FCopyTask.RunZipPassword();
    plan->Entry.FileName = DecodeFileName(file.DestFileNameBytes());
    plan->Entry.UserValue = FVersionsAheadNext;
    plan->Entry.Size = static_cast<int64_t>(st.stx_size);
    plan->ReadEntry =
        [path = DecodeFileName(
             TDestinationFolders::EntryPath(dest->Fd->Get(), file.DestFileNameBytes())),
         folder = dest->Fd](TZipEvent& _entry) { TFileVersions::ReadVersionEntry(path, _entry); };
    plan->Level = CompressionLevelOf(options.ZipCompressionLevel());
    plan->Method = CompressionMethodOf(options.ZipCompressionMethod());
    plan->Encryption = EncryptionMethodOf(options.ZipEncryptionMethod());
    plan->Unicode = options.ZipUnicodeFilenames();
    if (!FVersionsAhead)
      FVersionsAhead = std::make_unique<TZipFeedAhead>(threads);
    FVersionsAhead->Add(FVersionsAheadNext, dest->Fd, file.DestFileNameBytes(),
                        {ListedDevice(st), st.stx_ino}, false, static_cast<int64_t>(st.stx_size),
                        level, nullptr, PrepareArchiveStep(std::move(plan)));
    FVersionsAdded[FVersionsAheadNext] = st;
  }
  if (FVersionsAhead)
    FVersionsAhead->Submit();
}

TPreparedVersion TPlainCopyQueueProcessor::TakeVersionAhead(const TQueuedFile& _file) {
  TPreparedVersion prepared;
  const auto added = FVersionsAdded.find(_file.Index);
  if (!FVersionsAhead || added == FVersionsAdded.end())
    return prepared;
  prepared.Listed = added->second;
  FVersionsAdded.erase(added);
  FVersionsAhead->Submit();
  if (const std::shared_ptr<TZipFeedAhead::TFile> file = FVersionsAhead->Take(_file.Index))
    prepared.Archive = std::move(FVersionsAhead->NextBlock(*file).Archive);
  return prepared;
}

void TPlainCopyQueueProcessor::CopyAhead(int _index) {
  // Only where the walk would copy into an unnamed file of an existing folder itself.
  if (FShadowCopyAttempted || FFailedToCreateDestDir || !FUnnamedFiles || FAhead->Workers() == 0)
    return;
  // Refilled by half windows: one wake-up of the workers serves many files.
  FAheadNext = std::max(FAheadNext, _index + 1);
  if (FAheadNext - _index > FAhead->Window() / 2)
    return;
  const int end = std::min(_index + FAhead->Window(), FFileQueue.Count() - 1);
  const auto submit = qScopeGuard([this] { FAhead->Submit(); });
  for (; FAheadNext <= end; ++FAheadNext) {
    const TQueueItem* item = FFileQueue.GetItem(FAheadNext);
    // Ahead of the walk only within the files of one folder: the items between folders
    // create or delete what the files' copies depend on.
    if (item == nullptr || item->Kind() != TQueueItemKind::File)
      return;
    const auto& file = static_cast<const TQueuedFile&>(*item);
    const TSourceSettings& settings = SettingsOf(*file.SourceOptions);
    // The walk's own open destination folder: the files ahead go where it is.
    const TDestinationFolders::TFolder* dest = FDestFolders.Find(file.DestFolder()->PathBytes);
    if (!settings.SafeCopy || file.Size > TCopyAhead::cMaxFileSize || dest == nullptr ||
        !OpenAheadFolder(FAheadSource, file.SourceFolder()->PathBytes))
      continue;
    FAhead->Add(FAheadNext, FAheadSource.Fd, file.SourceFileNameBytes(),
                {file.SourceDevice, file.SourceInode}, settings.FollowLinks, dest->Fd,
                CloneWorks(FAheadSource.Device, dest->Device));
  }
}

bool TPlainCopyQueueProcessor::OpenAheadFolder(TAheadFolder& _folder, const QByteArray& _path) {
  if (_folder.Path != _path) {
    _folder.Path = _path;
    _folder.Fd.reset();
    FileOps::TFd fd(
        FileOps::Open(_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    struct statx st {};
    if (fd.Valid() && FileOps::Statx(fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE, &st) == 0) {
      _folder.Fd = std::make_shared<const FileOps::TFd>(std::move(fd));
      _folder.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
    }
  }
  return _folder.Fd != nullptr;
}

bool TPlainCopyQueueProcessor::CopyProgressCallback(int64_t /*_totalFileSize*/,
                                                    int64_t _totalBytesTransferred) {
  SetPendingBytes(_totalBytesTransferred);
  return FCopyTask.GoOnAfterPause();
}

TFileOutcome TPlainCopyQueueProcessor::CopyQueuedFile(TQueuedFile& _file) {
  std::optional<TCopyAhead::TPrepared> prepared;
  if (FAhead)
    prepared = FAhead->Take(_file.Index);
  QString reason;
  const TDestinationFolders::TFolder* folder =
      OpenDestFolder(_file.DestFolder()->PathBytes, nullptr, reason);
  if (folder == nullptr)
    return CopyFailed(_file, _file.DestExisted ? TFileOutcome::Updated : TFileOutcome::New,
                      GetLastError(), _file.DestFileNameWithPath());
  const int destDir = folder->Fd->Get();
  FDestDevice = folder->Device;
  TFileOutcome planned = TFileOutcome::New;
  if (_file.DestExisted) {
    struct statx st {};
    if (FileOps::Statx(destDir, _file.DestFileNameBytes().constData(), AT_SYMLINK_NOFOLLOW,
                       STATX_TYPE, &st) == 0 ||
        errno != ENOENT)
      planned = TFileOutcome::Updated;
  }
  if (!SettingsOf(*_file.SourceOptions).SafeCopy)
    return CopyInPlace(_file, planned);
  return SafeCopy(_file, destDir, planned, std::move(prepared));
}

TFileOutcome TPlainCopyQueueProcessor::SafeCopy(TQueuedFile& _file, int _destDir,
                                                TFileOutcome _planned,
                                                std::optional<TCopyAhead::TPrepared> _prepared) {
  const TSourceSettings& settings = SettingsOf(*_file.SourceOptions);
  // Texts for messages are made only when one is needed.
  const auto failed = [&](uint32_t _error) {
    return CopyFailed(_file, _planned, _error, _file.DestFileNameWithPath());
  };
  TListedSourceFile source;
  struct statx sourceStat {};
  uint32_t xattrError = ERROR_SUCCESS;
  if (_prepared) {
    sourceStat = _prepared->SourceStat;
    xattrError = _prepared->XattrError;
    if (!_prepared->CloneWorks)
      CloneWorks(sourceStat) = false;
  } else {
    if (!OpenSource(_file, source))
      return failed(GetLastError());
    sourceStat = source.Stat();
  }
  bool& cloneWorks = CloneWorks(sourceStat);

  bool readAgain = false; // a file that changed while it was read is read once more
  for (bool again = false;; again = true) {
    // The new data goes where no name points at it until it is complete.
    FileOps::TFd target;
    QByteArray tempName;
    const bool prepared = _prepared && !again;
    if (prepared) {
      // The data is in already. A small file's one progress step comes after its data: a
      // pause holds here, a terminate cancels.
      target = std::move(_prepared->Target);
      const auto size = static_cast<int64_t>(sourceStat.stx_size);
      if (size > 0 && !CopyProgressCallback(size, size))
        return failed(ERROR_REQUEST_ABORTED);
    } else if (FUnnamedFiles) {
      target.Reset(FileOps::OpenAt(_destDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (!target.Valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        FUnnamedFiles = false;
    }
    if (!target.Valid() && !FUnnamedFiles) {
      for (int attempt = 0; attempt < cTempAttempts && !target.Valid(); ++attempt) {
        tempName = NewTemporaryName();
        target.Reset(FileOps::OpenAt(_destDir, tempName.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!target.Valid() && errno != EEXIST)
          break;
      }
      if (target.Valid())
        HoldTemporary(target.Get());
    }
    if (!target.Valid()) {
      SetLastErrorFromErrno();
      return failed(GetLastError());
    }
    if (!prepared) {
      const bool copied =
          (!again || source.Rewind()) &&
          CopyOpenFileData(
              source.Fd(), source.Stat(), target.Get(),
              [this](int64_t _total, int64_t _done) { return CopyProgressCallback(_total, _done); },
              &cloneWorks, &xattrError);
      if (!copied) {
        const uint32_t error = GetLastError();
        target.Reset();
        if (!tempName.isEmpty())
          FileOps::UnlinkAt(_destDir, tempName.constData());
        if (error == cErrorFileChanged && !std::exchange(readAgain, true))
          continue;
        return failed(error); // changed again: never stored as complete
      }
      sourceStat = source.Stat();
    }
    FSourceSeen = sourceStat;
    // The old file becomes a version only now that the new copy is complete.
    if (settings.Versioning) {
      TPreparedVersion version = TakeVersionAhead(_file);
      FCopyTask.MakeFileVersion(_file, &version);
    }
    QByteArray namedTemp;
    switch (Commit(target.Get(), tempName, _destDir, _file.DestFileNameBytes(),
                   settings.OverwriteReadOnly, namedTemp)) {
    case TCommit::Done:
      if (prepared)
        FAhead->CloseLater(std::move(target));
      XattrsNotCopied(_file, xattrError);
      return _planned;
    case TCommit::NoUnnamedFiles:
      // The unnamed file cannot be given a name here: copy again through a named one.
      FUnnamedFiles = false;
      target.Reset();
      if (prepared)
        return SafeCopy(_file, _destDir, _planned, std::nullopt);
      continue;
    case TCommit::Failed:
      break;
    }
    const uint32_t error = GetLastError();
    const QString destPath = _file.DestFileNameWithPath();
    const QString temp =
        namedTemp.isEmpty() ? destPath : _file.DestPath() + DecodeFileName(namedTemp);
    FCopyTask.LogEventEx(ltError, lpHigh,
                         LangStringFmt(S_RENAME_FAILED, QStringLiteral("#src"),
                                       QStringLiteral("#dest"), SysErrorMessage(error)),
                         temp, destPath, _planned == TFileOutcome::New ? loFileNew : loFileUpdated,
                         error, liTaskOutput);
    return TFileOutcome::Failed;
  }
}

bool& TPlainCopyQueueProcessor::CloneWorks(dev_t _source, dev_t _dest) {
  for (TClonePair& pair : FClonePairs)
    if (pair.Source == _source && pair.Dest == _dest)
      return pair.Works;
  return FClonePairs.emplace_back(TClonePair{_source, _dest, true}).Works;
}

bool& TPlainCopyQueueProcessor::CloneWorks(const struct statx& _source) {
  return CloneWorks(makedev(_source.stx_dev_major, _source.stx_dev_minor), FDestDevice);
}

TPlainCopyQueueProcessor::TCommit
TPlainCopyQueueProcessor::Commit(int _targetFd, const QByteArray& _tempName, int _destDir,
                                 const QByteArray& _destName, bool _overwriteReadOnly,
                                 QByteArray& _namedTemp) {
  _namedTemp = _tempName;
  if (_tempName.isEmpty()) {
    // A new file gets its name in one step, and only if the name is still free.
    if (LinkDescriptor(_targetFd, _destDir, _destName.constData()) == 0)
      return TCommit::Done;
    if (errno != EEXIST) {
      if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP)
        return TCommit::NoUnnamedFiles;
      SetLastErrorFromErrno();
      return TCommit::Failed;
    }
  }
  // A read-only file is replaced only when the options allow it.
  struct statx st {};
  if (!_overwriteReadOnly &&
      FileOps::Statx(_destDir, _destName.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE,
                     &st) == 0 &&
      IsReadOnly(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return TCommit::Failed;
  }
  if (_tempName.isEmpty()) {
    // An existing file is replaced by a rename, which never leaves the name empty; the name it
    // has until then is a temporary like any other.
    HoldTemporary(_targetFd);
    for (int attempt = 0; attempt < cTempAttempts && _namedTemp.isEmpty(); ++attempt) {
      const QByteArray name = NewTemporaryName();
      if (LinkDescriptor(_targetFd, _destDir, name.constData()) == 0)
        _namedTemp = name;
      else if (errno != EEXIST)
        break;
    }
    if (_namedTemp.isEmpty()) {
      SetLastErrorFromErrno();
      return TCommit::Failed;
    }
  }
  if (FileOps::Renameat(_destDir, _namedTemp.constData(), _destDir, _destName.constData()) != 0) {
    SetLastErrorFromErrno();
    return TCommit::Failed; // the complete copy stays under its temporary name
  }
  return TCommit::Done;
}

int TPlainCopyQueueProcessor::LinkDescriptor(int _fd, int _destDir, const char* _name) {
  const auto throughProc = [&] {
    return FileOps::Linkat(AT_FDCWD, DescriptorPath(_fd).constData(), _destDir, _name,
                           AT_SYMLINK_FOLLOW);
  };
  if (!FLinkEmptyPath)
    return throughProc();
  // The descriptor itself saves the kernel a path walk; it may refuse that without a
  // capability, which the /proc path does not need.
  if (FileOps::Linkat(_fd, "", _destDir, _name, AT_EMPTY_PATH) == 0)
    return 0;
  if (errno != ENOENT && errno != EPERM)
    return -1;
  const int result = throughProc();
  if (result == 0)
    FLinkEmptyPath = false;
  return result;
}

TFileOutcome TPlainCopyQueueProcessor::CopyInPlace(TQueuedFile& _file, TFileOutcome _planned) {
  const QString destPath = _file.DestFileNameWithPath();
  // The source is opened first: a file that is gone or swapped leaves the old copy alone.
  TListedSourceFile source;
  if (!OpenSource(_file, source))
    return CopyFailed(_file, _planned, GetLastError(), destPath);
  // Without safe copy the old file is kept as a version first, then overwritten.
  if (SettingsOf(*_file.SourceOptions).Versioning) {
    TPreparedVersion version = TakeVersionAhead(_file);
    FCopyTask.MakeFileVersion(_file, &version);
  }
  uint32_t xattrError = ERROR_SUCCESS;
  if (CopyOpenFileWithProgress(
          source.Fd(), DestEntryPath(_file), COPY_FILE_ALLOW_DECRYPTED_DESTINATION,
          _file.SourceOptions->OverwriteReadOnlyFiles(),
          [this](int64_t _total, int64_t _done) { return CopyProgressCallback(_total, _done); },
          &xattrError)) {
    XattrsNotCopied(_file, xattrError);
    return _planned;
  }
  return CopyFailed(_file, _planned, GetLastError(), destPath);
}

bool TPlainCopyQueueProcessor::OpenSource(TQueuedFile& _file, TListedSourceFile& _source) {
  const int sourceDir = FSourceFolder->Open(_file.ShadowSourcePath().isEmpty()
                                                ? _file.SourceFolder()->PathBytes
                                                : EncodeFileName(_file.SourcePath(true)));
  if (sourceDir < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (!_source.Open(sourceDir, _file, SettingsOf(*_file.SourceOptions).FollowLinks))
    return false;
  // Saved anew since the scan: the steps after the copy take its times and attributes.
  if (_source.Replaced())
    TakeSavedState(_file, _source.Stat());
  return true;
}

void TPlainCopyQueueProcessor::XattrsNotCopied(const TQueuedFile& _file, uint32_t _error) {
  if (_error != ERROR_SUCCESS)
    FCopyTask.LogOnce(TCopyTask::TOnceLine::ExtendedAttributes, ltWarning, lpNormal,
                      LangStringFmt(S_COPY_XATTRS_NOT_COPIED, _file.DestFileNameWithPath(),
                                    SysErrorMessage(_error)));
}

// ---------------------------------------------------------------------------------------------
// TMirrorCopyQueueProcessor

void TMirrorCopyQueueProcessor::ProcessDelete(TQueuedDelete& _item) {
  const TCopySourceOptions& options = *_item.SourceOptions;
  // The folder that holds the versions is never deleted, nor any folder while no versions
  // folder is known.
  if (_item.IsDirectory && options.VersioningEnabled() &&
      (_item.VersionsPath.isEmpty() || _item.VersionsPath == _item.Path))
    return;
  // Below a link in a folder's place its one error line stands for everything.
  if (FFailedToCreateDestDir && _item.Path.startsWith(FFailedDestPath))
    return;
  const QString shown = ExcludeTrailingPathDelimiter(_item.Path);
  const QByteArray entry = EncodeFileName(shown);
  const qsizetype slash = entry.lastIndexOf('/');
  const QByteArray name = entry.mid(slash + 1);
  // What is gone already was not deleted by this run: no line, no count.
  const auto notThere = [] {
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  };
  QString reason;
  const TDestinationFolders::TFolder* folder =
      OpenDestFolder(entry.left(slash + 1), nullptr, reason);
  bool deleted = false;
  if (folder == nullptr) {
    if (FDestFolders.FailedAtLink()) {
      FFailedDestPath = DecodeFileName(FDestFolders.FailedLevel());
      FFailedToCreateDestDir = true;
    } else if (notThere()) {
      return;
    }
  } else {
    const int dirFd = folder->Fd->Get();
    if (_item.IsDirectory) {
      deleted = DeleteDirectoryTreeAt(dirFd, name);
    } else {
      deleted = FileOps::UnlinkAt(dirFd, name.constData()) == 0;
      if (!deleted)
        SetLastErrorFromErrno();
    }
    if (!deleted && notThere())
      return;
    reason = SysErrorMessage(GetLastError());
  }
  if (!deleted) {
    FCopyTask.LogEvent(ltError, lpHigh, LangStringFmt(S_DELETE_FAILED, shown, reason),
                       liTaskOutput);
    return;
  }
  // Counted whatever the logging options say, so the summary matches the lines and the disk.
  AddDeletedFile();
  FCopyTask.LogEvent(ltInfo, lpNormal, LoadString(S_ITEM_DELETED) + QStringLiteral(" - ") + shown,
                     liTaskOutput);
}
