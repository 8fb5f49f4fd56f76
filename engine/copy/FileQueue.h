#pragma once

// The copy task's work list. The file finder scans every source into one ordered queue; a queue
// processor then walks it from the first item to the last. Per source the queue reads: a start
// marker, then per folder level its folder item, its file items and its mirror deletions, the
// subfolders depth first, and an end marker.
//
// Folders are shared: every item of a folder points at one folder record that the queue owns,
// so a queued file costs its name and a few numbers, never a path of its own. Names and paths
// are kept as the bytes the file system uses; texts for people are made from them on demand.

#include "engine/copy/CopyDestOptions.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/FileNames.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

class TCopyTask;

// The drive types in the order of the classic drive-type numbers.
enum TDriveType : uint8_t {
  dtUnknown,
  dtNoRootDir,
  dtRemovable,
  dtFixed,
  dtRemote,
  dtCdRom,
  dtRamDisk
};

// A folder of the queue, with a trailing "/": its text and its bytes.
struct TQueueFolder {
  QString Path;
  QByteArray PathBytes;
};

// One accepted file of a scanned folder.
struct TFoundFileInfo {
  QByteArray SourceFileName;
  QByteArray DestFileName; // the name in the destination, after renaming
  TFileTime CreationTime = 0;
  TFileTime LastWriteTime = 0;
  uint32_t Attributes = 0;
  uint16_t Mode = 0; // type and permission bits (statx's stx_mode); archive entries keep them
  int64_t Size = 0;
  bool DestExists = false; // the destination held the name when it was scanned
  // The file the name led to at the scan (a followed link's target): readers open only that one.
  uint32_t Device = 0; // as the kernel numbers it, ListedDevice()
  uint64_t Inode = 0;
};

enum class TQueueItemKind : uint8_t { SourceStart, Directory, File, Delete, SourceEnd };

class TQueueItem {
public:
  virtual ~TQueueItem() = default;
  TQueueItem(const TQueueItem&) = delete;
  TQueueItem& operator=(const TQueueItem&) = delete;

  TQueueItemKind Kind() const { return FKind; }
  // The item's position in the queue, set by the processor just before it handles the item.
  int Index = 0;

protected:
  explicit TQueueItem(TQueueItemKind _kind) : FKind(_kind) {}

private:
  TQueueItemKind FKind;
};

class TQueuedSourceStartMarker final : public TQueueItem {
public:
  TQueuedSourceStartMarker() : TQueueItem(TQueueItemKind::SourceStart) {}
  QString BaseSourceDir; // with a trailing "/"
  QString Destination;   // a folder with "/", or the archive of the combined types
  TDriveType DestDriveType = dtUnknown;
  TCopySourceOptions* SourceOptions = nullptr;
};

class TQueuedDir final : public TQueueItem {
public:
  TQueuedDir() : TQueueItem(TQueueItemKind::Directory) {}
  const QString& SourcePath() const { return Source->Path; }
  const QString& DestPath() const { return Dest->Path; }

  const TQueueFolder* Source = nullptr;
  const TQueueFolder* Dest = nullptr;
  bool IsEmpty = false;
  TCopySourceOptions* SourceOptions = nullptr;
  // Entries under the copy's temporary names that the source does not have, found in the
  // destination folder: those an interrupted earlier run left are removed before the folder's
  // files are copied.
  std::vector<QByteArray> StaleTemporaries;
  // The destination folder is there and its time is not its source folder's, or the run deletes
  // from it: the walk gives it its source's time also when it copies nothing into it.
  bool FixDestTime = false;
  // The source folder's time as the scan read it, when known; else the walk reads it.
  std::optional<struct statx_timestamp> SourceTime;
};

class TQueuedFile final : public TQueueItem {
public:
  TQueuedFile(const TQueueFolder* _sourceFolder, const TQueueFolder* _destFolder,
              const TFoundFileInfo& _fileInfo, TCopySourceOptions* _sourceOptions,
              TDriveType _destDriveType, bool _destFileIsZip);

  // The folder read from: the snapshot's when asked for and one is set, else the live one.
  QString SourcePath(bool _useShadowPathIfPresent = true) const;
  QString SourceFileNameWithPath(bool _useShadowPathIfPresent = true) const;
  QString DestPath() const { return FDestFolder->Path; }
  // The destination folder and name, with ".zip" after it when each file gets its own archive.
  QString DestFileNameWithPath() const;
  QString SourceFileName() const { return DecodeFileName(FSourceFileName); }
  QString DestFileName() const;
  void SetShadowSourcePath(const QString& _newPath) { FExtendedSourcePathShadow = _newPath; }

  const TQueueFolder* SourceFolder() const { return FSourceFolder; }
  const TQueueFolder* DestFolder() const { return FDestFolder; }
  const QByteArray& SourceFileNameBytes() const { return FSourceFileName; }
  // The destination name without the archive extension.
  const QByteArray& DestFileNameBytes() const {
    return FDestFileName.isNull() ? FSourceFileName : FDestFileName;
  }
  const QString& ShadowSourcePath() const { return FExtendedSourcePathShadow; }

  // The one-byte fields first: they take the padding at the end of the item base, and the
  // listed device the gap before the 64-bit fields, so that the identity costs only its inode.
  TDriveType DestDriveType;
  bool DestFileIsZip;
  bool DestExisted;
  uint16_t Mode;
  uint32_t Attributes;
  uint32_t SourceDevice; // the file the finder listed (TFoundFileInfo::Device, Inode)
  int64_t Size;
  TFileTime CreationTime;
  TFileTime LastWriteTime;
  uint64_t SourceInode;
  QString VersionsPathEx; // set when the file is processed
  TCopySourceOptions* SourceOptions;

private:
  const TQueueFolder* FSourceFolder;
  const TQueueFolder* FDestFolder;
  QString FExtendedSourcePathShadow;
  QByteArray FSourceFileName;
  QByteArray FDestFileName; // null when equal to the source name
};

class TQueuedDelete final : public TQueueItem {
public:
  TQueuedDelete() : TQueueItem(TQueueItemKind::Delete) {}
  bool IsDirectory = false;
  QString Path;         // a folder with a trailing "/"
  QString VersionsPath; // set when the item is processed
  TCopySourceOptions* SourceOptions = nullptr;
};

class TQueuedSourceEndMarker final : public TQueueItem {
public:
  TQueuedSourceEndMarker() : TQueueItem(TQueueItemKind::SourceEnd) {}
  TCopySourceOptions* SourceOptions = nullptr;
};

class TFileQueue {
public:
  explicit TFileQueue(TCopyTask* _copyTask);
  TFileQueue(const TFileQueue&) = delete;
  TFileQueue& operator=(const TFileQueue&) = delete;
  ~TFileQueue();

  // A folder record that lives as long as the queue. _path ends with "/".
  const TQueueFolder* NewFolder(const QString& _path);

  TQueuedSourceStartMarker* EnqueueSourceStartMarker(const QString& _srcDir,
                                                     const QString& _destination,
                                                     TCopySourceOptions* _sourceOptions,
                                                     TDriveType _destDriveType);
  void EnqueueSourceEndMarker(TCopySourceOptions* _sourceOptions);
  void EnqueueDelete(const QString& _path, bool _isDirectory, TCopySourceOptions* _sourceOptions);
  TQueuedDir* EnqueueDirectory(const TQueueFolder* _srcPath, const TQueueFolder* _destPath,
                               bool _isEmpty, TCopySourceOptions* _sourceOptions);
  // Counts the file and its size into the task's totals.
  void EnqueueFile(const TQueueFolder* _sourcePath, const TQueueFolder* _destPath,
                   const TFoundFileInfo& _fileInfo, TCopySourceOptions* _sourceOptions,
                   TDriveType _destDriveType, bool _destFileIsZip);

  // The first file item at or after _idxStart before the next end marker; -1 when there is none
  // or _idxStart is out of range.
  int GetNextFileIndex(int _idxStart) const;
  // Frees the items of the range that are still there; their slots stay, empty.
  void FreeItems(int _startIndex, int _endIndex);
  void Clear();

  int Count() const { return static_cast<int>(FList.size()); }
  // Null for a freed slot or an index out of range.
  TQueueItem* GetItem(int _index) const;
  int FileCount() const { return FFileCount; }
  int DirCount() const { return FDirCount; }

  // The destination paths (folder and name) that renaming on collision gave to files of this
  // run: taken like names on the disk, so two files never get one name.
  QSet<QByteArray>& DestNamesGiven() { return FDestNamesGiven; }

private:
  template <typename TItem> TItem* Append(std::unique_ptr<TItem> _item);

  TCopyTask* FCopyTask;
  std::vector<std::unique_ptr<TQueueItem>> FList;
  std::deque<TQueueFolder> FFolders;
  QSet<QByteArray> FDestNamesGiven;
  int FFileCount = 0;
  int FDirCount = 0;
};
