/*
 * Runs a copy task: each enabled source's folders are resolved and scanned into one file queue,
 * then a processor chosen by the destination type copies, zips, mirrors or lists the queued files.
 * The task owns its sources, resolves the destination in two steps (run variables first, then each
 * source folder's variables) and holds the run's zip password. It also keeps the counters that
 * feed progress and the final summary. DoExecute resets the per-run state, resolves the
 * destination and the password, and processes the sources. It then releases any volume snapshots
 * and syncs the noted destination file systems before logging the summary. Sources are saved to
 * and loaded from numbered ini sections.
 */
#include "engine/copy/CopyTask.h"

#include "engine/copy/FileFinder.h"
#include "engine/copy/FileQueue.h"
#include "engine/copy/FileVersions.h"
#include "engine/copy/PlainCopyProcessor.h"
#include "engine/copy/TextFileQueueProcessor.h"
#include "engine/copy/ZipQueueProcessors.h"
#include "engine/core/BackupSetOptions.h"
#include "engine/core/FrontEnd.h"
#include "engine/core/TaskSharedSection.h"
#include "engine/variables/Variables.h"
#include "engine/zip/ZipArchiveFile.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/IniFile.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unistd.h>

#include <sys/stat.h>

namespace {

// Minimum gap between two unforced progress updates; UpdateCopyProgress drops calls that come
// sooner.
constexpr int64_t cProgressIntervalMs = 100;

// Steady clock: only differences between two readings are used, so wall-clock changes neither
// stall nor flood progress.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The type is read from options as an int; anything outside bdtDirectory..bdtMirror inclusive
// makes DoExecute throw before a processor is chosen.
bool IsValidDestinationType(int _type) {
  return _type >= bdtDirectory && _type <= bdtMirror;
}

// The processor of a destination type.
std::unique_ptr<TGenericQueueProcessor> CreateQueueProcessor(TCopyDestinationType _type,
                                                             TFileQueue& _queue, TCopyTask& _task) {
  // bdtDirectory, and any type not listed, falls to the plain copy processor.
  switch (_type) {
  case bdtCombinedZip:
  case bdtCombinedZipSubdir:
    return std::make_unique<TCombinedZipQueueProcessor>(_queue, _task);
  case bdtSeparateZips:
    return std::make_unique<TSeparateZipQueueProcessor>(_queue, _task);
  case bdtTextFile:
    return std::make_unique<TTextFileQueueProcessor>(_queue, _task);
  case bdtMirror:
    return std::make_unique<TMirrorCopyQueueProcessor>(_queue, _task);
  default:
    return std::make_unique<TPlainCopyQueueProcessor>(_queue, _task);
  }
}

// Shown in titles when no folder text is set: the loaded string in parentheses.
QString NotSpecifiedText() {
  return u'(' + LoadString(S_NOT_SPECIFIED) + u')';
}

// Sources are numbered from 1: section "Job" and number 2 give "Job-Source2".
QString SourceSection(const QString& _section, int _number) {
  return Format(QStringLiteral("%s-Source%d"), _section, _number);
}

// A folder for progress texts: without its trailing delimiter.
QString FolderText(const QString& _folder) {
  return RemoveLongPathPrefix(ExcludeTrailingPathDelimiter(_folder));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Unit routines

bool IsZipFileName(const QString& _name) {
  // The extension is lowered first, so "A.ZIP" also counts.
  return ExtractFileExt(_name).toLower() == QLatin1String(".zip");
}

// The name is the last component of _dir: "/data/photos/" gives "photos.zip" for bdtCombinedZip,
// "photos.txt" for bdtTextFile and "photos" for every other type.
QString DefaultDestFileName(TCopyDestinationType _type, const QString& _dir) {
  QString name = ExtractFileName(ExcludeTrailingPathDelimiter(_dir));
  switch (_type) {
  case bdtCombinedZip:
    return name + QStringLiteral(".zip");
  case bdtTextFile:
    return name + QStringLiteral(".txt");
  default:
    return name;
  }
}

// The extension goes to the level options without its dot.
bool IsCompressedFileType(const QString& _name, const TCopyLevelOptions& _options) {
  return _options.IsCompressedFileType(ExtractFileExtNoDot(_name));
}

// Any value other than warning or error logs as info.
TLogEventType LogEventAsToEventType(TLogEventAs _value) {
  switch (_value) {
  case lasWarning:
    return ltWarning;
  case lasError:
    return ltError;
  default:
    return ltInfo;
  }
}

// On failure both output times are left untouched.
bool GetFileTimes(const QString& _path, TFileTime& _creationTime, TFileTime& _lastWriteTime) {
  TFileInfo info;
  if (!ReadFileInfo(_path, info))
    return false;
  _creationTime = info.CreationTime;
  _lastWriteTime = info.LastWriteTime;
  return true;
}

bool FileNeedsCopy(uint32_t _allowedDifference, TFileTime _sourceTime, int64_t _sourceSize,
                   TFileTime _destTime, int64_t _destSize) {
  // Whole ticks: a difference of exactly the allowed seconds still counts as equal times.
  constexpr int64_t cTicksPerSecond = 10'000'000;
  // Larger minus smaller in unsigned arithmetic keeps the difference from going negative. With 2
  // allowed seconds the limit is 20,000,000 ticks.
  const uint64_t difference =
      _sourceTime >= _destTime
          ? static_cast<uint64_t>(_sourceTime) - static_cast<uint64_t>(_destTime)
          : static_cast<uint64_t>(_destTime) - static_cast<uint64_t>(_sourceTime);
  // Within the limit the times count as equal and only size decides: a source 15,000,000 ticks
  // newer with the same size is skipped.
  if (difference <= uint64_t{_allowedDifference} * cTicksPerSecond)
    return _sourceSize != _destSize;
  // Outside the limit only a newer source is copied; a destination 30,000,000 ticks newer is never
  // overwritten, whatever the sizes.
  return _sourceTime > _destTime;
}

// ---------------------------------------------------------------------------------------------
// TCopySource

TCopySource::TCopySource(TLogDispatcher* _logDispatcher, TCopyTask* _destination,
                         TOptionStoreNotifyEvent _valueModified)
    : TGenericTask(_logDispatcher, lasNormal), FDestination(_destination),
      FUserOptions(&_destination->DestOptions(), std::move(_valueModified)) {}

// Only the unexpanded variable text is checked; whitespace alone counts as undefined.
bool TCopySource::SourceDirDefined() const {
  return !FUserOptions.SourceDirsVar().trimmed().isEmpty();
}

// The title shows the source text before variables are expanded.
QString TCopySource::DoGetTitle() const {
  const QString dirs = FUserOptions.SourceDirsVar().trimmed();
  return dirs.isEmpty() ? NotSpecifiedText() : LangStringFmt(S_TITLE_FROM, dirs);
}

// ---------------------------------------------------------------------------------------------
// TCopyTask: life and sources

TCopyTask::TCopyTask(TLogDispatcher* _logDispatcher, TBasicCopyTaskOptions* _backupSetOptions,
                     TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs,
                     bool _createSource)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_backupSetOptions, _valueModified),
      FValueModifiedCallback(std::move(_valueModified)) {
  // While loading a file no source is made here: LoadFromFile adds one per saved section, so the
  // count matches the file.
  if (_createSource)
    NewSource(-1);
}

// Closes any descriptors still held; SyncDestinations empties the list, so after a completed run
// this loop has nothing to do.
TCopyTask::~TCopyTask() {
  for (const TSyncTarget& target : FSyncTargets)
    FileOps::Close(target.Fd);
}

// A task loaded from a file starts without a source; a new one gets one empty source.
std::unique_ptr<TGenericTask> TCopyTask::Create(const TTaskCreateParams& _params) {
  return std::make_unique<TCopyTask>(_params.LogDispatcher, _params.ScriptOptions,
                                     _params.ValueModified, _params.LogTerminatedAs,
                                     !_params.LoadingFile);
}

// An index out of range yields nullptr instead of failing.
TCopySource* TCopyTask::Source(int _index) const {
  return _index >= 0 && _index < SourcesCount() ? FSources[size_t(_index)].get() : nullptr;
}

TCopySource* TCopyTask::NewSource(int _position) {
  auto source = std::make_unique<TCopySource>(LogDispatcher(), this, FValueModifiedCallback);
  TCopySource* created = source.get();
  // A position below 0 or beyond the count appends: with 3 sources, -1 or 7 gives index 3, while 1
  // inserts before the current second source.
  const int index = _position < 0 || _position > SourcesCount() ? SourcesCount() : _position;
  FSources.insert(FSources.begin() + index, std::move(source));
  // Listeners are told about the new source's option store, as for any changed value.
  if (FValueModifiedCallback)
    FValueModifiedCallback(created->Options().OptionStore());
  return created;
}

// An index out of range is ignored.
void TCopyTask::DeleteSource(int _index) {
  if (_index >= 0 && _index < SourcesCount())
    FSources.erase(FSources.begin() + _index);
}

// Both indexes must exist or nothing changes; swapping the owning pointers keeps the source
// objects, so pointers from Source stay valid.
void TCopyTask::ExchangeSources(int _currentIndex, int _newIndex) {
  if (Source(_currentIndex) != nullptr && Source(_newIndex) != nullptr)
    std::swap(FSources[size_t(_currentIndex)], FSources[size_t(_newIndex)]);
}

// ---------------------------------------------------------------------------------------------
// Destination

bool TCopyTask::DestinationIsCompressed() const {
  // Only the three zip types compress; directory, text file and mirror do not.
  switch (FUserOptions.DestinationType()) {
  case bdtCombinedZip:
  case bdtCombinedZipSubdir:
  case bdtSeparateZips:
    return true;
  default:
    return false;
  }
}

// Only these two types write a single file, so only they get a default file name in
// ExpandDestStep2.
bool TCopyTask::DestinationIsFile() const {
  const TCopyDestinationType type = FUserOptions.DestinationType();
  return type == bdtCombinedZip || type == bdtTextFile;
}

// A destination names a file only if it has an extension: "/backup/archive" is taken as a folder,
// "/backup/archive.zip" as a file.
bool TCopyTask::FileNameSpecified(const QString& _dest) {
  return !ExtractFileExt(_dest).isEmpty();
}

// Step 1 expands the variables valid for the whole run; source-folder variables are left for step
// 2. Any throw here ends the run through the catch in DoExecute.
void TCopyTask::ResolveDestStep1() {
  const QString text = FUserOptions.DestinationVar().trimmed();
  if (text.isEmpty())
    throw Exception(LoadString(S_DEST_DIR_NOT_SPECIFIED));
  QString error;
  if (!ExpandVariables(text, DestinationDirVariableSets, FResolvedDestStep1, error))
    throw Exception(LangStringFmt(S_EXPAND_VARIABLE_FAILED, text, error));
  // The expansion is logged at debug level only when it changed the text.
  if (FResolvedDestStep1 != text)
    LogEvent(ltInfo, lpDebug, LangStringFmt(S_DEST_DIR_EXPANDED, 1, text, FResolvedDestStep1),
             liTaskOutput);
}

// Step 2 fills in one source folder's variables in the step-1 result. A file destination without
// an extension gets a name from that folder: "/backup" with source "/srv/docs" and a combined zip
// gives "/backup/docs.zip".
bool TCopyTask::ExpandDestStep2(const QString& _sourceDir, QString& _dest, QString& _error) const {
  if (!ExpandSourceVariables(FResolvedDestStep1, QString(), _sourceDir, _dest, _error))
    return false;
  if (DestinationIsFile() && !FileNameSpecified(_dest))
    _dest = IncludeTrailingPathDelimiter(_dest) +
            DefaultDestFileName(FUserOptions.DestinationType(), _sourceDir);
  return true;
}

// Same expansion as ResolveDestStep2, but the error text is dropped and nothing is stored in the
// task, for callers that only need the path.
bool TCopyTask::DestStep2Of(const QString& _sourceDir, QString& _dest) const {
  QString error;
  return ExpandDestStep2(_sourceDir, _dest, error);
}

// Unlike DestStep2Of, the result is kept in FResolvedDestStep2, and a failure throws with step 2
// named in the message.
void TCopyTask::ResolveDestStep2(const QString& _sourceDir) {
  QString error;
  if (!ExpandDestStep2(_sourceDir, FResolvedDestStep2, error))
    throw Exception(LangStringFmt(S_EXPAND_DEST_DIR_FAILED, FResolvedDestStep1, 2, error));
  if (FResolvedDestStep2 != FResolvedDestStep1)
    LogEvent(ltInfo, lpDebug,
             LangStringFmt(S_DEST_DIR_EXPANDED, 2, FResolvedDestStep1, FResolvedDestStep2),
             liTaskOutput);
}

void TCopyTask::ResolveZipPassword() {
  // Cleared first, so a run without a password never keeps the previous run's one.
  FRunZipPassword.clear();
  const QString text = FUserOptions.ZipEncryptionPassword();
  if (text.isEmpty())
    return;
  QString error;
  if (!ExpandVariables(text, ZipPasswordVariableSets, FRunZipPassword, error)) {
    // The partly expanded text is overwritten with zero characters and emptied before the
    // exception leaves.
    FRunZipPassword.fill(QChar(0));
    FRunZipPassword.clear();
    // The password is a secret: its text never reaches a log line.
    throw Exception(LangStringFmt(S_EXPAND_VARIABLE_FAILED, QStringLiteral("*****"), error));
  }
  // Surrounding whitespace is dropped after expansion, so the check and the archives use the
  // trimmed text.
  FRunZipPassword = FRunZipPassword.trimmed();
  // Checked at once, so an unusable password stops the run before any source is scanned.
  CheckZipPassword();
}

void TCopyTask::CheckZipPassword() const {
  // Archives, and zipped versions beside plain copies: a run that writes neither needs no check.
  if (FRunZipPassword.isEmpty() || FUserOptions.DestinationType() == bdtTextFile)
    return;
  const bool archives = DestinationIsCompressed();
  for (const auto& source : FSources) {
    const TCopySourceOptions& options = source->Options();
    // Disabled sources are skipped; with a destination that writes no archives, only sources
    // making zipped versions are checked. The first error found throws.
    if (!source->Enabled() || (!archives && !(options.VersioningEnabled() && options.VersionZip())))
      continue;
    const QString error = ZipPasswordError(options.ZipEncryptionMethod(), FRunZipPassword);
    if (!error.isEmpty())
      throw Exception(error);
  }
}

// Copies the run counters as they stand; during a run they are partial.
void TCopyTask::GetCopyStatistics(TCopyStatistics& _statistics) const {
  _statistics.FilesToProcess = FTotalFilesToProcess;
  _statistics.FilesSuccessfullyProcessed = FSuccessfullyProcessedFiles;
  _statistics.FilesUpdated = FUpdatedFiles;
  _statistics.FilesNew = FNewFiles;
  _statistics.FilesDeleted = FDeletedFiles;
  _statistics.FilesFailed = FFailedFiles;
  _statistics.BytesToProcess = FTotalBytesToProcess;
  _statistics.BytesProcessed = FTotalProcessedBytes;
  _statistics.BytesProcessedSuccessfully = FSuccessfullyProcessedBytes;
}

// CheckPauseOrTerminate is called only for a task that is paused and not terminated; false tells
// the caller to stop.
bool TCopyTask::GoOnAfterPause() {
  TTaskSharedSection& shared = TaskSharedSection();
  bool paused = false;
  bool terminated = false;
  shared.GetStatus(paused, terminated);
  if (paused && !terminated)
    terminated = shared.CheckPauseOrTerminate(0) == twrTerminated;
  return !terminated;
}

namespace {

// How long a snapshot waits for another program's snapshot of the same volume at most.
constexpr int cShadowBusyWaitSeconds = 5;
// With 5-second waits, a busy volume is retried after each of 12 waits (waited 0 to 55); the next
// busy failure is logged as an error.
constexpr int cShadowBusyWaitLimitSeconds = 60;

// Text 93 for a failed snapshot step: how the command ended, the command, its error output.
QString ShadowErrorText(const TShadowCopyError& _error) {
  // A non-negative exit status means the command ran and ended with that status; otherwise the
  // system error code is described instead.
  const QString how = _error.ExitStatus >= 0 ? LangStringFmt(S_VSS_EXIT_STATUS, _error.ExitStatus)
                                             : SysErrorMessage(_error.SystemError);
  QString text = LangStringFmt(S_VSS_ERROR, how, _error.Command);
  if (!_error.Output.isEmpty())
    text += QStringLiteral(". ") + _error.Output;
  return text;
}

} // namespace

bool TCopyTask::CreateShadowCopy(const QString& _sourceDir, QString& _shadowPath) {
  _shadowPath.clear();
  // The canonical path resolves links, so the device and root comparisons use the folder's real
  // location.
  const QString real = QFileInfo(_sourceDir).canonicalFilePath();
  struct stat st {};
  if (real.isEmpty() || ::stat(EncodeFileName(real).constData(), &st) != 0)
    return false; // the scan found the folder; gone now, its files fail to read
  // A snapshot already made in this run is reused when the folder is on the same device and under
  // that snapshot's live root.
  for (const TShadowVolumeLink& link : FShadowedVolumes)
    if (link.Copy.Device == st.st_dev &&
        IncludeTrailingPathDelimiter(real).startsWith(link.Copy.LiveRoot)) {
      _shadowPath = link.Copy.SnapshotRoot;
      return true;
    }

  // The mount point text names the volume in every message of this attempt.
  const QString drive = FolderText(MountPointOfFolder(real));
  const QString creating = LangStringFmt(S_VSS_CREATING, drive);
  SetProgress(creating, QString(), TaskProgressIndeterminate, QString(), QString());
  LogEvent(ltInfo, lpNormal, creating, liTaskOutput);
  LogIncreaseIndent();
  bool created = false;
  // The provider depends on the folder's mount; with no mount or no provider, the attempt is
  // logged as unavailable and returns false.
  const TMountEntry* mount = MountTable().MountOf(real);
  std::unique_ptr<TShadowCopyProvider> provider =
      mount != nullptr ? ShadowCopyProviderFor(*mount) : nullptr;
  if (!provider) {
    LogEvent(ltError, lpNormal,
             LangStringFmt(S_VSS_NOT_AVAILABLE,
                           mount != nullptr ? mount->FileSystem : QStringLiteral("?"), drive),
             liTaskOutput);
  } else {
    // Passed to the provider so a long creation can end when the user stops the run.
    const auto terminated = [] { return TaskSharedSection().Terminated(); };
    for (int waited = 0;;) {
      TShadowCopy copy;
      TShadowCopyError error;
      if (provider->Create(real, *mount, terminated, copy, error)) {
        _shadowPath = copy.SnapshotRoot;
        // The provider is stored with its copy, so DeleteShadowCopies releases each snapshot
        // through the provider that made it.
        FShadowedVolumes.push_back({std::move(copy), std::move(provider)});
        created = true;
        break;
      }
      // A stop ends the attempt without an error line.
      if (terminated())
        break;
      // Another program is making a snapshot of the volume: wait, but not for ever.
      if (error.Busy && waited < cShadowBusyWaitLimitSeconds) {
        LogEvent(ltInfo, lpDebug, LangStringFmt(S_VSS_BUSY_WAITING, cShadowBusyWaitSeconds),
                 liTaskOutput);
        if (TaskSharedSection().CheckPauseOrTerminate(cShadowBusyWaitSeconds * 1000) ==
            twrTerminated)
          break;
        waited += cShadowBusyWaitSeconds;
        continue;
      }
      // Any other failure, or a volume still busy after the limit, is logged once and ends the
      // attempt.
      LogEvent(ltError, lpNormal, ShadowErrorText(error), liTaskOutput);
      break;
    }
  }
  // The loop only ends by break, so the indent raised above is always lowered here.
  LogDecreaseIndent();
  if (created)
    LogEvent(ltInfo, lpNormal,
             LangStringFmt(S_VSS_CREATED, drive, ExcludeTrailingPathDelimiter(_shadowPath)),
             liTaskOutput);
  else
    LogEvent(ltInfo, lpNormal, LangStringFmt(S_VSS_CREATE_FAILED, drive), liTaskOutput);
  return created;
}

// The mapping caches are cleared on every call, even without snapshots, so a later run never maps
// through an old snapshot root.
void TCopyTask::DeleteShadowCopies() {
  FShadowMappedLive.clear();
  FShadowMapped.clear();
  FLiveReadDevices.clear();
  if (FShadowedVolumes.empty())
    return;
  LogEvent(ltInfo, lpDebug, LoadString(S_VSS_DELETING), liTaskOutput);
  bool all = true;
  for (const TShadowVolumeLink& link : FShadowedVolumes) {
    TShadowCopyError error;
    // A failed release is logged but the rest are still released; the list is cleared in any case,
    // so nothing is retried.
    if (!link.Provider->Release(link.Copy, error)) {
      LogEvent(ltError, lpNormal, ShadowErrorText(error), liTaskOutput);
      all = false;
    }
  }
  FShadowedVolumes.clear();
  if (all)
    LogEvent(ltInfo, lpDebug, LoadString(S_VSS_DELETED), liTaskOutput);
}

// Maps a live folder to the same folder inside the snapshot whose root is _shadowRoot, or returns
// empty when it cannot.
QString TCopyTask::ShadowPathOf(const QString& _livePath, const QString& _shadowRoot) {
  // The files of a folder follow one another: one look at the folder serves them all.
  if (_livePath == FShadowMappedLive)
    return FShadowMapped;
  // The cache key is set before the look-up, so an empty result is also reused for the rest of
  // that folder's files.
  FShadowMappedLive = _livePath;
  FShadowMapped.clear();
  const auto link = std::find_if(
      FShadowedVolumes.begin(), FShadowedVolumes.end(),
      [&](const TShadowVolumeLink& _link) { return _link.Copy.SnapshotRoot == _shadowRoot; });
  const QString real = QFileInfo(_livePath).canonicalFilePath();
  struct stat st {};
  // An unknown snapshot root or a folder that no longer resolves gives an empty result.
  if (link == FShadowedVolumes.end() || real.isEmpty() ||
      ::stat(EncodeFileName(real).constData(), &st) != 0)
    return FShadowMapped;
  const QString folder = IncludeTrailingPathDelimiter(real);
  if (st.st_dev == link->Copy.Device && folder.startsWith(link->Copy.LiveRoot)) {
    // Live root "/data/", snapshot root "/snap/" and folder "/data/pics/" give "/snap/pics/".
    FShadowMapped = link->Copy.SnapshotRoot + folder.mid(link->Copy.LiveRoot.size());
    return FShadowMapped;
  }
  // A folder on another device is not inside the snapshot; the warning is logged once per device
  // and the result stays empty.
  if (std::find(FLiveReadDevices.begin(), FLiveReadDevices.end(), st.st_dev) ==
      FLiveReadDevices.end()) {
    FLiveReadDevices.push_back(st.st_dev);
    LogEvent(ltWarning, lpNormal,
             LangStringFmt(S_VSS_READ_LIVE, FolderText(_livePath), FolderText(link->Copy.LiveRoot)),
             liTaskOutput);
  }
  return FShadowMapped;
}

// ---------------------------------------------------------------------------------------------
// Counters and progress

void TCopyTask::UpdateCopyProgress(bool _force) {
  const int64_t now = SteadyMs();
  // The first call of a run (tick -1) and forced calls always pass; others within 100 ms of the
  // last update return.
  if (!_force && FLastProgressTick >= 0 && now - FLastProgressTick < cProgressIntervalMs)
    return;
  FLastProgressTick = now;
  const QString source = FolderText(FCurrentSource);
  const QString summary = LangStringFmt(
      S_COPY_SUMMARY, FSuccessfullyProcessedFiles, FTotalFilesToProcess,
      FormatByteSize(FSuccessfullyProcessedBytes), FormatByteSize(FTotalBytesToProcess), FNewFiles,
      FUpdatedFiles, FDeletedFiles, FFailedFiles);
  int16_t progress = 0;
  // Bytes of the file in progress are included: 40 MB done plus 10 MB pending of 200 MB gives 25.
  // The result is capped at 100; a zero total leaves 0.
  const int64_t done = FTotalProcessedBytes + FPendingBytes;
  if (FTotalBytesToProcess > 0 && done > 0)
    progress = static_cast<int16_t>(std::min<int64_t>(done * 100 / FTotalBytesToProcess, 100));
  SetProgress(
      LangStringFmt(S_PROGRESS_COPYING_FROM, source),
      LangStringFmt(S_PROGRESS_COPIED, FSuccessfullyProcessedFiles, FTotalFilesToProcess), progress,
      LangStringFmt(S_PROGRESS_COPYING_FROM_TO, source, FolderText(FCurrentDestination)), summary);
}

// Reports during one file refresh progress, subject to the interval in UpdateCopyProgress.
void TCopyTask::SetPendingBytes(int64_t _bytes) {
  FPendingBytes = _bytes;
  UpdateCopyProgress();
}

// Called while the queue is built, so the totals are complete before processing starts.
void TCopyTask::AddFileToProcess(int64_t _size) {
  FTotalBytesToProcess += _size;
  ++FTotalFilesToProcess;
}

void TCopyTask::AddProcessedFile(TFileOutcome _result, int64_t _size) {
  // Every outcome adds to the processed bytes, so progress still reaches 100 when files fail.
  FTotalProcessedBytes += _size;
  // A file the stop cut short is neither copied nor failed: the summary must match the disk.
  if (_result != TFileOutcome::Failed && _result != TFileOutcome::Nothing) {
    FSuccessfullyProcessedBytes += _size;
    ++FSuccessfullyProcessedFiles;
  }
  if (_result == TFileOutcome::New)
    ++FNewFiles;
  else if (_result == TFileOutcome::Updated)
    ++FUpdatedFiles;
  else if (_result == TFileOutcome::Failed)
    ++FFailedFiles;
  // The pending bytes now sit in the processed total; left set, they would be counted twice.
  FPendingBytes = 0;
}

void TCopyTask::AddDeletedFile() {
  ++FDeletedFiles;
}

// FVersions exists only from ResetRun until the end of DoExecute.
void TCopyTask::MakeFileVersion(TQueuedFile& _file, TPreparedVersion* _prepared) {
  FVersions->MakeFileVersion(_file, _prepared);
}

const TMountTable& TCopyTask::MountTable() {
  // Read at most once per run; ResetRun and the end of DoExecute drop it, so each run sees the
  // current mounts.
  if (!FMountTable)
    FMountTable = CurrentMountTable();
  return *FMountTable;
}

// The root length is the mount point's length without its delimiter, 0 for "/" or an unknown
// mount: "/mnt/usb/docs" on "/mnt/usb/" gives 8.
TMaskFolder TCopyTask::MaskFolderOf(const QString& _folder) {
  const TMountEntry* mount = MountTable().MountOf(_folder);
  int rootLength = 0;
  if (mount != nullptr && mount->MountPoint != QLatin1String("/"))
    rootLength = static_cast<int>(ExcludeTrailingPathDelimiter(mount->MountPoint).size());
  return TMaskFolder{_folder, rootLength};
}

QString TCopyTask::MountPointOfFolder(const QString& _folder) {
  const TMountEntry* mount = MountTable().MountOf(_folder);
  // "/" is used when no mount is found.
  return mount != nullptr ? IncludeTrailingPathDelimiter(mount->MountPoint) : QStringLiteral("/");
}

// Leftovers are looked for in the folder of the path as reached, but each removed name is logged
// under the folder of the path as shown.
void TCopyTask::RemoveArchiveLeftovers(const QString& _reached, const QString& _shown) {
  TZipArchiveFile::RemoveLeftovers(
      ExtractFilePath(_reached), StartTimeAsFileTime(), [&](const QString& _name) {
        LogEvent(ltInfo, lpNormal,
                 LangStringFmt(S_COPY_TEMPORARY_REMOVED, ExtractFilePath(_shown) + _name),
                 liTaskOutput);
      });
}

void TCopyTask::NoteDestinationFolder(int _dirFd, dev_t _device) {
  // One descriptor per device is enough: the whole file system is synced, so later folders on a
  // noted device add nothing.
  for (const TSyncTarget& target : FSyncTargets)
    if (target.Device == _device)
      return;
  // A close-on-exec duplicate outlives the caller's descriptor; if duplication fails, that device
  // is not synced.
  const int fd = ::fcntl(_dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0)
    FSyncTargets.push_back({_device, fd, FCurrentDestination});
}

void TCopyTask::SyncDestinations() {
  // A failed sync is logged, but every descriptor is still closed and the list is emptied.
  for (const TSyncTarget& target : FSyncTargets) {
    if (FileOps::Syncfs(target.Fd) != 0) {
      SetLastErrorFromErrno();
      LogEvent(ltError, lpHigh,
               LangStringFmt(S_COPY_SYNC_FAILED, FolderText(MountPointOfFolder(target.Path)),
                             LastErrorText()),
               liTaskOutput);
    }
    FileOps::Close(target.Fd);
  }
  FSyncTargets.clear();
}

// Each line kind is logged at most once per run; ResetRun clears the flags.
void TCopyTask::LogOnce(TOnceLine _line, TLogEventType _type, TLogEventPriority _priority,
                        const QString& _text) {
  bool& logged = FOnceLogged[static_cast<int>(_line)];
  if (logged)
    return;
  logged = true;
  LogEvent(_type, _priority, _text, liTaskOutput);
}

// ---------------------------------------------------------------------------------------------
// The run

void TCopyTask::ResetRun() {
  // One clock reading feeds both forms, so the two start times agree.
  const QDateTime now = Clock().Now();
  FStartDateTime = DateTimeFromQDateTime(now);
  FStartFileTime = FileTimeFromQDateTime(now);
  FCurrentSource.clear();
  FCurrentDestination.clear();
  FPendingBytes = 0;
  FTotalBytesToProcess = 0;
  FTotalFilesToProcess = 0;
  FTotalProcessedBytes = 0;
  FSuccessfullyProcessedBytes = 0;
  FSuccessfullyProcessedFiles = 0;
  FNewFiles = 0;
  FUpdatedFiles = 0;
  FDeletedFiles = 0;
  FFailedFiles = 0;
  FLastProgressTick = -1;
  std::fill(std::begin(FOnceLogged), std::end(FOnceLogged), false);
  FMountTable.reset();
  // Each run gets a fresh versions helper.
  FVersions = std::make_unique<TFileVersions>(*this);
}

TTaskExecuteResult TCopyTask::DoExecute() {
  // Starts as an error, so any exception leaves that result.
  TTaskExecuteResult result = resError;
  ResetRun();
  // Success is judged by errors logged during this run only: a skipped source that logged an error
  // makes the run fail though it went on.
  const int errorsBefore = LogDispatcher()->ErrorsCount();
  try {
    UpdateCopyProgress(true);
    const int type = FUserOptions.DestinationType();
    if (!IsValidDestinationType(type))
      throw Exception(LangStringFmt(S_COPY_INVALID_ACTION, type));
    ResolveDestStep1();
    ResolveZipPassword();
    EnableUiButtons(true, true);
    try {
      ProcessSources();
    } catch (...) {
      // Snapshots are released before the exception reaches the outer catch.
      DeleteShadowCopies();
      throw;
    }
    DeleteShadowCopies();
    SyncDestinations();
    // A stop takes precedence over logged errors.
    if (TaskSharedSection().Terminated())
      result = resTerminatedByUser;
    else
      result = LogDispatcher()->ErrorsCount() == errorsBefore ? resSuccess : resError;
  } catch (const Exception& e) {
    LogError(e.Message());
    result = resError;
  } catch (const std::exception& e) {
    LogError(QString::fromLocal8Bit(e.what()));
    result = resError;
  }
  // Repeated here for the exception path; after a normal run the list is already empty.
  SyncDestinations();
  UpdateCopyProgress(true);
  // Text-file destinations log no summary.
  if (FUserOptions.DestinationType() != bdtTextFile) {
    // A mirror that only deleted says so: "no files" would hide the deletions it logged.
    if (FTotalFilesToProcess > 0 || FDeletedFiles > 0)
      LogEvent(ltInfo, lpNormal,
               LangStringFmt(S_COPY_SUMMARY, FSuccessfullyProcessedFiles, FTotalFilesToProcess,
                             FormatByteSize(FSuccessfullyProcessedBytes),
                             FormatByteSize(FTotalBytesToProcess), FNewFiles, FUpdatedFiles,
                             FDeletedFiles, FFailedFiles),
               liTaskOutput);
    else
      LogEvent(ltInfo, lpNormal, LoadString(S_NO_FILES_TO_PROCESS), liTaskOutput);
  }
  // The password is cleared after every run, whatever the outcome.
  FRunZipPassword.fill(QChar(0));
  FRunZipPassword.clear();
  FVersions.reset();
  FMountTable.reset();
  return result;
}

void TCopyTask::ProcessSources() {
  // The search message is logged only in console mode.
  if (FrontEnd().IsConsole())
    LogEvent(ltInfo, lpLow, LoadString(S_SEARCHING_FILES), liTaskOutput);
  TFileQueue queue(this);
  EnqueueSources(queue);
  // A stop during scanning skips processing entirely.
  if (TaskSharedSection().Terminated())
    return;
  const auto type = static_cast<TCopyDestinationType>(FUserOptions.DestinationType());
  const bool directoriesMatter = type == bdtDirectory || type == bdtMirror;
  // With nothing queued no processor runs; for directory and mirror types, queued folders alone
  // still reach the processor.
  if (queue.FileCount() == 0 && !(directoriesMatter && queue.DirCount() > 0))
    return;
  CreateQueueProcessor(type, queue, *this)->Execute();
}

void TCopyTask::EnqueueSources(TFileQueue& _queue) {
  // Sources are scanned in order into one queue. A source that fails to resolve logs an error and
  // the loop goes on; the stop check follows every source, skipped ones too.
  for (int i = 0; i < SourcesCount(); ++i) {
    TCopySource& source = *FSources[size_t(i)];
    TCopySourceOptions& options = source.Options();
    if (!source.Enabled()) {
      LogEvent(ltInfo, lpLow,
               LangStringFmt(S_SKIPPING_SOURCE, source.Title(), LoadString(S_DISABLED_BY_USER)),
               liTaskOutput);
    } else {
      QString error;
      if (!options.ResolveSourceDirs(error)) {
        LogEvent(
            ltError, lpNormal,
            LangStringFmt(S_SKIPPING_SOURCE, source.Title(),
                          LangStringFmt(S_EXPAND_VARIABLE_FAILED, options.SourceDirsVar(), error)),
            liTaskOutput);
      } else {
        // Messages number sources from 1.
        if (options.SourceDirsVar().trimmed() != options.ResolvedSourceDirs())
          LogEvent(ltInfo, lpDebug,
                   LangStringFmt(S_SOURCE_DIR_EXPANDED, i + 1, options.SourceDirsVar(),
                                 options.ResolvedSourceDirs()),
                   liTaskOutput);
        if (options.ResolvedSourceDirs().trimmed().isEmpty())
          LogEvent(
              ltError, lpNormal,
              LangStringFmt(S_SKIPPING_SOURCE, source.Title(), LoadString(S_SOURCE_DIR_UNDEFINED)),
              liTaskOutput);
        else
          TFileFinder(*this, options, _queue).Execute();
      }
    }
    if (TaskSharedSection().Terminated())
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Checks, titles, persistence

bool TCopyTask::CheckBeforeExecute(bool _flag) {
  const QString text = FUserOptions.DestinationVar().trimmed();
  const TCopyDestinationType type = FUserOptions.DestinationType();
  // With _flag set, a subdir-zip destination lacking the source-folder reference gets
  // "<reference>.zip" appended and stored in the options, so each source folder gets its own
  // archive.
  if (type == bdtCombinedZipSubdir && _flag) {
    const QString reference = MakeVariableReference(vaSourceDir, QString());
    if (!text.contains(reference, Qt::CaseInsensitive))
      FUserOptions.SetDestinationVar(IncludeTrailingPathDelimiter(text) + reference +
                                     QStringLiteral(".zip"));
  }
  // The combined-zip warning names only the first enabled source with versioning.
  if (type == bdtCombinedZip || type == bdtCombinedZipSubdir) {
    for (const auto& source : FSources)
      if (source->Enabled() && source->Options().VersioningEnabled()) {
        LogEvent(ltWarning, lpLow, LangStringFmt(S_VERSIONS_NOT_IN_COMBINED_ZIP, source->Title()),
                 liTaskOutput);
        break;
      }
  }
  // Deleting the source of a mirror deletes the mirror's copy at the next run.
  if (type == bdtMirror)
    for (const auto& source : FSources)
      if (source->Enabled() && source->Options().DeleteSourceFiles())
        LogEvent(ltWarning, lpNormal, LangStringFmt(S_COPY_MIRROR_DELETES_SOURCE, source->Title()),
                 liTaskOutput);
  // Returns true when any source is enabled; otherwise an error is logged and false returned.
  for (const auto& source : FSources)
    if (source->Enabled())
      return true;
  LogEvent(ltError, lpNormal, LangStringFmt(S_NO_SOURCES_DEFINED, ShortTitle()), liTaskOutput);
  return false;
}

// True when any enabled source requires elevation.
bool TCopyTask::GetRequiresElevation() const {
  for (const auto& source : FSources)
    if (source->Enabled() && source->RequiresElevation())
      return true;
  return false;
}

QString TCopyTask::DoGetTitle() const {
  const QString text = FUserOptions.DestinationVar().trimmed();
  const TCopyDestinationType type = FUserOptions.DestinationType();
  // For single-file types a missing name is shown with the default built from the source-folder
  // reference. Text containing '<' or '>' is left unchanged.
  if (type == bdtCombinedZip || type == bdtTextFile) {
    QString dest = text;
    const QString reference = MakeVariableReference(vaSourceDir, QString());
    if (dest.isEmpty())
      dest = DefaultDestFileName(type, reference);
    else if (!dest.contains(u'<') && !dest.contains(u'>') && ExtractFileExt(dest).isEmpty())
      dest = IncludeTrailingPathDelimiter(dest) + DefaultDestFileName(type, reference);
    return LangStringFmt(type == bdtCombinedZip ? S_TITLE_COMPRESS_TO : S_TITLE_SAVE_FILE_LIST,
                         dest);
  }
  // Other types show the folder text without its trailing delimiter.
  const QString dest = text.isEmpty() ? NotSpecifiedText() : ExcludeTrailingPathDelimiter(text);
  switch (type) {
  case bdtCombinedZipSubdir:
    return LangStringFmt(S_TITLE_COMPRESS_SUBDIRS, dest);
  case bdtSeparateZips:
    return LangStringFmt(S_TITLE_COMPRESS_SEPARATE, dest);
  case bdtMirror:
    return LangStringFmt(S_TITLE_MIRROR_TO, dest);
  default:
    return LangStringFmt(S_TITLE_COPY_TO, dest);
  }
}

// The sources follow the base section, each in its own numbered section together with its kept
// lines.
void TCopyTask::SaveToFile(TMemIniFile& _ini, const QString& _section) {
  TGenericTask::SaveToFile(_ini, _section);
  _ini.WriteInteger(_section, QStringLiteral("SourcesCount"), SourcesCount());
  for (int i = 0; i < SourcesCount(); ++i) {
    const QString section = SourceSection(_section, i + 1);
    FSources[size_t(i)]->SaveToFile(_ini, section);
    FSources[size_t(i)]->WriteKeptLines(_ini, section);
  }
}

void TCopyTask::LoadFromFile(TMemIniFile& _ini, const QString& _section) {
  TGenericTask::LoadFromFile(_ini, _section);
  // A missing count reads as 0, so no sources are added.
  const int count = _ini.ReadInteger(_section, QStringLiteral("SourcesCount"), 0);
  for (int i = 1; i <= count; ++i) {
    const QString section = SourceSection(_section, i);
    // Appending keeps the file's order; each new source also triggers the value-modified callback.
    TCopySource* source = NewSource(-1);
    source->LoadFromFile(_ini, section);
    source->TakeKeptLines(_ini, section);
  }
}
