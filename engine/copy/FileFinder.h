#pragma once

// The scan of one copy source: splits its folder list, checks source and destination, resolves
// the destination per source folder, walks the folder tree, applies the folder and file filters,
// compares each remaining file with what the destination holds, applies the renaming options and
// fills the file queue (folders, files, source markers and, for mirroring, deletions). Only files
// that pass every filter and need copying are queued.
//
// Folders are read through descriptors (openat, readdir, statx relative to the folder), never
// following a symbolic link unless the source includes links; with links followed, a folder that
// leads back to one of its ancestors is skipped. Names are bytes: a name that is not UTF-8 is an
// error line for that entry. Special files (FIFOs, sockets, devices) are skipped with a line.

#include "engine/copy/FileQueue.h"
#include "engine/copy/MaskList.h"
#include "engine/zip/Compressor.h"
#include "foundation/runtime/Exception.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <sys/types.h>

struct statx;

class TCopyTask;
class TFolderReadAhead;

enum TDriveFileSystem : uint8_t { fsUnknown, fsNTFS, fsFAT, fsOther };

ZT_DECLARE_EXCEPTION(EInvalidRootPath, Exception);

struct TDriveInformation {
  QString VolumeName;
  QString VolumeSerialNumber;
  uint32_t FileSystemFlags = 0;
  QString FileSystemName;
};

// The drive of a path: the volume mounted where the path lies.
class TDriveInfo {
public:
  TDriveType DriveType() const { return FDriveType; }
  TDriveFileSystem FileSystem() const { return FFileSystem; }
  const QString& RootPath() const { return FRootPath; }
  void SetRootPath(const QString& _value) { FRootPath = _value; }

  // Raises EInvalidRootPath for a path that is not absolute.
  static TDriveType GetDriveType(const QString& _rootPath);
  static bool GetDriveInformation(const QString& _rootPath, TDriveInformation& _information);
  // Reads both; a file system named with "NTFS" is fsNTFS, with "FAT" (FAT32, exFAT, vfat)
  // fsFAT, any other fsOther.
  void Aquire(const QString& _rootPath);

private:
  TDriveType FDriveType = dtUnknown;
  TDriveFileSystem FFileSystem = fsUnknown;
  QString FRootPath;
};

class TFileFinder {
public:
  TFileFinder(TCopyTask& _copyTask, TCopySourceOptions& _sourceOptions, TFileQueue& _fileQueue);
  ~TFileFinder();
  TFileFinder(const TFileFinder&) = delete;
  TFileFinder& operator=(const TFileFinder&) = delete;

  // Scans the source into the queue.
  void Execute();

  TFileQueue& FileQueue() { return FFileQueue; }
  bool BaseDirLevel() const { return FBaseDirLevel; }

private:
  struct TLevel;
  struct TDestListing;
  struct TFolderId { // of a file too
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Valid = false;
    bool operator==(const TFolderId&) const = default;
  };
  // The folder or file at _path, links followed; invalid when it is not there.
  static TFolderId IdOf(const QString& _path);

  void BuildMasks();
  void ScanSourceDir(const QString& _sourceDir);
  // False when the scan was terminated.
  // The destination folder of a level as its subfolders see it: theirs are opened from it.
  struct TDestParent {
    int Fd = -1;         // -1: not open
    bool Absent = false; // missing, or not a folder: nothing below it exists for the copy
  };
  // _modificationTime: the source folder's time as its parent's listing read it, when known.
  bool ScanTree(const QString& _sourceDir, const QString& _destDir, bool _mirror,
                bool _includeSubdirs, const TQueueFolder* _mergeFolder,
                const TDestParent* _destParent = nullptr,
                const struct statx_timestamp* _modificationTime = nullptr);
  // _destDir: the folder the level's files go to (the merge folder when merging).
  void ScanDirectory(const QString& _sourceDir, const QString& _destDir, const TDestListing& _dest,
                     TLevel& _level);
  // _parent: the folder above, nullptr for the destination root (whose path may hold links).
  void ReadDestination(const QString& _destDir, const TDestParent* _parent, TDestListing& _listing);
  int SourceOpenFlags(bool _base) const;
  bool IncludeDirectory(const TLevel& _level, const QString& _name, uint32_t _attributes,
                        QString& _reason);
  bool IncludeFile(const TLevel& _level, const QString& _name, TFoundFileInfo& _info,
                   const TDestListing& _dest, QString& _reason);
  void RenameForDestination(const QString& _name, TFoundFileInfo& _info, const QString& _destDir);
  // Temporaries an interrupted run left in the destination folder and, when mirroring, the
  // entries the source does not have.
  void ReviewDestinationEntries(const TLevel& _level, const TDestListing& _dest,
                                const QString& _destDir, bool _mirror, TQueuedDir& _dirItem);
  // Whether the destination type makes folders that take their source folders' times.
  bool FoldersTakeTimes() const;
  // Whether the destination folder is there with a time other than its source folder's, for a
  // folder the copy does not open for files of its own; false where the source folder's time is
  // not known.
  bool DestTimeDiffers(const TLevel& _level, const TDestListing& _dest) const;
  void UpdateScanProgress(const QString& _sourceDir);
  // Whether the destination folder holds _name; its data in *_st when wanted and readable. An
  // entry that cannot be read counts as there.
  static bool DestinationHas(const TDestListing& _dest, const QByteArray& _name, struct statx* _st);
  void LogExcluded(uint32_t _textId, const QString& _path, const QString& _reason);
  // An archive this source writes, found in the source: never stored in itself or another one.
  void NoteOwnArchive(const QString& _zipFile);
  bool IsOwnArchive(const struct statx& _st, const QString& _name) const;
  // The listing of the archive that a combined-archive source updates: what it holds already
  // is compared with the files found. An archive that cannot be read gives an empty listing.
  void ReadDestZipDirectory(const QString& _zipFile);
  // The archive's entry of a found file; nullptr when it has none.
  const TZipFileDirectoryEntry* DestZipEntry(const TLevel& _level, const QString& _name) const;

  // The filter options, read once.
  struct TFilters {
    bool IncludeSymbolicLinks = false;
    bool LogExcludedItems = false;
    bool ForceCopyAll = false;
    bool ZipStoreFullPaths = false;
    bool UseArchiveAttributes = false;
    bool RenameIfDuplicate = false;
    QString RenameTemplate;
    uint32_t AllowedTimeDifference = 0;
    int64_t MaxFileAge = -1;
    int64_t MinFileAge = -1;
    int64_t MaxFileSize = -1;
    int64_t MinFileSize = -1;
    TSetOptionValue IncludeAttributes;
    TSetOptionValue ExcludeAttributes;
  };

  TCopyTask& FCopyTask;
  TCopySourceOptions& FSourceOptions;
  TFileQueue& FFileQueue;
  TCopyDestinationType FType;
  bool FBaseDirLevel = false;
  TDriveInfo FSourceDriveInfo;
  TDriveInfo FDestDriveInfo;
  TMaskList FIncludeDirsMaskList;
  TMaskList FIncludeFilesMaskList;
  TMaskList FExcludeDirsMaskList;
  TMaskList FExcludeFilesMaskList;
  // Per source folder.
  QString FCurrentBaseSourceDir;
  TFolderId FDestRoot;
  TFolderId FVersionsRoot;
  std::vector<TFolderId> FOwnArchives; // combined archives of this source that exist
  std::vector<TFolderId> FAncestors;   // with links followed: the folders above the one scanned
  std::unique_ptr<TDestListing> FMergeListing;
  std::unique_ptr<TFolderReadAhead> FReadAhead; // while a source folder is scanned
  TFilters FFilters;
  std::unique_ptr<TZipFileDirectory> FDestZipDirectory; // combined archives only
  bool FReadArchive = false;
  bool FKeepVersionNames = false;
  int64_t FLastProgressTick = -1;
};
