#pragma once

// The processors of the destination types "copy" and "mirror": each queued file is copied into
// its destination folder, keeping the replaced file as a version when versioning is on; the
// mirror also deletes what the source no longer has.
//
// Safe copy (the default) writes the new data where no name points at it (an unnamed file of the
// destination folder, or a unique hidden temporary name where the file system has no unnamed
// files) and gives it the destination's name only when it is complete, so an interrupted run
// never leaves a partial file under a final name and the old file stays until the new one is
// whole. Folders are opened once and files are copied relative to them; destination folders
// never through a link below the destination root (DestinationFolders.h). Small files are
// prepared ahead on worker threads (CopyAhead.h); the walk still names them in queue order.

#include "engine/copy/CopyAhead.h"
#include "engine/copy/FileVersions.h"
#include "engine/copy/QueueProcessor.h"
#include "engine/copy/ZipFeedAhead.h"

#include <QByteArray>

#include <memory>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class TListedSourceFile;

class TPlainCopyQueueProcessor : public TGenericCopyQueueProcessor {
public:
  TPlainCopyQueueProcessor(TFileQueue& _fileQueue, TCopyTask& _copyTask);
  ~TPlainCopyQueueProcessor() override;

protected:
  void ProcessQueue() override;
  void ProcessFile(TQueuedFile& _file) override;

  TFileOutcome CopyQueuedFile(TQueuedFile& _file);
  // The copy's progress: republishes the task's progress and honours pause and terminate;
  // false cancels the copy.
  bool CopyProgressCallback(int64_t _totalFileSize, int64_t _totalBytesTransferred);

private:
  class TFolderHandle;
  enum class TCommit : uint8_t { Done, Failed, NoUnnamedFiles };

  TFileOutcome SafeCopy(TQueuedFile& _file, int _destDir, TFileOutcome _planned,
                        std::optional<TCopyAhead::TPrepared> _prepared);
  TFileOutcome CopyInPlace(TQueuedFile& _file, TFileOutcome _planned);
  // Opens the file's source, from its snapshot when one is set; false with the last error set.
  // A file saved under the name since the scan is opened, and its record becomes that file's.
  bool OpenSource(TQueuedFile& _file, TListedSourceFile& _source);
  // The line for extended attributes the copy of _file did not take (_error 0: none), once a task.
  void XattrsNotCopied(const TQueuedFile& _file, uint32_t _error);
  TCommit Commit(int _targetFd, const QByteArray& _tempName, int _destDir,
                 const QByteArray& _destName, bool _overwriteReadOnly, QByteArray& _namedTemp);

  // Whether reflinks work from the source's file system to the destination's.
  bool& CloneWorks(dev_t _source, dev_t _dest);
  bool& CloneWorks(const struct statx& _source);

  // Queues the small files that follow _index in its folder for the ahead copy.
  void CopyAhead(int _index);
  // A source folder's descriptor for the ahead copy (and its device), kept while its files are
  // queued.
  struct TAheadFolder {
    QByteArray Path;
    TCopyAhead::TFolderFd Fd; // none when it cannot be opened
    dev_t Device = 0;
  };
  static bool OpenAheadFolder(TAheadFolder& _folder, const QByteArray& _path);
  // Names the file of the descriptor _fd _name in _destDir, as linkat does.
  int LinkDescriptor(int _fd, int _destDir, const char* _name);

  struct TClonePair {
    dev_t Source;
    dev_t Dest;
    bool Works;
  };
  std::vector<TClonePair> FClonePairs;
  dev_t FDestDevice = 0; // of the destination folder open now
  std::unique_ptr<TFolderHandle> FSourceFolder;
  bool FUnnamedFiles = true;  // the destination file systems offer unnamed files so far
  bool FLinkEmptyPath = true; // linkat names a descriptor's file without a /proc path
  std::unique_ptr<TCopyAhead> FAhead;
  int FAheadNext = 0; // the next queue index to look at for the ahead copy
  TAheadFolder FAheadSource;

  // Queues the zipped versions of the small destination files that follow _index in its folder
  // for the zip feed's workers, once the folder's versions folder is open.
  void ZipVersionsAhead(int _index);
  // The version a worker zipped of _file's destination file, when there is one.
  TPreparedVersion TakeVersionAhead(const TQueuedFile& _file);
  std::unique_ptr<TZipFeedAhead> FVersionsAhead;
  int FVersionsAheadNext = 0; // the next queue index to look at for zipped versions
  // The files whose versions the workers zip, with their destination file's status then.
  std::unordered_map<int, struct statx> FVersionsAdded;
};

class TMirrorCopyQueueProcessor final : public TPlainCopyQueueProcessor {
public:
  using TPlainCopyQueueProcessor::TPlainCopyQueueProcessor;

protected:
  void ProcessDelete(TQueuedDelete& _item) override;
};
