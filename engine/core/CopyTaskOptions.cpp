/*
 * Builds the option table of the copy-task options and exposes it through typed getters and
 * setters. OptionTable lists groups of option definitions; each definition binds a member field to
 * its script name, caption, help string and default, with value lists, ranges, flags or an entry
 * check chained on. The constructor hands the table to CreateOptionTable, which fills the store
 * and links each option to the parent's option when there is a parent. The accessors then read and
 * write through those option fields, a few of them normalising values on the way in or out. Two
 * free helpers check an AES password's length in bytes and match an extension against a
 * semicolon-separated list.
 */
#include "engine/core/CopyTaskOptions.h"

#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QByteArray>

namespace {

using C = TBasicCopyTaskOptions;

// The four attributes a copy can put on or take off destination files, shared by SetDestAttr and
// ClearDestAttr. Each entry pairs a value with its script letter and caption string.
const std::vector<TOptionValueDef> AttributeValues{
    ValueText(AttrArchive, "A", S_ATTR_ARCHIVE),
    ValueText(AttrReadOnly, "R", S_ATTR_READ_ONLY),
    ValueText(AttrHidden, "H", S_ATTR_HIDDEN),
    ValueText(AttrSystem, "S", S_ATTR_SYSTEM),
};

// The filter list adds compressed, encrypted and temporary to the four above, so the include and
// exclude filters can match attributes the copy options cannot set.
const std::vector<TOptionValueDef> FilterAttributeValues{
    ValueText(AttrArchive, "A", S_ATTR_ARCHIVE),
    ValueText(AttrReadOnly, "R", S_ATTR_READ_ONLY),
    ValueText(AttrHidden, "H", S_ATTR_HIDDEN),
    ValueText(AttrSystem, "S", S_ATTR_SYSTEM),
    ValueText(AttrCompressed, "C", S_ATTR_COMPRESSED),
    ValueText(AttrEncrypted, "E", S_ATTR_ENCRYPTED),
    ValueText(AttrTemporary, "T", S_ATTR_TEMPORARY),
};

// Shared by the three "...As" logging options, whose script values are therefore always "Info",
// "Warning" or "Error".
const std::vector<TOptionValueDef> LogEventAsValues{
    ValueText(lasNormal, "Info", S_LOG_AS_INFO),
    ValueText(lasWarning, "Warning", S_LOG_AS_WARNING),
    ValueText(lasError, "Error", S_LOG_AS_ERROR),
};

// The editor's check of a typed password. A text with variable or environment references is the
// password only once the run expands it, and the run checks what it gives.
QString ZipPasswordEntryError(const TCustomInheritingStringOption& _option, const QString& _value) {
  // One '<' or '%' anywhere is enough to skip the check, so a literal password that holds either
  // character is also left for the run to check.
  if (_value.contains(u'<') || _value.contains(u'%'))
    return {};
  // The method is read from the sibling "ZipEncrypt" option in the same store, so the check
  // follows the encryption method chosen next to this password.
  const auto* method = dynamic_cast<const TCustomInheritingIntegerOption*>(
      _option.SiblingByName(QStringLiteral("ZipEncrypt")));
  // With no sibling of that name and type there is no method to check against, and the typed text
  // is accepted.
  if (method == nullptr)
    return {};
  // The same length rule as the run-time helper below, applied to the text as typed.
  return ZipPasswordError(EnumOptionValue<TZipEncryptionMethod>(*method), _value);
}

// A reference to the variable with an empty second argument. The defaults below embed such
// references unexpanded in their text.
QString Ref(TVariableId _id) {
  return MakeVariableReference(_id, QString());
}

// The top-level default folder mask: fixed folder names joined by ';', followed by references to
// the temporary folder and the IE cache variables.
QString DefaultExcludeDirsMask() {
  return QStringLiteral("\\$RECYCLE.BIN;\\Recycler;\\Recycled;\\System Volume Information;") +
         Ref(vaTemp) + u';' + Ref(vaIECache);
}

// The top-level default file mask, three ';'-separated entries; lower levels start empty (see the
// table).
QString DefaultExcludeFilesMask() {
  return QStringLiteral("\\pagefile.sys;\\hiberfil.sys;thumbs.db");
}

// The default archive comment is built from references to the computer name, user name, short date
// and application version, then two newline references and the home page.
QString DefaultZipComment() {
  return QStringLiteral("Archive created by ") + Ref(vaComputerName) + u'\\' + Ref(vaUserName) +
         QStringLiteral(" on ") + Ref(vaDateShort) + QStringLiteral(" with ") + Ref(vaAppVersion) +
         Ref(vaNewLine) + Ref(vaNewLine) + ProductHomePage;
}

// The list ends with ';', the form SetCompressedFileTypes gives to typed values. The empty entry
// after that ';' never matches in FileTypeInList, because an empty extension returns false before
// the loop.
const QString DefaultCompressedTypes =
    QStringLiteral("jpg;zip;rar;7z;mp3;mp4;avi;mov;mpg;mpeg;wma;wmv;gif;png;gz;gzip;tar;swf;");

// Shorthand flag sets for the definitions that show an edit button or require a value.
constexpr TOptionFlags EditButton{flShowEditButton};
constexpr TOptionFlags Required{flValueRequired};

} // namespace

// Only the AES method has a byte limit here; classic ZIP passwords always pass. The limit counts
// UTF-8 bytes, not characters: a password of ten two-byte characters such as 'é' counts as 20
// bytes.
QString ZipPasswordError(TZipEncryptionMethod _method, const QString& _password) {
  if (_method != zemWinZipAES)
    return {};
  QByteArray bytes = _password.toUtf8();
  const qsizetype size = bytes.size();
  // The encoded copy is overwritten before it is released, so only its size outlives this
  // function.
  bytes.fill('\0'); // a secret
  // A password of exactly cZipAesPasswordMaxBytes bytes is accepted; one byte more gives the
  // formatted error naming the limit.
  if (size <= cZipAesPasswordMaxBytes)
    return {};
  return LangStringFmt(S_ZIP_AES_PASSWORD_TOO_LONG, cZipAesPasswordMaxBytes);
}

// The extension may be given with or without its dot, and entries are trimmed and compared
// case-insensitively. For example ".JPG" and "jpg" both match " jpg " in "png; jpg;", while "" and
// "." return false.
bool FileTypeInList(const QString& _types, const QString& _extension) {
  QStringView extension(_extension);
  if (extension.startsWith(u'.'))
    extension = extension.mid(1);
  if (extension.isEmpty())
    return false;
  for (QStringView entry : QStringView(_types).split(u';'))
    if (entry.trimmed().compare(extension, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// One cached table per kind: index 0 for options without a parent and index 1 for options with
// one, because the mask defaults differ between them.
const std::vector<TOptionGroupDef<C>>& TBasicCopyTaskOptions::OptionTable(bool _hasParent) {
  // The defaults of the masks differ at the top (see below).
  static TOptionTables<C> tables[2];
  return tables[_hasParent ? 1 : 0].Get([&]() -> std::vector<TOptionGroupDef<C>> {
    using Def = TOptionDef<C>;
    // The empty set used as the default of the set-valued options: no attribute is set, cleared,
    // required or excluded, and no update time is chosen.
    const TSetOptionValue noMembers;
    // Each group gives its store name, caption string, a number and two flags, then its
    // definitions. Value lists map each enum value to the text a script or command line writes,
    // for example cmAll to "All".
    return {
        {"CopyOptions",
         S_GROUP_COPYING,
         18,
         true,
         true,
         {
             Def(&C::FAllowedFileTimeDifference, "AllowTimeDiff", S_OPT_ALLOW_TIME_DIFF,
                 S_OPT_ALLOW_TIME_DIFF_HELP, 2),
             Def(&C::FCopyEmptyDirectories, "CopyEmptyDirs", S_OPT_COPY_EMPTY_DIRS,
                 S_OPT_COPY_EMPTY_DIRS_HELP, false),
             Def(&C::FCopyMode, "CopyMode", S_OPT_COPY_MODE, S_OPT_COPY_MODE_HELP, cmNewAndModified)
                 .WithValues({ValueText(cmNewAndModified, "Modified", S_OPT_COPY_MODE_MODIFIED),
                              ValueText(cmAll, "All", S_OPT_COPY_MODE_ALL)}),
             Def(&C::FAttributesToSet, "SetDestAttr", S_OPT_SET_DEST_ATTR, S_OPT_SET_DEST_ATTR_HELP,
                 noMembers)
                 .WithValues(AttributeValues),
             Def(&C::FAttributesToRemove, "ClearDestAttr", S_OPT_CLEAR_DEST_ATTR,
                 S_OPT_CLEAR_DEST_ATTR_HELP, noMembers)
                 .WithValues(AttributeValues),
             Def(&C::FClearArchiveAttributes, "ResetArchiveAttr", S_OPT_RESET_ARCHIVE_ATTR, 0,
                 true),
             Def(&C::FUseArchiveAttributes, "UseArchiveAttr", S_OPT_USE_ARCHIVE_ATTR,
                 S_OPT_USE_ARCHIVE_ATTR_HELP, false),
             Def(&C::FOverwriteReadOnlyFiles, "OverwriteReadOnly", S_OPT_OVERWRITE_READ_ONLY,
                 S_OPT_OVERWRITE_READ_ONLY_HELP, true),
             Def(&C::FUpdateDestFileTimes, "UpdateDestTime", S_OPT_UPDATE_DEST_TIME,
                 S_OPT_UPDATE_DEST_TIME_HELP, noMembers)
                 .WithValues(
                     {ValueText(UpdateTimeCreation, "Creation", S_OPT_UPDATE_DEST_TIME_CREATION),
                      ValueText(UpdateTimeLastWrite, "LastWrite",
                                S_OPT_UPDATE_DEST_TIME_LAST_WRITE)}),
             Def(&C::FUseSafeCopy, "SafeCopy", S_OPT_SAFE_COPY, S_OPT_SAFE_COPY_HELP, true),
         }},
        {"RenamingOptions",
         S_GROUP_RENAMING_OPTIONS,
         17,
         true,
         true,
         {
             Def(&C::FFileRenamingTemplate, "RenameByTemplate", S_OPT_RENAME_BY_TEMPLATE,
                 S_OPT_RENAME_BY_TEMPLATE_HELP, QString())
                 .WithFlags(EditButton),
             Def(&C::FRenameOnCollision, "RenameIfDuplicate", S_OPT_RENAME_IF_DUPLICATE,
                 S_OPT_RENAME_IF_DUPLICATE_HELP, false),
         }},
        {"FilteringOptions",
         S_GROUP_FILTERING,
         15,
         true,
         true,
         {
             Def(&C::FExcludeAttributes, "ExclFileAttr", S_OPT_EXCL_FILE_ATTR,
                 S_OPT_EXCL_FILE_ATTR_HELP, noMembers)
                 .WithValues(FilterAttributeValues),
             Def(&C::FIncludeSymLinks, "InclSymLinks", S_OPT_INCL_SYM_LINKS,
                 S_OPT_INCL_SYM_LINKS_HELP, false),
             // The long defaults only at the top: lower levels add to the parent's masks.
             Def(&C::FExcludeDirsMask, "ExclDirMask", S_OPT_EXCL_DIR_MASK, S_OPT_EXCL_DIR_MASK_HELP,
                 _hasParent ? QString() : DefaultExcludeDirsMask())
                 .WithFlags(EditButton),
             Def(&C::FExcludeFilesMask, "ExclFileMask", S_OPT_EXCL_FILE_MASK,
                 S_OPT_EXCL_FILE_MASK_HELP, _hasParent ? QString() : DefaultExcludeFilesMask())
                 .WithFlags(EditButton),
             Def(&C::FIncludeAttributes, "InclFileAttr", S_OPT_INCL_FILE_ATTR,
                 S_OPT_INCL_FILE_ATTR_HELP, noMembers)
                 .WithValues(FilterAttributeValues),
             Def(&C::FMaxFileAge, "MaxFileAge", S_OPT_MAX_FILE_AGE, S_OPT_MAX_FILE_AGE_HELP,
                 QString()),
             Def(&C::FMinFileAge, "MinFileAge", S_OPT_MIN_FILE_AGE, S_OPT_MIN_FILE_AGE_HELP,
                 QString()),
             Def(&C::FMaxFileSize, "MaxFileSize", S_OPT_MAX_FILE_SIZE, S_OPT_MAX_FILE_SIZE_HELP,
                 QString()),
             Def(&C::FMinFileSize, "MinFileSize", S_OPT_MIN_FILE_SIZE, S_OPT_MIN_FILE_SIZE_HELP,
                 QString()),
         }},
        {"VersioningOptions",
         S_GROUP_VERSIONS,
         12,
         true,
         true,
         {
             Def(&C::FVersionZip, "VersionZip", S_OPT_VERSION_ZIP, S_OPT_VERSION_ZIP_HELP, false),
             Def(&C::FVersionDirVar, "VersionDir", S_OPT_VERSION_DIR, S_OPT_VERSION_DIR_HELP,
                 QStringLiteral("__Versions"))
                 .WithFlags(EditButton),
             Def(&C::FVersionExcludeMask, "VersionExclMask", S_OPT_VERSION_EXCL_MASK,
                 S_OPT_VERSION_EXCL_MASK_HELP, QString()),
             Def(&C::FVersionIncludeMask, "VersionInclMask", S_OPT_VERSION_INCL_MASK,
                 S_OPT_VERSION_INCL_MASK_HELP, QStringLiteral("*")),
             // -1 keeps every version.
             Def(&C::FVersionCount, "Versions", S_OPT_VERSIONS, S_OPT_VERSIONS_HELP, 0)
                 .WithRange(-1, 1000),
         }},
        {"ZipOptions",
         S_GROUP_COMPRESSION,
         11,
         true,
         true,
         {
             Def(&C::FCompressedFileTypes, "CompressedTypes", S_OPT_COMPRESSED_TYPES,
                 S_OPT_COMPRESSED_TYPES_HELP, DefaultCompressedTypes),
             Def(&C::FZipComment, "ZipComment", S_OPT_ZIP_COMMENT, S_OPT_ZIP_COMMENT_HELP,
                 DefaultZipComment())
                 .WithFlags(EditButton),
             Def(&C::FZipCompressionLevel, "ZipLevel", S_OPT_ZIP_LEVEL, S_OPT_ZIP_LEVEL_HELP,
                 zclMedium)
                 .WithValues({ValueText(zclNone, "Store", S_OPT_ZIP_LEVEL_STORE),
                              ValueText(zclLow, "Low", S_OPT_ZIP_LEVEL_LOW),
                              ValueText(zclMedium, "Medium", S_OPT_ZIP_LEVEL_MEDIUM),
                              ValueText(zclHigh, "High", S_OPT_ZIP_LEVEL_HIGH)}),
             Def(&C::FZipCompressionMethod, "ZipMethod", S_OPT_ZIP_METHOD, S_OPT_ZIP_METHOD_HELP,
                 zcmDeflate)
                 .WithValues({ValueLiteral(zcmDeflate, "Deflate", "Deflate"),
                              ValueLiteral(zcmDeflate64, "Deflate64", "Deflate64"),
                              ValueLiteral(zcmBZip2, "Bzip2", "BZip2")}),
             Def(&C::FZipEncryptionMethod, "ZipEncrypt", S_OPT_ZIP_ENCRYPT, S_OPT_ZIP_ENCRYPT_HELP,
                 zemWinZipAES)
                 .WithValues({ValueLiteral(zemCompatible, "Zip", "Classic ZIP"),
                              ValueLiteral(zemWinZipAES, "AES", "AES")}),
             Def(&C::FZipEncryptionPassword, "ZipPwd", S_OPT_ZIP_PWD, S_OPT_ZIP_PWD_HELP, QString())
                 .WithFlags(EditButton)
                 .WithMaxLength(79)
                 .AsSecret()
                 .WithEntryCheck(&ZipPasswordEntryError),
             Def(&C::FZipLocalTempDriveTypes, "ZipLocalTemp", S_OPT_ZIP_LOCAL_TEMP,
                 S_OPT_ZIP_LOCAL_TEMP_HELP,
                 TSetOptionValue{ZipLocalTempRemovable, ZipLocalTempNetwork})
                 .WithValues(
                     {ValueText(ZipLocalTempRemovable, "Removable", S_OPT_ZIP_LOCAL_TEMP_REMOVABLE),
                      ValueText(ZipLocalTempNetwork, "Net", S_OPT_ZIP_LOCAL_TEMP_NET)}),
             Def(&C::FZipStoreFullPaths, "ZipStorePath", S_OPT_ZIP_STORE_PATH,
                 S_OPT_ZIP_STORE_PATH_HELP, false),
             Def(&C::FZipUnicodeFilenames, "ZipUnicode", S_OPT_ZIP_UNICODE, S_OPT_ZIP_UNICODE_HELP,
                 true),
         }},
        {"LoggingOptions",
         S_GROUP_LOGGING,
         13,
         true,
         true,
         {
             Def(&C::FLogDeletedItems, "LogDeleted", S_OPT_LOG_DELETED, S_OPT_LOG_DELETED_HELP,
                 false),
             Def(&C::FLogFileNames, "LogCopied", S_OPT_LOG_COPIED, S_OPT_LOG_COPIED_HELP, false),
             Def(&C::FLogExcludedItems, "LogExcluded", S_OPT_LOG_EXCLUDED, S_OPT_LOG_EXCLUDED_HELP,
                 false),
             Def(&C::FLogInaccessibleSourceAs, "LogInvalidSourceAs", S_OPT_LOG_INVALID_SOURCE_AS,
                 S_OPT_LOG_INVALID_SOURCE_AS_HELP, lasError)
                 .WithValues(LogEventAsValues),
             Def(&C::FLogFileNotFoundAs, "LogFileNotFoundAs", S_OPT_LOG_FILE_NOT_FOUND_AS,
                 S_OPT_LOG_FILE_NOT_FOUND_AS_HELP, lasNormal)
                 .WithValues(LogEventAsValues),
             Def(&C::FLogFileInUseAs, "LogFileInUseAs", S_OPT_LOG_FILE_IN_USE_AS,
                 S_OPT_LOG_FILE_IN_USE_AS_HELP, lasError)
                 .WithValues(LogEventAsValues),
         }},
        // Shown by the script options and the e-mail task options only.
        {"EmailDefaultOptions",
         S_GROUP_EMAIL_ADVANCED,
         42,
         true,
         false,
         {
             Def(&C::FEmailHost, "EmailHost", S_OPT_EMAIL_HOST, S_OPT_EMAIL_HOST_HELP, QString())
                 .WithFlags(Required),
             // A port is never 0 and never above 65535.
             Def(&C::FEmailPort, "EmailPort", S_OPT_EMAIL_PORT, S_OPT_EMAIL_PORT_HELP, 25)
                 .WithFlags(Required)
                 .WithRange(1, 65535),
             Def(&C::FEmailAuthType, "EmailAuth", S_OPT_EMAIL_AUTH, S_OPT_EMAIL_AUTH_HELP,
                 eaDefault)
                 .WithValues({ValueText(eaDefault, "default", S_OPT_EMAIL_AUTH_DEFAULT),
                              ValueText(eaNone, "none", S_OPT_EMAIL_AUTH_NONE)}),
             Def(&C::FEmailUsername, "EmailUser", S_OPT_EMAIL_USER, S_OPT_EMAIL_USER_HELP,
                 QString()),
             Def(&C::FEmailPassword, "EmailPwd", S_OPT_EMAIL_PWD, S_OPT_EMAIL_PWD_HELP, QString())
                 .AsSecret(),
             Def(&C::FEmailRecipients, "EmailTo", S_OPT_EMAIL_TO, S_OPT_EMAIL_TO_HELP, QString())
                 .WithFlags(Required),
             Def(&C::FEmailSender, "EmailFrom", S_OPT_EMAIL_FROM, S_OPT_EMAIL_FROM_HELP, QString()),
         }},
    };
  });
}

// A parent makes the options use the child table (empty mask defaults) and links each option to
// the parent's option of the same definition. Without a parent the full defaults apply.
TBasicCopyTaskOptions::TBasicCopyTaskOptions(TBasicCopyTaskOptions* _parentOptions,
                                             TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(nullptr, std::move(_valueModified)), FParentOptions(_parentOptions) {
  // One flag chooses both the table and whether options are linked, so the two cannot disagree.
  const bool hasParent = FParentOptions != nullptr;
  CreateOptionTable<C>(*FOptionStore, *this, FParentOptions, hasParent, OptionTable(hasParent));
}

// ---- Public properties ----

bool TBasicCopyTaskOptions::ZipLocalTempDriveTypesContains(uint32_t _attribute) const {
  // Tests a single member of the drive-type set, such as ZipLocalTempNetwork, without copying the
  // whole set.
  return FZipLocalTempDriveTypes->Contains(_attribute);
}
TSetOptionValue TBasicCopyTaskOptions::ZipLocalTempDriveTypes() const {
  return FZipLocalTempDriveTypes->Value();
}
void TBasicCopyTaskOptions::SetZipLocalTempDriveTypes(const TSetOptionValue& _value) {
  FZipLocalTempDriveTypes->SetValue(_value);
}

QString TBasicCopyTaskOptions::EmailHost() const {
  return FEmailHost->Value();
}
void TBasicCopyTaskOptions::SetEmailHost(const QString& _value) {
  FEmailHost->SetValue(_value);
}
uint16_t TBasicCopyTaskOptions::EmailPort() const {
  // The bounds keep the stored value in 1..65535; the narrowing must never wrap all the same.
  const int32_t port = FEmailPort->Value();
  // For example, a stored 70000 reads back as the option's default (25 in the table) rather than
  // 70000 - 65536 = 4464, and a stored 0 also reads back as the default.
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port)
                                    : static_cast<uint16_t>(FEmailPort->DefaultValue());
}
void TBasicCopyTaskOptions::SetEmailPort(uint16_t _value) {
  // A 0 is passed on as it is; the getter above reads it back as the default.
  FEmailPort->SetValue(_value);
}
TEmailAuthType TBasicCopyTaskOptions::EmailAuthType() const {
  // The stored integer is read back as the enum; the value list in the table holds eaDefault and
  // eaNone only.
  return EnumOptionValue<TEmailAuthType>(*FEmailAuthType);
}
void TBasicCopyTaskOptions::SetEmailAuthType(TEmailAuthType _value) {
  FEmailAuthType->SetValue(_value);
}
QString TBasicCopyTaskOptions::EmailUsername() const {
  return FEmailUsername->Value();
}
void TBasicCopyTaskOptions::SetEmailUsername(const QString& _value) {
  FEmailUsername->SetValue(_value);
}
QString TBasicCopyTaskOptions::EmailPassword() const {
  return FEmailPassword->Value();
}
void TBasicCopyTaskOptions::SetEmailPassword(const QString& _value) {
  FEmailPassword->SetValue(_value);
}
QString TBasicCopyTaskOptions::EmailRecipients() const {
  return FEmailRecipients->Value();
}
void TBasicCopyTaskOptions::SetEmailRecipients(const QString& _value) {
  FEmailRecipients->SetValue(_value);
}
QString TBasicCopyTaskOptions::EmailSender() const {
  return FEmailSender->Value();
}
void TBasicCopyTaskOptions::SetEmailSender(const QString& _value) {
  FEmailSender->SetValue(_value);
}

// ---- Copying ----

int32_t TBasicCopyTaskOptions::AllowedFileTimeDifference() const {
  return FAllowedFileTimeDifference->Value();
}
void TBasicCopyTaskOptions::SetAllowedFileTimeDifference(int32_t _value) {
  FAllowedFileTimeDifference->SetValue(_value);
}
TSetOptionValue TBasicCopyTaskOptions::AttributesToSet() const {
  // A set of the AttrXxx values listed in AttributeValues; its default is the empty set.
  return FAttributesToSet->Value();
}
void TBasicCopyTaskOptions::SetAttributesToSet(const TSetOptionValue& _value) {
  FAttributesToSet->SetValue(_value);
}
TSetOptionValue TBasicCopyTaskOptions::AttributesToRemove() const {
  return FAttributesToRemove->Value();
}
void TBasicCopyTaskOptions::SetAttributesToRemove(const TSetOptionValue& _value) {
  FAttributesToRemove->SetValue(_value);
}
bool TBasicCopyTaskOptions::ClearArchiveAttributes() const {
  return FClearArchiveAttributes->Value();
}
void TBasicCopyTaskOptions::SetClearArchiveAttributes(bool _value) {
  FClearArchiveAttributes->SetValue(_value);
}
TCopyMode TBasicCopyTaskOptions::CopyMode() const {
  // The default is cmNewAndModified ("Modified"); "All" is the only other value in the table.
  return EnumOptionValue<TCopyMode>(*FCopyMode);
}
void TBasicCopyTaskOptions::SetCopyMode(TCopyMode _value) {
  FCopyMode->SetValue(_value);
}
bool TBasicCopyTaskOptions::UseArchiveAttributes() const {
  return FUseArchiveAttributes->Value();
}
void TBasicCopyTaskOptions::SetUseArchiveAttributes(bool _value) {
  FUseArchiveAttributes->SetValue(_value);
}
QString TBasicCopyTaskOptions::CompressedFileTypes() const {
  return FCompressedFileTypes->Value();
}
void TBasicCopyTaskOptions::SetCompressedFileTypes(const QString& _value) {
  // Typed lists are trimmed, lower-cased and given a closing ';'. For example " JPG;PNG " is
  // stored as "jpg;png;", and an empty or all-blank text stays empty with no lone ';'.
  QString types = _value.trimmed().toLower();
  if (!types.isEmpty() && !types.endsWith(u';'))
    types += u';';
  FCompressedFileTypes->SetValue(types);
}
bool TBasicCopyTaskOptions::CopyEmptyDirectories() const {
  return FCopyEmptyDirectories->Value();
}
void TBasicCopyTaskOptions::SetCopyEmptyDirectories(bool _value) {
  FCopyEmptyDirectories->SetValue(_value);
}
bool TBasicCopyTaskOptions::UseSafeCopy() const {
  return FUseSafeCopy->Value();
}
void TBasicCopyTaskOptions::SetUseSafeCopy(bool _value) {
  FUseSafeCopy->SetValue(_value);
}
bool TBasicCopyTaskOptions::OverwriteReadOnlyFiles() const {
  return FOverwriteReadOnlyFiles->Value();
}
void TBasicCopyTaskOptions::SetOverwriteReadOnlyFiles(bool _value) {
  FOverwriteReadOnlyFiles->SetValue(_value);
}
TSetOptionValue TBasicCopyTaskOptions::UpdateDestinationFileTimes() const {
  return FUpdateDestFileTimes->Value();
}
void TBasicCopyTaskOptions::SetUpdateDestinationFileTimes(const TSetOptionValue& _value) {
  FUpdateDestFileTimes->SetValue(_value);
}

// ---- Renaming ----

QString TBasicCopyTaskOptions::RenameByTemplate() const {
  return FFileRenamingTemplate->Value();
}
void TBasicCopyTaskOptions::SetRenameByTemplate(const QString& _value) {
  FFileRenamingTemplate->SetValue(_value);
}
bool TBasicCopyTaskOptions::RenameIfDuplicate() const {
  return FRenameOnCollision->Value();
}
void TBasicCopyTaskOptions::SetRenameIfDuplicate(bool _value) {
  FRenameOnCollision->SetValue(_value);
}

// ---- Filtering ----

QString TBasicCopyTaskOptions::ExcludeDirsMask() const {
  // The exclude masks read combined with the parent's value; at a lower level the default is
  // empty, so a child adds to the parent's masks rather than replacing them.
  return FExcludeDirsMask->ValueCombinedWithParentValue();
}
void TBasicCopyTaskOptions::SetExcludeDirsMask(const QString& _value) {
  FExcludeDirsMask->SetValue(_value);
}
QString TBasicCopyTaskOptions::ExcludeFilesMask() const {
  return FExcludeFilesMask->ValueCombinedWithParentValue();
}
void TBasicCopyTaskOptions::SetExcludeFilesMask(const QString& _value) {
  FExcludeFilesMask->SetValue(_value);
}
bool TBasicCopyTaskOptions::IncludeSymbolicLinks() const {
  return FIncludeSymLinks->Value();
}
void TBasicCopyTaskOptions::SetIncludeSymbolicLinks(bool _value) {
  FIncludeSymLinks->SetValue(_value);
}
int64_t TBasicCopyTaskOptions::MaxFileSize() const {
  // Sizes are stored as text with a unit and parsed into bytes on each read.
  return FMaxFileSize->ValueAsBytes();
}
void TBasicCopyTaskOptions::SetMaxFileSize(int64_t _value) {
  // A byte count is written with a 'B' suffix, so 1024 becomes "1024B". Unlike the age setters, 0
  // is written as "0B" and the text is not cleared.
  FMaxFileSize->SetValue(QString::number(_value) + u'B');
}
int64_t TBasicCopyTaskOptions::MinFileSize() const {
  return FMinFileSize->ValueAsBytes();
}
void TBasicCopyTaskOptions::SetMinFileSize(int64_t _value) {
  FMinFileSize->SetValue(QString::number(_value) + u'B');
}
int64_t TBasicCopyTaskOptions::MaxFileAge() const {
  // Ages are stored as text with a unit and parsed into seconds on each read.
  return FMaxFileAge->ValueAsSeconds();
}
void TBasicCopyTaskOptions::SetMaxFileAge(int64_t _value) {
  // A positive age is written in seconds, so 3600 becomes "3600s"; 0 or a negative value clears
  // the text and leaves the filter unset.
  FMaxFileAge->SetValue(_value > 0 ? QString::number(_value) + u's' : QString());
}
int64_t TBasicCopyTaskOptions::MinFileAge() const {
  return FMinFileAge->ValueAsSeconds();
}
void TBasicCopyTaskOptions::SetMinFileAge(int64_t _value) {
  // Same rule as the maximum: 86400 becomes "86400s", and anything not above 0 becomes empty.
  FMinFileAge->SetValue(_value > 0 ? QString::number(_value) + u's' : QString());
}
TSetOptionValue TBasicCopyTaskOptions::IncludeAttributes() const {
  return FIncludeAttributes->Value();
}
void TBasicCopyTaskOptions::SetIncludeAttributes(const TSetOptionValue& _value) {
  FIncludeAttributes->SetValue(_value);
}
TSetOptionValue TBasicCopyTaskOptions::ExcludeAttributes() const {
  return FExcludeAttributes->Value();
}
void TBasicCopyTaskOptions::SetExcludeAttributes(const TSetOptionValue& _value) {
  FExcludeAttributes->SetValue(_value);
}

// ---- Versions ----

int32_t TBasicCopyTaskOptions::VersionCount() const {
  // The table range is -1 to 1000, where -1 keeps every version and 0 is the default.
  return FVersionCount->Value();
}
void TBasicCopyTaskOptions::SetVersionCount(int32_t _value) {
  FVersionCount->SetValue(_value);
}
bool TBasicCopyTaskOptions::VersionZip() const {
  return FVersionZip->Value();
}
void TBasicCopyTaskOptions::SetVersionZip(bool _value) {
  FVersionZip->SetValue(_value);
}
QString TBasicCopyTaskOptions::VersionDirVar() const {
  // Trimmed only on read, so a stored " __Versions " is returned as "__Versions" while the option
  // keeps the blanks.
  return FVersionDirVar->Value().trimmed();
}
void TBasicCopyTaskOptions::SetVersionDirVar(const QString& _value) {
  FVersionDirVar->SetValue(_value);
}
QString TBasicCopyTaskOptions::VersionExcludeMask() const {
  return FVersionExcludeMask->Value();
}
void TBasicCopyTaskOptions::SetVersionExcludeMask(const QString& _value) {
  FVersionExcludeMask->SetValue(_value);
}
QString TBasicCopyTaskOptions::VersionIncludeMask() const {
  return FVersionIncludeMask->Value();
}
void TBasicCopyTaskOptions::SetVersionIncludeMask(const QString& _value) {
  FVersionIncludeMask->SetValue(_value);
}

// ---- Compression ----

QString TBasicCopyTaskOptions::ZipEncryptionPassword() const {
  // Returned as stored, without expansion; references in it are left as written.
  return FZipEncryptionPassword->Value();
}
void TBasicCopyTaskOptions::SetZipEncryptionPassword(const QString& _value) {
  // Trimmed on write, so blanks at either end can never be part of a password set this way. The
  // table also caps the editor entry at 79 characters.
  FZipEncryptionPassword->SetValue(_value.trimmed());
}
TZipCompressionLevel TBasicCopyTaskOptions::ZipCompressionLevel() const {
  return EnumOptionValue<TZipCompressionLevel>(*FZipCompressionLevel);
}
void TBasicCopyTaskOptions::SetZipCompressionLevel(TZipCompressionLevel _value) {
  FZipCompressionLevel->SetValue(_value);
}
TZipCompressionMethod TBasicCopyTaskOptions::ZipCompressionMethod() const {
  return EnumOptionValue<TZipCompressionMethod>(*FZipCompressionMethod);
}
void TBasicCopyTaskOptions::SetZipCompressionMethod(TZipCompressionMethod _value) {
  FZipCompressionMethod->SetValue(_value);
}
TZipEncryptionMethod TBasicCopyTaskOptions::ZipEncryptionMethod() const {
  // AES is the default method, so the byte limit of ZipPasswordError applies unless "Zip" is
  // chosen.
  return EnumOptionValue<TZipEncryptionMethod>(*FZipEncryptionMethod);
}
void TBasicCopyTaskOptions::SetZipEncryptionMethod(TZipEncryptionMethod _value) {
  FZipEncryptionMethod->SetValue(_value);
}
bool TBasicCopyTaskOptions::ZipStoreFullPaths() const {
  // Defaults to false in the table.
  return FZipStoreFullPaths->Value();
}
void TBasicCopyTaskOptions::SetZipStoreFullPaths(bool _value) {
  FZipStoreFullPaths->SetValue(_value);
}
QString TBasicCopyTaskOptions::ZipComment() const {
  // The default text holds unexpanded variable references (see DefaultZipComment) and is returned
  // unexpanded here.
  return FZipComment->Value();
}
void TBasicCopyTaskOptions::SetZipComment(const QString& _value) {
  FZipComment->SetValue(_value);
}
bool TBasicCopyTaskOptions::ZipUnicodeFilenames() const {
  // Defaults to true in the table.
  return FZipUnicodeFilenames->Value();
}
void TBasicCopyTaskOptions::SetZipUnicodeFilenames(bool _value) {
  FZipUnicodeFilenames->SetValue(_value);
}

// ---- Logging ----

bool TBasicCopyTaskOptions::LogFileNames() const {
  return FLogFileNames->Value();
}
void TBasicCopyTaskOptions::SetLogFileNames(bool _value) {
  FLogFileNames->SetValue(_value);
}
bool TBasicCopyTaskOptions::LogExcludedItems() const {
  return FLogExcludedItems->Value();
}
void TBasicCopyTaskOptions::SetLogExcludedItems(bool _value) {
  FLogExcludedItems->SetValue(_value);
}
bool TBasicCopyTaskOptions::LogDeletedItems() const {
  return FLogDeletedItems->Value();
}
void TBasicCopyTaskOptions::SetLogDeletedItems(bool _value) {
  FLogDeletedItems->SetValue(_value);
}
TLogEventAs TBasicCopyTaskOptions::LogInaccessibleSourceAs() const {
  // The default is lasError, so an inaccessible source is logged as an error unless this is
  // changed.
  return EnumOptionValue<TLogEventAs>(*FLogInaccessibleSourceAs);
}
void TBasicCopyTaskOptions::SetLogInaccessibleSourceAs(TLogEventAs _value) {
  FLogInaccessibleSourceAs->SetValue(_value);
}
TLogEventAs TBasicCopyTaskOptions::LogFileNotFoundAs() const {
  // The default is lasNormal, logged as "Info", unlike the other two "...As" options.
  return EnumOptionValue<TLogEventAs>(*FLogFileNotFoundAs);
}
void TBasicCopyTaskOptions::SetLogFileNotFoundAs(TLogEventAs _value) {
  FLogFileNotFoundAs->SetValue(_value);
}
TLogEventAs TBasicCopyTaskOptions::LogFileInUseAs() const {
  // The default is lasError, the same as for inaccessible sources.
  return EnumOptionValue<TLogEventAs>(*FLogFileInUseAs);
}
void TBasicCopyTaskOptions::SetLogFileInUseAs(TLogEventAs _value) {
  FLogFileInUseAs->SetValue(_value);
}
