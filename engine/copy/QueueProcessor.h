#pragma once

// The queue processors' common part: the walk over the file queue, the per-source frame (start
// marker, end marker, deletion of copied source files, freeing of finished items), destination
// folders, the steps after a file was written, and the file outcomes that feed the task's
// counters. Each destination type has its processor; they differ in what they do with a file.

#include "engine/copy/CopyTask.h"
#include "engine/copy/DestinationFolders.h"
#include "engine/copy/FileQueue.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>

class TGenericQueueProcessor {
public:
  TGenericQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask);
  virtual ~TGenericQueueProcessor();
  TGenericQueueProcessor(const TGenericQueueProcessor&) = delete;
  TGenericQueueProcessor& operator=(const TGenericQueueProcessor&) = delete;

  // BeginProcessing, Process, EndProcessing; an exception becomes one error line (and
  // EndProcessing does not run after a failed BeginProcessing or Process).
  void Execute();

protected:
  virtual void BeginProcessing() {}
  virtual void EndProcessing() {}
  virtual void Process() { ProcessQueue(); }
  // Every item in order until the run is terminated; an exception ends the walk with an error
  // line, so later sources are neither closed nor their files deleted.
  virtual void ProcessQueue();
  virtual void ProcessItem(TQueueItem& _item);
  virtual void ProcessSourceStart(TQueuedSourceStartMarker& _marker);
  virtual void ProcessSourceEnd(TQueuedSourceEndMarker& _marker);
  virtual void ProcessFile(TQueuedFile& /*_file*/) {}
  virtual void ProcessDirectory(TQueuedDir& /*_dir*/) {}
  virtual void ProcessDelete(TQueuedDelete& /*_item*/) {}

  void SetProgress(const QString& _simpleText1, const QString& _simpleText2, int16_t _progress);
  // The line of a file that could not be copied to _target (or stored or listed there) for
  // _error, the same for every destination type: a file gone since the scan (or a link in its
  // place) is logged as the option for files not found says, a locked one as the option for
  // files in use says, anything else as an error. Failed, or Nothing for a copy a stop
  // cancelled, which says nothing. _planned: New or Updated for the line's operation.
  TFileOutcome CopyFailed(const TQueuedFile& _file, TFileOutcome _planned, uint32_t _error,
                          const QString& _target);
  void AddProcessedFile(TFileOutcome _outcome, int64_t _size);
  void AddDeletedFile();
  void SetPendingBytes(int64_t _bytes);
  // Deletes the live source files of the file items in the range.
  void DeleteSourceFiles(int _from, int _to);
  // At a source's end, when its options ask for its files to be deleted: deletes them when
  // every one reached the destination and the run goes on, else says why they stay.
  virtual void DeleteCopiedSourceFiles(int _last);

  TCopyTask& FCopyTask;
  TFileQueue& FFileQueue;
  QString FCurrentBaseSourcePath;
  QString FCurrentShadowPath;
  QString FCurrentVersionsPathEx;
  bool FShadowCopyCreated = false;
  bool FShadowCopyAttempted = false;
  int FSourceStartIndex = 0;
  bool FCanDeleteSourceFiles = true;
  bool FFailedToCreateDestDir = false;
};

// The base of the processors that write files into destination folders.
class TGenericCopyQueueProcessor : public TGenericQueueProcessor {
public:
  using TGenericQueueProcessor::TGenericQueueProcessor;
  ~TGenericCopyQueueProcessor() override;
  TGenericCopyQueueProcessor(const TGenericCopyQueueProcessor&) = delete;
  TGenericCopyQueueProcessor& operator=(const TGenericCopyQueueProcessor&) = delete;

protected:
  // A source's destination folders are opened below its destination root (DestinationFolders.h).
  void ProcessSourceStart(TQueuedSourceStartMarker& _marker) override;
  void ProcessSourceEnd(TQueuedSourceEndMarker& _marker) override;
  // Creates the destination folder; below a folder that could not be created nothing is tried
  // again until the walk leaves it.
  void ProcessDirectory(TQueuedDir& _dir) override;

  // The destination folder _folder, opened below the root (created from _source when given,
  // unless _create is false; _sourceTime: _source's time as the scan read it); nullptr when it
  // cannot be opened, with the reason for the error line in _reason.
  const TDestinationFolders::TFolder*
  OpenDestFolder(const QByteArray& _folder, const QByteArray* _source, QString& _reason,
                 bool _create = true, const struct statx_timestamp* _sourceTime = nullptr);
  // The path through which the steps after a copy reach the file's destination: through its
  // folder's descriptor while the folder is open, so no link below the root is followed.
  QString DestEntryPath(const TQueuedFile& _file) const;

  // The frame around a processor's own file routine: no attempt below a failed folder, the steps
  // after a written file, the deletion permission and the counters.
  template <typename TRoutine> void ProcessFileFrame(TQueuedFile& _file, TRoutine&& _routine) {
    TFileOutcome outcome = TFileOutcome::Failed;
    FSourceSeen.reset();
    if (!FFailedToCreateDestDir) {
      try {
        outcome = _routine();
      } catch (...) {
        FinishFile(_file, TFileOutcome::Failed);
        throw; // the walk ends with the error line
      }
      if (outcome == TFileOutcome::New || outcome == TFileOutcome::Updated)
        AfterFileWritten(_file, outcome);
    }
    FinishFile(_file, outcome);
  }
  void AfterFileWritten(TQueuedFile& _file, TFileOutcome _outcome);

  // What a processor asks of a source's options for every file, read once per source.
  struct TSourceSettings {
    bool SafeCopy = true;
    bool FollowLinks = false;
    bool OverwriteReadOnly = true;
    bool Versioning = false;
    bool ChangesAttributes = false;
    bool UpdatesTimes = false;
    bool ClearsArchive = false;
    bool LogFileNames = false;
  };
  const TSourceSettings& SettingsOf(const TCopySourceOptions& _options);

  QString FFailedDestPath;
  TDestinationFolders FDestFolders;
  // The source file as the copy read it: the archive marker records exactly that state.
  std::optional<struct statx> FSourceSeen;

private:
  // Removes what a killed run left in the destination folder _dirFd of _dir, with a line each.
  void RemoveStaleTemporaries(const TQueuedDir& _dir, int _dirFd);
  void LogTemporaryRemoved(const QString& _path);
  void FinishFile(TQueuedFile& _file, TFileOutcome _outcome);
  const TCopySourceOptions* FSettingsOwner = nullptr;
  const TSourceSettings* FSettings = nullptr;
  std::unordered_map<const TCopySourceOptions*, TSourceSettings> FSettingsCache;
  void SetDestinationAttributes(TQueuedFile& _file);
  void SetDestinationTimes(TQueuedFile& _file);
  void ClearSourceArchive(TQueuedFile& _file);
};
