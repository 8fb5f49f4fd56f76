#pragma once

// The copy, filter, renaming, versioning, zip, logging and default e-mail options that three
// levels of a script share: the script options hold the values, a copy task's and a copy source's
// options inherit them from the level above until the user sets them there.

#include "engine/core/GenericTask.h"
#include "foundation/OptionTable.h"

#include <QString>

#include <cstdint>
#include <vector>

// Script files store these as ordinals: the orders are fixed.
enum TCopyDestinationType : uint8_t {
  bdtDirectory,
  bdtCombinedZip,
  bdtCombinedZipSubdir,
  bdtSeparateZips,
  bdtTextFile,
  bdtMirror
};
enum TDestTextFileEncoding : uint8_t { tecUnicode, tecUTF8, tecASCII };
enum TCopyMode : uint8_t { cmNewAndModified, cmAll };
enum TEmailAuthType : uint8_t { eaDefault, eaNone };
enum TLogEventAs : uint8_t { lasNormal, lasWarning, lasError };
// Not the zip engine's enumerations: those have other orders, the copy task converts.
enum TZipCompressionLevel : uint8_t { zclNone, zclLow, zclMedium, zclHigh };
enum TZipCompressionMethod : uint8_t { zcmDeflate, zcmDeflate64, zcmBZip2 };
enum TZipEncryptionMethod : uint8_t { zemCompatible, zemWinZipAES };

// The longest AES password, in UTF-8 bytes, with which common extractors open what is written:
// with a longer one they answer that the password is wrong. The classic method has no such bound.
inline constexpr qsizetype cZipAesPasswordMaxBytes = 99;
// Why _password cannot encrypt with _method (a text naming the bound); empty when it can.
QString ZipPasswordError(TZipEncryptionMethod _method, const QString& _password);

// Members of the attribute set options: the classic file attribute bits.
inline constexpr uint32_t AttrReadOnly = 0x1;
inline constexpr uint32_t AttrHidden = 0x2;
inline constexpr uint32_t AttrSystem = 0x4;
inline constexpr uint32_t AttrArchive = 0x20;
inline constexpr uint32_t AttrTemporary = 0x100;
inline constexpr uint32_t AttrCompressed = 0x800;
inline constexpr uint32_t AttrEncrypted = 0x4000;
// Members of the "update file times" option.
inline constexpr uint32_t UpdateTimeCreation = 1;
inline constexpr uint32_t UpdateTimeLastWrite = 2;
// Members of the "zip use local temporary file" option.
inline constexpr uint32_t ZipLocalTempRemovable = 1;
inline constexpr uint32_t ZipLocalTempNetwork = 2;

// The address that ends the default zip comment.
inline const QString ProductHomePage = QStringLiteral("https://zentavo.org");

// Whether _extension (with or without its leading ".") is one of the ";"-separated entries of
// _types, ignoring case. Entries are compared whole: "peg" is not found in "mpeg;".
bool FileTypeInList(const QString& _types, const QString& _extension);

// The shared copy options. Never used alone: the script options, the copy-task and copy-source
// options and the e-mail task options derive from it. The base does not sort its store; each
// descendant sorts after adding its own options.
class TBasicCopyTaskOptions : public TGenericTaskOptions {
public:
  // _parentOptions is the level above (none at the script level); every option inherits from the
  // parent's option of the same name by default exactly when there is a parent.
  // _valueModified hears of every change of an option in the store.
  TBasicCopyTaskOptions(TBasicCopyTaskOptions* _parentOptions,
                        TOptionStoreNotifyEvent _valueModified);

  TBasicCopyTaskOptions* ParentOptions() const { return FParentOptions; }

  // Whether "ZipLocalTemp" holds the member (ZipLocalTempRemovable, ZipLocalTempNetwork).
  bool ZipLocalTempDriveTypesContains(uint32_t _attribute) const;
  TSetOptionValue ZipLocalTempDriveTypes() const;
  void SetZipLocalTempDriveTypes(const TSetOptionValue& _value);

  QString EmailHost() const;
  void SetEmailHost(const QString& _value);
  uint16_t EmailPort() const;
  void SetEmailPort(uint16_t _value);
  TEmailAuthType EmailAuthType() const;
  void SetEmailAuthType(TEmailAuthType _value);
  QString EmailUsername() const;
  void SetEmailUsername(const QString& _value);
  QString EmailPassword() const;
  void SetEmailPassword(const QString& _value);
  QString EmailRecipients() const;
  void SetEmailRecipients(const QString& _value);
  QString EmailSender() const;
  void SetEmailSender(const QString& _value);

protected:
  // Descendants make public what they use.
  int32_t AllowedFileTimeDifference() const;
  void SetAllowedFileTimeDifference(int32_t _value);
  TSetOptionValue AttributesToSet() const;
  void SetAttributesToSet(const TSetOptionValue& _value);
  TSetOptionValue AttributesToRemove() const;
  void SetAttributesToRemove(const TSetOptionValue& _value);
  bool ClearArchiveAttributes() const;
  void SetClearArchiveAttributes(bool _value);
  TCopyMode CopyMode() const;
  void SetCopyMode(TCopyMode _value);
  bool ForceCopyAll() const { return CopyMode() == cmAll; }
  bool UseArchiveAttributes() const;
  void SetUseArchiveAttributes(bool _value);
  // Lower-case entries, each ended by ";".
  QString CompressedFileTypes() const;
  // Trims and lower-cases the text and ends a non-empty one with ";".
  void SetCompressedFileTypes(const QString& _value);
  bool IsCompressedFileType(const QString& _extension) const {
    return FileTypeInList(CompressedFileTypes(), _extension);
  }
  bool CopyEmptyDirectories() const;
  void SetCopyEmptyDirectories(bool _value);
  // Read: the masks of every level above joined with this level's own; write: this level's own.
  QString ExcludeDirsMask() const;
  void SetExcludeDirsMask(const QString& _value);
  QString ExcludeFilesMask() const;
  void SetExcludeFilesMask(const QString& _value);
  bool IncludeSymbolicLinks() const;
  void SetIncludeSymbolicLinks(bool _value);
  // Bytes; -1 when no size is set. Writing stores the number with the unit "B".
  int64_t MaxFileSize() const;
  void SetMaxFileSize(int64_t _value);
  int64_t MinFileSize() const;
  void SetMinFileSize(int64_t _value);
  QString ZipEncryptionPassword() const;
  // Trims the text.
  void SetZipEncryptionPassword(const QString& _value);
  TZipCompressionLevel ZipCompressionLevel() const;
  void SetZipCompressionLevel(TZipCompressionLevel _value);
  TZipCompressionMethod ZipCompressionMethod() const;
  void SetZipCompressionMethod(TZipCompressionMethod _value);
  TZipEncryptionMethod ZipEncryptionMethod() const;
  void SetZipEncryptionMethod(TZipEncryptionMethod _value);
  bool ZipStoreFullPaths() const;
  void SetZipStoreFullPaths(bool _value);
  // Unexpanded: variable references stay in the text.
  QString ZipComment() const;
  void SetZipComment(const QString& _value);
  bool ZipUnicodeFilenames() const;
  void SetZipUnicodeFilenames(bool _value);
  TSetOptionValue UpdateDestinationFileTimes() const;
  void SetUpdateDestinationFileTimes(const TSetOptionValue& _value);
  bool UseSafeCopy() const;
  void SetUseSafeCopy(bool _value);
  bool OverwriteReadOnlyFiles() const;
  void SetOverwriteReadOnlyFiles(bool _value);
  // -1 keeps every version, 0 keeps none.
  int32_t VersionCount() const;
  void SetVersionCount(int32_t _value);
  bool VersionZip() const;
  void SetVersionZip(bool _value);
  // Trimmed.
  QString VersionDirVar() const;
  void SetVersionDirVar(const QString& _value);
  QString VersionExcludeMask() const;
  void SetVersionExcludeMask(const QString& _value);
  QString VersionIncludeMask() const;
  void SetVersionIncludeMask(const QString& _value);
  // Seconds; -1 when no age is set. Writing 0 or less clears the limit.
  int64_t MaxFileAge() const;
  void SetMaxFileAge(int64_t _value);
  int64_t MinFileAge() const;
  void SetMinFileAge(int64_t _value);
  TSetOptionValue IncludeAttributes() const;
  void SetIncludeAttributes(const TSetOptionValue& _value);
  TSetOptionValue ExcludeAttributes() const;
  void SetExcludeAttributes(const TSetOptionValue& _value);
  bool LogFileNames() const;
  void SetLogFileNames(bool _value);
  bool LogExcludedItems() const;
  void SetLogExcludedItems(bool _value);
  bool LogDeletedItems() const;
  void SetLogDeletedItems(bool _value);
  TLogEventAs LogInaccessibleSourceAs() const;
  void SetLogInaccessibleSourceAs(TLogEventAs _value);
  TLogEventAs LogFileNotFoundAs() const;
  void SetLogFileNotFoundAs(TLogEventAs _value);
  TLogEventAs LogFileInUseAs() const;
  void SetLogFileInUseAs(TLogEventAs _value);
  QString RenameByTemplate() const;
  void SetRenameByTemplate(const QString& _value);
  bool RenameIfDuplicate() const;
  void SetRenameIfDuplicate(bool _value);

  TBasicCopyTaskOptions* FParentOptions;
  TOptionRef<TInheritingIntegerOption> FAllowedFileTimeDifference;
  TOptionRef<TInheritingSetOption> FAttributesToSet;
  TOptionRef<TInheritingSetOption> FAttributesToRemove;
  TOptionRef<TInheritingBooleanOption> FClearArchiveAttributes;
  TOptionRef<TInheritingIntegerOption> FCopyMode;
  TOptionRef<TInheritingBooleanOption> FUseArchiveAttributes;
  TOptionRef<TInheritingStringOption> FCompressedFileTypes;
  TOptionRef<TInheritingBooleanOption> FCopyEmptyDirectories;
  TOptionRef<TCombiningStringOption> FExcludeDirsMask;
  TOptionRef<TCombiningStringOption> FExcludeFilesMask;
  TOptionRef<TInheritingBooleanOption> FIncludeSymLinks;
  TOptionRef<TInheritingSizeOption> FMaxFileSize;
  TOptionRef<TInheritingSizeOption> FMinFileSize;
  TOptionRef<TInheritingStringOption> FZipEncryptionPassword;
  TOptionRef<TInheritingIntegerOption> FZipCompressionLevel;
  TOptionRef<TInheritingIntegerOption> FZipCompressionMethod;
  TOptionRef<TInheritingIntegerOption> FZipEncryptionMethod;
  TOptionRef<TInheritingSetOption> FZipLocalTempDriveTypes;
  TOptionRef<TInheritingBooleanOption> FZipStoreFullPaths;
  TOptionRef<TInheritingStringOption> FZipComment;
  TOptionRef<TInheritingBooleanOption> FZipUnicodeFilenames;
  TOptionRef<TInheritingSetOption> FUpdateDestFileTimes;
  TOptionRef<TInheritingBooleanOption> FUseSafeCopy;
  TOptionRef<TInheritingBooleanOption> FOverwriteReadOnlyFiles;
  TOptionRef<TInheritingIntegerOption> FVersionCount;
  TOptionRef<TInheritingBooleanOption> FVersionZip;
  TOptionRef<TInheritingStringOption> FVersionDirVar;
  TOptionRef<TInheritingStringOption> FVersionExcludeMask;
  TOptionRef<TInheritingStringOption> FVersionIncludeMask;
  TOptionRef<TInheritingAgeOption> FMaxFileAge;
  TOptionRef<TInheritingAgeOption> FMinFileAge;
  TOptionRef<TInheritingSetOption> FIncludeAttributes;
  TOptionRef<TInheritingBooleanOption> FLogFileNames;
  TOptionRef<TInheritingBooleanOption> FLogExcludedItems;
  TOptionRef<TInheritingBooleanOption> FLogDeletedItems;
  TOptionRef<TInheritingIntegerOption> FLogInaccessibleSourceAs;
  TOptionRef<TInheritingIntegerOption> FLogFileNotFoundAs;
  TOptionRef<TInheritingIntegerOption> FLogFileInUseAs;
  TOptionRef<TInheritingStringOption> FFileRenamingTemplate;
  TOptionRef<TInheritingBooleanOption> FRenameOnCollision;
  TOptionRef<TInheritingSetOption> FExcludeAttributes;
  TOptionRef<TInheritingStringOption> FEmailHost;
  TOptionRef<TInheritingIntegerOption> FEmailPort;
  TOptionRef<TInheritingIntegerOption> FEmailAuthType;
  TOptionRef<TInheritingStringOption> FEmailUsername;
  TOptionRef<TInheritingStringOption> FEmailPassword;
  TOptionRef<TInheritingStringOption> FEmailRecipients;
  TOptionRef<TInheritingStringOption> FEmailSender;

private:
  // The groups and options in creation order; the exclude masks have their long defaults only
  // at the level without a parent.
  static const std::vector<TOptionGroupDef<TBasicCopyTaskOptions>>& OptionTable(bool _hasParent);
};
