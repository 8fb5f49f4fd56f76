#pragma once

// Variable references in script texts: "<Name>" or "<Name param=value|alternative ...>".
// A text is expanded against two sets of built-in variables: the allowed set (any other built-in
// variable fails) and the deferred set (such a reference stays in the text as written, for a later
// step). Names that are not built in are user variables (UserVariables.h). Every routine reports
// failure by its result and an error text; nothing is raised.
//
// Values are inserted literally: the text of a built-in or interactive variable (a file name, a
// registry value, typed input) is never read as a reference, neither "<...>" nor "%NAME%". Only the
// value of a user variable is scanned again, so a user variable may hold references.
//
// One expansion reads its text once, so its work grows with the text's length and the values it
// takes in, never with the text once per reference. What user variables can multiply is bounded:
// their nesting depth, the work of reading their values and the result's length
// (cMaxExpandedLength); each limit fails the expansion with its own error text.

#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/IntegerText.h" // TryStrToInt64
#include "foundation/runtime/SeamScope.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>

class QObject;
class TBackupSet;

// The built-in variables; the order is the bit position in a TVariableIdSet.
enum TVariableId : uint8_t {
  vaUnknown, // a name that is not built in
  vaUserName,
  vaComputerName,
  vaAppVersion,
  vaRegistry,
  vaAdmin,
  vaConsole,
  vaErrorCount,
  vaWarningCount,
  vaErrorLevel,
  vaRunCount,
  vaSourceDrive,
  vaSourceDriveLetter,
  vaSourcePathLessDrive,
  vaSourceDir,
  vaLogFile,
  vaAppPath,
  vaAppDrive,
  vaBackupSetName,
  vaRelativePath,
  vaLibrary,
  vaBrowseFile,
  vaBackupSetPath,
  vaDrive,
  vaBrowsePath,
  vaDocuments,
  vaMusic,
  vaPictures,
  vaVideos,
  vaDesktop,
  vaFavorites,
  vaProfile,
  vaAppData,
  vaAppDataLocal,
  vaIECache,
  vaIECookies,
  vaIEHistory,
  vaIEFeeds,
  vaFonts,
  vaProgramFiles,
  vaWindows,
  vaWindowsSystem,
  vaTemp,
  vaCommonAppData,
  vaCommonDocuments,
  vaCommonMusic,
  vaCommonPictures,
  vaCommonVideos,
  vaCommonDesktop,
  vaCommonFavorites,
  vaSysPath,
  vaDate,
  vaDateTime,
  vaDateShort,
  vaDateLong,
  vaDayNumber,
  vaDayShort,
  vaDayLong,
  vaMonthNumber,
  vaMonthShort,
  vaMonthLong,
  vaYearShort,
  vaYearLong,
  vaHour,
  vaMinute,
  vaSecond,
  vaTime,
  vaTime12h,
  vaDayOfWeek,
  vaDayOfYear,
  vaDayOdd,
  vaWeekOfMonth,
  vaWeekOfYear,
  vaNewLine,
  vaUserInput,
  vaExcludePath,
  vaFileName,
  vaFileExt,
  vaFileDate,
  vaFileTime,
};

inline constexpr int VariableIdCount = vaFileTime + 1;

// A set of variable ids (80 bits, bit n = id n).
class TVariableIdSet {
public:
  constexpr TVariableIdSet() = default;
  constexpr TVariableIdSet(std::initializer_list<TVariableId> _ids) {
    for (const TVariableId id : _ids)
      Include(id);
  }
  // Every id from _first through _last in enumeration order.
  static constexpr TVariableIdSet Range(TVariableId _first, TVariableId _last) {
    TVariableIdSet result;
    for (int id = _first; id <= _last; ++id)
      result.Include(static_cast<TVariableId>(id));
    return result;
  }

  constexpr bool Contains(TVariableId _id) const { return (FBits[_id / 64] >> (_id % 64)) & 1u; }
  constexpr TVariableIdSet& Include(TVariableId _id) {
    FBits[_id / 64] |= uint64_t(1) << (_id % 64);
    return *this;
  }
  constexpr TVariableIdSet& Exclude(TVariableId _id) {
    FBits[_id / 64] &= ~(uint64_t(1) << (_id % 64));
    return *this;
  }
  constexpr bool IsEmpty() const { return FBits[0] == 0 && FBits[1] == 0; }
  constexpr int Count() const { return std::popcount(FBits[0]) + std::popcount(FBits[1]); }

  // Union, difference and intersection.
  friend constexpr TVariableIdSet operator+(TVariableIdSet _a, const TVariableIdSet& _b) {
    _a.FBits[0] |= _b.FBits[0];
    _a.FBits[1] |= _b.FBits[1];
    return _a;
  }
  friend constexpr TVariableIdSet operator-(TVariableIdSet _a, const TVariableIdSet& _b) {
    _a.FBits[0] &= ~_b.FBits[0];
    _a.FBits[1] &= ~_b.FBits[1];
    return _a;
  }
  friend constexpr TVariableIdSet operator*(TVariableIdSet _a, const TVariableIdSet& _b) {
    _a.FBits[0] &= _b.FBits[0];
    _a.FBits[1] &= _b.FBits[1];
    return _a;
  }
  friend constexpr bool operator==(const TVariableIdSet&, const TVariableIdSet&) = default;

private:
  std::array<uint64_t, 2> FBits{};
};

// Named sets.
inline constexpr TVariableIdSet SourceVariableSet{
    vaSourceDrive, vaSourceDriveLetter, vaSourcePathLessDrive, vaSourceDir, vaRelativePath};
inline constexpr TVariableIdSet FileVariableSet{vaFileName, vaFileExt, vaFileDate, vaFileTime};
inline constexpr TVariableIdSet SystemVariableSet = TVariableIdSet::Range(vaUserName, vaRunCount);
inline constexpr TVariableIdSet DateVariableSet = TVariableIdSet::Range(vaDate, vaWeekOfYear);
inline constexpr TVariableIdSet InteractiveVariableSet{vaBrowseFile, vaBrowsePath, vaUserInput};
inline constexpr TVariableIdSet AllVariableSet = TVariableIdSet::Range(vaUserName, vaFileTime);
inline constexpr TVariableIdSet NoVariableSet{};

// The allowed and deferred sets of each kind of text that the engine expands.
struct TVariableSets {
  TVariableIdSet Allowed;
  TVariableIdSet Deferred;
};

// Show-message text, set-variable value, set-option value.
inline constexpr TVariableSets MessageTextVariableSets{AllVariableSet, SourceVariableSet};
inline constexpr TVariableSets IfStatementVariableSets{
    AllVariableSet - SourceVariableSet - FileVariableSet - InteractiveVariableSet -
        TVariableIdSet{vaNewLine},
    NoVariableSet};
// Process or service name; e-mail subject and attachments; copy source directories.
inline constexpr TVariableSets SingleLineVariableSets{
    AllVariableSet - SourceVariableSet - FileVariableSet - TVariableIdSet{vaNewLine},
    NoVariableSet};
// E-mail body; registry task data and value name.
inline constexpr TVariableSets MultiLineVariableSets{
    AllVariableSet - SourceVariableSet - FileVariableSet, NoVariableSet};
inline constexpr TVariableSets LogFileNameVariableSets{
    AllVariableSet - SourceVariableSet - FileVariableSet - TVariableIdSet{vaLogFile, vaNewLine},
    NoVariableSet};
inline constexpr TVariableSets ZipCommentVariableSets{
    SystemVariableSet + DateVariableSet + TVariableIdSet{vaNewLine, vaExcludePath}, NoVariableSet};
inline constexpr TVariableSets ZipPasswordVariableSets{
    SystemVariableSet + DateVariableSet +
        TVariableIdSet{vaBackupSetName, vaUserInput, vaExcludePath},
    NoVariableSet};
inline constexpr TVariableSets ExcludeMaskVariableSets{
    AllVariableSet - SourceVariableSet - FileVariableSet - InteractiveVariableSet -
        TVariableIdSet{vaLibrary, vaNewLine},
    NoVariableSet};
// First step of a copy destination directory; the source variables follow per source.
inline constexpr TVariableSets DestinationDirVariableSets{
    AllVariableSet - FileVariableSet - TVariableIdSet{vaRelativePath, vaNewLine},
    SourceVariableSet};
// First step of a versions directory.
inline constexpr TVariableSets VersionsDirVariableSets{
    AllVariableSet - FileVariableSet -
        TVariableIdSet{vaLibrary, vaBrowseFile, vaBrowsePath, vaNewLine},
    SourceVariableSet};

// A group of the variables list.
struct TVariableGroupRecord {
  int16_t ID;
  const char* Name;
};

// One row of the built-in table.
struct TVariableRecord {
  TVariableId ID;
  uint8_t GroupID;
  const char* Name;      // as written between the brackets
  bool AllowEmptyResult; // an empty value is a valid result
  uint32_t HelpID;       // language text that describes the variable
};

inline constexpr int VariableGroupCount = 8;
inline constexpr int VariableRecordCount = 79;

// The groups in display order; -1 stands for all variables.
const std::array<TVariableGroupRecord, VariableGroupCount>& VariableGroups();
// The rows in display order, one per id but vaUnknown.
const std::array<TVariableRecord, VariableRecordCount>& VariableRecords();

struct TVariableParam {
  QString Name;
  QStringList Values;
};
using TVariableParams = QList<TVariableParam>; // in the order written

struct TVariableWithParams {
  TVariableId ID = vaUnknown;
  QString Name; // as written
  TVariableParams Params;
};

struct TFindVariableRec {
  TVariableWithParams Variable;
  int StartPos = 0; // 1-based index of the "<"
  int Length = 0;   // from the "<" through the ">"
};

// A parameter value without its quotes: the characters before the first one that is not a double
// quote go, and so does everything from the last double quote after it.
QString RemoveQuotes(const QString& _text);

// Yields the value of one reference; false with _errorText set on failure.
using TExpandVariableCallback =
    std::function<bool(const TVariableWithParams& _variable, QString& _value, QString& _errorText)>;

// ---- Context ----

// Stores the script whose values the built-in variables report and the window that owns the
// dialogs of the interactive variables (none: null). Set at the start of every run and by the
// editor; both must outlive the expansions that follow.
void SetVariablesContext(TBackupSet* _backupSet, QObject* _ownerWindow);
TBackupSet* VariablesBackupSet();
QObject* VariablesOwnerWindow();

// ---- Expansion ----

// The longest result of an expansion, in characters: a value or an environment reference that
// would make the text longer fails (a text that is longer from the start may still shrink).
inline constexpr qsizetype cMaxExpandedLength = qsizetype{64} << 20;

// The engine: expands every reference of _text with _callback. On failure _result keeps the
// replacements made so far.
bool ExpandVariablesWithCallback(const QString& _text, const TVariableIdSet& _allowed,
                                 const TVariableIdSet& _deferred,
                                 const TExpandVariableCallback& _callback, QString& _result,
                                 QString& _errorText);

// The engine with the main value callback; after success, %NAME% environment references in the
// text itself and in user-variable values are expanded (never in inserted built-in values), and
// fail the expansion where they would make the result too long.
bool ExpandVariables(const QString& _text, const TVariableIdSet& _allowed, QString& _result,
                     QString& _errorText, const TVariableIdSet& _deferred = NoVariableSet);
inline bool ExpandVariables(const QString& _text, const TVariableSets& _sets, QString& _result,
                            QString& _errorText) {
  return ExpandVariables(_text, _sets.Allowed, _result, _errorText, _sets.Deferred);
}

// Expands the source variables (only) for one source path below a base source directory.
bool ExpandSourceVariables(const QString& _text, const QString& _baseSourceDir,
                           const QString& _sourcePath, QString& _result, QString& _errorText);

// Expands a file renaming template for one file (its name and modification time): first the
// system, date, ExcludePath and user variables, then the file variables.
bool ExpandFileVariables(const QString& _fileName, const QString& _template, TFileTime _fileTime,
                         QString& _result, QString& _errorText);

// ---- Value callbacks ----

// The callbacks of the three entry points. The main one answers the interactive variables
// itself; every other value comes from the installed hooks (they need the script object).
bool ExpandMainVariablesCallback(const TVariableWithParams& _variable, QString& _value,
                                 QString& _errorText);
bool ExpandSourceVariablesCallback(const TVariableWithParams& _variable, QString& _value,
                                   QString& _errorText);
bool ExpandFileVariablesCallback(const TVariableWithParams& _variable, QString& _value,
                                 QString& _errorText);

// Suppliers of the built-in values behind the three callbacks; those of BuiltInVariables.h are
// installed from the start. An empty hook answers every id with the fixed "not implemented" text.
struct TBuiltInVariableHooks {
  TExpandVariableCallback Main;
  TExpandVariableCallback Source;
  TExpandVariableCallback File;
};
// Installs other suppliers while it lives (tests); made and ended while no expansion runs.
class TBuiltInVariableHooksScope final : public TSeamScope<TBuiltInVariableHooks> {
public:
  explicit TBuiltInVariableHooksScope(TBuiltInVariableHooks _hooks);
};
// The fixed English text for an id that _callbackName does not serve.
QString VariableNotImplementedText(const QString& _callbackName,
                                   const TVariableWithParams& _variable);

// What the source and file hooks work on, during a call of ExpandSourceVariables or
// ExpandFileVariables on this thread.
QString CurrentSourcePath();
QString CurrentBaseSourceDir();
QString CurrentFileName();
TDateTime CurrentFileLocalTime();

// ---- Helpers ----

// Parses the text between the markers of a reference.
TVariableWithParams ParseVariable(const QString& _body);

// Walks the references from left to right: whether one has the id and, when _paramName is not
// empty, a parameter of that name. Unbalanced markers end the walk with false.
bool ContainsVariable(const QString& _text, TVariableId _id, const QString& _paramName);

QString GetVariableName(TVariableId _id); // empty for an id without a row
TVariableId VariableIdByName(const QString& _name);
bool IsBuiltInVariableName(const QString& _name);
bool VariableAllowsEmptyResult(TVariableId _id);

QString EncloseInAngleBrackets(const QString& _text);
// "<" + the name as written + ">", for messages.
QString VariableDisplayText(const TVariableWithParams& _variable);
QString MakeVariableReference(TVariableId _id, const QString& _paramsText);
QString MakeVariableReferenceWithParams(TVariableId _id, const TVariableParams& _params);
// Each parameter as name[=value|value] followed by a space; values with a space are quoted.
QString VariableParamsToText(const TVariableParams& _params);

// Parameter names compare case-insensitively; the first parameter of a name wins.
bool HasVariableParam(const TVariableParams& _params, const QString& _name);
QString GetVariableParamValue(const TVariableParams& _params, const QString& _name);
bool GetVariableParamValues(const TVariableParams& _params, const QString& _name,
                            QStringList& _values);
bool ValidateVariableParams(const TVariableParams& _params, const QStringList& _allowedNames,
                            QString& _badName);

bool IsIntegerValue(const QString& _text, bool _allowEmpty);

QString BoolToYesNo(bool _value); // "Yes" or "No"

// ---- Editor ----

QString GetVariableHelpText(TVariableId _id);
// Whether the 1-based _position lies inside a reference (after its "<", up to its ">").
bool IsInsideVariable(const QString& _text, int _position, TFindVariableRec& _found);
