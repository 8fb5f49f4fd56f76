#include "engine/copy/FolderReadAhead.h"

#include "platform/FileOps.h"
#include "platform/ProcessResources.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace {

// The share of the soft limit of open descriptors that the folders read ahead may hold.
constexpr uint64_t cShareOfOpenFiles = 4;

// An open that failed for want of descriptors says nothing about the folder: the finder, which
// holds fewer, opens it again.
bool LackedDescriptors(int _error) {
  return _error == EMFILE || _error == ENFILE;
}

} // namespace

struct TFolderReadAhead::TFolderState {
  enum class TReader : uint8_t { Nobody, Worker, Finder };

  QByteArray Path;
  int OpenFlags = 0;
  // The rest is guarded by the owner's FLock while the worker reads the folder; the finder takes
  // a folder from the worker only once it is done with it.
  TReader Reader = TReader::Nobody;
  bool Opened = false;
  int OpenError = 0;
  std::unique_ptr<FileOps::TDir> Dir;
  std::deque<std::vector<TEntry>> Batches; // read by the worker, not yet taken
  size_t Pending = 0;                      // entries in Batches
  bool Done = false;
  int ReadError = 0;
  bool Dropped = false;      // nobody takes it any more: the worker stops reading it
  bool CountedAhead = false; // in FFoldersAhead
};

// ---------------------------------------------------------------------------------------------
// TListing

TFolderReadAhead::TListing::TListing(TFolderReadAhead& _owner,
                                     std::shared_ptr<TFolderState> _folder)
    : FOwner(_owner), FFolder(std::move(_folder)) {}

TFolderReadAhead::TListing::TListing(TListing&& _other) noexcept
    : FOwner(_other.FOwner), FFolder(std::move(_other.FFolder)), FBatch(std::move(_other.FBatch)),
      FNext(_other.FNext), FEntry(std::move(_other.FEntry)), FError(_other.FError) {}

TFolderReadAhead::TListing::~TListing() = default;

bool TFolderReadAhead::TListing::Valid() const {
  return FFolder->Dir != nullptr && FFolder->Dir->Valid();
}

int TFolderReadAhead::TListing::Fd() const {
  return Valid() ? FFolder->Dir->Fd() : -1;
}

const TFolderReadAhead::TEntry* TFolderReadAhead::TListing::Next() {
  if (!Valid() || FError != 0)
    return nullptr;
  if (FFolder->Reader == TFolderState::TReader::Finder) {
    if (FOwner.ReadEntry(*FFolder->Dir, FEntry))
      return &FEntry;
    FError = errno;
    return nullptr;
  }
  // A folder the worker read to its end: every batch is here.
  while (FNext == FBatch.size()) {
    if (FFolder->Batches.empty()) {
      FError = FFolder->ReadError;
      return nullptr;
    }
    FBatch = std::move(FFolder->Batches.front());
    FFolder->Batches.pop_front();
    FNext = 0;
  }
  return &FBatch[FNext++];
}

// ---------------------------------------------------------------------------------------------
// TFolderReadAhead

TFolderReadAhead::TBounds TFolderReadAhead::BoundsFor(uint64_t _openFiles) {
  TBounds bounds;
  const uint64_t folders = _openFiles / cShareOfOpenFiles;
  bounds.FoldersAhead = folders < 2 ? 0 : std::min<uint64_t>(bounds.FoldersAhead, folders);
  return bounds;
}

TFolderReadAhead::TFolderReadAhead(int _statxFlags, unsigned _statxMask, bool _threaded)
    : TFolderReadAhead(_statxFlags, _statxMask, _threaded, BoundsFor(SoftOpenFilesLimit())) {}

TFolderReadAhead::TFolderReadAhead(int _statxFlags, unsigned _statxMask, bool _threaded,
                                   TBounds _bounds)
    : FStatxFlags(_statxFlags), FStatxMask(_statxMask), FBounds(_bounds) {
  if (!_threaded || FBounds.FoldersAhead == 0)
    return;
  try {
    FWorker = std::thread([this] { WorkSafely(); });
  } catch (...) {
    // No thread to be had: the finder reads every folder itself.
  }
}

TFolderReadAhead::~TFolderReadAhead() {
  if (!FWorker.joinable())
    return;
  {
    const std::lock_guard lock(FLock);
    FStop = true;
    DropPlan();
  }
  FWorkerWake.notify_all();
  FWorker.join();
}

void TFolderReadAhead::PlanNext(std::vector<TRequest> _folders) {
  if (!FWorker.joinable() || _folders.empty())
    return;
  TSegment segment;
  for (TRequest& request : _folders) {
    auto folder = std::make_shared<TFolderState>();
    folder->Path = std::move(request.Path);
    folder->OpenFlags = request.OpenFlags;
    segment.Folders.push_back(std::move(folder));
  }
  {
    const std::lock_guard lock(FLock);
    FPlan.push_back(std::move(segment));
  }
  FWorkerWake.notify_all();
}

TFolderReadAhead::TListing TFolderReadAhead::Take(const QByteArray& _path, int _openFlags) {
  std::shared_ptr<TFolderState> folder;
  if (FWorker.joinable()) {
    const std::lock_guard lock(FLock);
    TSegment* first = FPlan.empty() ? nullptr : &FPlan.back();
    if (first != nullptr && first->Folders.front()->Path == _path &&
        first->Folders.front()->OpenFlags == _openFlags) {
      folder = std::move(first->Folders.front());
      first->Folders.pop_front();
      if (first->Started > 0)
        --first->Started;
      if (first->Folders.empty())
        FPlan.pop_back();
      if (folder->Reader == TFolderState::TReader::Worker && folder->Done &&
          !LackedDescriptors(folder->OpenError)) {
        // Its batches are the finder's now: the worker is done with it.
        FEntriesAhead -= folder->Pending;
        folder->Pending = 0;
        if (folder->CountedAhead) {
          folder->CountedAhead = false;
          --FFoldersAhead;
        }
      } else {
        // Not read yet, still being read, or not opened for want of descriptors: the finder
        // reads it itself rather than wait for a worker that may not even be running.
        if (folder->Reader == TFolderState::TReader::Worker) {
          Release(*folder);
          folder = std::make_shared<TFolderState>();
          folder->Path = _path;
          folder->OpenFlags = _openFlags;
        }
        folder->Reader = TFolderState::TReader::Finder;
      }
      FWorkerWake.notify_all();
    } else if (!FPlan.empty()) {
      DropPlan(); // the walk went elsewhere: what was planned is not wanted
      FWorkerWake.notify_all();
    }
  }
  if (!folder) {
    folder = std::make_shared<TFolderState>();
    folder->Path = _path;
    folder->OpenFlags = _openFlags;
    folder->Reader = TFolderState::TReader::Finder;
  }
  if (folder->Reader == TFolderState::TReader::Finder)
    folder->Dir = Open(*folder, folder->OpenError);
  TListing listing(*this, std::move(folder));
  if (!listing.Valid())
    listing.FError = listing.FFolder->OpenError;
  return listing;
}

std::unique_ptr<FileOps::TDir> TFolderReadAhead::Open(const TFolderState& _folder,
                                                      int& _error) const {
  auto dir = std::make_unique<FileOps::TDir>(
      FileOps::TFd(FileOps::Open(_folder.Path.constData(), _folder.OpenFlags)));
  _error = dir->Valid() ? 0 : errno;
  return dir;
}

bool TFolderReadAhead::ReadEntry(FileOps::TDir& _dir, TEntry& _entry) const {
  errno = 0;
  const struct dirent* entry = _dir.Next();
  if (entry == nullptr)
    return false;
  _entry.Name.assign(entry->d_name);
  _entry.Error =
      FileOps::Statx(_dir.Fd(), entry->d_name, FStatxFlags, FStatxMask, &_entry.Stat) == 0 ? 0
                                                                                           : errno;
  return true;
}

bool TFolderReadAhead::HasRoom() const {
  return FEntriesAhead < FBounds.EntriesAhead && FFoldersAhead < FBounds.FoldersAhead;
}

void TFolderReadAhead::Release(TFolderState& _folder) {
  _folder.Dropped = true;
  FEntriesAhead -= _folder.Pending;
  _folder.Pending = 0;
  _folder.Batches.clear();
  if (_folder.CountedAhead) {
    _folder.CountedAhead = false;
    --FFoldersAhead;
  }
}

void TFolderReadAhead::DropPlan() {
  for (TSegment& segment : FPlan)
    for (const std::shared_ptr<TFolderState>& folder : segment.Folders)
      if (folder->Reader == TFolderState::TReader::Worker)
        Release(*folder);
  FPlan.clear();
}

void TFolderReadAhead::WorkSafely() {
  try {
    Work();
  } catch (...) {
    // The folders not yet read are read by the finder.
  }
}

void TFolderReadAhead::Work() {
  std::unique_lock lock(FLock);
  for (;;) {
    std::shared_ptr<TFolderState> folder;
    FWorkerWake.wait(lock, [&] {
      if (FStop)
        return true;
      if (!HasRoom())
        return false;
      // The first planned folder that nobody reads yet.
      for (auto segment = FPlan.rbegin(); segment != FPlan.rend(); ++segment) {
        if (segment->Started < segment->Folders.size()) {
          folder = segment->Folders[segment->Started++];
          return true;
        }
      }
      return false;
    });
    if (FStop)
      return;
    folder->Reader = TFolderState::TReader::Worker;
    folder->CountedAhead = true;
    ++FFoldersAhead;
    lock.unlock();
    ReadFolder(*folder);
    lock.lock();
  }
}

void TFolderReadAhead::ReadFolder(TFolderState& _folder) {
  try {
    int openError = 0;
    std::unique_ptr<FileOps::TDir> opened = Open(_folder, openError);
    FileOps::TDir* dir = opened.get();
    {
      const std::lock_guard lock(FLock);
      _folder.Dir = std::move(opened);
      _folder.OpenError = openError;
      _folder.Opened = true;
      _folder.Done = !dir->Valid();
    }
    if (!dir->Valid())
      return;
    for (;;) {
      std::vector<TEntry> batch(FBounds.BatchEntries);
      size_t count = 0;
      bool end = false;
      int error = 0;
      while (count < FBounds.BatchEntries) {
        if (!ReadEntry(*dir, batch[count])) {
          end = true;
          error = errno;
          break;
        }
        ++count;
      }
      batch.resize(count);
      std::unique_lock lock(FLock);
      if (_folder.Dropped || FStop)
        return;
      if (count > 0) {
        _folder.Pending += count;
        FEntriesAhead += count;
        _folder.Batches.push_back(std::move(batch));
      }
      _folder.Done = end;
      _folder.ReadError = error;
      if (end)
        return;
      FWorkerWake.wait(
          lock, [&] { return FStop || _folder.Dropped || FEntriesAhead < FBounds.EntriesAhead; });
      if (FStop || _folder.Dropped)
        return;
    }
  } catch (...) {
    // Out of memory: the folder ends here with that failure.
    {
      const std::lock_guard lock(FLock);
      if (!_folder.Opened) {
        _folder.OpenError = ENOMEM;
        _folder.Opened = true;
      }
      _folder.Done = true;
      _folder.ReadError = ENOMEM;
    }
  }
}
