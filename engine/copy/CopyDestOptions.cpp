/*
 * Declares the option groups of a copy task's destination and of a copy source, and gives typed
 * access to their stored values. Each constructor applies its class's table to the option store
 * that the base class provides. The destination also maps its text-file encoding to a writer
 * encoding. The source expands its folder list and its zip comment through the variable sets.
 */
#include "engine/copy/CopyDestOptions.h"

#include "engine/variables/Variables.h"
#include "foundation/StringIds.h"

// ---------------------------------------------------------------------------------------------
// TCopyLevelOptions

QString TCopyLevelOptions::MaxFileAgeAsText() const {
  return FMaxFileAge->Value();
}

QString TCopyLevelOptions::MinFileAgeAsText() const {
  return FMinFileAge->Value();
}

// Any one of three makes it true: the archive comparison option, or the archive attribute in the
// include filter or in the exclude filter. So an exclude-only filter on the attribute also counts.
bool TCopyLevelOptions::UsesArchiveAttributes() const {
  return UseArchiveAttributes() || FIncludeAttributes->Contains(AttrArchive) ||
         FExcludeAttributes->Contains(AttrArchive);
}

// ---------------------------------------------------------------------------------------------
// TCopyDestOptions

const std::vector<TOptionGroupDef<TCopyDestOptions>>& TCopyDestOptions::OptionTable() {
  // One holder for the class: every destination object takes its groups from this same holder
  // through Get.
  static TOptionTables<TCopyDestOptions> tables;
  return tables.Get([&]() -> std::vector<TOptionGroupDef<TCopyDestOptions>> {
    using C = TCopyDestOptions;
    using Def = TOptionDef<C>;
    // Two groups: the destination itself (the action, and the folder, which is required and has an
    // edit button) and its advanced settings for the text-file list (encoding, quoting, preamble).
    // Action defaults to bdtDirectory, encoding to UTF-8, and both list flags to off. Each value
    // pairs its stored ordinal with a name and a display text.
    return {
        {"CopyDest",
         S_GROUP_DEST,
         90,
         false,
         true,
         {
             // The grid lists "Mirror" second; the ordinals are those of the enumeration.
             Def(&C::FDestinationType, "Action", S_OPT_ACTION, S_OPT_DEST_ACTION_HELP, bdtDirectory)
                 .WithValues(
                     {ValueText(bdtDirectory, "Copy", S_OPT_DEST_ACTION_COPY),
                      ValueText(bdtMirror, "Mirror", S_OPT_DEST_ACTION_MIRROR),
                      ValueText(bdtCombinedZip, "ZipAll", S_OPT_DEST_ACTION_ZIP_ALL),
                      ValueText(bdtCombinedZipSubdir, "ZipSubDirs", S_OPT_DEST_ACTION_ZIP_SUBDIRS),
                      ValueText(bdtSeparateZips, "ZipEach", S_OPT_DEST_ACTION_ZIP_EACH),
                      ValueText(bdtTextFile, "TextFile", S_OPT_DEST_ACTION_TEXT_FILE)}),
             Def(&C::FDestinationDirVar, "DestDir", S_OPT_DEST_DIR, S_OPT_DEST_DIR_HELP, QString())
                 .WithFlags({flShowEditButton, flValueRequired}),
         }},
        {"CopyDest2",
         S_GROUP_DEST_ADVANCED,
         89,
         true,
         true,
         {
             Def(&C::FDestTextFileEncoding, "FileListEnc", S_OPT_FILE_LIST_ENC,
                 S_OPT_FILE_LIST_ENC_HELP, tecUTF8)
                 .WithValues({ValueLiteral(tecUnicode, "Unicode", "Unicode"),
                              ValueLiteral(tecUTF8, "UTF8", "UTF-8"),
                              ValueLiteral(tecASCII, "ASCII", "ASCII")}),
             Def(&C::FDestTextFileQuoted, "FileListQuote", S_OPT_FILE_LIST_QUOTE,
                 S_OPT_FILE_LIST_QUOTE_HELP, false),
             Def(&C::FDestTextFilePreamble, "FileListPreamble", S_OPT_FILE_LIST_PREAMBLE,
                 S_OPT_FILE_LIST_PREAMBLE_HELP, false),
         }},
    };
  });
}

// The base constructor runs first with the shared copy options. The destination's own options join
// the same store, and sorting comes last so they take their places among the inherited ones by
// name.
TCopyDestOptions::TCopyDestOptions(TBasicCopyTaskOptions* _parentOptions,
                                   TOptionStoreNotifyEvent _valueModified)
    : TCopyLevelOptions(_parentOptions, std::move(_valueModified)) {
  CreateOptionTable<TCopyDestOptions>(*FOptionStore, *this, nullptr, false, OptionTable());
  FOptionStore->SortByName();
}

TCopyDestinationType TCopyDestOptions::DestinationType() const {
  return static_cast<TCopyDestinationType>(FDestinationType->Value());
}
void TCopyDestOptions::SetDestinationType(TCopyDestinationType _value) {
  FDestinationType->SetValue(_value);
}
QString TCopyDestOptions::DestinationVar() const {
  return FDestinationDirVar->Value();
}
void TCopyDestOptions::SetDestinationVar(const QString& _value) {
  FDestinationDirVar->SetValue(_value);
}
// Goes through EnumOptionValue, unlike DestTextFileEncodingAsEncoding, which switches on the raw
// stored number.
TDestTextFileEncoding TCopyDestOptions::DestTextFileEncoding() const {
  return EnumOptionValue<TDestTextFileEncoding>(*FDestTextFileEncoding);
}
void TCopyDestOptions::SetDestTextFileEncoding(TDestTextFileEncoding _value) {
  FDestTextFileEncoding->SetValue(_value);
}
bool TCopyDestOptions::DestTextFileQuoted() const {
  return FDestTextFileQuoted->Value();
}
void TCopyDestOptions::SetDestTextFileQuoted(bool _value) {
  FDestTextFileQuoted->SetValue(_value);
}
bool TCopyDestOptions::DestTextFilePreamble() const {
  return FDestTextFilePreamble->Value();
}
void TCopyDestOptions::SetDestTextFilePreamble(bool _value) {
  FDestTextFilePreamble->SetValue(_value);
}

// Reads the raw value, so an ordinal the enumeration lacks maps to UTF-8 as well. tecUTF8 itself
// also reaches the default branch.
TEncoding TCopyDestOptions::DestTextFileEncodingAsEncoding() const {
  switch (FDestTextFileEncoding->Value()) {
  case tecUnicode:
    return TEncoding::Utf16LE;
  case tecASCII:
    return TEncoding::Ascii;
  default:
    return TEncoding::Utf8;
  }
}

// ---------------------------------------------------------------------------------------------
// TCopySourceOptions

const std::vector<TOptionGroupDef<TCopySourceOptions>>& TCopySourceOptions::OptionTable() {
  // Three groups: the source folders with the subfolder switch; the advanced source switches
  // (DeleteSourceFiles, MergeSubDirs, UseVSS); and the two include masks, which default to "*" and
  // are added to the base's filtering group.
  static TOptionTables<TCopySourceOptions> tables;
  return tables.Get([&]() -> std::vector<TOptionGroupDef<TCopySourceOptions>> {
    using C = TCopySourceOptions;
    using Def = TOptionDef<C>;
    return {
        {"CopySource",
         S_GROUP_SOURCE,
         55,
         false,
         true,
         {
             Def(&C::FSourceDirsVar, "SourceDir", S_OPT_SOURCE_DIR, S_OPT_SOURCE_DIR_HELP,
                 QString())
                 .WithFlags({flShowEditButton, flValueRequired}),
             Def(&C::FIncludeSubdirs, "InclSubdirs", S_OPT_INCL_SUBDIRS, S_OPT_INCL_SUBDIRS_HELP,
                 true),
         }},
        {"CopySource2",
         S_GROUP_SOURCE_ADVANCED,
         50,
         true,
         true,
         {
             Def(&C::FDeleteSourceFiles, "DeleteSourceFiles", S_OPT_DELETE_SOURCE_FILES,
                 S_OPT_DELETE_SOURCE_FILES_HELP, false),
             Def(&C::FMergeSubdirs, "MergeSubDirs", S_OPT_MERGE_SUB_DIRS, S_OPT_MERGE_SUB_DIRS_HELP,
                 false),
             Def(&C::FUseVSS, "UseVSS", S_OPT_USE_VSS, S_OPT_USE_VSS_HELP, false),
         }},
        // The base created this group: the two masks join its filters.
        {"FilteringOptions",
         S_GROUP_FILTERING,
         15,
         true,
         true,
         {
             Def(&C::FIncludeDirsMask, "InclDirsMask", S_OPT_INCL_DIRS_MASK,
                 S_OPT_INCL_DIRS_MASK_HELP, QStringLiteral("*")),
             Def(&C::FIncludeFilesMask, "InclFilesMask", S_OPT_INCL_FILES_MASK,
                 S_OPT_INCL_FILES_MASK_HELP, QStringLiteral("*")),
         }},
    };
  });
}

// The five names are options the base already put in the store, so hiding them has to follow the
// base constructor. They are hidden, not removed from the store.
TCopySourceOptions::TCopySourceOptions(TBasicCopyTaskOptions* _parentOptions,
                                       TOptionStoreNotifyEvent _valueModified)
    : TCopyLevelOptions(_parentOptions, std::move(_valueModified)) {
  // A source takes these from its task: the grid does not offer them here.
  for (const char* name : {"ZipPwd", "ZipEncrypt", "ZipUnicode", "TerminateOnFailure", "ResultVar"})
    FOptionStore->SetOptionVisible(QString::fromLatin1(name), false);
  CreateOptionTable<TCopySourceOptions>(*FOptionStore, *this, nullptr, false, OptionTable());
  FOptionStore->SortByName();
}

QString TCopySourceOptions::SourceDirsVar() const {
  return FSourceDirsVar->Value();
}
void TCopySourceOptions::SetSourceDirsVar(const QString& _value) {
  FSourceDirsVar->SetValue(_value);
}

// Trimming first makes a text of only spaces fail as not specified. The error text is cleared at
// the start so that a success returns an empty one.
bool TCopySourceOptions::ResolveSourceDirs(QString& _errorMsg) {
  _errorMsg.clear();
  const QString text = SourceDirsVar().trimmed();
  if (text.isEmpty()) {
    _errorMsg = LoadString(S_SOURCE_DIR_NOT_SPECIFIED);
    return false;
  }
  // The previous result is dropped only here, after the blank check, so the blank case keeps it
  // while the expansion writes into an empty string.
  FSourceDirsResolved.clear();
  return ExpandVariables(text, SingleLineVariableSets, FSourceDirsResolved, _errorMsg);
}

// The expansion's error text is discarded: a comment whose variables fail comes back empty, the
// same as a comment that is empty.
QString TCopySourceOptions::ResolvedZipComment() const {
  QString result;
  QString error;
  if (!ExpandVariables(ZipComment(), ZipCommentVariableSets, result, error))
    return {};
  return result;
}

QString TCopySourceOptions::IncludeDirsMask() const {
  return FIncludeDirsMask->Value();
}
void TCopySourceOptions::SetIncludeDirsMask(const QString& _value) {
  FIncludeDirsMask->SetValue(_value);
}
QString TCopySourceOptions::IncludeFilesMask() const {
  return FIncludeFilesMask->Value();
}
void TCopySourceOptions::SetIncludeFilesMask(const QString& _value) {
  FIncludeFilesMask->SetValue(_value);
}
bool TCopySourceOptions::IncludeSubdirs() const {
  return FIncludeSubdirs->Value();
}
void TCopySourceOptions::SetIncludeSubdirs(bool _value) {
  FIncludeSubdirs->SetValue(_value);
}
bool TCopySourceOptions::MergeSubDirs() const {
  return FMergeSubdirs->Value();
}
void TCopySourceOptions::SetMergeSubDirs(bool _value) {
  FMergeSubdirs->SetValue(_value);
}
bool TCopySourceOptions::DeleteSourceFiles() const {
  return FDeleteSourceFiles->Value();
}
void TCopySourceOptions::SetDeleteSourceFiles(bool _value) {
  FDeleteSourceFiles->SetValue(_value);
}
// ShadowCopyRequired in the header reads this same switch.
bool TCopySourceOptions::UseVSS() const {
  return FUseVSS->Value();
}
void TCopySourceOptions::SetUseVSS(bool _value) {
  FUseVSS->SetValue(_value);
}
