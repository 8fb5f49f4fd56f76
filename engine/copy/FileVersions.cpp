#include "engine/copy/FileVersions.h"

#include "engine/copy/CopyTask.h"
#include "engine/copy/FileQueue.h"
#include "engine/copy/ListedSourceFile.h"
#include "engine/copy/VersionRecordFile.h"
#include "engine/copy/ZipQueueProcessors.h"
#include "engine/core/TaskSharedSection.h"
#include "engine/variables/Variables.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>

namespace {

// " dddddd-dddddd" between a file's name and "-CS" (or the number of a later version of the
// same stamp, "_N").
constexpr qsizetype cStampLength = 14;
const QString cVersionMarker = QStringLiteral("-CS");
// Versions of one stamp beyond the first are numbered from 2 up; the search for a free name
// ends here.
constexpr int cMaxVersionNumber = 100000;
constexpr qsizetype cMaxNumberDigits = 6;
// Most records fit; a longer one is read whole in a second attempt.
constexpr size_t cRecordBufferSize = 4096;

bool IsDigit(QChar _c) {
  return _c >= u'0' && _c <= u'9';
}

// The length of a version stamp (with its leading blank and its number, if any) that begins at
// _pos and is followed by "-CS"; 0 when there is none. _number receives the version's number
// within its stamp (1 for an unnumbered stamp).
qsizetype StampAt(QStringView _name, qsizetype _pos, int* _number = nullptr) {
  if (_pos + cStampLength + cVersionMarker.size() > _name.size() || _name[_pos] != u' ' ||
      _name[_pos + 7] != u'-')
    return 0;
  for (qsizetype i = 1; i < cStampLength; ++i)
    if (i != 7 && !IsDigit(_name[_pos + i]))
      return 0;
  qsizetype end = _pos + cStampLength;
  int number = 1;
  if (end < _name.size() && _name[end] == u'_') {
    qsizetype digits = 0;
    while (end + 1 + digits < _name.size() && digits <= cMaxNumberDigits &&
           IsDigit(_name[end + 1 + digits]))
      ++digits;
    // Written by MakeVersionFileName only: no leading zero, 2 and up.
    if (digits == 0 || digits > cMaxNumberDigits || _name[end + 1] == u'0')
      return 0;
    number = _name.mid(end + 1, digits).toInt();
    if (number < 2)
      return 0;
    end += 1 + digits;
  }
  if (_name.mid(end, cVersionMarker.size()) != cVersionMarker)
    return 0;
  if (_number != nullptr)
    *_number = number;
  return end - _pos;
}

QString ListingKey(QStringView _name, QStringView _suffix) {
  QString key;
  key.reserve(_name.size() + 1 + _suffix.size());
  key.append(_name);
  key.append(QChar(1));
  key.append(_suffix);
  return key;
}

// A file's name without its extension and its extension with the full stop.
void SplitName(const QString& _fileName, QString& _name, QString& _extension) {
  _extension = ExtractFileExt(_fileName);
  _name = _fileName.left(_fileName.size() - _extension.size());
}

// Where the stamp begins in a version name of _fileName.
qsizetype NameLength(const QString& _fileName) {
  return _fileName.size() - ExtractFileExt(_fileName).size();
}

QString VersionSuffix(const QString& _extension, bool _zip) {
  return cVersionMarker + _extension + (_zip ? QStringLiteral(".zip") : QString());
}

// What became of one attempt to store a version under a name.
enum class TVersionResult {
  Made,
  Taken, // the name exists: try the next one
  Failed
};

// A path as the file operations reach it (TFileVersions::Reach).
using TReach = std::function<QString(const QString&)>;

// Moves _destFile to the free name _versionFile; Taken when that name exists.
TVersionResult MoveVersionFile(TCopyTask& _task, const QString& _destFile,
                               const QString& _versionFile, const TReach& _reach) {
  const QString source = _reach(_destFile);
  const QString target = _reach(_versionFile);
  const QByteArray from = EncodeFileName(source);
  const QByteArray to = EncodeFileName(target);
  // On one file system the version is moved; only across file systems it is copied.
  if (FileOps::RenameNoReplaceAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData()) == 0)
    return TVersionResult::Made;
  if (errno == EEXIST)
    return TVersionResult::Taken;
  if (errno != EXDEV) {
    SetLastErrorFromErrno();
    return TVersionResult::Failed;
  }
  const auto pauseOrTerminate = [&_task](int64_t, int64_t) { return _task.GoOnAfterPause(); };
  if (!CopyFileWithProgress(source, target,
                            COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_ALLOW_DECRYPTED_DESTINATION, true,
                            pauseOrTerminate))
    return GetLastError() == ERROR_FILE_EXISTS ? TVersionResult::Taken : TVersionResult::Failed;
  return DeleteFileForced(source) ? TVersionResult::Made : TVersionResult::Failed;
}

constexpr uint32_t cVersionChunkSize = 65536;

// Deletes the destination file _source once its version _versionFile is made; a failure is a
// warning.
void DeleteZippedFile(TCopyTask& _task, const QString& _source, const QString& _destFile,
                      const QString& _versionFile) {
  if (DeleteFileForced(_source))
    return;
  const uint32_t error = GetLastError();
  _task.LogEventEx(ltWarning, lpNormal,
                   LangStringFmt(S_VERSION_DELETE_AFTER_ZIP_FAILED, QStringLiteral("#src"),
                                 QStringLiteral("#dest"), SysErrorMessage(error)),
                   _destFile, _versionFile, loOther, error, liTaskOutput);
}

// Whether anything has the name _path (a link or a folder included).
bool NameTaken(const QString& _path) {
  return FileExists(_path, false) || DirectoryExistsQuiet(_path);
}

// The version's entry keeps the file's permission bits; 0 (derived from the attributes) when
// they cannot be read.
uint32_t FileModeOf(const QString& _path) {
  struct statx st {};
  if (FileOps::Statx(AT_FDCWD, EncodeFileName(_path).constData(), AT_SYMLINK_NOFOLLOW, STATX_MODE,
                     &st) != 0)
    return 0;
  return st.stx_mode;
}

// Opens the regular file _path (never through a link, never blocking on a FIFO) for _reader.
// False with the last error set; a link, FIFO or device in the file's place is named so.
bool OpenVersionedFile(const QString& _path, TListedSourceFile& _file,
                       TCompressorSourceFileReader& _reader) {
  const QByteArray path = EncodeFileName(_path);
  const auto regular = [&path](struct statx& _st) {
    if (FileOps::Statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO,
                       &_st) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if (S_ISREG(_st.stx_mode))
      return true;
    SetLastError(ERROR_NOT_SUPPORTED, LoadString(S_VERSION_NOT_REGULAR));
    return false;
  };
  struct statx st {};
  if (!regular(st))
    return false;
  if (!_file.Open(AT_FDCWD, path.constData(), {ListedDevice(st), st.stx_ino}, false)) {
    const uint32_t error = GetLastError();
    // Swapped since the look a moment ago: said as the look would have said it.
    if (regular(st))
      SetLastError(error);
    return false;
  }
  _reader.SetHandle(_file.Fd(), _path);
  return true;
}

// _text without the full stop it may end with: it goes before one in a line.
QString WithoutFullStop(QString _text) {
  if (_text.endsWith(u'.'))
    _text.chop(1);
  return _text;
}

// Compresses _destFile alone into the new archive _versionFile, read chunk by chunk by our own
// reader (a name with "*" or "?" is a name, never a mask); pause and terminate act inside the
// file. A file that changed while it was read is compressed again once. The archive must be new:
// Taken, with nothing logged, when the name exists before or appears while it is written. Then the
// destination file is deleted. Failed with the error logged when no archive was made (nothing is
// logged when the run was stopped).
TVersionResult ZipVersionFile(TCopyTask& _task, const QString& _destFile,
                              const QString& _versionFile, const TCopySourceOptions& _options,
                              const TReach& _reach) {
  const QString source = _reach(_destFile);
  const QString target = _reach(_versionFile);
  if (NameTaken(target))
    return TVersionResult::Taken;
  _task.RemoveArchiveLeftovers(target, _versionFile);
  TCompressor compressor;
  TCompressorSourceFileReader reader(cVersionChunkSize);
  TListedSourceFile file;
  bool handed = false;
  bool changed = false;
  // Why the destination file could not be read: the reason of the version's one line.
  QString readError;
  uint32_t readErrorCode = 0;
  const auto readFailed = [&](const QString& _reason, uint32_t _code) {
    if (readError.isEmpty()) {
      readError = _reason;
      readErrorCode = _code;
    }
    compressor.Abort();
  };
  compressor.SetCallbackProc([&](int _event, TZipEvent& _record) {
    switch (_event) {
    case zeSkippingFile:
      // A file this reader could not read has its one line below; one that changed is
      // compressed again, and only that attempt says how it went.
      if (_record.SkipReason > 99 && readError.isEmpty() && !changed) {
        QString reason;
        ZipResultText(compressor.Handle(), zkSkipReason, _record.SkipReason, reason);
        _task.LogEventEx(
            ltError, lpHigh,
            Format(QStringLiteral("Failed to compress \"%s\". %s"), _record.FileName, reason),
            _record.FileName, QString(), loOther, 0, liTaskOutput);
      }
      break;
    case zeZipComment:
      _record.Comment = _options.ResolvedZipComment();
      break;
    case zeQueryFile:
      if (!handed) {
        handed = true;
        _record.FileName = ExtractFileName(_destFile);
        TFileVersions::ReadVersionEntry(source, _record);
      }
      break;
    case zeFileData: {
      if (!file.Valid()) {
        if (!OpenVersionedFile(source, file, reader)) {
          readFailed(LastErrorText(), GetLastError());
          break;
        }
        // Saved anew since its entry was handed: handed again with its own times.
        if (file.Replaced()) {
          if (!std::exchange(changed, true))
            compressor.Abort();
          else
            readFailed(SysErrorMessage(cErrorFileChanged), cErrorFileChanged);
          break;
        }
      }
      if (!reader.Read()) {
        readFailed(reader.ErrorMessage(), GetLastError());
        break;
      }
      void* chunk = reader.Data();
      if (reader.Eof() && !file.Unchanged()) {
        const uint32_t error = GetLastError();
        reader.DeallocateChunk(chunk);
        if (error == cErrorFileChanged && !changed) {
          changed = true;
          compressor.Abort();
        } else {
          readFailed(SysErrorMessage(error), error);
        }
        break;
      }
      if (reader.DataSize() == 0) {
        reader.DeallocateChunk(chunk);
      } else {
        _record.Buffer = chunk;
        _record.BufferSize = reader.DataSize();
      }
      _record.EndOfData = reader.Eof();
      break;
    }
    case zeWarning: {
      QString warning;
      ZipResultText(compressor.Handle(), zkWarning, _record.WarningCode, warning);
      _task.LogEvent(ltWarning, lpNormal,
                     Format(QStringLiteral("Compressor warned \"%s\" when compressing \"%s\""),
                            warning, _record.FileName),
                     liTaskOutput);
      break;
    }
    default:
      break;
    }
    if (!_task.GoOnAfterPause())
      compressor.Abort();
  });
  compressor.SetFileName(target);
  compressor.SetNewArchiveOnly(true);
  compressor.SetTempFolder(ExtractFilePath(source));
  compressor.SetPreservePaths(false);
  compressor.SetCompressionLevel(CompressionLevelOf(_options.ZipCompressionLevel()));
  compressor.SetCompressionMethod(CompressionMethodOf(_options.ZipCompressionMethod()));
  compressor.SetEncryptionMethod(EncryptionMethodOf(_options.ZipEncryptionMethod()));
  compressor.SetEncryptionPassword(_task.RunZipPassword());
  compressor.SetUnicode(_options.ZipUnicodeFilenames());
  compressor.Handle()->SetEventsToTrigger(zebSkippingFile | zebZipComment | zebWarning |
                                          zebHandedFiles);
  bool ok = compressor.Compress();
  if (!ok && changed && !TaskSharedSection().Terminated()) {
    reader.Close();
    file.Close();
    handed = false;
    ok = compressor.Compress();
  }
  reader.Close();
  file.Close();
  if (!ok) {
    if (TaskSharedSection().Terminated())
      return TVersionResult::Failed;
    if (readError.isEmpty() && compressor.ErrorCode() != zrAborted && NameTaken(target))
      return TVersionResult::Taken; // another run took the name meanwhile
    // One line for the file: what kept it from being read, else what the compressor says.
    const bool unread = !readError.isEmpty();
    _task.LogEventEx(
        ltError, lpNormal,
        LangStringFmt(S_VERSION_ZIP_FAILED, QStringLiteral("#src"), QStringLiteral("#dest"),
                      unread ? WithoutFullStop(readError) : compressor.ErrorMessage()),
        _destFile, _versionFile, loOther,
        unread ? readErrorCode : static_cast<uint32_t>(compressor.ErrorCode()), liTaskOutput);
    return TVersionResult::Failed;
  }
  DeleteZippedFile(_task, source, _destFile, _versionFile);
  return TVersionResult::Made;
}

bool SameTime(const struct statx_timestamp& _a, const struct statx_timestamp& _b) {
  return _a.tv_sec == _b.tv_sec && _a.tv_nsec == _b.tv_nsec;
}

// Puts the version a worker prepared of _destFile under the free name _versionFile, as
// ZipVersionFile would have made it; nothing (the prepared archive dropped) when the walk must zip
// the file itself: it is not the file the worker read, or the archive could not take the name.
std::optional<TVersionResult> CommitPreparedVersion(TCopyTask& _task, const QString& _destFile,
                                                    const QString& _versionFile,
                                                    TPreparedVersion& _prepared,
                                                    const TReach& _reach) {
  const QString source = _reach(_destFile);
  const QString target = _reach(_versionFile);
  if (NameTaken(target))
    return TVersionResult::Taken;
  _task.RemoveArchiveLeftovers(target, _versionFile);
  struct statx now {};
  const struct statx& listed = _prepared.Listed;
  if (FileOps::Statx(AT_FDCWD, EncodeFileName(source).constData(), AT_SYMLINK_NOFOLLOW,
                     STATX_BASIC_STATS, &now) != 0 ||
      !S_ISREG(now.stx_mode) || now.stx_ino != listed.stx_ino ||
      now.stx_dev_major != listed.stx_dev_major || now.stx_dev_minor != listed.stx_dev_minor ||
      now.stx_size != listed.stx_size || !SameTime(now.stx_mtime, listed.stx_mtime) ||
      !SameTime(now.stx_ctime, listed.stx_ctime)) {
    _prepared.Archive.reset();
    return std::nullopt;
  }
  // A pause holds here and a stop makes nothing, as inside the compression.
  if (!_task.GoOnAfterPause()) {
    _prepared.Archive.reset();
    if (TaskSharedSection().Terminated())
      return TVersionResult::Failed;
    return std::nullopt;
  }
  if (!_prepared.Archive->Commit(target, true)) {
    if (errno == EEXIST)
      return TVersionResult::Taken;
    _prepared.Archive.reset();
    return std::nullopt;
  }
  _prepared.Archive.reset();
  // The version's name is not flushed here: on the file system of the destination file its
  // rename is journalled before the deletion below. On another, its folder is flushed first, so
  // that a crash cannot lose both the file and its version.
  struct statx version {};
  if (FileOps::Statx(AT_FDCWD, EncodeFileName(target).constData(), AT_SYMLINK_NOFOLLOW, 0,
                     &version) != 0 ||
      version.stx_dev_major != now.stx_dev_major || version.stx_dev_minor != now.stx_dev_minor) {
    FileOps::TFd folder(FileOps::Open(EncodeFileName(ExtractFilePath(target)).constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid())
      FileOps::Fsync(folder.Get());
  }
  DeleteZippedFile(_task, source, _destFile, _versionFile);
  return TVersionResult::Made;
}

const QByteArray cOwnDescriptors = "/proc/self/fd/";

// Whether _path is "/proc/self/fd/N/": an open folder as the file operations reach it.
bool IsDescriptorPath(const QByteArray& _path) {
  if (!_path.startsWith(cOwnDescriptors) || !_path.endsWith('/') ||
      _path.size() < cOwnDescriptors.size() + 2)
    return false;
  for (qsizetype i = cOwnDescriptors.size(); i + 1 < _path.size(); ++i)
    if (!IsDigit(QChar::fromLatin1(_path[i])))
      return false;
  return true;
}

// The folder _reached (a path the file operations reach it by) as the kernel resolves it, from
// the link of its descriptor: links, "." and repeated slashes gone, with a trailing "/". Where
// the kernel cannot tell, _spelled cleaned of "." and repeated slashes.
QByteArray ResolvedFolder(const QString& _reached, const QString& _spelled) {
  QByteArray reached = EncodeFileName(_reached);
  FileOps::TFd opened;
  if (!IsDescriptorPath(reached)) {
    opened.Reset(FileOps::Open(reached.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    reached = cOwnDescriptors + QByteArray::number(opened.Get()) + '/';
  }
  char path[PATH_MAX];
  ssize_t size = -1;
  if (IsDescriptorPath(reached))
    size = FileOps::Readlink(reached.chopped(1).constData(), path, sizeof path);
  QByteArray resolved;
  if (size > 0 && static_cast<size_t>(size) < sizeof path && path[0] == '/')
    resolved = QByteArray(path, size);
  else
    resolved = EncodeFileName(QDir::cleanPath(_spelled));
  if (!resolved.endsWith('/'))
    resolved += '/';
  return resolved;
}

} // namespace

QString VersionStamp(const QDateTime& _startTime) {
  return _startTime.toString(QStringLiteral("yyMMdd-HHmmss"));
}

QString MakeVersionFileName(const QString& _folder, const QString& _fileName, bool _zip,
                            const QString& _stamp, int _number) {
  QString name;
  QString extension;
  SplitName(_fileName, name, extension);
  const QString number = _number > 1 ? u'_' + QString::number(_number) : QString();
  return _folder + name + u' ' + _stamp + number + VersionSuffix(extension, _zip);
}

bool LooksLikeVersionName(QStringView _name) {
  for (qsizetype pos = _name.indexOf(u' '); pos >= 0; pos = _name.indexOf(u' ', pos + 1))
    if (StampAt(_name, pos) > 0)
      return true;
  return false;
}

bool ShouldZipVersion(const QString& _fileName, const TCopyLevelOptions& _options) {
  return !IsZipFileName(_fileName) && !IsCompressedFileType(_fileName, _options);
}

// ---------------------------------------------------------------------------------------------
// TFileVersions

TFileVersions::TFileVersions(TCopyTask& _task)
    : FTask(_task), FStamp(VersionStamp(QDateTimeFromDateTime(_task.StartTime()))) {}

TFileVersions::~TFileVersions() = default;

QString TFileVersions::ResolveVersionsPath(const QString& _versionDirText,
                                           const QString& _sourcePath,
                                           const QString& _baseSourceDir,
                                           const QString& _destPath) {
  const QString text = _versionDirText.trimmed();
  if (text.isEmpty() || text == QLatin1String("."))
    return NoteLayout(IncludeTrailingPathDelimiter(_destPath), true);
  QString expanded;
  QString error;
  QString folder;
  if (!ExpandVariables(text, VersionsDirVariableSets, expanded, error)) {
    FTask.LogEvent(ltError, lpNormal, LangStringFmt(S_EXPAND_VERSIONS_DIR_FAILED, text, error),
                   liTaskOutput);
    return NoteLayout(IncludeTrailingPathDelimiter(_destPath), true);
  }
  if (!ExpandSourceVariables(expanded, _baseSourceDir, _sourcePath, folder, error)) {
    FTask.LogEvent(ltError, lpNormal, LangStringFmt(S_EXPAND_VERSIONS_DIR_FAILED, expanded, error),
                   liTaskOutput);
    return NoteLayout(IncludeTrailingPathDelimiter(_destPath), true);
  }
  // Relative and never above the destination folder: the versions of that folder's files only.
  const bool perFolder =
      !folder.startsWith(u'/') && !folder.split(u'/').contains(QStringLiteral(".."));
  if (!folder.startsWith(u'/'))
    folder = IncludeTrailingPathDelimiter(_destPath) + folder;
  return NoteLayout(IncludeTrailingPathDelimiter(folder), perFolder);
}

QString TFileVersions::NoteLayout(const QString& _folder, bool _perFolder) {
  TFolderListing& listing = FListings[_folder];
  // Once another destination folder shares it, it stays shared for the run.
  listing.PerFolder = (listing.PerFolder || !listing.Resolved) && _perFolder;
  listing.Resolved = true;
  return _folder;
}

const TFileVersions::TMasks& TFileVersions::MasksOf(const TCopySourceOptions& _options) {
  auto [it, added] = FMasks.try_emplace(&_options);
  if (added) {
    it->second.Include.PopulateFromOption(_options.VersionIncludeMask(), QStringLiteral("*"));
    it->second.Exclude.PopulateFromOption(_options.VersionExcludeMask(), QString());
  }
  return it->second;
}

bool TFileVersions::Versions(const TQueuedFile& _file) {
  const TCopySourceOptions& options = *_file.SourceOptions;
  if (!options.VersioningEnabled() || _file.VersionsPathEx.isEmpty())
    return false;
  const TMasks& masks = MasksOf(options);
  const TMaskFolder folder = FTask.MaskFolderOf(_file.SourcePath(false));
  const QString name = _file.SourceFileName();
  return masks.Include.Match(folder, name) && !masks.Exclude.Match(folder, name);
}

void TFileVersions::ReadVersionEntry(const QString& _path, TZipEvent& _entry) {
  _entry.Attributes = GetFileAttributesWin(_path);
  _entry.UnixMode = FileModeOf(_path);
  GetFileTimes(_path, _entry.Created, _entry.LastModified);
}

TFileVersions::TZipAhead TFileVersions::ZipAheadOf(const TQueuedFile& _file) {
  TZipAhead ahead;
  const TCopySourceOptions& options = *_file.SourceOptions;
  const QString fileName = ExtractFileName(_file.DestFileNameWithPath());
  if (!options.VersionZip() || !ShouldZipVersion(fileName, options) || !Versions(_file))
    return ahead;
  // Through the deepest open folder, as Reach goes.
  const QByteArray folder = EncodeFileName(_file.VersionsPathEx);
  const TDestinationFolders::TFolder* open = FVersionsFolders.Find(folder);
  if (open == nullptr && FDestFolders != nullptr)
    open = FDestFolders->Find(folder);
  if (open == nullptr) {
    ahead.Later = true; // the walk opens (or creates) it with the first version it stores there
    return ahead;
  }
  ahead.Folder = open->Fd;
  ahead.Target = DecodeFileName(TDestinationFolders::EntryPath(
      open->Fd->Get(), EncodeFileName(MakeVersionFileName(QString(), fileName, true, FStamp))));
  return ahead;
}

void TFileVersions::MakeFileVersion(TQueuedFile& _file, TPreparedVersion* _prepared) {
  if (!Versions(_file))
    return;
  const TCopySourceOptions& options = *_file.SourceOptions;
  const QString dest = _file.DestFileNameWithPath();
  if (!FileExists(Reach(dest), false))
    return;
  if (PrepareVersionsFolder(_file.VersionsPathEx)) {
    CreateFileVersion(dest, _file.VersionsPathEx, options, _prepared);
    return;
  }
  // The folder cannot take the version: the file's line says so, as a failed move's would.
  const uint32_t error = GetLastError();
  const bool zip = options.VersionZip();
  const QString version =
      MakeVersionFileName(_file.VersionsPathEx, ExtractFileName(dest), zip, FStamp);
  const bool compress = zip && ShouldZipVersion(ExtractFileName(dest), options);
  FTask.LogEventEx(ltError, lpNormal,
                   LangStringFmt(compress ? S_VERSION_ZIP_FAILED : S_VERSION_MOVE_FAILED,
                                 QStringLiteral("#src"), QStringLiteral("#dest"),
                                 SysErrorMessage(error)),
                   dest, version, loOther, error, liTaskOutput);
}

bool TFileVersions::PrepareVersionsFolder(const QString& _folder) {
  const bool create = std::exchange(FCreateVersionDir, false);
  const QByteArray folder = EncodeFileName(_folder);
  if (FDestFolders == nullptr || !FDestFolders->Holds(folder)) {
    // Elsewhere the folder is the user's own path, links and all; made when it is missing.
    if (create && !ForceDirectories(ExcludeTrailingPathDelimiter(_folder)))
      FTask.LogEvent(ltError, lpNormal,
                     LangStringFmt(S_CREATE_DIR_FAILED, ExcludeTrailingPathDelimiter(_folder),
                                   SysErrorMessage(GetLastError())),
                     liTaskOutput);
    return true;
  }
  // Versions next to their files: the destination folder is open already.
  if (FDestFolders->Find(folder) != nullptr)
    return true;
  // Below the destination root: opened level by level, never through a link, with a chain of
  // its own so the walk's destination folders stay open; from the deepest of those on its way.
  FVersionsFolders.Follow(*FDestFolders, folder);
  static const QByteArray cNoSource; // made with the default mode, not a source folder's
  if (FVersionsFolders.Open(folder, &cNoSource) != nullptr)
    return true;
  const uint32_t error = GetLastError();
  if (_folder != FFailedVersionsFolder) { // once per folder
    FFailedVersionsFolder = _folder;
    const QString reason =
        FVersionsFolders.FailedAtLink()
            ? LangStringFmt(S_COPY_DEST_LINK, ExcludeTrailingPathDelimiter(
                                                  DecodeFileName(FVersionsFolders.FailedLevel())))
            : SysErrorMessage(error);
    FTask.LogEvent(
        ltError, lpNormal,
        LangStringFmt(S_CREATE_DIR_FAILED, ExcludeTrailingPathDelimiter(_folder), reason),
        liTaskOutput);
  }
  SetLastError(error);
  return false;
}

QString TFileVersions::Reach(const QString& _path) const {
  // Through the deepest open folder of either chain: a shallower one would leave folder names
  // in the path, and a link there would be followed.
  qsizetype versionsDepth = 0;
  QString viaVersions = FVersionsFolders.Reach(_path, &versionsDepth);
  if (FDestFolders == nullptr)
    return viaVersions;
  qsizetype destDepth = 0;
  QString viaDest = FDestFolders->Reach(_path, &destDepth);
  return destDepth > versionsDepth ? viaDest : viaVersions;
}

bool TFileVersions::CreateFileVersion(const QString& _destFile, const QString& _folder,
                                      const TCopySourceOptions& _options,
                                      TPreparedVersion* _prepared) {
  const QString fileName = ExtractFileName(_destFile);
  const bool zip = _options.VersionZip();
  const bool compress = zip && ShouldZipVersion(fileName, _options);
  // An existing version is never replaced: a name taken by an earlier run of the same second,
  // another source of this run, a concurrent run or a repeated daylight-saving hour makes the
  // next number of the stamp.
  const TReach reach = [this](const QString& _path) { return Reach(_path); };
  QString version;
  TVersionResult result = TVersionResult::Taken;
  int number = FirstVersionNumber(_folder, fileName, zip, _options.VersionCount());
  for (; number <= cMaxVersionNumber; ++number) {
    version = MakeVersionFileName(_folder, fileName, zip, FStamp, number);
    std::optional<TVersionResult> committed;
    if (compress && _prepared != nullptr && _prepared->Archive)
      committed = CommitPreparedVersion(FTask, _destFile, version, *_prepared, reach);
    result = committed  ? *committed
             : compress ? ZipVersionFile(FTask, _destFile, version, _options, reach)
                        : MoveVersionFile(FTask, _destFile, version, reach);
    if (result != TVersionResult::Taken)
      break;
  }
  if (result == TVersionResult::Made) {
    const QByteArray origin = OriginOf(_destFile);
    RecordOrigin(_folder, version, origin);
    NoteVersion(_folder, fileName, zip, version, number, origin);
    DeleteExcessVersions(_destFile, origin, _folder, version, zip, _options.VersionCount());
    return true;
  }
  if (result == TVersionResult::Taken)
    SetLastError(ERROR_FILE_EXISTS);
  if (!compress && !TaskSharedSection().Terminated()) {
    const uint32_t error = GetLastError();
    FTask.LogEventEx(ltError, lpNormal,
                     LangStringFmt(S_VERSION_MOVE_FAILED, QStringLiteral("#src"),
                                   QStringLiteral("#dest"), SysErrorMessage(error)),
                     _destFile, version, loOther, error, liTaskOutput);
  }
  return false;
}

TFileVersions::TFolderListing& TFileVersions::Listing(const QString& _folder, bool _list) {
  TFolderListing& listing = FListings[_folder];
  if (!_list || listing.Listed)
    return listing;
  // Listed once, in one pass: each version goes to the name it is a version of. The versions
  // this run made before are in the folder too.
  listing.Listed = true;
  listing.Names.clear();
  listing.RecordTemporaries = false;
  // The names alone: what else a listing reads of each entry the clean-up never needs.
  const QString reached = IncludeTrailingPathDelimiter(Reach(_folder));
  QStringList files;
  GetFiles(reached, QStringLiteral("*"), false, files);
  for (const QString& file : std::as_const(files)) {
    const QString name = file.mid(reached.size());
    if (IsTemporaryNameOf(EncodeFileName(name), cVersionRecordFileName)) {
      listing.RecordTemporaries = true;
      continue;
    }
    for (qsizetype pos = name.indexOf(u' '); pos >= 0; pos = name.indexOf(u' ', pos + 1)) {
      int number = 1;
      const qsizetype length = StampAt(name, pos, &number);
      if (length == 0)
        continue;
      TNameVersions& versions =
          listing
              .Names[ListingKey(QStringView(name).left(pos), QStringView(name).mid(pos + length))];
      versions.Unsorted.append(name);
      ++versions.Count;
      if (QStringView(name).mid(pos + 1, FStamp.size()) == FStamp)
        versions.HighestOfStamp = std::max(versions.HighestOfStamp, number);
    }
  }
  return listing;
}

void TFileVersions::ReadRecordFile(const QString& _folder, TFolderListing& _listing) {
  _listing.RecordsRead = true;
  // By its name: a listing may miss a file that another run is replacing just then.
  const QByteArray folder = EncodeFileName(Reach(_folder));
  TVersionRecordFile::TContent content;
  if (!TVersionRecordFile::Read(folder, content))
    return; // its versions count for no file
  QSet<QByteArray> listed;
  for (const auto& [key, versions] : _listing.Names) {
    for (const QString& version : versions.Unsorted)
      listed.insert(EncodeFileName(version));
    for (const QStringList& list : versions.ByOrigin)
      for (const QString& version : list)
        listed.insert(EncodeFileName(version));
  }
  qsizetype live = 0;
  for (auto it = content.Origins.cbegin(); it != content.Origins.cend(); ++it)
    live += listed.contains(it.key()) ? 1 : 0;
  _listing.Recorded = std::move(content.Origins);
  // The lines of deleted versions are dropped once they outnumber the others, so the file stays
  // within a few times the folder's versions and is written anew only now and then.
  constexpr qsizetype cStaleLinesKept = 256;
  if (content.Lines - live <= std::max(live, cStaleLinesKept) && !_listing.RecordTemporaries)
    return;
  TVersionRecordFile records(folder);
  // A line appended by another run after the listing names a version this run does not know.
  const auto keep = [&](const QByteArray& _name) {
    struct statx st {};
    return listed.contains(_name) ||
           FileOps::Statx(AT_FDCWD, (folder + _name).constData(), AT_SYMLINK_NOFOLLOW, 0, &st) == 0;
  };
  records.Compact(keep, FTask.StartTimeAsFileTime(), [&](const QByteArray& _name) {
    FTask.LogEvent(ltInfo, lpNormal,
                   LangStringFmt(S_COPY_TEMPORARY_REMOVED, _folder + DecodeFileName(_name)),
                   liTaskOutput);
  });
  _listing.RecordTemporaries = false;
}

TFileVersions::TNameVersions&
TFileVersions::VersionsOf(const QString& _folder, const QString& _fileName, bool _zip, bool _list) {
  QString name;
  QString extension;
  SplitName(_fileName, name, extension);
  return Listing(_folder, _list).Names[ListingKey(name, VersionSuffix(extension, _zip))];
}

int TFileVersions::FirstVersionNumber(const QString& _folder, const QString& _fileName, bool _zip,
                                      int32_t _count) {
  // Unlimited versions list nothing: a number is then taken above those this run took, and
  // the name of an earlier run of the same second is found taken.
  return VersionsOf(_folder, _fileName, _zip, _count >= 0).HighestOfStamp + 1;
}

QByteArray TFileVersions::OriginOf(const QString& _destFile) {
  const QByteArray file = EncodeFileName(_destFile);
  // Below the destination root the walk reaches no folder through a link and the names are the
  // source's: only the root needs resolving.
  QByteArray folder = file.left(file.lastIndexOf('/') + 1);
  if (FDestFolders != nullptr && FDestFolders->Holds(folder))
    folder = FDestFolders->Root();
  auto resolved = FResolvedFolders.constFind(folder);
  if (resolved == FResolvedFolders.cend())
    resolved = FResolvedFolders.insert(
        folder, ResolvedFolder(Reach(DecodeFileName(folder)), DecodeFileName(folder)));
  return *resolved + file.mid(folder.size());
}

void TFileVersions::RecordOrigin(const QString& _folder, const QString& _versionFile,
                                 const QByteArray& _origin) {
  const QByteArray version = EncodeFileName(Reach(_versionFile));
  if (FileOps::Lsetxattr(version.constData(), cVersionOriginXattrName, _origin.constData(),
                         static_cast<size_t>(_origin.size()), 0) == 0)
    return;
  // A moved file may hold a record of its own (a copy of a version): it must not speak for it.
  if (errno != ENOTSUP)
    FileOps::Lremovexattr(version.constData(), cVersionOriginXattrName);
  // A folder of one destination folder's versions tells them apart by their names alone.
  if (FListings[_folder].PerFolder)
    return;
  if (FRecordFile == nullptr || FRecordFolder != _folder) {
    FRecordFile = std::make_unique<TVersionRecordFile>(EncodeFileName(Reach(_folder)));
    FRecordFolder = _folder;
  }
  if (FRecordFile->Append(EncodeFileName(ExtractFileName(_versionFile)), _origin))
    return;
  const QString reason = LastErrorText();
  if (!std::exchange(FUnrecordedLogged, true))
    FTask.LogEvent(
        ltWarning, lpNormal,
        LangStringFmt(S_VERSIONS_NOT_RECORDED, ExcludeTrailingPathDelimiter(_folder), reason),
        liTaskOutput);
}

void TFileVersions::NoteVersion(const QString& _folder, const QString& _fileName, bool _zip,
                                const QString& _versionFile, int _number,
                                const QByteArray& _origin) {
  TNameVersions& versions = VersionsOf(_folder, _fileName, _zip, false);
  versions.HighestOfStamp = std::max(versions.HighestOfStamp, _number);
  TFolderListing& listing = FListings[_folder];
  if (!listing.Listed)
    return; // a later listing finds it in the folder
  ++versions.Count;
  const QString name = ExtractFileName(_versionFile);
  // Known without reading its record, also where none could be written.
  if (listing.PerFolder) {
    versions.Unsorted.append(name);
  } else if (versions.Unsorted.isEmpty()) {
    versions.ByOrigin[_origin].append(name);
  } else {
    versions.Unsorted.append(name);
    listing.Made.insert(name, _origin);
  }
}

bool TFileVersions::ReadRecord(const QString& _folder, TFolderListing& _listing,
                               const QString& _version, QByteArray& _origin) {
  const QByteArray path = EncodeFileName(Reach(_folder + _version));
  QByteArray value(cRecordBufferSize, Qt::Uninitialized);
  ssize_t size = FileOps::Lgetxattr(path.constData(), cVersionOriginXattrName, value.data(),
                                    static_cast<size_t>(value.size()));
  // Longer than most: asked for its size, then read whole (unless it grew meanwhile).
  if (size < 0 && errno == ERANGE) {
    size = FileOps::Lgetxattr(path.constData(), cVersionOriginXattrName, nullptr, 0);
    if (size > 0) {
      value.resize(size);
      size = FileOps::Lgetxattr(path.constData(), cVersionOriginXattrName, value.data(),
                                static_cast<size_t>(value.size()));
    }
  }
  if (size >= 0) {
    value.truncate(size);
    _origin = value;
    return true;
  }
  if (errno != ENODATA && errno != ENOTSUP)
    return false;
  if (!_listing.RecordsRead)
    ReadRecordFile(_folder, _listing);
  const auto recorded = _listing.Recorded.constFind(EncodeFileName(_version));
  if (recorded == _listing.Recorded.cend())
    return false;
  _origin = *recorded;
  return true;
}

void TFileVersions::Sort(const QString& _folder, TFolderListing& _listing,
                         TNameVersions& _versions) {
  // Still listed while the record file is read, for its count of lines that are gone.
  const QStringList unsorted = _versions.Unsorted;
  for (const QString& version : unsorted) {
    QByteArray origin;
    if (const auto made = _listing.Made.constFind(version); made != _listing.Made.cend()) {
      _versions.ByOrigin[*made].append(version);
      _listing.Made.erase(made);
    } else if (ReadRecord(_folder, _listing, version, origin)) {
      _versions.ByOrigin[origin].append(version);
    }
    // Without a record that can be read it counts for no file and stays.
  }
  _versions.Unsorted.clear();
}

void TFileVersions::DeleteExcessVersions(const QString& _destFile, const QByteArray& _origin,
                                         const QString& _folder, const QString& _versionFile,
                                         bool _zip, int32_t _count) {
  // Unlimited versions: no listing at all, the cheap setting for slow network folders.
  if (_count < 0)
    return;
  const QString fileName = ExtractFileName(_destFile);
  TFolderListing& listing = Listing(_folder, true);
  TNameVersions& versions = VersionsOf(_folder, fileName, _zip, true);
  if (versions.Count <= _count)
    return; // none in excess, whatever file each was made from
  // In a folder of one destination folder's versions, all of them are this file's, whatever
  // their records say (the destination may have been reached by another path then). Elsewhere only
  // this file's versions count: a shared folder holds the versions of other files of the same
  // name. Each version is sorted by its record once, so the clean-up of one file looks only at its
  // own versions.
  const QByteArray spelled = EncodeFileName(_destFile);
  QStringList own;
  if (listing.PerFolder) {
    own = versions.Unsorted;
  } else {
    Sort(_folder, listing, versions);
    own = versions.ByOrigin.value(_origin);
    if (spelled != _origin)
      own += versions.ByOrigin.value(spelled); // recorded by an earlier release
  }
  if (own.size() <= _count)
    return;
  // Oldest first: by stamp, then by number within one stamp.
  const qsizetype pos = NameLength(fileName);
  std::sort(own.begin(), own.end(), [pos](const QString& _a, const QString& _b) {
    const int byStamp =
        QStringView(_a).mid(pos, cStampLength).compare(QStringView(_b).mid(pos, cStampLength));
    if (byStamp != 0)
      return byStamp < 0;
    int a = 1;
    int b = 1;
    StampAt(_a, pos, &a);
    StampAt(_b, pos, &b);
    return a < b;
  });
  const QString versionName = ExtractFileName(_versionFile);
  const qsizetype excess = own.size() - _count;
  QSet<QString> gone;
  for (qsizetype i = 0; i < excess; ++i) {
    const QString& version = own.at(i);
    if (version == versionName)
      continue;
    if (!DeleteFileForced(Reach(_folder + version))) {
      const uint32_t error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) {
        FTask.LogEventEx(
            ltWarning, lpNormal,
            LangStringFmt(S_DELETE_FAILED, QStringLiteral("#dest"), SysErrorMessage(error)),
            QString(), _folder + version, loOther, error, liTaskOutput);
        continue;
      }
    }
    gone.insert(version);
  }
  if (gone.isEmpty())
    return;
  const auto dropGone = [&gone](QStringList& _list) {
    _list.removeIf([&gone](const QString& _version) { return gone.contains(_version); });
  };
  for (const QByteArray& origin : {_origin, spelled})
    if (const auto list = versions.ByOrigin.find(origin); list != versions.ByOrigin.end())
      dropGone(*list);
  dropGone(versions.Unsorted);
  versions.Count -= gone.size();
}
