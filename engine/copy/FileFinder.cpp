/*
 * Walks each source folder named in the options depth first and decides what the copy must do with
 * every entry. Each folder's listing comes from a read-ahead worker and is filtered by masks, age,
 * size, attributes and link rules. Each file is then compared with what the destination holds: a
 * folder listing, a query by name, or a combined archive's directory. Each scanned folder becomes
 * a directory item plus its files in FFileQueue, and mirroring also queues deletes of destination
 * entries the source lacks. ScanSourceDir sets the shared state (FBaseDirLevel, FDestRoot,
 * FVersionsRoot, FOwnArchives, FAncestors, FReadAhead) before ScanTree recurses. ScanTree always
 * reads the destination before the source and plans the next folders before descending.
 */
#include "engine/copy/FileFinder.h"

#include "engine/copy/CopyTask.h"
#include "engine/copy/FileVersions.h"
#include "engine/copy/FolderReadAhead.h"
#include "engine/copy/ListedSourceFile.h"
#include "engine/variables/Variables.h"
#include "engine/zip/ZipArchiveFile.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"

#include <QByteArrayView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Whether two descriptors stand for one file.
bool SameFile(int _a, int _b) {
  struct statx a {};
  struct statx b {};
  // Both queries use AT_EMPTY_PATH on the descriptors themselves; if either fails the answer is
  // false. Equal inode and equal device numbers mean one file.
  return FileOps::Statx(_a, "", AT_EMPTY_PATH, STATX_INO, &a) == 0 &&
         FileOps::Statx(_b, "", AT_EMPTY_PATH, STATX_INO, &b) == 0 && a.stx_ino == b.stx_ino &&
         a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

// The birth time is asked for with the basic stats so that CreationTimeOf can use it where the
// file system keeps one.
constexpr unsigned cStatxMask = STATX_BASIC_STATS | STATX_BTIME;
// File times count in units of 100 nanoseconds. Ages and the allowed time difference are converted
// with this: 2 seconds is 20,000,000 ticks.
constexpr int64_t cTicksPerSecond = 10'000'000;
// The search progress line is redrawn at most once per this many milliseconds.
constexpr int64_t cSearchProgressIntervalMs = 100;

// The transparent hash, together with std::equal_to<> in TNameIndex, lets lookups take a
// std::string_view without building a std::string for each name.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view _name) const { return std::hash<std::string_view>{}(_name); }
};
using TNameIndex = std::unordered_map<std::string, size_t, TNameHash, std::equal_to<>>;

// Unknown: an entry that is there but cannot be read.
enum class TEntryKind : uint8_t { File, Directory, Link, Special, Unknown };

// A steady clock keeps the progress throttle unaffected by changes to the wall clock.
int64_t SearchTickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Anything that is not a folder, regular file or link (FIFO, socket, device) is Special, and
// ScanDirectory logs it and skips it.
TEntryKind KindOf(mode_t _mode) {
  if (S_ISDIR(_mode))
    return TEntryKind::Directory;
  if (S_ISREG(_mode))
    return TEntryKind::File;
  if (S_ISLNK(_mode))
    return TEntryKind::Link;
  return TEntryKind::Special;
}

// The creation time as the attribute query gives it: the birth time where the file system keeps
// one, else the earlier of change and write time.
TFileTime CreationTimeOf(const struct statx& _st) {
  // stx_mask says whether the file system actually filled in the birth time; the mask requested is
  // not enough.
  if ((_st.stx_mask & STATX_BTIME) != 0)
    return FileTimeFromStatx(_st.stx_btime);
  // For example, after a chmod the change time is later than the write time, so the write time is
  // taken.
  return std::min(FileTimeFromStatx(_st.stx_ctime), FileTimeFromStatx(_st.stx_mtime));
}

// True when any member shares at least one bit with the attributes. An empty set gives false,
// which is why IncludeFile tests empty() before calling this.
bool HasMember(const TSetOptionValue& _set, uint32_t _attributes) {
  return std::any_of(_set.begin(), _set.end(),
                     [&](uint32_t _member) { return (_attributes & _member) != 0; });
}

// A local absolute path: "/" and not "//" (a network path); folders on shares are reached
// through their mount points.
void CheckLocalAbsolute(const QString& _path) {
  // Both the slash and the backslash spelling of a share path are refused.
  if (_path.startsWith(QLatin1String("//")) || _path.startsWith(QLatin1String("\\\\")))
    throw Exception(LangStringFmt(S_COPY_PATH_NETWORK, _path));
  if (!_path.startsWith(u'/'))
    throw Exception(LangStringFmt(S_COPY_PATH_NOT_ABSOLUTE, _path));
}

// realpath allocates the result when given nullptr, and it is freed after decoding. An empty
// result means the path does not exist or cannot be resolved.
QString RealPath(const QByteArray& _path) {
  char* resolved = ::realpath(_path.constData(), nullptr);
  if (resolved == nullptr)
    return {};
  QString result = DecodeFileName(resolved);
  std::free(resolved);
  return result;
}

// The path with links resolved as far as it exists: the deepest existing folder resolved and the
// rest appended, so a destination that is still to be created has a canonical form too.
QString CanonicalPathOf(const QString& _path) {
  QString head = ExcludeTrailingPathDelimiter(_path);
  QString rest;
  // Components are stripped from the end until a prefix resolves. For example, "/mnt/x/new/sub/",
  // where only "/mnt/x" exists and links to "/media/disk", tries "/mnt/x/new/sub", then
  // "/mnt/x/new", and finally gives "/media/disk/new/sub".
  while (!head.isEmpty()) {
    const QString resolved = RealPath(EncodeFileName(head));
    if (!resolved.isEmpty())
      return rest.isEmpty() ? resolved : IncludeTrailingPathDelimiter(resolved) + rest;
    const qsizetype slash = head.lastIndexOf(u'/');
    if (slash < 0)
      break;
    rest = rest.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + u'/' + rest;
    head = head.left(slash);
  }
  // Reached when no prefix resolves: head ends empty after its first "/" is cut, so "/a" with
  // nothing existing comes back as "/a".
  return u'/' + rest;
}

bool IsSameOrBelow(const QString& _path, const QString& _folder) {
  // The delimiter is added before the prefix test, so "/data2" does not count as lying below
  // "/data".
  return _path == _folder || _path.startsWith(IncludeTrailingPathDelimiter(_folder));
}

// The source folders of a source text: split at ";", trimmed, without empty parts, and every
// folder once (with or without its trailing delimiter), in order.
QStringList SplitSourceDirs(const QString& _dirs) {
  QStringList result;
  QStringList seen;
  for (const QString& dir : SeparateString(_dirs, u';', false, true)) {
    // Folders are compared without their trailing delimiter, so "/a" and "/a/" count once; the
    // spelling met first is kept.
    const QString key = ExcludeTrailingPathDelimiter(dir);
    if (seen.contains(key))
      continue;
    seen.append(key);
    result.append(dir);
  }
  return result;
}

// The ";"-separated parts of a mask text; a ";" inside a variable reference does not split.
QStringList SplitMaskText(const QString& _text) {
  QStringList parts;
  QString current;
  // depth counts open "<" so a ";" inside a reference stays in the part, while a stray ">" never
  // drives it below zero. For example, "a;<x;y>;b" gives "a", "<x;y>" and "b", and an empty text
  // gives one empty part.
  int depth = 0;
  for (const QChar c : _text) {
    if (c == u'<')
      ++depth;
    else if (c == u'>' && depth > 0)
      --depth;
    if (c == u';' && depth == 0) {
      parts.append(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.append(current);
  return parts;
}

// Whether a mask part names a folder this system does not have (a reference that is "not
// supported" here).
bool NamesUnsupportedFolder(const QString& _part, const TVariableSets& _sets) {
  // The expansion result and error are discarded; only the flag matters.
  bool unsupported = false;
  QString result;
  QString error;
  ExpandVariablesWithCallback(
      _part, _sets.Allowed, _sets.Deferred,
      [&](const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
        // Main variables expand as usual. One whose error text is exactly the "not supported" text
        // marks the part and expands to nothing so the rest goes on. Any other error stops the
        // expansion.
        if (ExpandMainVariablesCallback(_variable, _value, _errorText))
          return true;
        if (_errorText == LangStringFmt(S_VAR_NOT_SUPPORTED, VariableDisplayText(_variable))) {
          unsupported = true;
          _value.clear();
          return true;
        }
        return false;
      },
      result, error);
  return unsupported;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TDriveInfo

TDriveType TDriveInfo::GetDriveType(const QString& _rootPath) {
  // Only absolute paths are accepted. Type values above DRIVE_RAMDISK map to dtUnknown.
  if (!_rootPath.startsWith(u'/'))
    throw EInvalidRootPath(LangStringFmt(S_NOT_VALID_ROOT_PATH, _rootPath));
  const uint32_t type = GetDriveTypeOfPath(_rootPath);
  return type <= DRIVE_RAMDISK ? static_cast<TDriveType>(type) : dtUnknown;
}

bool TDriveInfo::GetDriveInformation(const QString& _rootPath, TDriveInformation& _information) {
  TVolumeInfo volume;
  if (!GetVolumeInfo(_rootPath, volume))
    return false;
  _information.VolumeName = volume.Label;
  _information.VolumeSerialNumber = volume.Serial;
  // No file system flags are derived here; they are always reported as 0.
  _information.FileSystemFlags = 0;
  _information.FileSystemName = volume.FileSystem;
  return true;
}

// The fields are reset first, so a throwing GetDriveType or a failed information query leaves the
// file system unknown rather than the previous drive's values.
void TDriveInfo::Aquire(const QString& _rootPath) {
  FRootPath = _rootPath;
  FDriveType = dtUnknown;
  FFileSystem = fsUnknown;
  FDriveType = GetDriveType(_rootPath);
  TDriveInformation information;
  if (!GetDriveInformation(_rootPath, information))
    return;
  // The match is on substrings of the upper-cased name, with NTFS tested before FAT, so names such
  // as "vfat" or "exfat" give fsFAT. Any other non-empty name gives fsOther, and an empty one
  // stays unknown.
  const QString name = information.FileSystemName.toUpper();
  if (name.contains(QLatin1String("NTFS")))
    FFileSystem = fsNTFS;
  else if (name.contains(QLatin1String("FAT")))
    FFileSystem = fsFAT;
  else if (!name.isEmpty())
    FFileSystem = fsOther;
}

// ---------------------------------------------------------------------------------------------
// Levels

// One scanned source folder.
struct TFileFinder::TLevel {
  TMaskFolder Folder;
  QByteArray SourceBytes;
  bool Base = false;
  // Set by ScanDirectory's listing failure. ScanTree then queues nothing for the level, and since
  // its subfolders are cleared, nothing below it is walked either.
  bool ListingFailed = false;
  // The folder's modification time, when its destination folder takes it: as its parent's
  // listing read it, else (the base folder) read only where the copy would not open that folder.
  std::optional<struct statx_timestamp> ModificationTime;
  // Only accepted files and subfolders are kept, in listing order; each subfolder carries its
  // identity for the loop and skip checks and its time for the child level.
  std::vector<TFoundFileInfo> Files;
  struct TSubdir {
    QByteArray Name;
    TFolderId Id;
    struct statx_timestamp ModificationTime;
  };
  std::vector<TSubdir> Subdirs;
  // Mirroring: every entry of the folder, accepted or not, by name.
  std::vector<std::pair<std::string, TEntryKind>> Entries;
  TNameIndex EntryIndex;

  // nullptr for a name the source listing does not have, which ReviewDestinationEntries treats as
  // "no source entry".
  const std::pair<std::string, TEntryKind>* Entry(std::string_view _name) const {
    const auto it = EntryIndex.find(_name);
    return it == EntryIndex.end() ? nullptr : &Entries[it->second];
  }
};

// What a destination folder holds.
struct TFileFinder::TDestListing {
  QString Path;
  FileOps::TFd Fd; // the folder, for queries by name; invalid when it does not exist
  // Listed with an invalid Fd means the folder is known to be absent, and every name then counts
  // as missing.
  bool Listed = false;
  std::vector<std::pair<std::string, unsigned char>> Entries; // name and type, as listed
  TNameIndex Index;

  // A folder that could not be listed might hold any name, so Has is true and DestinationHas asks
  // for the name itself.
  bool Has(std::string_view _name) const { return !Listed || Index.contains(_name); }
};

// ---------------------------------------------------------------------------------------------
// TFileFinder

TFileFinder::TFileFinder(TCopyTask& _copyTask, TCopySourceOptions& _sourceOptions,
                         TFileQueue& _fileQueue)
    : FCopyTask(_copyTask), FSourceOptions(_sourceOptions), FFileQueue(_fileQueue),
      FType(_copyTask.DestOptions().DestinationType()) {
  // Whether AttributesFromStatx is given each regular file's path so it can read the archive
  // attribute.
  FReadArchive = _sourceOptions.UsesArchiveAttributes();
  // The options are read once: every file is tested against them.
  FFilters.IncludeSymbolicLinks = _sourceOptions.IncludeSymbolicLinks();
  FFilters.LogExcludedItems = _sourceOptions.LogExcludedItems();
  FFilters.ForceCopyAll = _sourceOptions.ForceCopyAll();
  FFilters.ZipStoreFullPaths = _sourceOptions.ZipStoreFullPaths();
  FFilters.UseArchiveAttributes = _sourceOptions.UseArchiveAttributes();
  FFilters.RenameIfDuplicate = _sourceOptions.RenameIfDuplicate();
  FFilters.RenameTemplate = _sourceOptions.RenameByTemplate().trimmed();
  // A negative allowed difference is clamped to 0, so the unsigned field never wraps.
  FFilters.AllowedTimeDifference =
      static_cast<uint32_t>(std::max(_sourceOptions.AllowedFileTimeDifference(), 0));
  FFilters.MaxFileAge = _sourceOptions.MaxFileAge();
  FFilters.MinFileAge = _sourceOptions.MinFileAge();
  FFilters.MaxFileSize = _sourceOptions.MaxFileSize();
  FFilters.MinFileSize = _sourceOptions.MinFileSize();
  FFilters.IncludeAttributes = _sourceOptions.IncludeAttributes();
  FFilters.ExcludeAttributes = _sourceOptions.ExcludeAttributes();
  const QString versionDir = _sourceOptions.VersionDirVar().trimmed();
  // Versions are kept beside their files when versioning is on and the versions folder is empty or
  // "."; ReviewDestinationEntries then spares version-like names from mirror deletes.
  FKeepVersionNames = _sourceOptions.VersioningEnabled() &&
                      (versionDir.isEmpty() || versionDir == QLatin1String("."));
  BuildMasks();
  // The archive's directory is only needed for comparing files, so it is not kept for combined
  // archives that copy every file. Without it DestZipEntry finds nothing and every file counts as
  // new.
  if ((FType == bdtCombinedZip || FType == bdtCombinedZipSubdir) && !FFilters.ForceCopyAll)
    FDestZipDirectory = std::make_unique<TZipFileDirectory>();
}

TFileFinder::~TFileFinder() = default;

void TFileFinder::BuildMasks() {
  // A folder this system does not have excludes nothing; any other failure leaves the masks
  // that could be built.
  const auto expand = [this](const QString& _text, QString& _result, QString& _error) {
    QStringList kept;
    for (const QString& part : SplitMaskText(_text)) {
      // Only parts that hold a variable reference can name an unsupported folder, so other parts
      // skip the extra expansion.
      if (part.contains(u'<') && NamesUnsupportedFolder(part, ExcludeMaskVariableSets)) {
        FCopyTask.LogOnce(TCopyTask::TOnceLine::UnsupportedMaskFolder, ltInfo, lpNormal,
                          LangStringFmt(S_COPY_MASK_FOLDER_UNSUPPORTED, part.trimmed()));
        continue;
      }
      kept.append(part);
    }
    // The remaining parts are joined again with ";" and expanded as one text.
    return ExpandVariables(kept.join(u';'), ExcludeMaskVariableSets, _result, _error);
  };
  QString result;
  QString error;
  const QString dirsMask = FSourceOptions.ExcludeDirsMask();
  // The files mask is only expanded after the folders mask succeeded; if the folders mask fails,
  // neither exclude list is populated.
  if (!expand(dirsMask, result, error)) {
    FCopyTask.LogEvent(ltError, lpNormal,
                       LangStringFmt(S_EXPAND_EXCLUDE_MASK_FAILED, dirsMask, error), liTaskOutput);
  } else {
    FExcludeDirsMaskList.PopulateFromOption(result, QString());
    const QString filesMask = FSourceOptions.ExcludeFilesMask();
    if (expand(filesMask, result, error))
      FExcludeFilesMaskList.PopulateFromOption(result, QString());
    else
      FCopyTask.LogEvent(ltError, lpNormal,
                         LangStringFmt(S_EXPAND_EXCLUDE_MASK_FAILED, filesMask, error),
                         liTaskOutput);
  }
  // The include masks are taken as written, without variable expansion, and default to "*" (every
  // name).
  FIncludeDirsMaskList.PopulateFromOption(FSourceOptions.IncludeDirsMask(), QStringLiteral("*"));
  FIncludeFilesMaskList.PopulateFromOption(FSourceOptions.IncludeFilesMask(), QStringLiteral("*"));
}

void TFileFinder::Execute() {
  // Each distinct source folder is scanned in order; a stop requested during a pause ends the loop
  // after the current one.
  for (const QString& dir : SplitSourceDirs(FSourceOptions.ResolvedSourceDirs())) {
    ScanSourceDir(dir);
    if (!FCopyTask.GoOnAfterPause())
      break;
  }
}

void TFileFinder::ScanSourceDir(const QString& _sourceDir) {
  try {
    CheckLocalAbsolute(_sourceDir);
  } catch (const Exception& e) {
    FCopyTask.LogEvent(ltError, lpHigh, e.Message(), liTaskOutput);
    return;
  }
  const QString source = IncludeTrailingPathDelimiter(_sourceDir);
  // Failing to read drive information only logs a warning; the scan goes on.
  const QString sourceDrive = FCopyTask.MountPointOfFolder(source);
  try {
    FSourceDriveInfo.Aquire(sourceDrive);
  } catch (const Exception& e) {
    FCopyTask.LogEvent(ltWarning, lpLow,
                       LangStringFmt(S_DRIVE_INFO_FAILED, sourceDrive, e.Message()), liTaskOutput);
  }
  try {
    // An unplugged disk (below /media or /mnt, or one the file systems table mounts there) is
    // absent, not an empty folder.
    const QString canonicalSource = RealPath(EncodeFileName(source));
    // A source counts as inaccessible when it is not a folder, cannot be resolved, or breaks the
    // mount rule. It is then logged at the user's chosen level and skipped without error.
    if (!DirectoryExistsQuiet(source) || canonicalSource.isEmpty() ||
        !MountRuleSatisfied(canonicalSource, FCopyTask.MountTable())) {
      FCopyTask.LogEvent(
          LogEventAsToEventType(FSourceOptions.LogInaccessibleSourceAs()), lpNormal,
          LangStringFmt(S_SOURCE_DIR_INACCESSIBLE, ExcludeTrailingPathDelimiter(_sourceDir)),
          liTaskOutput);
      return;
    }
    // Marks the next ScanTree call as the base level; ScanTree clears it once its own level is
    // done, so every subfolder is scanned as non-base.
    FBaseDirLevel = true;
    FCopyTask.ResolveDestStep2(_sourceDir);
    const QString dest = FCopyTask.ResolvedDestStep2();
    CheckLocalAbsolute(dest);
    // The canonical form is used for the mount check and the identity comparisons, while the queue
    // keeps the destination as resolved.
    const QString canonicalDest = CanonicalPathOf(dest);
    const QString missingMount = MissingMountFolder(canonicalDest, FCopyTask.MountTable());
    if (!missingMount.isEmpty())
      throw Exception(LangStringFmt(S_DEST_DRIVE_INACCESSIBLE, missingMount));
    // Copying a folder onto itself, or mirroring a folder that holds its own mirror (the
    // mirror would delete the source), is refused.
    if ((FType == bdtDirectory && canonicalSource == canonicalDest) ||
        (FType == bdtMirror && IsSameOrBelow(canonicalSource, canonicalDest)))
      throw Exception(
          LangStringFmt(S_SKIPPING_SOURCE_SAME_AS_DEST, ExcludeTrailingPathDelimiter(_sourceDir)));
    const QString destDrive = FCopyTask.MountPointOfFolder(canonicalDest);
    try {
      FDestDriveInfo.Aquire(destDrive);
    } catch (const Exception& e) {
      FCopyTask.LogEvent(ltWarning, lpLow,
                         LangStringFmt(S_DRIVE_INFO_FAILED, destDrive, e.Message()), liTaskOutput);
    }
    // The destination and an absolute versions folder are never scanned as part of the source,
    // at whatever depth they lie in it.
    FDestRoot = IdOf(dest);
    // The list of own archives is rebuilt for each source folder. A combined archive is noted so
    // that, if it lies inside the source, it is never stored into itself.
    FOwnArchives.clear();
    if (FType == bdtCombinedZip)
      NoteOwnArchive(ExcludeTrailingPathDelimiter(dest));
    // Only a versions folder that expands to an absolute path is recorded; any other value leaves
    // nothing to skip.
    FVersionsRoot = {};
    if (FSourceOptions.VersioningEnabled()) {
      QString versions;
      QString expanded;
      QString error;
      if (ExpandVariables(FSourceOptions.VersionDirVar(), VersionsDirVariableSets, expanded,
                          error) &&
          ExpandSourceVariables(expanded, source, source, versions, error) &&
          versions.startsWith(u'/'))
        FVersionsRoot = IdOf(versions);
    }
    // Merging puts every subfolder's files into the one destination folder. It applies only to
    // plain copies and separate archives, and ScanTree also turns it off when mirroring.
    const bool merging =
        FSourceOptions.MergeSubDirs() && (FType == bdtDirectory || FType == bdtSeparateZips);
    const QString destFolder = IncludeTrailingPathDelimiter(dest);
    const TQueueFolder* mergeFolder = merging ? FFileQueue.NewFolder(destFolder) : nullptr;
    // The merge listing belongs to one source folder's destination and must not be reused for the
    // next one.
    FMergeListing.reset();
    FAncestors.clear();
    // The source folder's identity starts the chain of folders that the loop check in
    // ScanDirectory compares against when links are followed.
    if (FFilters.IncludeSymbolicLinks)
      FAncestors.push_back(IdOf(source));
    // Folders are read ahead on a worker, except while a test counts the file operations.
    FReadAhead = std::make_unique<TFolderReadAhead>(AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                                    cStatxMask, !FileOps::FaultScopeActive());
    ScanTree(source, destFolder, FType == bdtMirror, FSourceOptions.IncludeSubdirs(), mergeFolder);
    // The read-ahead is dropped on both the normal and the exception path, so its worker never
    // outlives the source folder it read.
    FReadAhead.reset();
  } catch (const Exception& e) {
    FReadAhead.reset();
    FCopyTask.LogEvent(ltError, lpHigh, e.Message(), liTaskOutput);
  }
}

void TFileFinder::UpdateScanProgress(const QString& _sourceDir) {
  const int64_t now = SearchTickMs();
  // A negative last tick always draws. Otherwise, with calls at 0, 40 and 120 ms, the one at 40 is
  // skipped and the one at 120 draws.
  if (FLastProgressTick >= 0 && now - FLastProgressTick < cSearchProgressIntervalMs)
    return;
  FLastProgressTick = now;
  const QString count = LangStringFmt(S_FILES_TO_COPY, FCopyTask.TotalFilesToProcess());
  FCopyTask.SetProgress(
      LangStringFmt(S_SEARCHING_FILES_IN, ExcludeTrailingPathDelimiter(_sourceDir)), count,
      TaskProgressIndeterminate, QString(),
      count + QStringLiteral(" (") + FormatByteSize(FCopyTask.TotalBytesToProcess()) + u')');
}

bool TFileFinder::ScanTree(const QString& _sourceDir, const QString& _destDir, bool _mirror,
                           bool _includeSubdirs, const TQueueFolder* _mergeFolder,
                           const TDestParent* _destParent,
                           const struct statx_timestamp* _modificationTime) {
  UpdateScanProgress(_sourceDir);
  if (!FCopyTask.GoOnAfterPause())
    return false;
  // Merging requires a merge folder and is never combined with mirroring.
  const bool merging = !_mirror && _mergeFolder != nullptr;
  const bool base = FBaseDirLevel;
  if (base) {
    FCurrentBaseSourceDir = _sourceDir;
    // Archives per first-level folder get their markers around each such folder further down
    // instead. A combined archive's marker names the archive file, without the trailing delimiter.
    if (FType != bdtCombinedZipSubdir)
      FFileQueue.EnqueueSourceStartMarker(
          _sourceDir, FType == bdtCombinedZip ? ExcludeTrailingPathDelimiter(_destDir) : _destDir,
          &FSourceOptions, FDestDriveInfo.DriveType());
    if (FType == bdtCombinedZip)
      ReadDestZipDirectory(ExcludeTrailingPathDelimiter(_destDir));
  }

  TLevel level;
  level.Base = base;
  level.Folder = FCopyTask.MaskFolderOf(_sourceDir);
  level.SourceBytes = EncodeFileName(_sourceDir);
  // Only non-base levels are passed the time their parent's listing read, and only for
  // destinations whose folders take times.
  if (_modificationTime != nullptr && FoldersTakeTimes())
    level.ModificationTime = *_modificationTime;
  std::unique_ptr<TDestListing> ownListing;
  TDestListing* listing = nullptr;
  // When merging, one listing of the merge folder, opened by its path, is read on first use and
  // shared by every level of this source folder.
  if (merging) {
    if (!FMergeListing) {
      FMergeListing = std::make_unique<TDestListing>();
      ReadDestination(_mergeFolder->Path, nullptr, *FMergeListing);
    }
    listing = FMergeListing.get();
  } else {
    ownListing = std::make_unique<TDestListing>();
    // The base level opens the user's path; lower levels open from the parent's descriptor, so a
    // link standing in a folder's place is not followed.
    ReadDestination(_destDir, base ? nullptr : _destParent, *ownListing);
    listing = ownListing.get();
  }
  // When merging, renames and duplicate checks work against the merge folder, because that is
  // where the files go.
  ScanDirectory(_sourceDir, merging ? _mergeFolder->Path : _destDir, *listing, level);
  // The subfolders the walk visits, in order: the worker reads them while this level is queued.
  const auto visited = [&](const TLevel::TSubdir& _subdir) {
    return !((FDestRoot.Valid && _subdir.Id == FDestRoot) ||
             (FVersionsRoot.Valid && _subdir.Id == FVersionsRoot));
  };
  const bool descends = _includeSubdirs || base;
  // Each first-level folder's archive is noted before any of them is scanned, so an archive that
  // lies inside a sibling folder is never stored.
  if (base && FType == bdtCombinedZipSubdir) {
    // Every first-level folder's archive, known before any of them is scanned.
    for (const TLevel::TSubdir& subdir : level.Subdirs) {
      QString zip;
      if (FCopyTask.DestStep2Of(_sourceDir + DecodeFileName(subdir.Name), zip))
        NoteOwnArchive(ExcludeTrailingPathDelimiter(zip));
    }
  }
  if (descends) {
    std::vector<TFolderReadAhead::TRequest> next;
    for (const TLevel::TSubdir& subdir : level.Subdirs)
      if (visited(subdir))
        next.push_back({level.SourceBytes + subdir.Name + '/', SourceOpenFlags(false)});
    // The subfolders are handed over in the order the loop below visits them, so the worker reads
    // them while this level is queued and ScanDirectory's Take finds them ready.
    FReadAhead->PlanNext(std::move(next));
  }

  if (!level.ListingFailed) {
    const TQueueFolder* sourceFolder = FFileQueue.NewFolder(_sourceDir);
    const TQueueFolder* destFolder = FFileQueue.NewFolder(_destDir);
    // When merging, every non-base level is flagged empty because its files are queued under the
    // merge folder; otherwise a level is empty when no file was accepted.
    const bool isEmpty = merging ? !base : level.Files.empty();
    TQueuedDir* dirItem =
        FFileQueue.EnqueueDirectory(sourceFolder, destFolder, isEmpty, &FSourceOptions);
    dirItem->SourceTime = level.ModificationTime;
    const TQueueFolder* fileDest = merging ? _mergeFolder : destFolder;
    for (const TFoundFileInfo& info : level.Files)
      FFileQueue.EnqueueFile(sourceFolder, fileDest, info, &FSourceOptions,
                             FDestDriveInfo.DriveType(), FType == bdtSeparateZips);
    if (!merging) {
      ReviewDestinationEntries(level, *listing, _destDir, _mirror, *dirItem);
      // A time difference is checked only when no mirror delete has already marked the folder's
      // time.
      if (!dirItem->FixDestTime)
        dirItem->FixDestTime = DestTimeDiffers(level, *listing);
    }
  }
  TDestParent destParent;
  FileOps::TFd destFd;
  // The level's destination descriptor moves into destFd, which lives until the recursion below is
  // done. Children open from it, or by their path when it is -1. Absent marks a parent proven
  // missing or replaced, so every child listing is empty without a system call.
  if (ownListing) {
    destParent.Absent = !ownListing->Fd.Valid() && ownListing->Listed;
    destFd = std::move(ownListing->Fd);
    destParent.Fd = destFd.Valid() ? destFd.Get() : -1;
  }
  // The entries are released before descending; only the descriptor is needed by the children.
  ownListing.reset();

  FBaseDirLevel = false;
  bool goOn = true;
  if (descends) {
    for (const TLevel::TSubdir& subdir : level.Subdirs) {
      if (!visited(subdir))
        continue;
      const QString name = DecodeFileName(subdir.Name);
      const QString subSource = _sourceDir + name + u'/';
      const bool zipBySubdir = FType == bdtCombinedZipSubdir && base;
      // Each first-level folder gets its own archive: the base folder for entry names becomes that
      // folder, and its destination is resolved. A start marker is queued and the archive's
      // directory read, and the end marker follows after its walk.
      if (zipBySubdir) {
        FCurrentBaseSourceDir = subSource;
        FCopyTask.ResolveDestStep2(ExcludeTrailingPathDelimiter(subSource));
        const QString zip = ExcludeTrailingPathDelimiter(FCopyTask.ResolvedDestStep2());
        FFileQueue.EnqueueSourceStartMarker(subSource, zip, &FSourceOptions,
                                            FDestDriveInfo.DriveType());
        ReadDestZipDirectory(zip);
      }
      const bool followed = FFilters.IncludeSymbolicLinks;
      // The chain is pushed and popped around the recursion, so the loop check only sees the
      // folders from the source down to the current one.
      if (followed)
        FAncestors.push_back(subdir.Id);
      goOn = ScanTree(subSource, _destDir + name + u'/', _mirror, true, _mergeFolder, &destParent,
                      &subdir.ModificationTime);
      if (followed)
        FAncestors.pop_back();
      if (zipBySubdir)
        FFileQueue.EnqueueSourceEndMarker(&FSourceOptions);
      // A stop deeper in the walk also skips the remaining siblings and is passed up to the
      // caller.
      if (!goOn)
        break;
    }
  }
  // Closes the start marker queued for the base level.
  if (base && FType != bdtCombinedZipSubdir)
    FFileQueue.EnqueueSourceEndMarker(&FSourceOptions);
  return goOn;
}

int TFileFinder::SourceOpenFlags(bool _base) const {
  // Below the source folder a link is a folder only when links are followed.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  // The base folder is the user's own path and may be a link; below it O_NOFOLLOW keeps links from
  // being opened as folders.
  if (!_base && !FFilters.IncludeSymbolicLinks)
    flags |= O_NOFOLLOW;
  return flags;
}

void TFileFinder::ReadDestination(const QString& _destDir, const TDestParent* _parent,
                                  TDestListing& _listing) {
  _listing.Path = _destDir;
  // An O_PATH descriptor serves lookups by name; the listing itself reads through a second
  // descriptor opened from it as ".".
  constexpr int cFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  QByteArray path = EncodeFileName(_destDir);
  if (_parent == nullptr) {
    _listing.Fd.Reset(FileOps::Open(path.constData(), cFlags)); // the user's own path
  } else if (_parent->Absent) {
    // Listed with no entries and no descriptor: Has is false for every name.
    _listing.Listed = true; // below a missing folder or a link nothing is there for the copy
    return;
  } else {
    // Below the root a link in a folder's place holds nothing: the copy never writes through it.
    // A level is opened from its parent's descriptor, never by a path ending in "/" (which
    // follows a link whatever the flags say).
    if (path.endsWith('/'))
      path.chop(1);
    // A parent that was not opened, but is not known to be absent, leaves the full path.
    // O_NOFOLLOW then guards only its last component.
    _listing.Fd.Reset(_parent->Fd >= 0
                          ? FileOps::OpenAt(_parent->Fd,
                                            path.constData() + path.lastIndexOf('/') + 1,
                                            cFlags | O_NOFOLLOW)
                          : FileOps::Open(path.constData(), cFlags | O_NOFOLLOW));
  }
  if (!_listing.Fd.Valid()) {
    // A missing folder holds nothing; one that cannot be opened is asked name by name.
    _listing.Listed = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    return;
  }
  FileOps::TDir dir(FileOps::TFd(
      FileOps::OpenAt(_listing.Fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)));
  // If the folder cannot be read, Listed stays false but the descriptor remains, so names are
  // still asked through it.
  if (!dir.Valid())
    return;
  for (;;) {
    // errno is cleared first so that a null entry can be told apart as either the end of the
    // folder or a read error.
    errno = 0;
    const struct dirent* entry = dir.Next();
    if (entry == nullptr) {
      if (errno != 0) {
        // After a read error, partial entries are dropped and Listed stays false, so an entry that
        // went unseen is never taken for absent.
        _listing.Entries.clear();
        _listing.Index.clear();
        return;
      }
      break;
    }
    // With a repeated name, emplace keeps the first index.
    _listing.Index.emplace(entry->d_name, _listing.Entries.size());
    _listing.Entries.emplace_back(entry->d_name, entry->d_type);
  }
  _listing.Listed = true;
}

void TFileFinder::ScanDirectory(const QString& _sourceDir, const QString& _destDir,
                                const TDestListing& _dest, TLevel& _level) {
  const bool followLinks = FFilters.IncludeSymbolicLinks;
  const bool mirror = FType == bdtMirror;
  TFolderReadAhead::TListing dir =
      FReadAhead->Take(_level.SourceBytes, SourceOpenFlags(_level.Base));
  // Logs the error and empties the level, so ScanTree neither queues nor descends into it.
  const auto listFailed = [&] {
    SetLastErrorFromErrno(dir.Error());
    FCopyTask.LogEvent(ltError, lpHigh,
                       LangStringFmt(S_COPY_LIST_DIR_FAILED,
                                     ExcludeTrailingPathDelimiter(_sourceDir), LastErrorText()),
                       liTaskOutput);
    _level.ListingFailed = true;
    _level.Files.clear();
    _level.Subdirs.clear();
  };
  if (!dir.Valid()) {
    listFailed();
    return;
  }
  const int dirFd = dir.Fd();
  // Separate archives written into the folder of their files: the archives this task names after
  // the folder's files are never files to store.
  const bool archivesHere =
      FType == bdtSeparateZips && _dest.Fd.Valid() && SameFile(dirFd, _dest.Fd.Get());
  QSet<QByteArray> archiveNames;
  for (;;) {
    const TFolderReadAhead::TEntry* entry = dir.Next();
    if (entry == nullptr) {
      if (dir.Error() != 0) {
        listFailed();
        return;
      }
      break;
    }
    const char* rawName = entry->Name.c_str();
    struct statx st = entry->Stat;
    if (entry->Error != 0) {
      // ENOENT means the entry was removed between listing and stat; it is skipped without a log
      // line.
      if (entry->Error == ENOENT)
        continue; // gone since it was listed
      SetLastErrorFromErrno(entry->Error);
      // Recording the entry as Unknown makes ReviewDestinationEntries keep its destination copy
      // and not count a same-named temporary as stale.
      if (mirror || IsTemporaryNameOf(rawName, {})) { // unreadable, but there: its copy stays
        _level.EntryIndex.emplace(rawName, _level.Entries.size());
        _level.Entries.emplace_back(rawName, TEntryKind::Unknown);
      }
      FCopyTask.LogEvent(ltError, lpNormal,
                         LangStringFmt(S_COPY_READ_ENTRY_FAILED,
                                       _sourceDir + DecodeFileName(rawName), LastErrorText()),
                         liTaskOutput);
      continue;
    }
    TEntryKind kind = KindOf(st.stx_mode);
    if (mirror || IsTemporaryNameOf(rawName, {})) {
      _level.EntryIndex.emplace(rawName, _level.Entries.size());
      _level.Entries.emplace_back(rawName, kind);
    }
    const QString name = DecodeFileName(rawName);
    uint32_t attributes = 0;
    if (kind == TEntryKind::Link) {
      attributes = FILE_ATTRIBUTE_REPARSE_POINT;
      struct statx target {};
      // Without AT_SYMLINK_NOFOLLOW the query reports the link's target.
      const bool resolved =
          FileOps::Statx(dirFd, rawName, AT_NO_AUTOMOUNT, cStatxMask, &target) == 0;
      // When following, the entry takes its target's stat and kind, and an unresolved target is
      // logged and skipped. When not following, a link to a folder goes through IncludeDirectory
      // only to log why it is excluded and is never walked. A link to anything else carries on and
      // is rejected by IncludeFile's link rule.
      if (followLinks) {
        if (!resolved) {
          SetLastErrorFromErrno();
          FCopyTask.LogEvent(
              ltError, lpNormal,
              LangStringFmt(S_COPY_READ_ENTRY_FAILED, _sourceDir + name, LastErrorText()),
              liTaskOutput);
          continue;
        }
        st = target;
        kind = KindOf(st.stx_mode);
      } else if (resolved && S_ISDIR(target.stx_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
        QString reason;
        if (!IncludeDirectory(_level, name, attributes, reason))
          LogExcluded(S_EXCLUDING_DIR, _sourceDir + name, reason);
        continue;
      }
    }
    if (kind == TEntryKind::Special) {
      FCopyTask.LogEvent(ltInfo, lpNormal, LangStringFmt(S_COPY_SPECIAL_FILE, _sourceDir + name),
                         liTaskOutput);
      continue;
    }
    const QByteArray* archivePath = nullptr;
    QByteArray fullPath;
    // Only regular files have their path passed for reading the archive attribute.
    if (FReadArchive && kind == TEntryKind::File) {
      fullPath = _level.SourceBytes + rawName;
      archivePath = &fullPath;
    }
    // The normal bit is removed and given back only when no other attribute is set.
    attributes |= AttributesFromStatx(st, rawName, archivePath) & ~FILE_ATTRIBUTE_NORMAL;
    if (attributes == 0)
      attributes = FILE_ATTRIBUTE_NORMAL;

    if (kind == TEntryKind::Directory) {
      QString reason;
      // With subfolders disabled, every folder, the base level's included, is excluded here, so
      // Subdirs stays empty.
      if (!FSourceOptions.IncludeSubdirs()) {
        LogExcluded(S_EXCLUDING_DIR, _sourceDir + name, LoadString(S_REASON_SUBDIRS_DISABLED));
        continue;
      }
      if (!IncludeDirectory(_level, name, attributes, reason)) {
        LogExcluded(S_EXCLUDING_DIR, _sourceDir + name, reason);
        continue;
      }
      // The id comes from the entry's stat, which is the target's when links are followed.
      const TFolderId id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, true};
      if (followLinks && std::find(FAncestors.begin(), FAncestors.end(), id) != FAncestors.end()) {
        FCopyTask.LogEvent(ltInfo, lpNormal, LangStringFmt(S_COPY_DIR_LOOP, _sourceDir + name),
                           liTaskOutput);
        continue;
      }
      // The subfolder's modification time from this listing becomes the child level's time.
      _level.Subdirs.push_back({QByteArray(rawName), id, st.stx_mtime});
      continue;
    }

    // The task's own archives and their temporaries are skipped without a log line.
    if (IsOwnArchive(st, name))
      continue;
    TFoundFileInfo info;
    info.SourceFileName = QByteArray(rawName);
    info.DestFileName = info.SourceFileName;
    info.CreationTime = CreationTimeOf(st);
    info.LastWriteTime = FileTimeFromStatx(st.stx_mtime);
    info.Attributes = attributes;
    info.Mode = st.stx_mode;
    info.Size = static_cast<int64_t>(st.stx_size);
    info.Device = ListedDevice(st);
    info.Inode = st.stx_ino;
    // Renaming comes before filtering, so IncludeFile compares against the name the file will have
    // at the destination.
    RenameForDestination(name, info, _destDir);
    if (archivesHere)
      archiveNames.insert(info.DestFileName + ".zip");
    QString reason;
    if (!IncludeFile(_level, name, info, _dest, reason)) {
      LogExcluded(S_EXCLUDING_FILE, _sourceDir + name, reason);
      continue;
    }
    if (FFilters.RenameIfDuplicate)
      FFileQueue.DestNamesGiven().insert(EncodeFileName(_destDir) + info.DestFileName);
    _level.Files.push_back(std::move(info));
  }
  if (archivesHere)
    std::erase_if(_level.Files, [&](const TFoundFileInfo& _info) {
      return archiveNames.contains(_info.SourceFileName);
    });
  // Only a folder the copy does not open for files of its own needs its time compared here: one
  // it opens takes its source's time when the walk leaves it.
  if (FoldersTakeTimes() && !_level.ModificationTime && _level.Files.empty() &&
      !FSourceOptions.CopyEmptyDirectories()) {
    struct statx st {};
    if (FileOps::Statx(dirFd, "", AT_EMPTY_PATH, STATX_MTIME, &st) == 0)
      _level.ModificationTime = st.stx_mtime;
  }
}

bool TFileFinder::IncludeDirectory(const TLevel& _level, const QString& _name, uint32_t _attributes,
                                   QString& _reason) {
  // The include mask picks among the first-level folders; everything below them follows.
  if (_level.Base && !FIncludeDirsMaskList.Match(_level.Folder, _name)) {
    _reason = LangStringFmt(S_REASON_NOT_INCLUDE_MASK, FSourceOptions.IncludeDirsMask());
    return false;
  }
  QString matched;
  if (FExcludeDirsMaskList.Match(_level.Folder, _name, matched)) {
    _reason = LangStringFmt(S_REASON_EXCLUDE_MASK, matched);
    return false;
  }
  if (!FFilters.IncludeSymbolicLinks && (_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    _reason = LoadString(S_REASON_SYMLINK);
    return false;
  }
  return true;
}

bool TFileFinder::IncludeFile(const TLevel& _level, const QString& _name, TFoundFileInfo& _info,
                              const TDestListing& _dest, QString& _reason) {
  const TFilters& f = FFilters;
  // Each first-level folder becomes its own archive, so files lying directly in the base folder
  // have no archive to go into.
  if (FType == bdtCombinedZipSubdir && _level.Base) {
    _reason = LoadString(S_REASON_SUBDIR_ZIP_ONLY);
    return false;
  }
  if (!FIncludeFilesMaskList.Match(_level.Folder, _name)) {
    _reason = LangStringFmt(S_REASON_NOT_INCLUDE_MASK, FSourceOptions.IncludeFilesMask());
    return false;
  }
  QString matched;
  if (FExcludeFilesMaskList.Match(_level.Folder, _name, matched)) {
    _reason = LangStringFmt(S_REASON_EXCLUDE_MASK, matched);
    return false;
  }
  // Age is whole seconds before the task's start: a file written 90 s earlier gives 900,000,000 /
  // 10,000,000 = 90. A file dated after the start gets a negative age, which passes the maximum
  // and fails any positive minimum.
  const int64_t age = (FCopyTask.StartTimeAsFileTime() - _info.LastWriteTime) / cTicksPerSecond;
  if (f.MaxFileAge > 0 && age > f.MaxFileAge) {
    _reason = LangStringFmt(S_REASON_OLDER_THAN, FSourceOptions.MaxFileAgeAsText());
    return false;
  }
  if (f.MinFileAge > 0 && age < f.MinFileAge) {
    _reason = LangStringFmt(S_REASON_NEWER_THAN, FSourceOptions.MinFileAgeAsText());
    return false;
  }
  if (!f.IncludeAttributes.empty() && !HasMember(f.IncludeAttributes, _info.Attributes)) {
    _reason = LoadString(S_REASON_NOT_INCLUDE_ATTR);
    return false;
  }
  if (!f.ExcludeAttributes.empty() && HasMember(f.ExcludeAttributes, _info.Attributes)) {
    _reason = LoadString(S_REASON_EXCLUDE_ATTR);
    return false;
  }
  if (!f.IncludeSymbolicLinks && (_info.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    _reason = LoadString(S_REASON_SYMLINK);
    return false;
  }
  // A negative limit disables the size check.
  if (f.MinFileSize >= 0 && _info.Size < f.MinFileSize) {
    _reason = LangStringFmt(S_REASON_SIZE_BELOW_MIN, _info.Size, f.MinFileSize);
    return false;
  }
  if (f.MaxFileSize >= 0 && _info.Size > f.MaxFileSize) {
    _reason = LangStringFmt(S_REASON_SIZE_ABOVE_MAX, _info.Size, f.MaxFileSize);
    return false;
  }
  if (f.ForceCopyAll) {
    // Every file passes, but whether the destination already has it is still recorded.
    _info.DestExists = DestinationHas(_dest, _info.DestFileName, nullptr);
    return true;
  }
  if (f.UseArchiveAttributes) {
    // With archive attributes, the attribute alone decides; times and sizes are not compared.
    if ((_info.Attributes & FILE_ATTRIBUTE_ARCHIVE) == 0) {
      _reason = LoadString(S_REASON_NO_ARCHIVE_ATTR);
      return false;
    }
    _info.DestExists = DestinationHas(_dest, _info.DestFileName, nullptr);
    return true;
  }
  if (FType == bdtCombinedZip || FType == bdtCombinedZipSubdir) {
    // Combined archives compare with the archive's entry of that name; a missing entry means the
    // file is new.
    const TZipFileDirectoryEntry* entry = DestZipEntry(_level, _name);
    _info.DestExists = entry != nullptr;
    if (entry == nullptr || FileNeedsCopy(f.AllowedTimeDifference, _info.LastWriteTime, _info.Size,
                                          entry->LastModified, entry->Size))
      return true;
    _reason = LoadString(S_REASON_NOT_MODIFIED);
    return false;
  }
  const QByteArray destName =
      FType == bdtSeparateZips ? _info.DestFileName + ".zip" : _info.DestFileName;
  struct statx st {};
  _info.DestExists = DestinationHas(_dest, destName, &st);
  // A file whose destination exists but could not be read (empty mask) is copied.
  if (!_info.DestExists || st.stx_mask == 0)
    return true;
  const TFileTime destTime = FileTimeFromStatx(st.stx_mtime);
  const int64_t destSize =
      FType == bdtSeparateZips ? _info.Size : static_cast<int64_t>(st.stx_size);
  if (FileNeedsCopy(f.AllowedTimeDifference, _info.LastWriteTime, _info.Size, destTime, destSize))
    return true;
  _reason = LoadString(S_REASON_NOT_MODIFIED);
  return false;
}

void TFileFinder::ReadDestZipDirectory(const QString& _zipFile) {
  // The directory is cleared for each archive. A missing archive means every file is new, and an
  // empty archive is not worth a warning.
  if (!FDestZipDirectory)
    return;
  FDestZipDirectory->Clear();
  if (!FileExists(_zipFile, true))
    return; // every file is new
  FCopyTask.LogEvent(ltInfo, lpDebug, LoadString(S_READING_ZIP_DIRECTORY), liTaskOutput);
  FDestZipDirectory->SetZipFileName(_zipFile);
  if (FDestZipDirectory->ReadDirectory(nullptr)) {
    FCopyTask.LogEvent(ltInfo, lpDebug, LoadString(S_READ_ZIP_DIRECTORY_DONE), liTaskOutput);
  } else if (FDestZipDirectory->ErrorCode() != zrEmptyZipFile) {
    FCopyTask.LogEventEx(
        ltWarning, lpNormal,
        LangStringFmt(S_READ_ARCHIVE_LISTING_FAILED, _zipFile, FDestZipDirectory->ErrorMessage()),
        QString(), _zipFile, loOther, 0, liTaskOutput);
  }
}

const TZipFileDirectoryEntry* TFileFinder::DestZipEntry(const TLevel& _level,
                                                        const QString& _name) const {
  if (!FDestZipDirectory || FDestZipDirectory->Count() == 0)
    return nullptr;
  // For example, with base "/data/" and file "/data/sub/a.txt", the entry is "sub/a.txt", or
  // "data/sub/a.txt" when full paths are stored.
  const QString path = DecodeFileName(_level.SourceBytes) + _name;
  // Entry names as the combined-archive processor stores them.
  const QString entryName =
      FFilters.ZipStoreFullPaths ? path.mid(1) : path.mid(FCurrentBaseSourceDir.size());
  const TZipFileDirectoryEntry* entry = nullptr;
  FDestZipDirectory->FindFile(entryName, entry);
  return entry;
}

bool TFileFinder::DestinationHas(const TDestListing& _dest, const QByteArray& _name,
                                 struct statx* _st) {
  // The mask is cleared first, so callers can tell "there but unread" apart from full data.
  if (_st != nullptr)
    _st->stx_mask = 0;
  // A listed folder answers from its index without a system call; only names it holds, or names in
  // an unlisted folder, are asked for.
  if (!_dest.Has(std::string_view(_name.constData(), static_cast<size_t>(_name.size()))))
    return false;
  // A folder proven absent holds nothing.
  if (!_dest.Fd.Valid() && _dest.Listed)
    return false;
  struct statx st {};
  // Without a descriptor the name is asked for by the folder's full path.
  const int dirFd = _dest.Fd.Valid() ? _dest.Fd.Get() : AT_FDCWD;
  const QByteArray path = _dest.Fd.Valid() ? _name : EncodeFileName(_dest.Path) + _name;
  if (FileOps::Statx(dirFd, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                     STATX_BASIC_STATS, &st) != 0)
    return errno != ENOENT; // an entry that cannot be read counts as there
  if (_st != nullptr)
    *_st = st;
  return true;
}

void TFileFinder::RenameForDestination(const QString& _name, TFoundFileInfo& _info,
                                       const QString& _destDir) {
  const bool renames = FType == bdtDirectory || FType == bdtSeparateZips;
  if (renames && !FFilters.RenameTemplate.isEmpty()) {
    QString result;
    QString error;
    // A template that yields a path, "." or ".." keeps the name: a rename never leaves the
    // destination folder.
    if (ExpandFileVariables(_name, FFilters.RenameTemplate, _info.LastWriteTime, result, error) &&
        !result.isEmpty() && !result.contains(u'/') && result != QLatin1String(".") &&
        result != QLatin1String(".."))
      _info.DestFileName = EncodeFileName(result);
  }
  if (!FFilters.RenameIfDuplicate || !renames)
    return;
  // For separate archives the ".zip" name is what must be unique; the extension is cut off again
  // afterwards.
  const QString zipExtension = FType == bdtSeparateZips ? QStringLiteral(".zip") : QString();
  const QString destName = DecodeFileName(_info.DestFileName) + zipExtension;
  // A name given to an earlier file of this run is taken, whether or not it is on the disk yet.
  const QByteArray folder = EncodeFileName(_destDir);
  const QSet<QByteArray>& given = FFileQueue.DestNamesGiven();
  QString unique;
  int counter = 0;
  do {
    // The counter rises until the resulting name was not already given to an earlier file in this
    // folder during this run.
    MakeUniqueFileName(_destDir, destName, counter, unique, QStringLiteral(" (%d)"));
    unique.chop(zipExtension.size());
    ++counter;
  } while (given.contains(folder + EncodeFileName(unique)));
  _info.DestFileName = EncodeFileName(unique);
}

void TFileFinder::ReviewDestinationEntries(const TLevel& _level, const TDestListing& _dest,
                                           const QString& _destDir, bool _mirror,
                                           TQueuedDir& _dirItem) {
  if (!_dest.Listed)
    return; // a folder that could not be listed loses nothing
  for (const auto& [name, type] : _dest.Entries) {
    const auto* source = _level.Entry(name);
    // A temporary in the destination is stale only when the source has no entry of that name;
    // temporaries are never mirror deletes.
    if (IsTemporaryNameOf(name.c_str(), {})) {
      if (source == nullptr)
        _dirItem.StaleTemporaries.emplace_back(name.data(), static_cast<qsizetype>(name.size()));
      continue;
    }
    if (!_mirror)
      continue;
    // A source entry that could not be read keeps whatever the destination holds under its name.
    if (source != nullptr && source->second == TEntryKind::Unknown)
      continue;
    bool isDir = type == DT_DIR;
    // When the listing gives no type, the entry is queried by name without following a link.
    if (type == DT_UNKNOWN) {
      struct statx st {};
      isDir =
          FileOps::Statx(_dest.Fd.Get(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0 &&
          S_ISDIR(st.stx_mode);
    }
    const QString fileName = DecodeFileName(name);
    if (isDir) {
      bool sourceIsDir = source != nullptr && source->second == TEntryKind::Directory;
      // A source link to a folder, resolved by its full path, counts as a folder, so the
      // destination folder of that name is kept.
      if (source != nullptr && source->second == TEntryKind::Link) {
        struct statx st {};
        sourceIsDir = FileOps::Statx(AT_FDCWD, (_level.SourceBytes + name.c_str()).constData(), 0,
                                     STATX_TYPE, &st) == 0 &&
                      S_ISDIR(st.stx_mode);
      }
      // A destination folder goes when the source has nothing, or something other than a folder,
      // of that name. Deleting from it changes its time, so it is marked to be fixed.
      if (!sourceIsDir) {
        FFileQueue.EnqueueDelete(_destDir + fileName + u'/', true, &FSourceOptions);
        _dirItem.FixDestTime = true;
      }
      continue;
    }
    // A destination file stays when the source has any non-folder entry of that name; it goes when
    // the source lacks the name or has a folder there.
    if (source != nullptr && source->second != TEntryKind::Directory)
      continue;
    // Versions kept next to their files look like files the source does not have.
    if (FKeepVersionNames && LooksLikeVersionName(fileName))
      continue;
    FFileQueue.EnqueueDelete(_destDir + fileName, false, &FSourceOptions);
    _dirItem.FixDestTime = true;
  }
}

bool TFileFinder::FoldersTakeTimes() const {
  // Only these destinations write into folders whose times follow their source folders; combined
  // archives have no such folders.
  return FType == bdtDirectory || FType == bdtMirror || FType == bdtSeparateZips;
}

bool TFileFinder::DestTimeDiffers(const TLevel& _level, const TDestListing& _dest) const {
  // One the copy opens takes its source's time when the walk leaves it.
  if (!_level.ModificationTime || !_dest.Fd.Valid() || !_level.Files.empty() ||
      FSourceOptions.CopyEmptyDirectories())
    return false;
  struct statx st {};
  if (FileOps::Statx(_dest.Fd.Get(), "", AT_EMPTY_PATH, STATX_MTIME, &st) != 0)
    return false;
  // Within the allowed difference, as for files: a file system that keeps coarser times never
  // matches to the nanosecond.
  const TFileTime source = FileTimeFromStatx(*_level.ModificationTime);
  const TFileTime dest = FileTimeFromStatx(st.stx_mtime);
  const uint64_t difference =
      source >= dest ? static_cast<uint64_t>(source - dest) : static_cast<uint64_t>(dest - source);
  return difference > uint64_t{FFilters.AllowedTimeDifference} * cTicksPerSecond;
}

TFileFinder::TFolderId TFileFinder::IdOf(const QString& _path) {
  struct statx st {};
  // Links are followed, so a linked destination or versions folder is matched by its target; a
  // path that cannot be queried gives an invalid id.
  if (FileOps::Statx(AT_FDCWD, EncodeFileName(_path).constData(), 0, STATX_INO, &st) != 0)
    return {};
  return {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, true};
}

void TFileFinder::NoteOwnArchive(const QString& _zipFile) {
  // An archive that does not exist yet is not noted; its temporaries are still caught by name in
  // IsOwnArchive.
  if (const TFolderId id = IdOf(_zipFile); id.Valid)
    FOwnArchives.push_back(id);
}

bool TFileFinder::IsOwnArchive(const struct statx& _st, const QString& _name) const {
  // Only archive destinations can write files into the source; for the other types nothing is
  // skipped.
  if (FType != bdtCombinedZip && FType != bdtCombinedZipSubdir && FType != bdtSeparateZips)
    return false;
  // A temporary of an archive being written, or left by a killed run.
  if (TZipArchiveFile::IsTemporaryName(_name))
    return true;
  const TFolderId id{makedev(_st.stx_dev_major, _st.stx_dev_minor), _st.stx_ino, true};
  return std::find(FOwnArchives.begin(), FOwnArchives.end(), id) != FOwnArchives.end();
}

void TFileFinder::LogExcluded(uint32_t _textId, const QString& _path, const QString& _reason) {
  // Excluded entries are logged only when the option asks for it; the reason text comes from the
  // filter that rejected them.
  if (FFilters.LogExcludedItems)
    FCopyTask.LogEvent(ltInfo, lpNormal, LangStringFmt(_textId, _path, _reason), liTaskOutput);
}
