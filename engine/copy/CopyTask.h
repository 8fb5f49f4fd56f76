#pragma once

// The copy task: the product's main work. It takes every file found in its sources and copies it
// into one destination folder (or mirrors the source tree there), keeping dated versions of the
// files it replaces. Its sources are tasks of their own type that it owns; a source never runs
// by itself.
//
// A run: resolve the destination; scan every enabled source into one file queue (file finder);
// hand the queue to the processor of the destination type; flush the destination file systems
// once; log a one-line summary. Everything runs on the runner thread; the controlling thread
// reaches the task only through the shared section and DoResume.

#include "engine/copy/CopyDestOptions.h"
#include "engine/copy/MaskList.h"
#include "engine/core/TaskList.h"
#include "platform/MountTable.h"
#include "platform/ShadowCopy.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class TCopyTask;
class TFileQueue;
class TFileVersions;
struct TPreparedVersion;
class TGenericQueueProcessor;
class TQueuedFile;

// What became of one file a processor handled.
enum class TFileOutcome : uint8_t {
  Nothing, // the copy was cancelled because the run was terminated: not counted as processed
  New,     // the destination did not exist
  Updated, // an existing destination was replaced
  Failed,
  Listed // written into a file list: processed, neither new nor updated
};

struct TCopyStatistics {
  int32_t FilesToProcess = 0;
  int32_t FilesSuccessfullyProcessed = 0;
  int32_t FilesUpdated = 0;
  int32_t FilesNew = 0;
  int32_t FilesDeleted = 0;
  int32_t FilesFailed = 0;
  int64_t BytesToProcess = 0;
  int64_t BytesProcessed = 0;
  int64_t BytesProcessedSuccessfully = 0;
};

// One source of a copy task: which files come from where.
class TCopySource final : public TGenericTask {
public:
  // _destination owns the source; its options are the parent of the source's options.
  TCopySource(TLogDispatcher* _logDispatcher, TCopyTask* _destination,
              TOptionStoreNotifyEvent _valueModified);

  TCopyTask* Destination() const { return FDestination; }
  TCopySourceOptions& Options() { return FUserOptions; }
  const TCopySourceOptions& Options() const { return FUserOptions; }
  // True when the trimmed source text is not empty.
  bool SourceDirDefined() const;

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaCopySource; }
  // The copy task does the work.
  TTaskExecuteResult DoExecute() override { return resSuccess; }
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }
  bool GetRequiresElevation() const override { return FUserOptions.UseVSS(); }

private:
  TCopyTask* FDestination;
  TCopySourceOptions FUserOptions;
};

class TCopyTask final : public TGenericTask, public TTaskWithSources {
public:
  // _backupSetOptions (the script options) is the parent of the task's options. With
  // _createSource the task starts with one source (a new task); a task read from a file or made
  // as a copy gets its sources from there.
  TCopyTask(TLogDispatcher* _logDispatcher, TBasicCopyTaskOptions* _backupSetOptions,
            TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs, bool _createSource);
  ~TCopyTask() override;

  // The task-type table's creator.
  static std::unique_ptr<TGenericTask> Create(const TTaskCreateParams& _params);

  // ---- Sources ----
  int SourcesCount() const override { return static_cast<int>(FSources.size()); }
  TGenericTask* GetSource(int _index) const override { return Source(_index); }
  // Null for an index out of range.
  TCopySource* Source(int _index) const;
  // Appended when _position < 0 or past the end, else inserted there.
  TCopySource* NewSource(int _position) override;
  void DeleteSource(int _index) override;
  void ExchangeSources(int _currentIndex, int _newIndex) override;

  TCopyDestOptions& DestOptions() { return FUserOptions; }
  const TCopyDestOptions& DestOptions() const { return FUserOptions; }

  // ---- Destination ----
  bool DestinationIsCompressed() const;
  bool DestinationIsFile() const;
  // The text ends in a file extension.
  static bool FileNameSpecified(const QString& _dest);
  // Each raises an exception with the error text.
  void ResolveDestStep1();
  void ResolveDestStep2(const QString& _sourceDir);
  // What ResolveDestStep2 would give for _sourceDir, without taking it or logging; false when
  // the destination cannot be expanded.
  bool DestStep2Of(const QString& _sourceDir, QString& _dest) const;
  void ResolveZipPassword();
  const QString& ResolvedDestStep1() const { return FResolvedDestStep1; }
  // For the source folder scanned last.
  const QString& ResolvedDestStep2() const { return FResolvedDestStep2; }
  // The zip password expanded for the running run; it never reaches the option and is wiped
  // when the run ends.
  const QString& RunZipPassword() const { return FRunZipPassword; }

  void GetCopyStatistics(TCopyStatistics& _statistics) const;
  // Holds a pause until resume or terminate (both confirmed); false when the run is terminated.
  bool GoOnAfterPause();
  void ConfirmPauseAndWaitForResumeOrTerminate() { GoOnAfterPause(); }

  // ---- Snapshots ----
  // A read-only snapshot of the file system that holds _sourceDir; false when none can be made
  // (the files are then read live). _shadowPath receives the snapshot's root.
  // One snapshot per file system and run: a later source on the same one reuses it silently.
  bool CreateShadowCopy(const QString& _sourceDir, QString& _shadowPath);
  // Releases every snapshot of the run (at its end, also after an error or a stop).
  void DeleteShadowCopies();
  // A live folder (with a trailing "/") mapped into the snapshot rooted at _shadowRoot; empty
  // when the folder lies on another file system (a nested mount or subvolume), whose files are
  // then read live, with one warning per file system.
  QString ShadowPathOf(const QString& _livePath, const QString& _shadowRoot);

  // ---- For the finder and the processors (runner thread) ----
  TDateTime StartTime() const { return FStartDateTime; }
  TFileTime StartTimeAsFileTime() const { return FStartFileTime; }
  const QString& CurrentSource() const { return FCurrentSource; }
  void SetCurrentSource(const QString& _value) { FCurrentSource = _value; }
  const QString& CurrentDestination() const { return FCurrentDestination; }
  void SetCurrentDestination(const QString& _value) { FCurrentDestination = _value; }
  int64_t TotalBytesToProcess() const { return FTotalBytesToProcess; }
  int32_t TotalFilesToProcess() const { return FTotalFilesToProcess; }
  int64_t TotalProcessedBytes() const { return FTotalProcessedBytes; }
  int64_t SuccessfullyProcessedBytes() const { return FSuccessfullyProcessedBytes; }
  int32_t SuccessfullyProcessedFiles() const { return FSuccessfullyProcessedFiles; }
  int32_t NewFiles() const { return FNewFiles; }
  int32_t UpdatedFiles() const { return FUpdatedFiles; }
  int32_t DeletedFiles() const { return FDeletedFiles; }
  int32_t FailedFiles() const { return FFailedFiles; }

  // Publishes the progress texts; at most about every 100 ms unless _force.
  void UpdateCopyProgress(bool _force = false);
  void SetPendingBytes(int64_t _bytes);
  void AddFileToProcess(int64_t _size);
  void AddProcessedFile(TFileOutcome _result, int64_t _size);
  void AddDeletedFile();
  // Keeps the destination file of _file as a version before it is replaced.
  // _prepared: the zipped version a worker made of the file (FileVersions.h), or null.
  void MakeFileVersion(TQueuedFile& _file, TPreparedVersion* _prepared = nullptr);
  TFileVersions& Versions() { return *FVersions; }
  // The mount table, read once per run.
  const TMountTable& MountTable();
  // A folder (with a trailing "/") as the masks see it: its path and its volume's root.
  TMaskFolder MaskFolderOf(const QString& _folder);
  // The mount point (with a trailing "/") of the volume that holds _folder: a path's drive.
  QString MountPointOfFolder(const QString& _folder);
  // A folder written to, on the file system _device: that is flushed once when the run ends.
  void NoteDestinationFolder(int _dirFd, dev_t _device);
  // Before an archive is written to the folder of _reached (the archive's path as the file
  // operations reach it): removes what killed runs left there of temporaries, with a line for
  // each that names it in the folder of _shown (the path the user knows). Once per folder.
  void RemoveArchiveLeftovers(const QString& _reached, const QString& _shown);
  // Lines that a run logs at most once.
  enum class TOnceLine : uint8_t {
    CreationTime,
    HiddenAttribute,
    UnsupportedMaskFolder,
    ExtendedAttributes,
    Count_
  };
  void LogOnce(TOnceLine _line, TLogEventType _type, TLogEventPriority _priority,
               const QString& _text);

  void SaveToFile(TMemIniFile& _ini, const QString& _section) override;
  void LoadFromFile(TMemIniFile& _ini, const QString& _section) override;

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaCopyFiles; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }
  bool GetRequiresElevation() const override;
  bool CheckBeforeExecute(bool _flag) override;

private:
  bool ExpandDestStep2(const QString& _sourceDir, QString& _dest, QString& _error) const;
  // Raises an exception when the run's password cannot encrypt what the run would encrypt.
  void CheckZipPassword() const;
  void ResetRun();
  void ProcessSources();
  void EnqueueSources(TFileQueue& _queue);
  // Flushes every destination file system the run wrote to.
  void SyncDestinations();

  QString FCurrentSource;
  QString FCurrentDestination;
  int64_t FPendingBytes = 0;
  int64_t FTotalBytesToProcess = 0;
  int32_t FTotalFilesToProcess = 0;
  int64_t FTotalProcessedBytes = 0;
  int64_t FSuccessfullyProcessedBytes = 0;
  int32_t FSuccessfullyProcessedFiles = 0;
  int32_t FNewFiles = 0;
  int32_t FUpdatedFiles = 0;
  int32_t FDeletedFiles = 0;
  int32_t FFailedFiles = 0;
  TCopyDestOptions FUserOptions;
  std::vector<std::unique_ptr<TCopySource>> FSources;
  QString FResolvedDestStep1;
  TDateTime FStartDateTime = 0;
  TFileTime FStartFileTime = 0;
  TOptionStoreNotifyEvent FValueModifiedCallback;
  QString FResolvedDestStep2;
  QString FRunZipPassword;
  // Run state.
  struct TShadowVolumeLink {
    TShadowCopy Copy;
    std::unique_ptr<TShadowCopyProvider> Provider;
  };
  std::vector<TShadowVolumeLink> FShadowedVolumes;
  QString FShadowMappedLive; // the folder ShadowPathOf mapped last, and its result
  QString FShadowMapped;
  std::vector<dev_t> FLiveReadDevices; // nested file systems warned about
  std::unique_ptr<TFileVersions> FVersions;
  std::optional<TMountTable> FMountTable;
  struct TSyncTarget {
    dev_t Device;
    int Fd;
    QString Path;
  };
  std::vector<TSyncTarget> FSyncTargets;
  bool FOnceLogged[static_cast<int>(TOnceLine::Count_)] = {};
  int64_t FLastProgressTick = -1;
};

// ---- Unit routines ----

// The lower-cased extension is ".zip".
bool IsZipFileName(const QString& _name);
// The last part of _dir followed by ".zip" (combined zip) or ".txt" (file list); other types
// add nothing.
QString DefaultDestFileName(TCopyDestinationType _type, const QString& _dir);
// The name's extension is one of the natively compressed types of the options.
bool IsCompressedFileType(const QString& _name, const TCopyLevelOptions& _options);
TLogEventType LogEventAsToEventType(TLogEventAs _value);
// The creation and last write times of the entry (links not followed); false when unreadable.
bool GetFileTimes(const QString& _path, TFileTime& _creationTime, TFileTime& _lastWriteTime);
// Whether a source file must be copied over its existing copy. Times within the allowed
// difference (whole seconds) count as equal, and then only a size difference counts; otherwise
// only a newer source does, whatever the sizes.
bool FileNeedsCopy(uint32_t _allowedDifference, TFileTime _sourceTime, int64_t _sourceSize,
                   TFileTime _destTime, int64_t _destSize);
