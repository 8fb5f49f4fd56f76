#include "engine/copy/FileVersions.h"

#include "engine/copy/CopyTask.h"
#include "engine/copy/FileQueue.h"
#include "engine/copy/ZipQueueProcessors.h"
#include "engine/core/TaskSharedSection.h"
#include "engine/variables/Variables.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace {

// " dddddd-dddddd" between a file's name and "-CS".
constexpr qsizetype cStampLength = 14;
const QString cVersionMarker = QStringLiteral("-CS");

bool IsDigit(QChar _c) {
  return _c >= u'0' && _c <= u'9';
}

// Whether a version stamp (with its leading blank) and "-CS" begin at _pos.
bool StampAt(QStringView _name, qsizetype _pos) {
  if (_pos + cStampLength + cVersionMarker.size() > _name.size() || _name[_pos] != u' ' ||
      _name[_pos + 7] != u'-')
    return false;
  for (qsizetype i = 1; i < cStampLength; ++i)
    if (i != 7 && !IsDigit(_name[_pos + i]))
      return false;
  return _name.mid(_pos + cStampLength, cVersionMarker.size()) == cVersionMarker;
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

QString VersionSuffix(const QString& _extension, bool _zip) {
  return cVersionMarker + _extension + (_zip ? QStringLiteral(".zip") : QString());
}

constexpr uint32_t cVersionChunkSize = 65536;

// Compresses _destFile alone into the new archive _versionFile, read chunk by chunk by our own
// reader (a name with "*" or "?" is a name, never a mask); pause and terminate act inside the
// file. Then the destination file is deleted. False with the error logged when no archive was
// made (nothing is logged when the run was stopped).
bool ZipVersionFile(TCopyTask& _task, const QString& _destFile, const QString& _versionFile,
                    const TCopySourceOptions& _options) {
  TCompressor compressor;
  TCompressorSourceFileReader reader(cVersionChunkSize);
  reader.SetFileName(_destFile);
  bool handed = false;
  compressor.SetCallbackProc([&](int _event, TZipEvent& _record) {
    switch (_event) {
    case zeSkippingFile:
      if (_record.SkipReason > 99) {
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
        _record.Attributes = GetFileAttributesWin(_destFile);
        GetFileTimes(_destFile, _record.Created, _record.LastModified);
      }
      break;
    case zeFileData:
      if (reader.Read()) {
        void* chunk = reader.Data();
        if (reader.DataSize() == 0) {
          reader.DeallocateChunk(chunk);
        } else {
          _record.Buffer = chunk;
          _record.BufferSize = reader.DataSize();
        }
        _record.EndOfData = reader.Eof();
      } else {
        _task.LogEvent(ltError, lpHigh,
                       LangStringFmt(S_READ_SOURCE_FILE_FAILED, _destFile, reader.ErrorMessage()),
                       liTaskOutput);
        compressor.Abort();
      }
      break;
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
  compressor.SetFileName(_versionFile);
  compressor.SetTempFolder(ExtractFilePath(_destFile));
  compressor.SetPreservePaths(false);
  compressor.SetCompressionLevel(CompressionLevelOf(_options.ZipCompressionLevel()));
  compressor.SetCompressionMethod(CompressionMethodOf(_options.ZipCompressionMethod()));
  compressor.SetEncryptionMethod(EncryptionMethodOf(_options.ZipEncryptionMethod()));
  compressor.SetEncryptionPassword(_task.RunZipPassword());
  compressor.SetUnicode(_options.ZipUnicodeFilenames());
  compressor.Handle()->SetEventsToTrigger(zebSkippingFile | zebZipComment | zebWarning |
                                          zebHandedFiles);
  compressor.Handle()->SetRunStart(_task.StartTimeAsFileTime());
  const bool ok = compressor.Compress();
  reader.Close();
  if (!ok) {
    if (!TaskSharedSection().Terminated())
      _task.LogEventEx(ltError, lpNormal,
                       LangStringFmt(S_VERSION_ZIP_FAILED, QStringLiteral("#src"),
                                     QStringLiteral("#dest"), compressor.ErrorMessage()),
                       _destFile, _versionFile, loOther,
                       static_cast<uint32_t>(compressor.ErrorCode()), liTaskOutput);
    return false;
  }
  if (!DeleteFileForced(_destFile)) {
    const uint32_t error = GetLastError();
    _task.LogEventEx(ltWarning, lpNormal,
                     LangStringFmt(S_VERSION_DELETE_AFTER_ZIP_FAILED, QStringLiteral("#src"),
                                   QStringLiteral("#dest"), SysErrorMessage(error)),
                     _destFile, _versionFile, loOther, error, liTaskOutput);
  }
  return true;
}

} // namespace

QString VersionStamp(const QDateTime& _startTime) {
  return _startTime.toString(QStringLiteral("yyMMdd-HHmmss"));
}

QString MakeVersionFileName(const QString& _folder, const QString& _fileName, bool _zip,
                            const QString& _stamp) {
  QString name;
  QString extension;
  SplitName(_fileName, name, extension);
  return _folder + name + u' ' + _stamp + VersionSuffix(extension, _zip);
}

bool LooksLikeVersionName(QStringView _name) {
  for (qsizetype pos = _name.indexOf(u' '); pos >= 0; pos = _name.indexOf(u' ', pos + 1))
    if (StampAt(_name, pos))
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
    return IncludeTrailingPathDelimiter(_destPath);
  QString expanded;
  QString error;
  QString folder;
  if (!ExpandVariables(text, VersionsDirVariableSets, expanded, error)) {
    FTask.LogEvent(ltError, lpNormal, LangStringFmt(S_EXPAND_VERSIONS_DIR_FAILED, text, error),
                   liTaskOutput);
    return IncludeTrailingPathDelimiter(_destPath);
  }
  if (!ExpandSourceVariables(expanded, _baseSourceDir, _sourcePath, folder, error)) {
    FTask.LogEvent(ltError, lpNormal, LangStringFmt(S_EXPAND_VERSIONS_DIR_FAILED, expanded, error),
                   liTaskOutput);
    return IncludeTrailingPathDelimiter(_destPath);
  }
  if (!folder.startsWith(u'/'))
    folder = IncludeTrailingPathDelimiter(_destPath) + folder;
  return IncludeTrailingPathDelimiter(folder);
}

const TFileVersions::TMasks& TFileVersions::MasksOf(const TCopySourceOptions& _options) {
  auto [it, added] = FMasks.try_emplace(&_options);
  if (added) {
    it->second.Include.PopulateFromOption(_options.VersionIncludeMask(), QStringLiteral("*"));
    it->second.Exclude.PopulateFromOption(_options.VersionExcludeMask(), QString());
  }
  return it->second;
}

void TFileVersions::MakeFileVersion(TQueuedFile& _file) {
  const TCopySourceOptions& options = *_file.SourceOptions;
  if (!options.VersioningEnabled() || _file.VersionsPathEx.isEmpty())
    return;
  const TMasks& masks = MasksOf(options);
  const QString sourceFolder = _file.SourcePath(false);
  const TMaskFolder folder = FTask.MaskFolderOf(sourceFolder);
  const QString name = _file.SourceFileName();
  if (!masks.Include.Match(folder, name) || masks.Exclude.Match(folder, name))
    return;
  const QString dest = _file.DestFileNameWithPath();
  if (!FileExists(dest, false))
    return;
  if (FCreateVersionDir) {
    FCreateVersionDir = false;
    const QString versionsFolder = ExcludeTrailingPathDelimiter(_file.VersionsPathEx);
    if (!ForceDirectories(versionsFolder))
      FTask.LogEvent(
          ltError, lpNormal,
          LangStringFmt(S_CREATE_DIR_FAILED, versionsFolder, SysErrorMessage(GetLastError())),
          liTaskOutput);
  }
  CreateFileVersion(dest, _file.VersionsPathEx, options);
}

bool TFileVersions::CreateFileVersion(const QString& _destFile, const QString& _folder,
                                      const TCopySourceOptions& _options) {
  const QString fileName = ExtractFileName(_destFile);
  const bool zip = _options.VersionZip();
  if (zip && ShouldZipVersion(fileName, _options)) {
    const QString version = MakeVersionFileName(_folder, fileName, true, FStamp);
    if (!ZipVersionFile(FTask, _destFile, version, _options))
      return false;
    DeleteExcessVersions(_destFile, _folder, version, true, _options.VersionCount());
    return true;
  }
  const QString version = MakeVersionFileName(_folder, fileName, zip, FStamp);
  if (MoveVersionFile(_destFile, version)) {
    DeleteExcessVersions(_destFile, _folder, version, zip, _options.VersionCount());
    return true;
  }
  if (!TaskSharedSection().Terminated()) {
    const uint32_t error = GetLastError();
    FTask.LogEventEx(ltError, lpNormal,
                     LangStringFmt(S_VERSION_MOVE_FAILED, QStringLiteral("#src"),
                                   QStringLiteral("#dest"), SysErrorMessage(error)),
                     _destFile, version, loOther, error, liTaskOutput);
  }
  return false;
}

bool TFileVersions::MoveVersionFile(const QString& _destFile, const QString& _versionFile) {
  const QByteArray from = QFile::encodeName(_destFile);
  const QByteArray to = QFile::encodeName(_versionFile);
  // On one file system the version is moved; only across file systems it is copied.
  if (FileOps::Rename(from.constData(), to.constData()) == 0)
    return true;
  if (errno != EXDEV) {
    SetLastErrorFromErrno();
    return false;
  }
  const auto pauseOrTerminate = [this](int64_t, int64_t) { return FTask.GoOnAfterPause(); };
  if (!CopyFileWithProgress(_destFile, _versionFile, COPY_FILE_ALLOW_DECRYPTED_DESTINATION, true,
                            pauseOrTerminate))
    return false;
  return DeleteFileForced(_destFile);
}

TFileVersions::TFolderListing& TFileVersions::Listing(const QString& _folder) {
  auto it = FListings.find(_folder);
  if (it != FListings.end())
    return *it;
  TFolderListing listing;
  ForEachFile(_folder, QStringLiteral("*"), false, [&](const QString&, const TFindData& _data) {
    if ((_data.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !_data.NameValid)
      return;
    const QString& name = _data.FileName;
    for (qsizetype pos = name.indexOf(u' '); pos >= 0; pos = name.indexOf(u' ', pos + 1))
      if (StampAt(name, pos))
        listing[ListingKey(QStringView(name).left(pos), QStringView(name).mid(pos + cStampLength))]
            .append(name);
  });
  return *FListings.emplace(_folder, std::move(listing));
}

void TFileVersions::DeleteExcessVersions(const QString& _destFile, const QString& _folder,
                                         const QString& _versionFile, bool _zip, int32_t _count) {
  // Unlimited versions: no listing at all, the cheap setting for slow network folders.
  if (_count < 0)
    return;
  QString name;
  QString extension;
  SplitName(ExtractFileName(_destFile), name, extension);
  QStringList& versions = Listing(_folder)[ListingKey(name, VersionSuffix(extension, _zip))];
  const QString versionName = ExtractFileName(_versionFile);
  if (!versions.contains(versionName))
    versions.append(versionName);
  // The stamps sort the versions oldest first.
  std::sort(versions.begin(), versions.end());
  const qsizetype excess = versions.size() - _count;
  QStringList kept;
  for (qsizetype i = 0; i < versions.size(); ++i) {
    const QString& version = versions.at(i);
    if (i >= excess || version == versionName) {
      kept.append(version);
      continue;
    }
    if (DeleteFileForced(_folder + version))
      continue;
    const uint32_t error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      continue;
    kept.append(version);
    FTask.LogEventEx(
        ltWarning, lpNormal,
        LangStringFmt(S_DELETE_FAILED, QStringLiteral("#dest"), SysErrorMessage(error)), QString(),
        _folder + version, loOther, error, liTaskOutput);
  }
  versions = std::move(kept);
}
