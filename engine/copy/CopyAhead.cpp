#include "engine/copy/CopyAhead.h"

#include "engine/core/Trace.h"
#include "foundation/CopyFile.h"
#include "platform/ProcessResources.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include <fcntl.h>

namespace {

// A measured stretch of the walk: at least this many files and this long, so that a folder's
// creation or the noise of a busy machine weighs little in it.
constexpr int cAheadStretchFiles = 512;
constexpr double cAheadStretchSeconds = 0.3;
// The ahead copy's share of the soft limit of open files, and the descriptors it holds besides
// its files: the source folder it reads from and the workers' sources.
constexpr uint64_t cAheadShareOfOpenFiles = 4;
constexpr int cAheadFolderFds = 2;

double ProcessCpuSeconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
    return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

bool TCopyAhead::Available() {
  return &FileOps::detail::T() == &FileOps::SystemTable();
}

// Sixteen files per worker: the walk refills half a window at a time, so a wake-up of the
// workers serves many files.
int TCopyAhead::WindowFor(int _threads, uint64_t _openFiles) {
  if (_threads <= 0)
    return 0;
  const auto share = static_cast<int64_t>(
      std::min<uint64_t>(_openFiles / cAheadShareOfOpenFiles, uint64_t{1} << 30));
  const int64_t room = (share - _threads - cAheadFolderFds) / 2;
  const int window = static_cast<int>(std::min<int64_t>(int64_t{_threads} * 16, room));
  // Fewer than two files a worker: the walk would wait for them more than it gains.
  return window < 2 * _threads ? 0 : window;
}

TCopyAhead::TCopyAhead(int _threads)
    : FWindow(WindowFor(_threads, SoftOpenFilesLimit())), FRule(FWindow > 0 ? _threads : 0) {
  FActive = FRule.Workers();
  // The first files pay for the workers' start and cold caches: not measured.
  FStretchSkip = FWindow;
  FThreads.reserve(static_cast<size_t>(FActive));
  for (int i = 0; i < FActive; ++i)
    FThreads.emplace_back([this, i] { Work(i); });
}

TCopyAhead::~TCopyAhead() {
  {
    const std::lock_guard lock(FLock);
    FStop = true;
  }
  FCancelled = true;
  FWake.notify_all();
  for (std::thread& thread : FThreads)
    thread.join();
  // The jobs' unnamed files close here and vanish.
}

void TCopyAhead::Add(int _index, TFolderFd _sourceDir, QByteArray _name,
                     const TListedFileId& _listed, bool _followLinks, TFolderFd _destDir,
                     bool _cloneWorks) {
  auto job = std::make_unique<TJob>();
  job->Index = _index;
  job->SourceDir = std::move(_sourceDir);
  job->Name = std::move(_name);
  job->Listed = _listed;
  job->FollowLinks = _followLinks;
  job->DestDir = std::move(_destDir);
  job->CloneWorks = _cloneWorks;
  FAdded.push_back(std::move(job));
}

void TCopyAhead::Submit() {
  if (FAdded.empty())
    return;
  {
    const std::lock_guard lock(FLock);
    for (std::unique_ptr<TJob>& job : FAdded) {
      FQueued.push_back(job.get());
      FJobs.push_back(std::move(job));
    }
    // Workers close these as they take the jobs.
    std::move(FClosing.begin(), FClosing.end(), std::back_inserter(FToClose));
  }
  FAdded.clear();
  FClosing.clear();
  FWake.notify_all();
}

void TCopyAhead::SetWorkers(int _workers) {
  {
    const std::lock_guard lock(FLock);
    FActive = _workers;
  }
  // Workers above the count finish the file they prepare and wait; jobs none takes are the walk's.
  FWake.notify_all();
}

void TCopyAhead::StartStretch(std::chrono::steady_clock::time_point _now) {
  FStretchFiles = 0;
  FStretchMixed = false;
  FStretchStart = _now;
  FStretchCpu = ProcessCpuSeconds();
}

void TCopyAhead::CountFile(bool _small) {
  if (FThreads.empty())
    return;
  if (FStretchSkip > 0) {
    // The files queued at the former count pass first.
    if (--FStretchSkip == 0)
      StartStretch(std::chrono::steady_clock::now());
    return;
  }
  ++FStretchFiles;
  FStretchMixed = FStretchMixed || !_small;
  if (FStretchFiles < cAheadStretchFiles)
    return;
  const auto now = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(now - FStretchStart).count();
  if (wall < cAheadStretchSeconds)
    return;
  if (!FStretchMixed) {
    const int before = FRule.Workers();
    const double cpu = ProcessCpuSeconds() - FStretchCpu;
    FRule.Record({FStretchFiles, wall, cpu});
    if (FRule.Workers() != before) {
      qCDebug(lcCopy, "ahead copy: %d files in %.3f s, %.3f s CPU with %d workers; now %d",
              FStretchFiles, wall, cpu, before, FRule.Workers());
      SetWorkers(FRule.Workers());
      FStretchSkip = FWindow;
    }
  }
  StartStretch(now);
}

void TCopyAhead::CloseLater(FileOps::TFd _fd) {
  FClosing.push_back(std::move(_fd));
  // Handed to the workers with the next jobs; without jobs the walk keeps no more than a window.
  if (static_cast<int>(FClosing.size()) > FWindow)
    FClosing.clear();
}

std::optional<TCopyAhead::TPrepared> TCopyAhead::Take(int _index) {
  // Jobs the walk passed without taking are dropped; a running one is waited for, since its
  // worker still uses it.
  while (!FJobs.empty() && FJobs.front()->Index <= _index) {
    TJob& job = *FJobs.front();
    TJob::TState state = job.State.load(std::memory_order_acquire);
    if (state == TJob::TState::Queued) {
      const std::lock_guard lock(FLock);
      state = job.State.load(std::memory_order_acquire);
      if (state == TJob::TState::Queued) {
        // Not started: the walk copies it at once rather than wait for a worker.
        FQueued.pop_front(); // the earliest queued job is this one
        FJobs.pop_front();
        continue;
      }
    }
    // The count is read before the state: a job that is not done yet counts after that read,
    // so the wait cannot miss it.
    for (uint32_t done = FDone.load(std::memory_order_acquire);
         job.State.load(std::memory_order_acquire) != TJob::TState::Done;
         done = FDone.load(std::memory_order_acquire))
      FDone.wait(done, std::memory_order_acquire);
    std::optional<TPrepared> result;
    if (job.Index == _index)
      result = std::move(job.Result);
    FJobs.pop_front();
    if (result)
      return result;
  }
  return std::nullopt;
}

void TCopyAhead::Work(int _slot) {
  std::vector<FileOps::TFd> toClose;
  for (;;) {
    TJob* job = nullptr;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [&] { return FStop || (_slot < FActive && !FQueued.empty()); });
      if (FStop)
        return;
      job = FQueued.front();
      FQueued.pop_front();
      job->State.store(TJob::TState::Running, std::memory_order_relaxed);
      toClose.swap(FToClose);
    }
    toClose.clear();
    std::optional<TPrepared> result;
    try {
      result = Prepare(*job);
    } catch (...) {
      result.reset(); // never across the thread: the walk copies the file itself
    }
    job->Result = std::move(result);
    // The walk may free the job as soon as it sees Done: it is not touched after this.
    job->State.store(TJob::TState::Done, std::memory_order_release);
    FDone.fetch_add(1, std::memory_order_release);
    FDone.notify_all();
  }
}

std::optional<TCopyAhead::TPrepared> TCopyAhead::Prepare(const TJob& _job) {
  TListedSourceFile source;
  // A file saved under the name since the scan is the walk's: its record changes with it.
  if (!source.Open(_job.SourceDir->Get(), _job.Name.constData(), _job.Listed, _job.FollowLinks) ||
      source.Replaced() || source.Stat().stx_size > static_cast<uint64_t>(cMaxFileSize))
    return std::nullopt;
  TPrepared prepared;
  prepared.SourceStat = source.Stat();
  prepared.Target.Reset(
      FileOps::OpenAt(_job.DestDir->Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!prepared.Target.Valid())
    return std::nullopt;
  prepared.CloneWorks = _job.CloneWorks;
  // A stop cancels between chunks; the walk then drops the file unread.
  const TCopyProgressEvent goOn = [this](int64_t, int64_t) { return !FCancelled.load(); };
  if (!CopyOpenFileData(source.Fd(), prepared.SourceStat, prepared.Target.Get(), goOn,
                        &prepared.CloneWorks, &prepared.XattrError))
    return std::nullopt;
  // The disk can start on the data now: the flush at the end of the run then finds less to do.
  if (prepared.SourceStat.stx_size > 0)
    FileOps::SyncFileRange(prepared.Target.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return prepared;
}
