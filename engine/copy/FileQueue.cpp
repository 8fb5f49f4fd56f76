/*
 * Builds the ordered list of work for a copy: source start and end markers, folders, files and
 * deletions, each held as an owned pointer. Folder paths are stored once through NewFolder, and
 * items refer to them by pointer. Folder and file counts grow as items are queued, and each file's
 * size is reported to the copy task. Consumers walk the list by index and release finished ranges
 * with FreeItems, which leaves null slots that later walks skip.
 */
#include "engine/copy/FileQueue.h"

#include "engine/copy/CopyTask.h"
#include "foundation/runtime/FileNames.h"

// ---------------------------------------------------------------------------------------------
// TQueuedFile

TQueuedFile::TQueuedFile(const TQueueFolder* _sourceFolder, const TQueueFolder* _destFolder,
                         const TFoundFileInfo& _fileInfo, TCopySourceOptions* _sourceOptions,
                         TDriveType _destDriveType, bool _destFileIsZip)
    : TQueueItem(TQueueItemKind::File), DestDriveType(_destDriveType),
      DestFileIsZip(_destFileIsZip), DestExisted(_fileInfo.DestExists), Mode(_fileInfo.Mode),
      Attributes(_fileInfo.Attributes), SourceDevice(_fileInfo.Device), Size(_fileInfo.Size),
      CreationTime(_fileInfo.CreationTime), LastWriteTime(_fileInfo.LastWriteTime),
      SourceInode(_fileInfo.Inode), SourceOptions(_sourceOptions), FSourceFolder(_sourceFolder),
      FDestFolder(_destFolder), FSourceFileName(_fileInfo.SourceFileName) {
  // The destination name is stored only when it differs from the source name, so a file that keeps
  // its name leaves FDestFileName empty.
  if (_fileInfo.DestFileName != _fileInfo.SourceFileName)
    FDestFileName = _fileInfo.DestFileName;
}

QString TQueuedFile::SourcePath(bool _useShadowPathIfPresent) const {
  // The shadow path is used only when asked for and set; otherwise the file's source folder path
  // is returned.
  if (_useShadowPathIfPresent && !FExtendedSourcePathShadow.isEmpty())
    return FExtendedSourcePathShadow;
  return FSourceFolder->Path;
}

QString TQueuedFile::SourceFileNameWithPath(bool _useShadowPathIfPresent) const {
  // The folder path is joined with no separator added, so it is expected to end in one.
  return SourcePath(_useShadowPathIfPresent) + SourceFileName();
}

QString TQueuedFile::DestFileName() const {
  return DecodeFileName(DestFileNameBytes());
}

QString TQueuedFile::DestFileNameWithPath() const {
  QString path = FDestFolder->Path + DestFileName();
  // For an archive destination the archive suffix follows the full name, so "a.txt" becomes
  // "a.txt.zip".
  if (DestFileIsZip)
    path += QStringLiteral(".zip");
  return path;
}

// ---------------------------------------------------------------------------------------------
// TFileQueue

TFileQueue::TFileQueue(TCopyTask* _copyTask) : FCopyTask(_copyTask) {
  // Reserving room avoids early reallocation of the pointer list; the items themselves never move,
  // since each is held by a pointer.
  FList.reserve(1000);
}

TFileQueue::~TFileQueue() = default;

const TQueueFolder* TFileQueue::NewFolder(const QString& _path) {
  // Each folder keeps its path both as text and as encoded bytes, encoded once here rather than
  // per file.
  return &FFolders.emplace_back(TQueueFolder{_path, EncodeFileName(_path)});
}

template <typename TItem> TItem* TFileQueue::Append(std::unique_ptr<TItem> _item) {
  // The raw pointer is taken before ownership moves into the list. It stays usable until FreeItems
  // or Clear resets that slot.
  TItem* item = _item.get();
  FList.push_back(std::move(_item));
  return item;
}

TQueuedSourceStartMarker* TFileQueue::EnqueueSourceStartMarker(const QString& _srcDir,
                                                               const QString& _destination,
                                                               TCopySourceOptions* _sourceOptions,
                                                               TDriveType _destDriveType) {
  auto marker = std::make_unique<TQueuedSourceStartMarker>();
  marker->BaseSourceDir = _srcDir;
  marker->Destination = _destination;
  marker->DestDriveType = _destDriveType;
  marker->SourceOptions = _sourceOptions;
  return Append(std::move(marker));
}

void TFileQueue::EnqueueSourceEndMarker(TCopySourceOptions* _sourceOptions) {
  auto marker = std::make_unique<TQueuedSourceEndMarker>();
  marker->SourceOptions = _sourceOptions;
  Append(std::move(marker));
}

void TFileQueue::EnqueueDelete(const QString& _path, bool _isDirectory,
                               TCopySourceOptions* _sourceOptions) {
  auto item = std::make_unique<TQueuedDelete>();
  item->Path = _path;
  item->IsDirectory = _isDirectory;
  item->SourceOptions = _sourceOptions;
  Append(std::move(item));
}

TQueuedDir* TFileQueue::EnqueueDirectory(const TQueueFolder* _srcPath,
                                         const TQueueFolder* _destPath, bool _isEmpty,
                                         TCopySourceOptions* _sourceOptions) {
  auto item = std::make_unique<TQueuedDir>();
  item->Source = _srcPath;
  item->Dest = _destPath;
  item->IsEmpty = _isEmpty;
  item->SourceOptions = _sourceOptions;
  ++FDirCount;
  return Append(std::move(item));
}

void TFileQueue::EnqueueFile(const TQueueFolder* _sourcePath, const TQueueFolder* _destPath,
                             const TFoundFileInfo& _fileInfo, TCopySourceOptions* _sourceOptions,
                             TDriveType _destDriveType, bool _destFileIsZip) {
  Append(std::make_unique<TQueuedFile>(_sourcePath, _destPath, _fileInfo, _sourceOptions,
                                       _destDriveType, _destFileIsZip));
  ++FFileCount;
  // Adds the file's size to the copy task's total of work to process.
  FCopyTask->AddFileToProcess(_fileInfo.Size);
}

// Returns -1 for a negative start, at a source end marker, or at the end of the list. Freed slots
// are skipped. For the items [start, folder, file, end, file], a start of 0 gives 2, and a start
// of 3 gives -1, so files of the next source are not reached.
int TFileQueue::GetNextFileIndex(int _idxStart) const {
  if (_idxStart < 0)
    return -1;
  for (int i = _idxStart; i < Count(); ++i) {
    const TQueueItem* item = FList[size_t(i)].get();
    if (item == nullptr)
      continue;
    if (item->Kind() == TQueueItemKind::File)
      return i;
    if (item->Kind() == TQueueItemKind::SourceEnd)
      return -1;
  }
  return -1;
}

void TFileQueue::FreeItems(int _startIndex, int _endIndex) {
  // The range is inclusive and clamped to the list, so FreeItems(-5, 2) resets slots 0 to 2. Slots
  // stay in place, so later indexes keep their meaning.
  for (int i = std::max(_startIndex, 0); i <= _endIndex && i < Count(); ++i)
    FList[size_t(i)].reset();
}

void TFileQueue::Clear() {
  // The items are dropped before the folders they point to.
  FList.clear();
  FFolders.clear();
  FDestNamesGiven.clear();
  FFileCount = 0;
  FDirCount = 0;
}

TQueueItem* TFileQueue::GetItem(int _index) const {
  // An index out of range, or a slot already freed, gives nullptr.
  return _index >= 0 && _index < Count() ? FList[size_t(_index)].get() : nullptr;
}
