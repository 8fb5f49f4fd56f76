#pragma once

// File, folder and volume routines of KestUtils on Linux. Every file-system call goes through the
// file-operations seam (platform/FileOps.h). No routine raises; failure is the result, with the
// last error (foundation/runtime/LastError.h) set where a system call failed.
//
// Walks read folders through descriptors and never follow a symbolic link met on the way: a link
// is an entry like a file (reported with FILE_ATTRIBUTE_REPARSE_POINT, removed as a link), so a
// walk never leaves its tree and cannot loop. The starting folder of a listing may itself be a
// link; a tree is never deleted through one.

#include "foundation/CopyFile.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/runtime/DateTime.h"
#include "platform/FileAttributes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

struct TFileAttributeRec {
  uint32_t Attribute;
  const char* TextConstant;
  const char* TextLetter;
  const char* Text;
};

extern const std::array<TFileAttributeRec, 13> cFileAttributeRecs;

// One entry of a folder search: what the system knows of it, and its name.
struct TFindData : TFileInfo {
  QString FileName; // every byte kept (DecodeFileName)
};

using TForEachFileCallback = std::function<void(const QString& _folder, const TFindData& _data)>;

// ---- Tests and simple queries ----

// The size of the entry itself (links are not followed); -1 when it cannot be read.
int64_t GetFileSize64(const QString& _path);
// True when _path is a folder (a link to a folder counts).
bool DirectoryExistsQuiet(const QString& _path);
// True when the name, or with wildcards in its last part any entry matching it, exists.
bool PathMatchExists(const QString& _pathOrMask);
bool FileHasAttribute(const QString& _path, uint32_t _mask);
bool IsFileReadOnly(const QString& _path);
// True when a file probe can be created, opened for writing and removed in the folder.
bool IsDirectoryWritable(const QString& _directory);
// True when _path is an existing entry that is not a folder. With _followLink a link counts as its
// target (a dangling link does not exist); without, the link itself counts.
bool FileExists(const QString& _path, bool _followLink = true);
// Creates the folder and every missing parent; true when it exists at the end.
bool ForceDirectories(const QString& _directory);

void DateTimeToFileTimeUTC(TDateTime _dateTime, TFileTime& _fileTime);
TDateTime FileTimeToDateTime(TFileTime _fileTime, bool _convertToLocal);
constexpr int64_t FileTimeToInt64(uint32_t _lowDateTime, uint32_t _highDateTime) {
  return static_cast<int64_t>((static_cast<uint64_t>(_highDateTime) << 32) | _lowDateTime);
}

// The temporary folder ($TMPDIR, else /tmp) with a trailing delimiter.
QString GetTempDir();

// Volume of a path: the mount that holds it.
QString GetVolumeSerial(const QString& _rootPath);
QString GetVolumeLabel(const QString& _path);
QString GetVolumeFileSystemName(const QString& _rootPath);
int64_t GetDiskFreeBytes(const QString& _path);
int64_t GetDiskTotalBytes(const QString& _path);
// No Windows or system folder exists on Linux: both are empty.
QString GetWindowsDir();
QString GetSystemDir();
// The version of a program of this system from the version note the build puts into each one
// (foundation/VersionNote.h); false, the four numbers 0, for any other file.
bool GetFileVersionNumbers(const QString& _fileName, int& _major, int& _minor, int& _release,
                           int& _build);
QString GetFileVersionText(const QString& _fileName);

// ---- Folders, listing and deletion ----

bool GetSubDirectories(const QString& _directory, QStringList& _list, bool _recursive);
bool ForEachFile(const QString& _directory, const QString& _mask, bool _recursive,
                 const TForEachFileCallback& _callback);
bool GetFiles(const QString& _directory, const QString& _mask, bool _recursive,
              QStringList& _files);
bool DeleteFiles(const QString& _directory, const QString& _mask, bool _recursive);
bool DeleteDirectoryTree(const QString& _directory);
// Deletes the entry _name of the open folder _dirFd: a folder with everything below it, anything
// else (a link too) as it is; nothing is reached through a link. False with the last error set;
// ERROR_FILE_NOT_FOUND when there was no such entry.
bool DeleteDirectoryTreeAt(int _dirFd, const QByteArray& _name);

// ---- Names ----

void MakeUniqueFileName(const QString& _directory, const QString& _fileName, int& _counter,
                        QString& _name, const QString& _numberFormat);
void GetUniqueFileName(const QString& _directory, const QString& _fileName,
                       const QString& _numberFormat, QString& _name);
// Creates an empty file "kstXXXX.tmp" (mode 0600, never an existing name) in _directory, or in
// the temporary folder when it is empty; its full name, empty on failure.
QString CreateTempFileName(const QString& _directory);

// ---- File operations ----

bool DeleteFileForced(const QString& _fileName);
bool MoveFileReplacing(const QString& _source, const QString& _target, bool _clearReadOnly);
