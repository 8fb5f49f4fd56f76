#pragma once

// The options of one copy task (where and how the copied files go) and of each of its sources
// (which files come from where). Both carry the whole family of copy options, inheriting from
// the level above: the task's from the script options, a source's from its task's. The options
// added here exist on their own level only.

#include "engine/core/CopyTaskOptions.h"
#include "foundation/TextFileWriters.h"

#include <QString>

#include <cstdint>
#include <vector>

// The copy properties that the copy task and its sources read: the shared options of both
// levels, made public once.
class TCopyLevelOptions : public TBasicCopyTaskOptions {
public:
  using TBasicCopyTaskOptions::TBasicCopyTaskOptions;

  using TBasicCopyTaskOptions::AllowedFileTimeDifference;
  using TBasicCopyTaskOptions::AttributesToRemove;
  using TBasicCopyTaskOptions::AttributesToSet;
  using TBasicCopyTaskOptions::ClearArchiveAttributes;
  using TBasicCopyTaskOptions::CompressedFileTypes;
  using TBasicCopyTaskOptions::CopyEmptyDirectories;
  using TBasicCopyTaskOptions::CopyMode;
  using TBasicCopyTaskOptions::ExcludeAttributes;
  using TBasicCopyTaskOptions::ExcludeDirsMask;
  using TBasicCopyTaskOptions::ExcludeFilesMask;
  using TBasicCopyTaskOptions::ForceCopyAll;
  using TBasicCopyTaskOptions::IncludeAttributes;
  using TBasicCopyTaskOptions::IncludeSymbolicLinks;
  using TBasicCopyTaskOptions::IsCompressedFileType;
  using TBasicCopyTaskOptions::LogDeletedItems;
  using TBasicCopyTaskOptions::LogExcludedItems;
  using TBasicCopyTaskOptions::LogFileInUseAs;
  using TBasicCopyTaskOptions::LogFileNames;
  using TBasicCopyTaskOptions::LogFileNotFoundAs;
  using TBasicCopyTaskOptions::LogInaccessibleSourceAs;
  using TBasicCopyTaskOptions::MaxFileAge;
  using TBasicCopyTaskOptions::MaxFileSize;
  using TBasicCopyTaskOptions::MinFileAge;
  using TBasicCopyTaskOptions::MinFileSize;
  using TBasicCopyTaskOptions::OverwriteReadOnlyFiles;
  using TBasicCopyTaskOptions::RenameByTemplate;
  using TBasicCopyTaskOptions::RenameIfDuplicate;
  using TBasicCopyTaskOptions::SetAllowedFileTimeDifference;
  using TBasicCopyTaskOptions::SetAttributesToRemove;
  using TBasicCopyTaskOptions::SetAttributesToSet;
  using TBasicCopyTaskOptions::SetClearArchiveAttributes;
  using TBasicCopyTaskOptions::SetCompressedFileTypes;
  using TBasicCopyTaskOptions::SetCopyEmptyDirectories;
  using TBasicCopyTaskOptions::SetCopyMode;
  using TBasicCopyTaskOptions::SetExcludeAttributes;
  using TBasicCopyTaskOptions::SetExcludeDirsMask;
  using TBasicCopyTaskOptions::SetExcludeFilesMask;
  using TBasicCopyTaskOptions::SetIncludeAttributes;
  using TBasicCopyTaskOptions::SetIncludeSymbolicLinks;
  using TBasicCopyTaskOptions::SetLogDeletedItems;
  using TBasicCopyTaskOptions::SetLogExcludedItems;
  using TBasicCopyTaskOptions::SetLogFileInUseAs;
  using TBasicCopyTaskOptions::SetLogFileNames;
  using TBasicCopyTaskOptions::SetLogFileNotFoundAs;
  using TBasicCopyTaskOptions::SetLogInaccessibleSourceAs;
  using TBasicCopyTaskOptions::SetMaxFileAge;
  using TBasicCopyTaskOptions::SetMaxFileSize;
  using TBasicCopyTaskOptions::SetMinFileAge;
  using TBasicCopyTaskOptions::SetMinFileSize;
  using TBasicCopyTaskOptions::SetOverwriteReadOnlyFiles;
  using TBasicCopyTaskOptions::SetRenameByTemplate;
  using TBasicCopyTaskOptions::SetRenameIfDuplicate;
  using TBasicCopyTaskOptions::SetUpdateDestinationFileTimes;
  using TBasicCopyTaskOptions::SetUseArchiveAttributes;
  using TBasicCopyTaskOptions::SetUseSafeCopy;
  using TBasicCopyTaskOptions::SetVersionCount;
  using TBasicCopyTaskOptions::SetVersionDirVar;
  using TBasicCopyTaskOptions::SetVersionExcludeMask;
  using TBasicCopyTaskOptions::SetVersionIncludeMask;
  using TBasicCopyTaskOptions::SetVersionZip;
  using TBasicCopyTaskOptions::SetZipComment;
  using TBasicCopyTaskOptions::SetZipCompressionLevel;
  using TBasicCopyTaskOptions::SetZipCompressionMethod;
  using TBasicCopyTaskOptions::SetZipEncryptionMethod;
  using TBasicCopyTaskOptions::SetZipEncryptionPassword;
  using TBasicCopyTaskOptions::SetZipStoreFullPaths;
  using TBasicCopyTaskOptions::SetZipUnicodeFilenames;
  using TBasicCopyTaskOptions::UpdateDestinationFileTimes;
  using TBasicCopyTaskOptions::UseArchiveAttributes;
  using TBasicCopyTaskOptions::UseSafeCopy;
  using TBasicCopyTaskOptions::VersionCount;
  using TBasicCopyTaskOptions::VersionDirVar;
  using TBasicCopyTaskOptions::VersionExcludeMask;
  using TBasicCopyTaskOptions::VersionIncludeMask;
  using TBasicCopyTaskOptions::VersionZip;
  using TBasicCopyTaskOptions::ZipComment;
  using TBasicCopyTaskOptions::ZipCompressionLevel;
  using TBasicCopyTaskOptions::ZipCompressionMethod;
  using TBasicCopyTaskOptions::ZipEncryptionMethod;
  using TBasicCopyTaskOptions::ZipEncryptionPassword;
  using TBasicCopyTaskOptions::ZipStoreFullPaths;
  using TBasicCopyTaskOptions::ZipUnicodeFilenames;

  // True for -1 (keep every version) and for counts above 0.
  bool VersioningEnabled() const {
    const int32_t count = VersionCount();
    return count > 0 || count == -1;
  }
  // The age options' stored texts (a number and a unit), unconverted.
  QString MaxFileAgeAsText() const;
  QString MinFileAgeAsText() const;
  // Whether the archive attribute plays a part: the script compares by it, or an attribute
  // filter names it. Only then are archive markers read, and written back after a copy.
  bool UsesArchiveAttributes() const;
};

class TCopyDestOptions final : public TCopyLevelOptions {
public:
  // _parentOptions: the script options.
  TCopyDestOptions(TBasicCopyTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  // The stored ordinal as it stands: a value outside the enumeration comes back unchanged (the
  // copy task refuses it).
  TCopyDestinationType DestinationType() const;
  void SetDestinationType(TCopyDestinationType _value);
  // The destination as entered; may hold variables.
  QString DestinationVar() const;
  void SetDestinationVar(const QString& _value);
  TDestTextFileEncoding DestTextFileEncoding() const;
  void SetDestTextFileEncoding(TDestTextFileEncoding _value);
  bool DestTextFileQuoted() const;
  void SetDestTextFileQuoted(bool _value);
  bool DestTextFilePreamble() const;
  void SetDestTextFilePreamble(bool _value);
  // UTF-16 LE for "Unicode", ASCII for "ASCII", UTF-8 for every other value.
  TEncoding DestTextFileEncodingAsEncoding() const;

private:
  static const std::vector<TOptionGroupDef<TCopyDestOptions>>& OptionTable();

  TOptionRef<TIntegerOption> FDestinationType;
  TOptionRef<TStringOption> FDestinationDirVar;
  TOptionRef<TIntegerOption> FDestTextFileEncoding;
  TOptionRef<TBooleanOption> FDestTextFileQuoted;
  TOptionRef<TBooleanOption> FDestTextFilePreamble;
};

class TCopySourceOptions final : public TCopyLevelOptions {
public:
  // _parentOptions: the options of the source's copy task.
  TCopySourceOptions(TBasicCopyTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  // The source folders as entered, separated by ";"; may hold variables.
  QString SourceDirsVar() const;
  void SetSourceDirsVar(const QString& _value);
  // The result of the last successful ResolveSourceDirs.
  QString ResolvedSourceDirs() const { return FSourceDirsResolved; }
  // Expands the source folders. An all-blank text fails with the "not specified" text and keeps
  // the previous result; a failed expansion gives its own error text.
  bool ResolveSourceDirs(QString& _errorMsg);
  // The zip comment with its variables expanded; empty when they cannot be.
  QString ResolvedZipComment() const;

  QString IncludeDirsMask() const;
  void SetIncludeDirsMask(const QString& _value);
  QString IncludeFilesMask() const;
  void SetIncludeFilesMask(const QString& _value);
  bool IncludeSubdirs() const;
  void SetIncludeSubdirs(bool _value);
  bool MergeSubDirs() const;
  void SetMergeSubDirs(bool _value);
  bool DeleteSourceFiles() const;
  void SetDeleteSourceFiles(bool _value);
  bool UseVSS() const;
  void SetUseVSS(bool _value);
  bool ShadowCopyRequired() const { return UseVSS(); }

private:
  static const std::vector<TOptionGroupDef<TCopySourceOptions>>& OptionTable();

  TOptionRef<TBooleanOption> FDeleteSourceFiles;
  TOptionRef<TStringOption> FSourceDirsVar;
  QString FSourceDirsResolved;
  TOptionRef<TStringOption> FIncludeDirsMask;
  TOptionRef<TStringOption> FIncludeFilesMask;
  TOptionRef<TBooleanOption> FIncludeSubdirs;
  TOptionRef<TBooleanOption> FMergeSubdirs;
  TOptionRef<TBooleanOption> FUseVSS;
};
