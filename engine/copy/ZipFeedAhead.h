#pragma once

// Reads and deflates the files of an archive ahead of the zip engine on worker threads, so that
// every core compresses while the engine, on the walk's thread, writes the entries in queue order
// (ZipDeflate.h: the engine stores deflated data as it comes). A file of up to one block is one
// job; a larger one is split into blocks of cBlockSize that workers compress side by side and
// the walk hands over one after the other, so progress, pause and terminate still act inside it.
//
// Workers only prepare: they open the listed file (ListedSourceFile.h), read and compress, log
// nothing and touch no task state. A file whose start could not be prepared (it could not be
// opened, is not the file listed, has another size than listed, or changed while a one-block
// file was read) is reported as not ahead, and the walk reads it itself the usual way, so every
// error line, retry and outcome is the one the sequential feed gives. A later block that cannot
// be read fails with the reader's error text; whether a large file changed is the walk's check
// once its last block is taken (Unchanged).
//
// What the feed holds is bounded whatever the tree: the raw bytes of blocks started and not yet
// taken (cBytesPerWorker per worker), and their count (TBounds), so that a tree of tiny files
// cannot fill memory or the process's descriptor table. A worker holds a file of one block open
// only while it reads it; a larger file stays open from its first block to its last, each of its
// blocks in flight counted. The descriptors the feed may cause to be open at once (sources being
// read, the prepared archives not yet taken, the folders of the files added) stay below a quarter
// of the process's soft RLIMIT_NOFILE, read when a feed starts (BoundsFor).

#include "engine/copy/ListedSourceFile.h"
#include "engine/zip/ZipArchiveFile.h"
#include "engine/zip/ZipDeflate.h"
#include "engine/zip/ZipEntryCipher.h"
#include "foundation/runtime/SeamScope.h"
#include "platform/FileOps.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TZipFeedAhead final {
public:
  using TFolderFd = std::shared_ptr<const FileOps::TFd>;

  static constexpr uint32_t cBlockSize = 1024 * 1024;
  // Raw bytes of the blocks a worker may hold read or compressed ahead of the walk.
  static constexpr int64_t cBytesPerWorker = 2 * int64_t{cBlockSize};
  // Jobs a worker may have started and not yet handed over, where descriptors allow: as deep as
  // the bytes let small files go, so that the workers keep busy while the engine asks for the
  // files of an archive and while the walk waits for one.
  static constexpr int cJobsPerWorker = 64;

  // How far the feed and its users go ahead of the walk.
  struct TBounds {
    int Threads = 1; // workers
    int Jobs = 1;    // blocks started (running, or done and not yet taken)
    int Window = 2;  // files the walk keeps added ahead of the one it reads
  };
  // The bounds for _threads workers under the process's soft RLIMIT_NOFILE as it is now. Each
  // job in flight may hold two descriptors (its source, and the archive its finishing step
  // prepared), each running worker one more while it writes, and each file added its folder's
  // (shared by the files of one folder). With a budget of a quarter of the limit, the jobs get a
  // quarter of it, the window a quarter, the workers an eighth: together below the budget.
  static TBounds BoundsFor(int _threads);

  // A file being handed over from ahead: the walk's hold on it between its blocks.
  class TFile;

  // One block, compressed.
  struct TBlock {
    TZipBuffer Data;
    uint32_t Crc = 0;    // of the block's data before compression
    int64_t RawSize = 0; // bytes of the file it holds
    bool Last = false;   // the file's last block: its stream is finished
    // The last block of a file of several: cErrorFileChanged (or the status query's error) when
    // the file did not keep the status it had at its open through the read, else 0.
    uint32_t ChangeError = 0;
    QString ErrorText; // not empty: the block could not be read, nothing else is set
    // What the file's finishing step made of the block (Add), or null.
    std::unique_ptr<TPreparedArchive> Archive;
  };

  // A step that a worker runs on a file of one block once the block is compressed, with that
  // block: it writes the file's own archive (ZipEngine.h, SetPrepareOnly) into Archive, so that
  // the archives of many files are written and flushed side by side. It logs nothing; when it
  // makes nothing, the walk writes the archive itself.
  using TFinish = std::function<void(TBlock& _block)>;

  // Whether the feed may run ahead now: not while a test's file-operations scope is active,
  // whose call counts and injected faults must meet the calls in queue order, unless the test
  // chose the workers (TThreadsScope).
  static bool Available();
  // Worker threads for this machine: the cores this process may run on, within bounds.
  static int DefaultThreads();

  explicit TZipFeedAhead(int _threads);
  ~TZipFeedAhead(); // cancels what is outstanding
  TZipFeedAhead(const TZipFeedAhead&) = delete;
  TZipFeedAhead& operator=(const TZipFeedAhead&) = delete;

  int Threads() const { return static_cast<int>(FThreads.size()); }
  // The number of files its users keep added ahead of the file the walk reads.
  int Window() const { return FBounds.Window; }

  // Adds the file _name of the folder _dir, listed as _listed with _size bytes, to compress at
  // _level (1 to 9) under the walk's _index, to the next Submit. Files are taken in the order
  // they are added. _followLinks: the source option (TListedSourceFile::Open). With _cipher the
  // blocks come encrypted as well, the entry's header before the first and its code after the
  // last: the worker of the first block derives the entry's key and encrypts it (and a file of
  // one block whole), the walk the later blocks of a large file as it takes them (NextBlock).
  // _finish (for a file of one block only) runs on the worker after the block is made.
  void Add(int _index, TFolderFd _dir, QByteArray _name, const TListedFileId& _listed,
           bool _followLinks, int64_t _size, int _level,
           std::shared_ptr<const TZipEntryCipher> _cipher = nullptr, TFinish _finish = {});
  // Hands the files added since the last Submit to the workers, in one wake-up.
  void Submit();

  // The file of _index ready to be handed over from its first block on, waiting while a worker
  // prepares that; null when it was not added, its start failed or had not begun (the walk
  // reads it itself then). Files added before it that were not taken are dropped.
  std::shared_ptr<TFile> Take(int _index);
  // The next block of _file, waiting for it.
  TBlock NextBlock(TFile& _file);
  // Whether a file of _files files and _bytes bytes is worth the workers (a test's scope says
  // always); a handful of small files is compressed faster without starting threads.
  static bool Worthwhile(int64_t _files, int64_t _bytes);

  // Replaces the number of workers that DefaultThreads gives, while it lives; 0 keeps the feed
  // on the walk's thread. Tests compare archives made with several workers against those made
  // without.
  class TThreadsScope final : public TSeamScope<int> {
  public:
    explicit TThreadsScope(int _threads);
  };

private:
  struct TJob;

  void Work();
  void Run(TJob& _job);
  // Drops the jobs before the first one of _index; false when none of _index is left.
  bool DropBefore(int _index, std::unique_lock<std::mutex>& _lock);
  void Release(TJob& _job);
  // Encrypts a block after the first of _file on the walk's thread; false when that fails.
  static bool EncryptLater(TFile& _file, TBlock& _block);

  std::vector<std::unique_ptr<TJob>> FAdded; // the walk's own until Submit
  std::shared_ptr<TFile> FAddedFile;         // the file whose blocks were added last
  std::mutex FLock;
  std::condition_variable FWake;           // workers: a job can start, or stop
  std::condition_variable FFinished;       // the walk: a job is done
  std::deque<std::unique_ptr<TJob>> FJobs; // guarded by FLock, in the order added
  std::deque<TJob*> FQueued;               // guarded by FLock, the jobs no worker took yet
  int64_t FInFlight = 0;                   // guarded by FLock, raw bytes started, not taken
  int FJobsInFlight = 0;                   // guarded by FLock, jobs started, not taken
  int64_t FLimit = 0;
  TBounds FBounds;
  bool FWalkWaits = false; // guarded by FLock
  bool FStop = false;      // guarded by FLock
  std::atomic<bool> FCancelled{false};
  std::vector<std::thread> FThreads;
};
