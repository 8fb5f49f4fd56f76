#pragma once

// Copies small files ahead of the queue walk on a few worker threads, so that the opens, the
// data copy and the metadata of the next files overlap with the walk's own work (the commit by
// name, versions, log lines, counters), which stays on the walk's thread in queue order.
//
// A worker only prepares: it opens the listed source relative to its folder (ListedSourceFile.h),
// and copies the data and metadata into an unnamed file (O_TMPFILE) of the destination folder. No
// name ever points at prepared data until the walk commits it, so cancelling (or a kill) leaves
// nothing behind: the unnamed files vanish when their descriptors close. A preparation that
// failed in any way, a file that changed while it was read among them, is reported as not
// prepared, and the walk copies that file the usual way, so every error line, retry and outcome
// is the one the sequential copy gives.
//
// How many workers run is measured, not assumed (CopyAheadWorkers.h): the walk counts the files
// it takes, and each stretch of them tells the rule what the current count costs. With none
// running, the walk copies every file itself. The files in flight are bounded by the soft limit
// of open files, so that the copy never takes more than a quarter of it.

#include "engine/copy/CopyAheadWorkers.h"
#include "engine/copy/ListedSourceFile.h"
#include "platform/FileOps.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

class TCopyAhead final {
public:
  // A folder's descriptor, shared by the jobs of its files.
  using TFolderFd = std::shared_ptr<const FileOps::TFd>;

  // A file whose data is in an unnamed file of its destination folder. The source is closed
  // already: the walk needs only its status.
  struct TPrepared {
    FileOps::TFd Target;
    struct statx SourceStat {};
    // False when the file systems refused a reflink for this file.
    bool CloneWorks = true;
    // The first extended attribute the target did not take (CopyOpenFileData), or 0.
    uint32_t XattrError = 0;
  };

  // Files of at most this many bytes (by the listing and when opened) are prepared ahead;
  // larger ones keep their byte progress, pause and cancel on the walk's thread.
  static constexpr int64_t cMaxFileSize = 1024 * 1024;

  // Whether the ahead copy may run now: not while a test's file-operations scope is active,
  // whose call counts and injected faults must meet the calls in queue order.
  static bool Available();

  // The files kept in flight with _threads workers when the process may open _openFiles: two
  // descriptors each at most (the prepared file, and the committed one waiting to be closed),
  // with the workers' sources, within a quarter of the limit; 0 when that leaves too few.
  static int WindowFor(int _threads, uint64_t _openFiles);

  // _threads workers at most, all running at first.
  explicit TCopyAhead(int _threads);
  ~TCopyAhead(); // cancels what is outstanding and closes its files
  TCopyAhead(const TCopyAhead&) = delete;
  TCopyAhead& operator=(const TCopyAhead&) = delete;

  // The number of files the walk keeps prepared or in preparation ahead of itself; 0 when the
  // limit of open files leaves no room for the ahead copy.
  int Window() const { return FWindow; }

  // The workers running now; with none, files added are left to the walk.
  int Workers() const { return FRule.Workers(); }

  // Counts a file the walk takes in queue order: _small when it is one the workers may prepare.
  // A stretch of the walk's files measured this way picks the workers of the next stretch.
  void CountFile(bool _small);

  // Adds the preparation of the file _name of the folder _sourceDir, listed as _listed, into the
  // folder _destDir, under the walk's _index, to the next Submit. _followLinks: the source option
  // (TListedSourceFile::Open); _cloneWorks: whether a reflink is worth trying.
  void Add(int _index, TFolderFd _sourceDir, QByteArray _name, const TListedFileId& _listed,
           bool _followLinks, TFolderFd _destDir, bool _cloneWorks);
  // Hands the files added since the last Submit to the workers, in one wake-up.
  void Submit();

  // The prepared file of _index, waiting while a worker prepares it; nothing when it was not
  // queued, has not started (it is dropped: the walk copies it itself) or failed.
  std::optional<TPrepared> Take(int _index);

  // Closes _fd on a worker: the walk need not wait for the close of a committed file.
  void CloseLater(FileOps::TFd _fd);

private:
  struct TJob {
    int Index = 0;
    TFolderFd SourceDir;
    QByteArray Name;
    TListedFileId Listed;
    bool FollowLinks = false;
    TFolderFd DestDir;
    bool CloneWorks = true;
    // Queued until a worker claims it under FLock; then Running until Done. Result is the
    // worker's until Done is stored, and the walk's after it reads Done.
    enum class TState : uint8_t { Queued, Running, Done };
    std::atomic<TState> State{TState::Queued};
    std::optional<TPrepared> Result;
  };

  void Work(int _slot);
  std::optional<TPrepared> Prepare(const TJob& _job);
  void SetWorkers(int _workers);
  void StartStretch(std::chrono::steady_clock::time_point _now);

  const int FWindow;
  // The walk's own: the rule and the stretch of files being measured.
  TCopyAheadWorkers FRule;
  int FStretchFiles = 0;
  bool FStretchMixed = false; // a file the workers cannot prepare took part: not measured
  int FStretchSkip = 0;       // files to pass before a stretch starts: at first, after a change
  std::chrono::steady_clock::time_point FStretchStart;
  double FStretchCpu = 0;
  std::vector<std::unique_ptr<TJob>> FAdded; // the walk's own until Submit
  std::vector<FileOps::TFd> FClosing;        // the walk's own until Submit
  // The walk's own: the jobs in queue order. A worker reaches a job only through FQueued, so
  // the walk pops a job it passes (and frees it) only once the job is no longer there.
  std::deque<std::unique_ptr<TJob>> FJobs;
  std::mutex FLock;
  std::condition_variable FWake;      // workers: a job was queued, or stop
  std::deque<TJob*> FQueued;          // guarded by FLock, the jobs no worker took yet
  std::vector<FileOps::TFd> FToClose; // guarded by FLock
  bool FStop = false;                 // guarded by FLock
  int FActive = 0;                    // guarded by FLock, workers 0..FActive-1 take jobs
  // Counts the jobs done; the walk waits on it for the job it needs, with no lock between the
  // walk and the workers on the way of a file.
  std::atomic<uint32_t> FDone{0};
  std::atomic<bool> FCancelled{false}; // read by the workers between chunks
  std::vector<std::thread> FThreads;
};
