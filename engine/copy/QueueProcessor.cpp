/*
 * Walks the file queue in order and hands each source marker, folder, file and delete to a virtual
 * handler, keeping state per source: the base source path, the snapshot, the current versions
 * folder, and whether the source's files may be deleted afterwards. TGenericCopyQueueProcessor
 * adds the destination side. Its FDestFolders is rooted at each source's start and closed at its
 * end. Folders are opened or created through it, and a failed folder's subtree is skipped. After a
 * file is written, its attributes, times, source archive flag and log line are applied, using
 * settings cached per options object. Exceptions thrown during the walk are logged as task errors
 * instead of leaving the processor.
 */
#include "engine/copy/QueueProcessor.h"

#include "engine/copy/FileVersions.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <cerrno>

namespace {

QString WithoutDelimiter(const QString& _path) {
  return ExcludeTrailingPathDelimiter(_path);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TGenericQueueProcessor

TGenericQueueProcessor::TGenericQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask)
    : FCopyTask(_copyTask), FFileQueue(_fileQueue) {}

TGenericQueueProcessor::~TGenericQueueProcessor() = default;

// When BeginProcessing or Process throws, the remaining steps, EndProcessing included, are skipped
// and the message is logged as a task error.
void TGenericQueueProcessor::Execute() {
  try {
    BeginProcessing();
    Process();
    EndProcessing();
  } catch (const Exception& e) {
    FCopyTask.LogError(e.Message());
  } catch (const std::exception& e) {
    FCopyTask.LogError(QString::fromLocal8Bit(e.what()));
  }
}

// The count is read once before the loop. Each item is told its own queue index before it is
// processed; the ahead copies, the source end's range and CopyFailed's callers all rely on that
// index.
void TGenericQueueProcessor::ProcessQueue() {
  try {
    const int count = FFileQueue.Count();
    for (int index = 0; index < count; ++index) {
      if (TQueueItem* item = FFileQueue.GetItem(index)) {
        item->Index = index;
        ProcessItem(*item);
      }
      // Terminate is checked only between items, so the item in progress completes or cancels
      // itself through the copy's progress callback first. A null item still reaches this check.
      if (TaskSharedSection().Terminated())
        break;
    }
  } catch (const Exception& e) {
    FCopyTask.LogError(e.Message());
  } catch (const std::exception& e) {
    FCopyTask.LogError(QString::fromLocal8Bit(e.what()));
  }
  // Runs after the walk ends, stops or throws, so the task's progress is published once more in
  // every case.
  FCopyTask.UpdateCopyProgress(true);
}

void TGenericQueueProcessor::ProcessItem(TQueueItem& _item) {
  switch (_item.Kind()) {
  // Snapshot state is reset for each source, so a snapshot of an earlier source never serves this
  // one's files.
  case TQueueItemKind::SourceStart: {
    auto& marker = static_cast<TQueuedSourceStartMarker&>(_item);
    FCurrentBaseSourcePath = marker.BaseSourceDir;
    FCurrentShadowPath.clear();
    FShadowCopyCreated = false;
    FShadowCopyAttempted = false;
    // A source without files to process gets no snapshot.
    if (marker.SourceOptions->ShadowCopyRequired() &&
        FFileQueue.GetNextFileIndex(marker.Index + 1) >= 0) {
      // Set before the attempt, so it stays true when creation fails; the plain processor's ahead
      // copy does not run once it is set.
      FShadowCopyAttempted = true;
      FShadowCopyCreated = FCopyTask.CreateShadowCopy(marker.BaseSourceDir, FCurrentShadowPath);
    }
    ProcessSourceStart(marker);
    break;
  }
  case TQueueItemKind::Directory: {
    auto& dir = static_cast<TQueuedDir&>(_item);
    TCopySourceOptions& options = *dir.SourceOptions;
    TFileVersions& versions = FCopyTask.Versions();
    // Three cases. Without versioning the versions path is cleared. An empty merged level keeps
    // the path of the level before it. Any other level resolves its own path.
    if (!options.VersioningEnabled()) {
      FCurrentVersionsPathEx.clear();
      versions.SetCreateVersionDir(false);
    } else if (dir.IsEmpty && options.MergeSubDirs()) {
      // Merged subfolders put their files into the base level's folder: its versions folder
      // stays current for them, so no version is ever named without a folder.
    } else {
      // Resolved for a level without files too: a mirror must know the versions folder to
      // spare it while it deletes what the source no longer has.
      FCurrentVersionsPathEx = versions.ResolveVersionsPath(
          options.VersionDirVar(), dir.SourcePath(), FCurrentBaseSourcePath, dir.DestPath());
      // Whether it is there is asked only when a version is stored: most folders store none.
      versions.SetCreateVersionDir(!dir.IsEmpty);
    }
    ProcessDirectory(dir);
    break;
  }
  case TQueueItemKind::File: {
    auto& file = static_cast<TQueuedFile&>(_item);
    // Files and deletes take the versions path of the last folder item before them;
    // ZipVersionsAhead copies the same value ahead of the walk for that reason.
    file.VersionsPathEx = FCurrentVersionsPathEx;
    // FCurrentShadowPath is used only when creation succeeded; otherwise files are read from their
    // own paths.
    if (FShadowCopyCreated)
      file.SetShadowSourcePath(FCopyTask.ShadowPathOf(file.SourcePath(false), FCurrentShadowPath));
    ProcessFile(file);
    break;
  }
  case TQueueItemKind::Delete: {
    auto& item = static_cast<TQueuedDelete&>(_item);
    item.VersionsPath = FCurrentVersionsPathEx;
    ProcessDelete(item);
    break;
  }
  case TQueueItemKind::SourceEnd:
    ProcessSourceEnd(static_cast<TQueuedSourceEndMarker&>(_item));
    break;
  }
}

// Each source starts with deletion of its source files allowed; the first failed file clears this
// (FinishFile). It also starts with no failed destination folder, and with its start index
// remembered for the range that ProcessSourceEnd frees.
void TGenericQueueProcessor::ProcessSourceStart(TQueuedSourceStartMarker& _marker) {
  FFailedToCreateDestDir = false;
  FSourceStartIndex = _marker.Index;
  FCanDeleteSourceFiles = true;
  FCopyTask.SetCurrentSource(_marker.BaseSourceDir);
  FCopyTask.SetCurrentDestination(_marker.Destination);
  FCopyTask.UpdateCopyProgress(true);
  FCopyTask.LogEvent(ltInfo, lpLow,
                     LangStringFmt(S_PROCESSING_SOURCE, WithoutDelimiter(_marker.BaseSourceDir)),
                     liTaskOutput);
  FCopyTask.LogIncreaseIndent();
}

void TGenericQueueProcessor::ProcessSourceEnd(TQueuedSourceEndMarker& _marker) {
  // The source's items run from its start marker (FSourceStartIndex) to the item just before this
  // end marker.
  const int last = _marker.Index - 1;
  // Source files are deleted before the range is freed, because DeleteSourceFiles reads their
  // paths from the queue items.
  if (_marker.SourceOptions->DeleteSourceFiles())
    DeleteCopiedSourceFiles(last);
  FFileQueue.FreeItems(FSourceStartIndex, last);
  FCopyTask.LogDecreaseIndent();
}

void TGenericQueueProcessor::DeleteCopiedSourceFiles(int _last) {
  // One failed file of the source, or a terminate request, keeps all of the source's files; a
  // single line says so.
  if (!FCanDeleteSourceFiles || TaskSharedSection().Terminated()) {
    FCopyTask.LogEvent(ltInfo, lpLow, LoadString(S_SOURCE_FILES_NOT_DELETED), liTaskOutput);
    return;
  }
  FCopyTask.LogEvent(ltInfo, lpLow, LoadString(S_DELETING_SOURCE_FILES), liTaskOutput);
  DeleteSourceFiles(FSourceStartIndex, _last);
  FCopyTask.LogEvent(ltInfo, lpLow, LoadString(S_DELETED_SOURCE_FILES), liTaskOutput);
}

void TGenericQueueProcessor::SetProgress(const QString& _simpleText1, const QString& _simpleText2,
                                         int16_t _progress) {
  FCopyTask.SetProgress(_simpleText1, _simpleText2, _progress, QString(), QString());
}

// Returns Failed, which makes FinishFile block source deletion, or Nothing for an aborted copy.
TFileOutcome TGenericQueueProcessor::CopyFailed(const TQueuedFile& _file, TFileOutcome _planned,
                                                uint32_t _error, const QString& _target) {
  // A copy cancelled by a terminate request leaves nothing and says nothing.
  if (_error == ERROR_REQUEST_ABORTED)
    return TFileOutcome::Nothing;
  const TCopySourceOptions& options = *_file.SourceOptions;
  QString reason = SysErrorMessage(_error);
  TLogEventType type = ltError;
  // A file in use gets a hint about the snapshot option only when no snapshot was made. Both the
  // in-use and the not-found cases take the event type the options assign them.
  if (_error == ERROR_SHARING_VIOLATION) {
    if (!FShadowCopyCreated)
      reason += QStringLiteral(". ") +
                LangStringFmt(S_ADJUST_OPTION_FOR_LOCKED, LoadString(S_OPT_USE_VSS));
    type = LogEventAsToEventType(options.LogFileInUseAs());
  } else if (_error == ERROR_FILE_NOT_FOUND) {
    type = LogEventAsToEventType(options.LogFileNotFoundAs());
  }
  // Maps the planned outcome to the log operation; any outcome other than New or Updated is logged
  // as loOther.
  const TLogEventOperation operation = _planned == TFileOutcome::New       ? loFileNew
                                       : _planned == TFileOutcome::Updated ? loFileUpdated
                                                                           : loOther;
  FCopyTask.LogEventEx(type, lpHigh, LangStringFmt(S_COPY_FILE_FAILED, reason),
                       _file.SourceFileNameWithPath(true), _target, operation, _error,
                       liTaskOutput);
  return TFileOutcome::Failed;
}

void TGenericQueueProcessor::AddProcessedFile(TFileOutcome _outcome, int64_t _size) {
  FCopyTask.AddProcessedFile(_outcome, _size);
}

void TGenericQueueProcessor::AddDeletedFile() {
  FCopyTask.AddDeletedFile();
}

void TGenericQueueProcessor::SetPendingBytes(int64_t _bytes) {
  FCopyTask.SetPendingBytes(_bytes);
}

void TGenericQueueProcessor::DeleteSourceFiles(int _from, int _to) {
  // Only file items within the range are deleted; each success is counted, each failure is logged
  // with its error, and the loop goes on.
  for (int i = _from; i <= _to; ++i) {
    TQueueItem* item = FFileQueue.GetItem(i);
    if (item == nullptr || item->Kind() != TQueueItemKind::File)
      continue;
    const auto& file = static_cast<const TQueuedFile&>(*item);
    if (DeleteFileForced(file.SourceFileNameWithPath(false))) {
      AddDeletedFile();
      continue;
    }
    const uint32_t error = GetLastError();
    FCopyTask.LogEventEx(
        ltError, lpNormal,
        LangStringFmt(S_DELETE_FAILED, QStringLiteral("#src"), SysErrorMessage(error)),
        file.SourceFileNameWithPath(true), QString(), loOther, error, liTaskOutput);
  }
}

// ---------------------------------------------------------------------------------------------
// TGenericCopyQueueProcessor

TGenericCopyQueueProcessor::~TGenericCopyQueueProcessor() {
  // The versions object holds a pointer to FDestFolders, which dies with this processor, so the
  // pointer is cleared here.
  FCopyTask.Versions().SetDestinationFolders(nullptr);
}

// The base runs first (log line, indent, progress). Then the destination root is set, before any
// folder of this source is opened. Leftover temporaries are judged against the task's start time,
// and each removal is logged.
void TGenericCopyQueueProcessor::ProcessSourceStart(TQueuedSourceStartMarker& _marker) {
  TGenericQueueProcessor::ProcessSourceStart(_marker);
  FDestFolders.SetRoot(EncodeFileName(_marker.Destination));
  FDestFolders.SetStaleTemporaries(
      FCopyTask.StartTimeAsFileTime(),
      [this](const QByteArray& _path) { LogTemporaryRemoved(DecodeFileName(_path)); });
  FCopyTask.Versions().SetDestinationFolders(&FDestFolders);
}

void TGenericCopyQueueProcessor::ProcessSourceEnd(TQueuedSourceEndMarker& _marker) {
  // The destination folders close before the base frees the source's items.
  FDestFolders.Close();
  TGenericQueueProcessor::ProcessSourceEnd(_marker);
}

namespace {

// The scan's time of the source folder, for a folder the walk writes into or the scan found with
// another time: that folder takes it without its own being read. An empty folder copied for its
// own sake is opened on every run, so its time is compared first and a right one never written.
const struct statx_timestamp* SourceTimeOf(const TQueuedDir& _dir) {
  // Example: an empty folder with no FixDestTime and no stale temporaries yields nullptr, so its
  // time is compared rather than written. A folder with files yields its SourceTime when the scan
  // recorded one.
  const bool changed = !_dir.IsEmpty || _dir.FixDestTime || !_dir.StaleTemporaries.empty();
  return changed && _dir.SourceTime ? &*_dir.SourceTime : nullptr;
}

} // namespace

void TGenericCopyQueueProcessor::ProcessDirectory(TQueuedDir& _dir) {
  FCopyTask.SetCurrentSource(_dir.SourcePath());
  FCopyTask.SetCurrentDestination(_dir.DestPath());
  // The failed flag covers only the failed folder's subtree. After "/d/a/" fails, "/d/a/b/" is
  // skipped, while "/d/c/" clears the flag and is processed.
  if (FFailedToCreateDestDir && !_dir.DestPath().startsWith(FFailedDestPath))
    FFailedToCreateDestDir = false;
  if (FFailedToCreateDestDir)
    return;
  QString reason;
  // Such a folder is opened without being created (create false), and only when there is something
  // to do in it.
  if (_dir.IsEmpty && !_dir.SourceOptions->CopyEmptyDirectories()) {
    // Not created for its own sake; a folder that is there still loses what a kill left in it
    // (a temporary folder, when the kill came as a subfolder was being made) and gets its
    // source's time.
    if (!_dir.StaleTemporaries.empty() || _dir.FixDestTime)
      if (const TDestinationFolders::TFolder* folder = OpenDestFolder(
              _dir.Dest->PathBytes, &_dir.Source->PathBytes, reason, false, SourceTimeOf(_dir)))
        RemoveStaleTemporaries(_dir, folder->Fd->Get());
    return;
  }
  const TDestinationFolders::TFolder* folder = OpenDestFolder(
      _dir.Dest->PathBytes, &_dir.Source->PathBytes, reason, true, SourceTimeOf(_dir));
  if (folder == nullptr) {
    FCopyTask.LogEvent(
        ltError, lpHigh,
        LangStringFmt(S_CREATE_DEST_DIR_FAILED, WithoutDelimiter(_dir.DestPath()), reason),
        liTaskOutput);
    // Remembered so that later folders below it are skipped; the mirror's deletes below it are
    // skipped too.
    FFailedDestPath = _dir.DestPath();
    FFailedToCreateDestDir = true;
    return;
  }
  RemoveStaleTemporaries(_dir, folder->Fd->Get());
}

// Each leftover is removed only when RemoveLeftoverTemporary reports success for it, given the
// task's start time; only successful removals are logged, with their destination path.
void TGenericCopyQueueProcessor::RemoveStaleTemporaries(const TQueuedDir& _dir, int _dirFd) {
  for (const QByteArray& name : _dir.StaleTemporaries)
    if (RemoveLeftoverTemporary(_dirFd, name.constData(), FCopyTask.StartTimeAsFileTime(), true))
      LogTemporaryRemoved(_dir.DestPath() + DecodeFileName(name));
}

void TGenericCopyQueueProcessor::LogTemporaryRemoved(const QString& _path) {
  FCopyTask.LogEvent(ltInfo, lpNormal, LangStringFmt(S_COPY_TEMPORARY_REMOVED, _path),
                     liTaskOutput);
}

const TDestinationFolders::TFolder*
TGenericCopyQueueProcessor::OpenDestFolder(const QByteArray& _folder, const QByteArray* _source,
                                           QString& _reason, bool _create,
                                           const struct statx_timestamp* _sourceTime) {
  const TDestinationFolders::TFolder* folder =
      FDestFolders.Open(_folder, _source, _create, _sourceTime);
  if (folder == nullptr) {
    // After a refusal at a link, the reason names the level that was refused; otherwise it is the
    // message for the last system error.
    _reason = FDestFolders.FailedAtLink()
                  ? LangStringFmt(S_COPY_DEST_LINK,
                                  WithoutDelimiter(DecodeFileName(FDestFolders.FailedLevel())))
                  : SysErrorMessage(GetLastError());
    return nullptr;
  }
  // A folder written to: its file system is flushed when the run ends.
  if (FDestFolders.TakeNewlyOpened())
    FCopyTask.NoteDestinationFolder(folder->Fd->Get(), folder->Device);
  return folder;
}

QString TGenericCopyQueueProcessor::DestEntryPath(const TQueuedFile& _file) const {
  // The destination path is resolved through FDestFolders, for the path-based calls that set
  // attributes and times.
  return FDestFolders.Reach(_file.DestFileNameWithPath());
}

void TGenericCopyQueueProcessor::FinishFile(TQueuedFile& _file, TFileOutcome _outcome) {
  // One failure blocks deleting every source file of the current source; the file is still counted
  // with its outcome.
  if (_outcome == TFileOutcome::Failed)
    FCanDeleteSourceFiles = false;
  AddProcessedFile(_outcome, _file.Size);
  FCopyTask.UpdateCopyProgress();
}

const TGenericCopyQueueProcessor::TSourceSettings&
TGenericCopyQueueProcessor::SettingsOf(const TCopySourceOptions& _options) {
  // The last options object and its settings are kept, so consecutive files with the same options
  // skip the map. Entries are keyed by address, and their values are read from the options only
  // the first time that object is seen.
  if (FSettingsOwner == &_options)
    return *FSettings;
  auto [it, added] = FSettingsCache.try_emplace(&_options);
  if (added) {
    TSourceSettings& s = it->second;
    s.SafeCopy = _options.UseSafeCopy();
    s.FollowLinks = _options.IncludeSymbolicLinks();
    s.OverwriteReadOnly = _options.OverwriteReadOnlyFiles();
    s.Versioning = _options.VersioningEnabled();
    s.ChangesAttributes =
        !_options.AttributesToSet().empty() || !_options.AttributesToRemove().empty();
    const TSetOptionValue times = _options.UpdateDestinationFileTimes();
    // Separate zips always count as updating times, matching SetDestinationTimes, which always
    // sets the last write time for them.
    s.UpdatesTimes = FCopyTask.DestOptions().DestinationType() == bdtSeparateZips ||
                     TCustomInheritingSetOption::Contains(times, UpdateTimeCreation) ||
                     TCustomInheritingSetOption::Contains(times, UpdateTimeLastWrite);
    s.ClearsArchive = _options.ClearArchiveAttributes() && _options.UsesArchiveAttributes();
    s.LogFileNames = _options.LogFileNames();
  }
  FSettingsOwner = &_options;
  FSettings = &it->second;
  return *FSettings;
}

void TGenericCopyQueueProcessor::AfterFileWritten(TQueuedFile& _file, TFileOutcome _outcome) {
  const TSourceSettings& settings = SettingsOf(*_file.SourceOptions);
  if (settings.ChangesAttributes)
    SetDestinationAttributes(_file);
  if (settings.UpdatesTimes)
    SetDestinationTimes(_file);
  // The source's archive flag is cleared only when the scan saw it set and the options both clear
  // and use archive attributes.
  if ((_file.Attributes & FILE_ATTRIBUTE_ARCHIVE) != 0 && settings.ClearsArchive)
    ClearSourceArchive(_file);
  if (settings.LogFileNames) {
    const bool isNew = _outcome == TFileOutcome::New;
    FCopyTask.LogEventEx(ltInfo, lpLow,
                         Format(QStringLiteral("%s - %s"),
                                LoadString(isNew ? S_ITEM_NEW : S_ITEM_UPDATED),
                                QStringLiteral("#src")),
                         _file.SourceFileNameWithPath(true), _file.DestFileNameWithPath(),
                         isNew ? loFileNew : loFileUpdated, 0, liTaskOutput);
  }
}

void TGenericCopyQueueProcessor::SetDestinationAttributes(TQueuedFile& _file) {
  const TCopySourceOptions& options = *_file.SourceOptions;
  const QString dest = _file.DestFileNameWithPath();
  const QString target = DestEntryPath(_file);
  // A failed read of the attributes skips every change and logs a warning with the last error.
  const uint32_t before = GetFileAttributesWin(target);
  bool ok = before != INVALID_FILE_ATTRIBUTES;
  if (ok) {
    // Set members are applied before removed ones, so a member in both lists ends up removed.
    uint32_t after = before;
    for (const uint32_t member : options.AttributesToSet())
      after |= member;
    for (const uint32_t member : options.AttributesToRemove())
      after &= ~member;
    // Example: before READONLY, set ARCHIVE, remove READONLY gives after ARCHIVE and changed
    // READONLY|ARCHIVE. Both changes are made, read-only first, and the archive change is made
    // only if that one succeeded.
    const uint32_t changed = before ^ after;
    // Hidden is a name on this system and system files do not exist: neither can change.
    if ((changed & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
      FCopyTask.LogOnce(TCopyTask::TOnceLine::HiddenAttribute, ltWarning, lpNormal,
                        LoadString(S_COPY_HIDDEN_NOT_SET));
    if ((changed & FILE_ATTRIBUTE_READONLY) != 0)
      ok = SetFileReadOnly(target, (after & FILE_ATTRIBUTE_READONLY) != 0);
    if (ok && (changed & FILE_ATTRIBUTE_ARCHIVE) != 0)
      ok = SetFileArchive(target, (after & FILE_ATTRIBUTE_ARCHIVE) != 0);
  }
  if (!ok) {
    const uint32_t error = GetLastError();
    FCopyTask.LogEventEx(
        ltWarning, lpNormal,
        LangStringFmt(S_SET_ATTRIBUTES_FAILED, QStringLiteral("#dest"), SysErrorMessage(error)),
        QString(), dest, loOther, error, liTaskOutput);
  }
}

void TGenericCopyQueueProcessor::SetDestinationTimes(TQueuedFile& _file) {
  const TSetOptionValue times = _file.SourceOptions->UpdateDestinationFileTimes();
  const bool creation = TCustomInheritingSetOption::Contains(times, UpdateTimeCreation);
  const bool lastWrite = TCustomInheritingSetOption::Contains(times, UpdateTimeLastWrite) ||
                         FCopyTask.DestOptions().DestinationType() == bdtSeparateZips;
  const QString dest = _file.DestFileNameWithPath();
  // Only creation and last write times are passed; the access time is always left as it is
  // (nullptr).
  const TSetTimesResult result =
      SetFileTimesWin(DestEntryPath(_file), creation ? &_file.CreationTime : nullptr, nullptr,
                      lastWrite ? &_file.LastWriteTime : nullptr);
  // A file system without creation times gets one info line per task, not a warning for each file.
  if (result == TSetTimesResult::CreationNotSet)
    FCopyTask.LogOnce(TCopyTask::TOnceLine::CreationTime, ltInfo, lpLow,
                      LoadString(S_COPY_CREATION_TIME_NOT_SET));
  if (result == TSetTimesResult::Failed) {
    const uint32_t error = GetLastError();
    FCopyTask.LogEventEx(
        ltWarning, lpNormal,
        LangStringFmt(S_UPDATE_FILE_TIME_FAILED, QStringLiteral("#dest"), SysErrorMessage(error)),
        _file.SourceFileNameWithPath(true), dest, loOther, error, liTaskOutput);
  }
}

void TGenericCopyQueueProcessor::ClearSourceArchive(TQueuedFile& _file) {
  const QString source = _file.SourceFileNameWithPath(false);
  // When a copy recorded the source's status in FSourceSeen, the flag is cleared through
  // ClearFileArchiveAs with that status. Otherwise it is cleared by path alone.
  const bool ok =
      FSourceSeen ? ClearFileArchiveAs(source, *FSourceSeen) : SetFileArchive(source, false);
  if (ok)
    return;
  const uint32_t error = GetLastError();
  FCopyTask.LogEventEx(
      ltWarning, lpNormal,
      LangStringFmt(S_SET_ATTRIBUTES_FAILED, QStringLiteral("#src"), SysErrorMessage(error)),
      _file.SourceFileNameWithPath(true), QString(), loOther, error, liTaskOutput);
}
