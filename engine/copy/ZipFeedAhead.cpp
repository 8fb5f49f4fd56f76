#include "engine/copy/ZipFeedAhead.h"

#include "foundation/runtime/LastError.h"
#include "platform/ProcessResources.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unistd.h>

namespace {

// Workers chosen by a test; -1 when none is set.
std::atomic<int> gThreadsOverride{-1};

int ExchangeThreads(int _threads) {
  return gThreadsOverride.exchange(_threads);
}

// Reads up to _size bytes at _offset; the bytes read, or -1 with errno set.
int64_t ReadAt(int _fd, char* _data, size_t _size, int64_t _offset) {
  size_t done = 0;
  while (done < _size) {
    const ssize_t n = FileOps::Pread(_fd, _data + done, _size - done,
                                     static_cast<off_t>(_offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

} // namespace

// A file of the feed: shared by its block jobs and, once taken, by the walk.
class TZipFeedAhead::TFile {
public:
  int Index = 0;
  TFolderFd Dir;
  QByteArray Name;
  TListedFileId Listed;
  bool FollowLinks = false;
  int64_t Size = 0;
  int Level = 6;
  int Blocks = 1;
  std::shared_ptr<const TZipEntryCipher> Cipher;
  // The entry's encryption after the first block, made by its worker; the walk's from then.
  std::unique_ptr<TZipEntryEncrypter> Encrypter;
  TFinish Finish;
  std::atomic<bool> Cancelled{false};
  bool Taken = false; // guarded by the feed's lock
  int NextBlock = 0;  // the walk's

  // Opens the file once for all its blocks: the file listed (not one saved under its name since,
  // whose entry the walk hands anew), with the size listed.
  bool Open() {
    const std::lock_guard lock(FOpenLock);
    if (!FOpenTried) {
      FOpenTried = true;
      FOpened = FSource.Open(Dir->Get(), Name.constData(), Listed, FollowLinks) &&
                !FSource.Replaced() && static_cast<int64_t>(FSource.Stat().stx_size) == Size;
      if (!FOpened)
        FSource.Close();
    }
    return FOpened;
  }
  // Once every block is read: a file of one block is not held open while it waits for the walk.
  void Close() {
    const std::lock_guard lock(FOpenLock);
    FSource.Close();
  }
  const TListedSourceFile& Source() const { return FSource; }

private:
  std::mutex FOpenLock;
  bool FOpenTried = false; // guarded by FOpenLock
  bool FOpened = false;    // guarded by FOpenLock
  TListedSourceFile FSource;
};

struct TZipFeedAhead::TJob {
  std::shared_ptr<TFile> File;
  int Block = 0;
  int64_t Offset = 0;
  uint32_t Length = 0;
  enum class TState : uint8_t { Queued, Running, Done } State = TState::Queued;
  bool StartFailed = false; // the walk reads the file itself
  TBlock Result;
};

bool TZipFeedAhead::Available() {
  // A test that chose the workers takes them under its own table of file operations too.
  return gThreadsOverride.load() >= 0 || &FileOps::detail::T() == &FileOps::SystemTable();
}

int TZipFeedAhead::DefaultThreads() {
  if (const int chosen = gThreadsOverride.load(); chosen >= 0)
    return chosen;
  return std::clamp(UsableProcessorCount(), 1, 16);
}

TZipFeedAhead::TThreadsScope::TThreadsScope(int _threads)
    : TSeamScope<int>(&ExchangeThreads, _threads) {}

TZipFeedAhead::TBounds TZipFeedAhead::BoundsFor(int _threads) {
  const auto descriptors = static_cast<int64_t>(
      std::min<uint64_t>(SoftOpenFilesLimit(), std::numeric_limits<int>::max()));
  const int64_t budget = descriptors / 4;
  TBounds bounds;
  bounds.Threads =
      static_cast<int>(std::clamp<int64_t>(_threads, 1, std::max<int64_t>(1, budget / 8)));
  bounds.Jobs = static_cast<int>(
      std::clamp<int64_t>(budget / 4, 1, int64_t{bounds.Threads} * cJobsPerWorker));
  bounds.Window = static_cast<int>(std::clamp<int64_t>(budget / 4, 2, 2 * int64_t{bounds.Jobs}));
  return bounds;
}

TZipFeedAhead::TZipFeedAhead(int _threads) : FBounds(BoundsFor(_threads)) {
  FLimit = FBounds.Threads * cBytesPerWorker;
  FThreads.reserve(static_cast<size_t>(FBounds.Threads));
  for (int i = 0; i < FBounds.Threads; ++i)
    FThreads.emplace_back([this] { Work(); });
}

TZipFeedAhead::~TZipFeedAhead() {
  {
    const std::lock_guard lock(FLock);
    FStop = true;
  }
  FCancelled = true;
  FWake.notify_all();
  for (std::thread& thread : FThreads)
    thread.join();
}

void TZipFeedAhead::Add(int _index, TFolderFd _dir, QByteArray _name, const TListedFileId& _listed,
                        bool _followLinks, int64_t _size, int _level,
                        std::shared_ptr<const TZipEntryCipher> _cipher, TFinish _finish) {
  auto file = std::make_shared<TFile>();
  file->Index = _index;
  file->Dir = std::move(_dir);
  file->Name = std::move(_name);
  file->Listed = _listed;
  file->FollowLinks = _followLinks;
  file->Size = _size;
  file->Level = _level;
  file->Cipher = std::move(_cipher);
  file->Blocks = static_cast<int>(std::max<int64_t>(1, (_size + cBlockSize - 1) / cBlockSize));
  if (file->Blocks == 1)
    file->Finish = std::move(_finish);
  for (int block = 0; block < file->Blocks; ++block) {
    auto job = std::make_unique<TJob>();
    job->File = file;
    job->Block = block;
    job->Offset = int64_t{block} * cBlockSize;
    job->Length = static_cast<uint32_t>(std::min<int64_t>(cBlockSize, _size - job->Offset));
    FAdded.push_back(std::move(job));
  }
}

void TZipFeedAhead::Submit() {
  if (FAdded.empty())
    return;
  {
    const std::lock_guard lock(FLock);
    for (std::unique_ptr<TJob>& job : FAdded) {
      FQueued.push_back(job.get());
      FJobs.push_back(std::move(job));
    }
  }
  FAdded.clear();
  FWake.notify_all();
}

void TZipFeedAhead::Release(TJob& _job) {
  if (_job.State != TJob::TState::Queued) {
    FInFlight -= _job.Length;
    --FJobsInFlight;
    FWake.notify_all();
  } else {
    // Jobs start in the order they were added: a queued job at the front is the next to start.
    FQueued.pop_front();
  }
}

bool TZipFeedAhead::DropBefore(int _index, std::unique_lock<std::mutex>& _lock) {
  while (!FJobs.empty()) {
    TJob& job = *FJobs.front();
    // Blocks of a file the walk took and left are leftovers too.
    const bool leftover = job.File->Taken || job.Block > 0;
    if (job.File->Index > _index || (job.File->Index == _index && !leftover))
      return job.File->Index == _index;
    job.File->Cancelled = true;
    if (job.State == TJob::TState::Running) {
      FWalkWaits = true;
      FFinished.wait(_lock, [&] { return job.State == TJob::TState::Done; });
      FWalkWaits = false;
    }
    Release(job);
    FJobs.pop_front();
  }
  return false;
}

std::shared_ptr<TZipFeedAhead::TFile> TZipFeedAhead::Take(int _index) {
  std::unique_lock lock(FLock);
  if (!DropBefore(_index, lock))
    return nullptr;
  TJob& first = *FJobs.front();
  std::shared_ptr<TFile> file = first.File;
  file->Taken = true;
  if (first.State == TJob::TState::Queued && file->Blocks == 1) {
    // Not started: the walk reads it at once rather than wait for a worker.
    file->Cancelled = true;
    return nullptr;
  }
  FWalkWaits = true;
  FFinished.wait(lock, [&] { return first.State == TJob::TState::Done; });
  FWalkWaits = false;
  if (first.StartFailed) {
    file->Cancelled = true;
    return nullptr;
  }
  return file;
}

TZipFeedAhead::TBlock TZipFeedAhead::NextBlock(TFile& _file) {
  std::unique_lock lock(FLock);
  TBlock block;
  if (FJobs.empty() || FJobs.front()->File.get() != &_file ||
      FJobs.front()->Block != _file.NextBlock) {
    block.ErrorText = QStringLiteral("internal: block out of order");
    return block;
  }
  TJob& job = *FJobs.front();
  FWalkWaits = true;
  FFinished.wait(lock, [&] { return job.State == TJob::TState::Done; });
  FWalkWaits = false;
  block = std::move(job.Result);
  if (job.StartFailed && block.ErrorText.isEmpty())
    block.ErrorText = QStringLiteral("internal: block not read");
  const bool later = job.Block > 0;
  ++_file.NextBlock;
  Release(job);
  FJobs.pop_front();
  lock.unlock();
  if (later && _file.Encrypter != nullptr && block.ErrorText.isEmpty() &&
      !EncryptLater(_file, block)) {
    block = TBlock();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    block.ErrorText = LastErrorText();
  }
  // A file of one block was checked by its worker; one of several is checked once all is read.
  if (block.Last && block.ErrorText.isEmpty() && _file.Blocks > 1 && !_file.Source().Unchanged())
    block.ChangeError = GetLastError();
  return block;
}

bool TZipFeedAhead::Worthwhile(int64_t _files, int64_t _bytes) {
  return gThreadsOverride.load() >= 0 || _files >= 16 || _bytes >= 4 * int64_t{cBlockSize};
}

void TZipFeedAhead::Work() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [&] {
      return FStop || (!FQueued.empty() && FJobsInFlight < FBounds.Jobs &&
                       (FInFlight == 0 || FInFlight + FQueued.front()->Length <= FLimit));
    });
    if (FStop)
      return;
    TJob& job = *FQueued.front();
    FQueued.pop_front();
    job.State = TJob::TState::Running;
    FInFlight += job.Length;
    ++FJobsInFlight;
    lock.unlock();
    try {
      Run(job);
    } catch (...) {
      // Never across the thread: the walk reads the file itself, or fails this block.
      job.StartFailed = true;
      job.Result = TBlock();
      job.Result.ErrorText = QStringLiteral("out of memory");
    }
    if (job.File->Blocks == 1)
      job.File->Close();
    lock.lock();
    job.State = TJob::TState::Done;
    if (FWalkWaits)
      FFinished.notify_one();
  }
}

void TZipFeedAhead::Run(TJob& _job) {
  TFile& file = *_job.File;
  TBlock& result = _job.Result;
  if (FCancelled || file.Cancelled || !file.Open()) {
    _job.StartFailed = true;
    return;
  }
  // The block with the data before it that its compression may refer back to.
  const auto dictionary =
      static_cast<size_t>(std::min<int64_t>(TRawDeflater::cDictionarySize, _job.Offset));
  const size_t wanted = dictionary + _job.Length;
  const auto data = std::make_unique_for_overwrite<char[]>(wanted);
  const int64_t read = ReadAt(file.Source().Fd(), data.get(), wanted,
                              _job.Offset - static_cast<int64_t>(dictionary));
  if (read < 0) {
    SetLastErrorFromErrno();
    _job.StartFailed = _job.Block == 0;
    result.ErrorText = LastErrorText();
    return;
  }
  // A shorter file changed since it was opened: the walk's check after the last block says so.
  const size_t have = std::max<size_t>(static_cast<size_t>(read), dictionary);
  const char* raw = data.get() + dictionary;
  result.RawSize = static_cast<int64_t>(have - dictionary);
  result.Last = _job.Block == file.Blocks - 1;
  result.Crc = ZipCrc32(0, raw, static_cast<size_t>(result.RawSize));
  // The first block of an encrypted entry starts with the entry's header.
  std::unique_ptr<TZipEntryEncrypter> encrypter;
  if (_job.Block == 0 && file.Cipher != nullptr &&
      (encrypter = file.Cipher->Start(result.Data)) == nullptr) {
    _job.StartFailed = true;
    return;
  }
  const uint32_t header = result.Data.Size();
  thread_local std::unique_ptr<TRawDeflater> deflater;
  thread_local int deflaterLevel = 0;
  if (!deflater || deflaterLevel != file.Level) {
    deflater = std::make_unique<TRawDeflater>(file.Level);
    deflaterLevel = file.Level;
  }
  if (!deflater->Restart(data.get(), dictionary) ||
      !deflater->Deflate(raw, static_cast<size_t>(result.RawSize), result.Last, true,
                         result.Data)) {
    deflater.reset();
    _job.StartFailed = _job.Block == 0;
    result = TBlock();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    result.ErrorText = LastErrorText();
    return;
  }
  // A file of one block is prepared only as a consistent copy; else the walk reads it anew.
  if (file.Blocks == 1 && !file.Source().Unchanged()) {
    _job.StartFailed = true;
    return;
  }
  if (encrypter != nullptr) {
    if (!encrypter->Encrypt(result.Data.Bytes() + header, result.Data.Size() - header) ||
        (result.Last && !encrypter->Finish(result.Data))) {
      // Before the walk took the file: it reads the file itself.
      _job.StartFailed = true;
      return;
    }
    if (!result.Last)
      file.Encrypter = std::move(encrypter);
  }
  if (file.Finish && !FCancelled && !file.Cancelled)
    file.Finish(result);
}

bool TZipFeedAhead::EncryptLater(TFile& _file, TBlock& _block) {
  return _file.Encrypter->Encrypt(_block.Data.Bytes(), _block.Data.Size()) &&
         (!_block.Last || _file.Encrypter->Finish(_block.Data));
}
