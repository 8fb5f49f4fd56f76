/*
 * Computes the values of built-in variables through three hooks, main, source and file, which
 * BuiltInVariableHooks returns. Each hook gets a variable with its parsed parameters and either
 * returns true with _value set or false with _errorText set; Fail and Succeed keep that convention
 * in a single return. The main hook tries the date/time set, then the shell-folder table, then the
 * script values, and last a switch. The source and file hooks read the current path or file from
 * the context. The library list is a process-wide cache under a mutex, and the testing helper can
 * drop it.
 */
#include "engine/variables/BuiltInVariables.h"

#include "engine/core/BackupSet.h"
#include "engine/core/FrontEnd.h"
#include "engine/variables/UserVariables.h"
#include "foundation/Globals.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "platform/KestUtilsRegistry.h"
#include "platform/KestUtilsSystem.h"
#include "platform/MountTable.h"
#include "platform/ShellFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// These names appear only in the "not implemented" error text of each hook's default case.
const QString cMainCallbackName = QStringLiteral("ExpandMainVariablesCallback");
const QString cSourceCallbackName = QStringLiteral("ExpandSourceVariablesCallback");
const QString cFileCallbackName = QStringLiteral("ExpandFileVariablesCallback");

bool Fail(QString& _errorText, const QString& _text) {
  _errorText = _text;
  return false;
}

bool Succeed(QString& _value, const QString& _text) {
  _value = _text;
  return true;
}

// "<Name>" as the table writes it, without parameters.
QString BareReference(TVariableId _id) {
  return EncloseInAngleBrackets(GetVariableName(_id));
}

QString RenderedReference(const TVariableWithParams& _variable) {
  return MakeVariableReferenceWithParams(_variable.ID, _variable.Params);
}

// Fails on the first parameter name outside _allowed, naming it together with the reference as
// written.
bool CheckParamNames(const TVariableWithParams& _variable, const QStringList& _allowed,
                     QString& _errorText) {
  QString badName;
  if (ValidateVariableParams(_variable.Params, _allowed, badName))
    return true;
  return Fail(_errorText,
              LangStringFmt(S_VAR_UNKNOWN_PARAMETER, badName, RenderedReference(_variable)));
}

// The error names the expected count of 1, the actual count and the full reference.
bool CheckSingleParam(const TVariableWithParams& _variable, QString& _errorText) {
  if (_variable.Params.size() == 1)
    return true;
  return Fail(_errorText, LangStringFmt(S_VAR_PARAMETER_COUNT, BareReference(_variable.ID), 1,
                                        static_cast<int>(_variable.Params.size()),
                                        RenderedReference(_variable)));
}

bool NotSupported(const TVariableWithParams& _variable, QString& _errorText) {
  return Fail(_errorText, LangStringFmt(S_VAR_NOT_SUPPORTED, VariableDisplayText(_variable)));
}

QString LastPathComponent(const QString& _path) {
  return ExtractFileName(ExcludeTrailingPathDelimiter(_path));
}

// ---- Script values ----

TBackupSet* Script() {
  return VariablesBackupSet();
}

// ---- Date and time ----

QDate DateOf(TDateTime _dateTime) {
  // A TDateTime counts days from 1899-12-30, with the time as the fraction. The floor drops the
  // time, so 45000.75 gives the day 45000 days after the base.
  return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(_dateTime)));
}

QString DateTimeValue(TVariableId _id) {
  // Every part is taken from the same instant, so the date and time variables agree within one
  // expansion.
  const TDateTime now = VariablesDateTime();
  const QDate date = DateOf(now);
  const auto format = [now](const char* _pattern) {
    return FormatDateTime(QLatin1String(_pattern), now);
  };
  switch (_id) {
  case vaDate:
    // These are FormatDateTime patterns, in which "mm" is the month and "nn" the minutes. The
    // parts are joined with "-".
    return format("yyyy-mm-dd");
  case vaDateTime:
    return format("yyyy-mm-dd hh-nn");
  case vaDateShort:
    // The locale's short and long forms may hold characters that cannot appear in file names;
    // ReplaceInvalidFileNameChars swaps such characters for ".".
    return ReplaceInvalidFileNameChars(format("ddddd"), QStringLiteral("."), false);
  case vaDateLong:
    return ReplaceInvalidFileNameChars(format("dddddd"), QStringLiteral("."), false);
  case vaDayNumber:
    return format("dd");
  case vaDayShort:
    return format("ddd");
  case vaDayLong:
    return format("dddd");
  case vaMonthNumber:
    return format("mm");
  case vaMonthShort:
    return format("mmm");
  case vaMonthLong:
    return format("mmmm");
  case vaYearShort:
    return format("yy");
  case vaYearLong:
    return format("yyyy");
  case vaHour:
    return format("hh");
  case vaMinute:
    return format("nn");
  case vaSecond:
    return format("ss");
  case vaTime:
    return format("hh-nn");
  case vaTime12h:
    return format("hh-nn ampm");
  case vaDayOfWeek:
    return QString::number(date.dayOfWeek());
  case vaDayOfYear:
    // Padded to three digits: day 5 reads "005". The week number is padded to two.
    return Format(QStringLiteral("%.3d"), date.dayOfYear());
  case vaDayOdd:
    return BoolToYesNo(date.day() % 2 == 1);
  case vaWeekOfMonth:
    return QString::number(WeekOfTheMonth(date));
  case vaWeekOfYear:
    return Format(QStringLiteral("%.2d"), date.weekNumber());
  default:
    return {};
  }
}

// ---- Shell folders ----

struct TFolderVariable {
  TVariableId ID;
  int Csidl;
};

// Each variable paired with its CSIDL. CsidlOf searches the table linearly and gives nothing for
// ids not listed.
constexpr TFolderVariable cFolderVariables[] = {
    {vaDocuments, CSIDL_PERSONAL},
    {vaMusic, CSIDL_MYMUSIC},
    {vaPictures, CSIDL_MYPICTURES},
    {vaVideos, CSIDL_MYVIDEO},
    {vaDesktop, CSIDL_DESKTOPDIRECTORY},
    {vaFavorites, CSIDL_FAVORITES},
    {vaProfile, CSIDL_PROFILE},
    {vaAppData, CSIDL_APPDATA},
    {vaAppDataLocal, CSIDL_LOCAL_APPDATA},
    {vaIECache, CSIDL_INTERNET_CACHE},
    {vaIECookies, CSIDL_COOKIES},
    {vaIEHistory, CSIDL_HISTORY},
    {vaFonts, CSIDL_FONTS},
    {vaProgramFiles, CSIDL_PROGRAM_FILES},
    {vaWindows, CSIDL_WINDOWS},
    {vaWindowsSystem, CSIDL_SYSTEM},
    {vaCommonAppData, CSIDL_COMMON_APPDATA},
    {vaCommonDocuments, CSIDL_COMMON_DOCUMENTS},
    {vaCommonMusic, CSIDL_COMMON_MUSIC},
    {vaCommonPictures, CSIDL_COMMON_PICTURES},
    {vaCommonVideos, CSIDL_COMMON_VIDEO},
    {vaCommonDesktop, CSIDL_COMMON_DESKTOPDIRECTORY},
    {vaCommonFavorites, CSIDL_COMMON_FAVORITES},
};

std::optional<int> CsidlOf(TVariableId _id) {
  for (const TFolderVariable& folder : cFolderVariables)
    if (folder.ID == _id)
      return folder.Csidl;
  return std::nullopt;
}

// A folder the user switched off gives an empty value (the engine reports it); a folder without
// a Linux meaning is not supported.
bool ShellFolderValue(const TVariableWithParams& _variable, int _csidl, QString& _value,
                      QString& _errorText) {
  QString path;
  // Cleared first, so an ERROR_NOT_SUPPORTED left by an earlier call cannot be mistaken for this
  // one's.
  SetLastError(ERROR_SUCCESS);
  if (GetSpecialFolderPath(_csidl, path))
    return Succeed(_value, ExcludeTrailingPathDelimiter(path));
  if (GetLastError() == ERROR_NOT_SUPPORTED)
    return NotSupported(_variable, _errorText);
  // Any other failure gives an empty value with success.
  _value.clear();
  return true;
}

bool IsBraceGuid(const QString& _text) {
  // Requires the braces and the 8-4-4-4-12 hex groups, anchored at both ends.
  static const QRegularExpression cGuid(QStringLiteral(
      "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
  return cGuid.match(_text).hasMatch();
}

bool SysPathValue(const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
  if (!CheckSingleParam(_variable, _errorText) ||
      !CheckParamNames(_variable, {QStringLiteral("guid")}, _errorText))
    return false;
  // value(0) is empty when the parameter has no value, and an empty text fails the GUID check.
  const QString text = _variable.Params.first().Values.value(0);
  if (!IsBraceGuid(text))
    return Fail(_errorText, Format(QStringLiteral("'%s' is not a valid GUID value"), text));
  QString path;
  SetLastError(ERROR_SUCCESS);
  if (GetKnownFolderPath(QUuid::fromString(text), path))
    return Succeed(_value, ExcludeTrailingPathDelimiter(path));
  if (GetLastError() == ERROR_NOT_SUPPORTED)
    return NotSupported(_variable, _errorText);
  _value.clear();
  return true;
}

// ---- Libraries ----

// Read at the first use and kept until the program ends, as the libraries rarely change.
std::mutex gLibraryMutex;
// Null until the first LibraryValue call, and again after ResetLibraryList.
std::unique_ptr<TShellLibraryList> gLibraryList;

bool LibraryValue(const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
  const QString nameParam = QStringLiteral("name");
  const QString excludeParam = QStringLiteral("exclude");
  if (!CheckParamNames(_variable, {nameParam, excludeParam}, _errorText))
    return false;
  QStringList excluded;
  GetVariableParamValues(_variable.Params, excludeParam, excluded);

  // The lock is held across populating and reading, so concurrent first uses populate only once,
  // and a reset cannot free the list mid-read.
  std::lock_guard lock(gLibraryMutex);
  if (!gLibraryList) {
    gLibraryList = std::make_unique<TShellLibraryList>();
    gLibraryList->Populate();
  }
  const TShellLibraryList& list = *gLibraryList;
  QStringList names;
  // Without "name", all folders are returned, less the excluded libraries.
  if (!GetVariableParamValues(_variable.Params, nameParam, names))
    return Succeed(_value, list.GetAllFolders(excluded));
  QStringList parts;
  for (const QString& name : names) {
    // Excluded names are compared ignoring case. Names that are not found, or libraries with no
    // folders, add nothing. The parts are joined with ";".
    if (excluded.contains(name, Qt::CaseInsensitive))
      continue;
    const TShellLibrary* library = nullptr;
    if (list.FindByName(name, library) && library->FolderCount() > 0)
      parts.append(library->GetAllFolders());
  }
  return Succeed(_value, parts.join(QLatin1Char(';')));
}

// ---- Registry ----

bool RegistryValue(const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
  const QString keyParam = QStringLiteral("key");
  const QString valueParam = QStringLiteral("value");
  const QString defaultParam = QStringLiteral("default");
  if (!CheckParamNames(_variable, {keyParam, valueParam, defaultParam}, _errorText))
    return false;
  const QString key = GetVariableParamValue(_variable.Params, keyParam);
  const QString valueName = GetVariableParamValue(_variable.Params, valueParam);
  const QString defaultValue = GetVariableParamValue(_variable.Params, defaultParam);
  // A key whose root is not recognised yields the "default" parameter without touching the
  // registry.
  const HKEY root = RootKeyFromPath(key);
  if (root == HKEY_NONE)
    return Succeed(_value, defaultValue);
  // The subkey is everything after the first backslash, so "HKEY_CURRENT_USER\Software\X" reads
  // "Software\X". A key without a backslash is passed whole.
  const qsizetype delimiter = key.indexOf(QLatin1Char('\\'));
  const QString subKey = delimiter < 0 ? key : key.mid(delimiter + 1);
  return Succeed(_value, RegReadString(root, subKey, valueName, defaultValue));
}

// ---- Drives ----

// Each mount point once, in mount-table order.
QStringList DriveMountPoints() {
  QStringList points;
  const TMountTable table = CurrentMountTable();
  // Only volume mounts count, and a point mounted twice is listed once.
  for (const TMountEntry& entry : table.Entries())
    if (IsVolumeMount(entry) && !points.contains(entry.MountPoint))
      points.append(entry.MountPoint);
  return points;
}

// Unknown types give an empty word, which never matches because Matches rejects an empty value.
QString DriveTypeWord(uint32_t _driveType) {
  switch (_driveType) {
  case DRIVE_REMOVABLE:
    return QStringLiteral("removable");
  case DRIVE_FIXED:
    return QStringLiteral("fixed");
  case DRIVE_REMOTE:
    return QStringLiteral("network");
  case DRIVE_CDROM:
    return QStringLiteral("dvd");
  case DRIVE_RAMDISK:
    return QStringLiteral("ram");
  default:
    return {};
  }
}

enum class TDriveTest { Label, Serial, File, Dir, Type };

// One mounted volume, its details read only when a test needs them.
class TDrive {
public:
  explicit TDrive(const QString& _mountPoint)
      : FMountPoint(_mountPoint), FRoot(IncludeTrailingPathDelimiter(_mountPoint)) {}

  const QString& Root() const { return FRoot; }

  // Label and serial are trimmed and compared ignoring case. File and dir values are appended to
  // the root without trimming. Type is compared case-sensitively.
  bool Matches(TDriveTest _test, const QString& _value) {
    switch (_test) {
    case TDriveTest::Label:
      return Info() && FInfo->Label.compare(_value.trimmed(), Qt::CaseInsensitive) == 0;
    case TDriveTest::Serial:
      return Info() && FInfo->Serial.compare(_value.trimmed(), Qt::CaseInsensitive) == 0;
    case TDriveTest::File:
      return PathMatchExists(FRoot + _value);
    case TDriveTest::Dir:
      return DirectoryExistsQuiet(FRoot + _value);
    case TDriveTest::Type:
      return Info() && !_value.isEmpty() && DriveTypeWord(FInfo->DriveType) == _value;
    }
    return false;
  }

private:
  // Only a volume that is really mounted at this point has details.
  bool Info() {
    // Read once per TDrive, on the first test that needs it. Volume info that reports another
    // mount point is discarded, so the details always belong to this mount.
    if (!FInfoRead) {
      FInfoRead = true;
      TVolumeInfo info;
      if (GetVolumeInfo(FMountPoint, info) && info.MountPoint == FMountPoint)
        FInfo = info;
    }
    return FInfo.has_value();
  }

  QString FMountPoint;
  QString FRoot;
  bool FInfoRead = false;
  std::optional<TVolumeInfo> FInfo;
};

// The single parameter's name picks the test, ignoring case. The first mount point for which any
// of the values matches wins, and the result is its root with a trailing delimiter.
bool DriveValue(const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
  if (!CheckSingleParam(_variable, _errorText))
    return false;
  const TVariableParam& param = _variable.Params.first();
  static const struct {
    const char* Name;
    TDriveTest Test;
  } cTests[] = {{"label", TDriveTest::Label},
                {"serial", TDriveTest::Serial},
                {"file", TDriveTest::File},
                {"dir", TDriveTest::Dir},
                {"type", TDriveTest::Type}};
  std::optional<TDriveTest> test;
  for (const auto& candidate : cTests)
    if (param.Name.compare(QLatin1String(candidate.Name), Qt::CaseInsensitive) == 0)
      test = candidate.Test;
  if (!test)
    return Fail(_errorText,
                LangStringFmt(S_VAR_UNKNOWN_PARAMETER, param.Name, RenderedReference(_variable)));
  for (const QString& mountPoint : DriveMountPoints()) {
    // A fresh TDrive per mount point lets its volume details be read at most once across all
    // values.
    TDrive drive(mountPoint);
    for (const QString& value : param.Values)
      if (drive.Matches(*test, value))
        return Succeed(_value, drive.Root());
  }
  return Fail(_errorText, LangStringFmt(S_VAR_DRIVE_NOT_FOUND, RenderedReference(_variable)));
}

// ---- Source paths ----

// "C:" stays, "\\srv\share" becomes srv_share.
QString WindowsDriveName(const QString& _path) {
  // ExtractFileDrive yields "C:" or "\\srv\share". For the share, the leading backslashes are
  // dropped and the remaining ones become "_".
  QString drive = ExtractFileDrive(_path);
  if (drive.startsWith(QStringLiteral("\\\\"))) {
    drive.remove(0, 2);
    drive.replace(QLatin1Char('\\'), QLatin1Char('_'));
  }
  return drive;
}

QString SourceDriveValue(const QString& _path) {
  return IsWindowsFormPath(_path) ? WindowsDriveName(_path) : MountPointOfPath(_path);
}

// "C:" becomes "C". On Linux, "/" becomes "root" and "/media/usb" becomes "media_usb". A relative
// path has no mount point and gives an empty value.
QString SourceDriveLetterValue(const QString& _path) {
  if (IsWindowsFormPath(_path)) {
    QString drive = WindowsDriveName(_path);
    if (drive.size() == 2 && drive.at(1) == QLatin1Char(':'))
      drive.chop(1);
    return drive;
  }
  const QString mountPoint = ExcludeTrailingPathDelimiter(MountPointOfPath(_path));
  if (mountPoint.isEmpty())
    return {};
  if (mountPoint == QLatin1String("/"))
    return QStringLiteral("root");
  return mountPoint.mid(1).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString SourcePathLessDriveValue(const QString& _path) {
  if (IsWindowsFormPath(_path)) {
    // What is left has no drive and would no longer read as a Windows path.
    QString rest = RemoveFileDrive(_path, false);
    while (rest.endsWith(QLatin1Char('\\')))
      rest.chop(1);
    return rest;
  }
  // A relative path has no mount point, so the whole path comes back without its trailing
  // delimiter.
  QString below;
  if (MountPointOfPath(_path, &below).isEmpty())
    return ExcludeTrailingPathDelimiter(_path);
  return below;
}

QStringList PathParts(const QString& _path, QChar _delimiter) {
  return _path.split(_delimiter, Qt::SkipEmptyParts);
}

// _path relative to the folder _base ("../" for each level up); _path itself when the two share
// no drive.
QString RelativePathValue(const QString& _base, const QString& _path) {
  // If either path has Windows form, both are treated as Windows: split on "\" and compared
  // ignoring case.
  const bool windows = IsWindowsFormPath(_base) || IsWindowsFormPath(_path);
  const QChar delimiter = windows ? QLatin1Char('\\') : QLatin1Char('/');
  const Qt::CaseSensitivity sensitivity = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
  // Only Linux-form paths are cleaned, which folds "." and ".." before splitting.
  const QStringList baseParts = PathParts(windows ? _base : QDir::cleanPath(_base), delimiter);
  const QStringList pathParts = PathParts(windows ? _path : QDir::cleanPath(_path), delimiter);
  qsizetype common = 0;
  while (common < baseParts.size() && common < pathParts.size() &&
         baseParts.at(common).compare(pathParts.at(common), sensitivity) == 0)
    ++common;
  // Windows paths with no first part in common lie on different drives. Linux paths share the root
  // implicitly because the split drops the empty leading part.
  if (windows && common == 0)
    return ExcludeTrailingPathDelimiter(_path);
  // Base "/data/src/x" and path "/data/y" share 1 part, so the base's 2 remaining parts become
  // ".." each, giving "../../y". Equal paths give an empty string.
  QStringList parts;
  for (qsizetype i = common; i < baseParts.size(); ++i)
    parts.append(QStringLiteral(".."));
  parts.append(pathParts.mid(common));
  return parts.join(delimiter);
}

// ---- Main values ----

constexpr TVariableIdSet cScriptVariables{vaBackupSetName, vaBackupSetPath, vaLogFile, vaErrorCount,
                                          vaWarningCount,  vaErrorLevel,    vaRunCount};

// The values that come from the context's script; false for any other id. Without a script they
// are empty, which the engine reports.
bool ScriptValue(TVariableId _id, QString& _value) {
  // Ids outside the set return false, so the main hook goes on to its switch.
  if (!cScriptVariables.Contains(_id))
    return false;
  _value.clear();
  TBackupSet* script = Script();
  // Without a script, the value stays empty and still counts as found.
  if (script == nullptr)
    return true;
  switch (_id) {
  case vaBackupSetName:
    _value = script->FriendlyFileName();
    break;
  case vaBackupSetPath:
    // An unsaved script has no file name, so its path stays empty.
    if (!script->FileName().isEmpty())
      _value = ExtractFilePath(script->FileName());
    break;
  case vaLogFile:
    _value = script->LogFileName();
    break;
  case vaErrorCount:
    _value = QString::number(script->ErrorCount());
    break;
  case vaWarningCount:
    _value = QString::number(script->WarningCount());
    break;
  case vaErrorLevel:
    _value = QString::number(script->ErrorLevel());
    break;
  case vaRunCount:
    _value = FormatRunCount(script->RunCount(), script->UserOptions().RunCountCeiling());
    break;
  default:
    break;
  }
  return true;
}

bool ExcludePathValue(const TVariableWithParams& _variable, QString& _value, QString& _errorText) {
  if (!CheckSingleParam(_variable, _errorText))
    return false;
  // A parameter written without "=" keeps its quotes in its name; they go as a value's would.
  return Succeed(_value, LastPathComponent(RemoveQuotes(_variable.Params.first().Name)));
}

} // namespace

// ---- Public ----

TDateTime VariablesDateTime() {
  // The backup start time is used once it is non-zero, so every date variable in a run reads the
  // same instant. Before that, the current time is used.
  if (const TBackupSet* script = Script(); script != nullptr && script->BackupStartTime() != 0)
    return script->BackupStartTime();
  return Now();
}

// The week's Thursday (days are Monday 1 to Sunday 7) decides which week of the month it is. On a
// Saturday the 1st, Thursday falls two days earlier in the previous month; for a 30th, (30-1)/7+1
// gives 5.
int WeekOfTheMonth(const QDate& _date) {
  const QDate thursday = _date.addDays(4 - _date.dayOfWeek());
  return (thursday.day() - 1) / 7 + 1;
}

// With a ceiling of 1000 the value is padded to 4 digits, so run 7 reads "0007". A ceiling of 0 or
// less turns padding off.
QString FormatRunCount(int64_t _runCount, int64_t _ceiling) {
  if (_ceiling <= 0)
    return QString::number(_runCount);
  const int digits = static_cast<int>(QString::number(_ceiling).size());
  return QStringLiteral("%1").arg(_runCount, digits, 10, QLatin1Char('0'));
}

// A relative path gives an empty result and an empty below-part. The canonical path is used when
// the path exists, the cleaned one otherwise. With no mount entry, "/" is used.
QString MountPointOfPath(const QString& _path, QString* _pathBelow) {
  if (_pathBelow != nullptr)
    _pathBelow->clear();
  if (!QDir::isAbsolutePath(_path))
    return {};
  const QString canonical = QFileInfo(_path).canonicalFilePath();
  const QString path = canonical.isEmpty() ? QDir::cleanPath(_path) : canonical;
  const TMountTable table = CurrentMountTable();
  const TMountEntry* mount = table.MountOf(path);
  const QString mountPoint = mount != nullptr ? mount->MountPoint : QStringLiteral("/");
  if (_pathBelow != nullptr) {
    // The mount point is a prefix of the path, so cutting its length leaves the rest.
    // "/media/usb/docs" under "/media/usb" gives "docs".
    QString below = path.mid(mountPoint.size());
    while (below.startsWith(QLatin1Char('/')))
      below.remove(0, 1);
    *_pathBelow = ExcludeTrailingPathDelimiter(below);
  }
  return IncludeTrailingPathDelimiter(mountPoint);
}

bool ExpandBuiltInMainVariable(const TVariableWithParams& _variable, QString& _value,
                               QString& _errorText) {
  // The order matters: each earlier check claims its ids before the switch is reached.
  if (DateVariableSet.Contains(_variable.ID))
    return Succeed(_value, DateTimeValue(_variable.ID));
  if (const std::optional<int> csidl = CsidlOf(_variable.ID))
    return ShellFolderValue(_variable, *csidl, _value, _errorText);
  if (ScriptValue(_variable.ID, _value))
    return true;
  switch (_variable.ID) {
  case vaAdmin:
    return Succeed(_value, BoolToYesNo(IsUserAdmin()));
  case vaUserName:
    return Succeed(_value, GetCurrentUserName());
  case vaComputerName:
    return Succeed(_value, GetComputerNameText());
  case vaAppVersion:
    return Succeed(_value, GetProgramTitle(true, true));
  case vaConsole:
    return Succeed(_value, BoolToYesNo(FrontEnd().IsConsole()));
  case vaRegistry:
    return RegistryValue(_variable, _value, _errorText);
  case vaDrive:
    return DriveValue(_variable, _value, _errorText);
  case vaAppPath:
    return Succeed(_value, GetProgramDir());
  case vaAppDrive:
    return Succeed(_value, MountPointOfPath(GetProgramDir()));
  case vaExcludePath:
    return ExcludePathValue(_variable, _value, _errorText);
  case vaSysPath:
    return SysPathValue(_variable, _value, _errorText);
  case vaIEFeeds: // the browser's feed store has no Linux counterpart
    return NotSupported(_variable, _errorText);
  case vaLibrary:
    return LibraryValue(_variable, _value, _errorText);
  case vaTemp:
    return Succeed(_value, ExcludeTrailingPathDelimiter(GetTempDir()));
  case vaNewLine:
    // CRLF on every platform.
    return Succeed(_value, QStringLiteral("\r\n"));
  case vaUserInput:
    return ExpandUserInputVariable(_variable.Params, _value, _errorText);
  case vaBrowsePath:
    return ExpandBrowsePathVariable(_variable.Params, _value, _errorText);
  case vaBrowseFile:
    return ExpandBrowseFileVariable(_variable.Params, _value, _errorText);
  default:
    return Fail(_errorText, VariableNotImplementedText(cMainCallbackName, _variable));
  }
}

bool ExpandBuiltInSourceVariable(const TVariableWithParams& _variable, QString& _value,
                                 QString& _errorText) {
  // The source path is read once and shared by every case.
  const QString path = CurrentSourcePath();
  switch (_variable.ID) {
  case vaSourceDrive:
    return Succeed(_value, SourceDriveValue(path));
  case vaSourceDriveLetter:
    return Succeed(_value, SourceDriveLetterValue(path));
  case vaSourcePathLessDrive:
    return Succeed(_value, SourcePathLessDriveValue(path));
  case vaSourceDir:
    return Succeed(_value, LastPathComponent(path));
  case vaRelativePath:
    return Succeed(_value, RelativePathValue(CurrentBaseSourceDir(), path));
  default:
    return Fail(_errorText, VariableNotImplementedText(cSourceCallbackName, _variable));
  }
}

bool ExpandBuiltInFileVariable(const TVariableWithParams& _variable, QString& _value,
                               QString& _errorText) {
  // Only the name part of the current file is used. Date and time come from the file's local time,
  // without separators.
  const QString name = ExtractFileName(CurrentFileName());
  switch (_variable.ID) {
  case vaFileName:
    return Succeed(_value, RemoveFileExt(name));
  case vaFileExt:
    return Succeed(_value, ExtractFileExtWithoutDot(name));
  case vaFileDate:
    return Succeed(_value, FormatDateTime(QStringLiteral("yyyymmdd"), CurrentFileLocalTime()));
  case vaFileTime:
    return Succeed(_value, FormatDateTime(QStringLiteral("hhnnss"), CurrentFileLocalTime()));
  default:
    return Fail(_errorText, VariableNotImplementedText(cFileCallbackName, _variable));
  }
}

// The hooks are returned in the order main, source, file.
TBuiltInVariableHooks BuiltInVariableHooks() {
  return {ExpandBuiltInMainVariable, ExpandBuiltInSourceVariable, ExpandBuiltInFileVariable};
}

namespace BuiltInVariablesTesting {
void ResetLibraryList() {
  std::lock_guard lock(gLibraryMutex);
  // The next LibraryValue call populates the list afresh.
  gLibraryList.reset();
}
} // namespace BuiltInVariablesTesting
