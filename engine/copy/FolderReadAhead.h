#pragma once

// The source folders of a scan, read ahead of the file finder. While the finder compares one
// folder with its destination, a worker thread lists the folders it will visit next and queries
// each entry (statx relative to the folder), so the two halves of a scan's system calls overlap.
// The finder learns only raw results: it meets every entry, every failed query and every failed
// listing in the order a plain walk meets them, and makes every decision and log line itself.
//
// The walk is depth first: after the finder has listed a folder it plans that folder's subfolders
// in the order it will visit them, ahead of everything planned before. The worker reads the
// first planned folder that nobody reads yet. The finder never waits for the worker: a folder it
// reaches before the worker has read all of it, it reads itself, entry by entry, as without a
// worker (on a loaded machine the worker may not run for a while). The worker stays at most a
// bounded number of entries and folders ahead, so memory and open descriptors stay small whatever
// the size of a folder. The folders it holds open stay within a quarter of the process's soft
// RLIMIT_NOFILE, read when the reader is made (BoundsFor), and a folder the worker could not open
// for want of descriptors is opened by the finder itself when it comes to it.
//
// Without a worker (while a file-operations fault scope is active, so a failure aimed at the Nth
// call stays where the test put it) every folder is read when it is taken, in the order of calls
// of a plain walk. The worker never throws: a failure inside it ends the folder it was reading with
// that failure, and the finder reads the rest itself.

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace FileOps {
class TDir;
}

class TFolderReadAhead final {
public:
  struct TEntry {
    std::string Name;
    int Error = 0; // errno of the entry's query; 0 when Stat holds its data
    struct statx Stat {};
  };

  struct TRequest {
    QByteArray Path; // with a trailing "/"
    int OpenFlags = 0;
  };

  struct TFolderState;

  // One folder as the finder reads it.
  class TListing {
  public:
    TListing(TListing&&) noexcept;
    TListing(const TListing&) = delete;
    TListing& operator=(const TListing&) = delete;
    TListing& operator=(TListing&&) = delete;
    ~TListing();

    // False when the folder could not be opened; Error() tells why.
    bool Valid() const;
    int Fd() const;
    // The next entry other than "." and ".."; nullptr at the end or when the listing failed
    // (Error() is then not 0). The entry lives until the next call. Never waits for the worker.
    const TEntry* Next();
    int Error() const { return FError; }

  private:
    friend class TFolderReadAhead;
    TListing(TFolderReadAhead& _owner, std::shared_ptr<TFolderState> _folder);

    TFolderReadAhead& FOwner;
    std::shared_ptr<TFolderState> FFolder;
    std::vector<TEntry> FBatch;
    size_t FNext = 0;
    TEntry FEntry; // read by the finder itself
    int FError = 0;
  };

  // How far the worker reads ahead: about a megabyte of entries, and the descriptors of the
  // folders it holds open.
  struct TBounds {
    size_t BatchEntries = 128; // handed over at once
    size_t EntriesAhead = 4096;
    size_t FoldersAhead = 64;
  };
  // The bounds where the process may open _openFiles descriptors: the folders ahead take at most
  // a quarter of them; 0 folders (no worker) when that is less than two.
  static TBounds BoundsFor(uint64_t _openFiles);

  // Every entry is queried with statx(_statxFlags, _statxMask). The bounds are those of the soft
  // RLIMIT_NOFILE as it is now.
  TFolderReadAhead(int _statxFlags, unsigned _statxMask, bool _threaded);
  TFolderReadAhead(int _statxFlags, unsigned _statxMask, bool _threaded, TBounds _bounds);
  ~TFolderReadAhead();
  TFolderReadAhead(const TFolderReadAhead&) = delete;
  TFolderReadAhead& operator=(const TFolderReadAhead&) = delete;

  // The folders the walk visits next, in their order, before everything planned so far.
  void PlanNext(std::vector<TRequest> _folders);
  // The folder the walk visits now. A folder other than the first planned one voids the plan.
  TListing Take(const QByteArray& _path, int _openFlags);

private:
  // The folders of one PlanNext, in order; the first Started of them are being or were read.
  struct TSegment {
    std::deque<std::shared_ptr<TFolderState>> Folders;
    size_t Started = 0;
  };

  void Work();
  void WorkSafely();
  void ReadFolder(TFolderState& _folder);
  std::unique_ptr<FileOps::TDir> Open(const TFolderState& _folder, int& _error) const;
  // Reads one entry of the folder's stream into _entry; false at the end (errno set on failure).
  bool ReadEntry(FileOps::TDir& _dir, TEntry& _entry) const;
  bool HasRoom() const;
  void DropPlan();
  void Release(TFolderState& _folder);

  const int FStatxFlags;
  const unsigned FStatxMask;
  const TBounds FBounds;
  std::mutex FLock;
  std::condition_variable FWorkerWake;
  // The last segment comes first.
  std::vector<TSegment> FPlan; // guarded by FLock
  // Read by the worker, not yet taken by the finder.
  size_t FEntriesAhead = 0; // guarded by FLock
  // Opened by the worker, not yet taken by the finder.
  size_t FFoldersAhead = 0; // guarded by FLock
  bool FStop = false;       // guarded by FLock
  std::thread FWorker;
};
