/*
 * Turns an old-format script, read as an INI file, into the options and tasks of a TBackupSet.
 * Import first silences the set by switching the loading flag on and detaching the option-change
 * handler, and it restores both on every exit. It then copies the Options section into the script
 * options through ImportOptions and adds tasks in a fixed order: a start program, one copy task
 * per valid Item section, an end program, and an If block around an error program. TSectionReader
 * wraps one section so each step can test for a key before reading it. Copy-task options are
 * reached by name through OptionNamed, which throws when a name is missing or the option has
 * another type.
 */
#include "engine/core/BackupSetImport.h"

#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/ProcessTask.h"
#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

// Holds ItemCount, the upper bound on the item numbers that ItemNumbers accepts.
const QString GeneralSection = QStringLiteral("General");
// This section is read both for the script options and for the start, end and error program keys.
const QString cImportOptionsSection = QStringLiteral("Options");

QString VariableRef(TVariableId _id) {
  return MakeVariableReference(_id, QString());
}

// ---- Options of the copy tasks, reached by their names in script files ----

template <typename TOption> TOption& OptionNamed(TGenericTask& _task, const char* _name) {
  // The cast fails, and the call throws, in two cases: when no option has that name, and when the
  // option found is not a TOption, for example SetNumber aimed at a string option.
  auto* option = dynamic_cast<TOption*>(
      _task.UserOptions().OptionStore().FindByName(QString::fromLatin1(_name)));
  if (option == nullptr)
    throw Exception(LangStringFmt(S_OPTION_NOT_FOUND, QString::fromLatin1(_name)));
  return *option;
}

// These setters pass the value on unchanged. The names are option-store names, which differ from
// the INI keys read for them; for example, Destination is written to DestDir.
void SetText(TGenericTask& _task, const char* _name, const QString& _value) {
  OptionNamed<TCustomInheritingStringOption>(_task, _name).SetValue(_value);
}

void SetNumber(TGenericTask& _task, const char* _name, int32_t _value) {
  OptionNamed<TCustomInheritingIntegerOption>(_task, _name).SetValue(_value);
}

void SetFlag(TGenericTask& _task, const char* _name, bool _value) {
  OptionNamed<TCustomInheritingBooleanOption>(_task, _name).SetValue(_value);
}

// Used when a factory returns null or an object of the wrong class; the type number goes into the
// message.
[[noreturn]] void RaiseCannotMake(TTaskType _type) {
  throw Exception(LangStringFmt(S_UNKNOWN_TASK_TYPE_NUMBER, static_cast<int32_t>(_type)));
}

// Reads the keys of one section; a key the file does not hold leaves the option as it is (an
// inheriting option keeps inheriting).
class TSectionReader {
public:
  // The reader keeps a reference to the INI object, so it must not outlive it. Import only builds
  // readers that live within its own call.
  TSectionReader(const TMemIniFile& _ini, QString _section)
      : FIni(_ini), FSection(std::move(_section)) {}

  bool Has(const char* _key) const { return FIni.ValueExists(FSection, Key(_key)); }
  QString Text(const char* _key) const { return FIni.ReadString(FSection, Key(_key), QString()); }
  // Absent keys yield 0 and false, so any caller that must tell an absent key from a zero or false
  // one calls Has first.
  int Number(const char* _key) const { return FIni.ReadInteger(FSection, Key(_key), 0); }
  bool Flag(const char* _key) const { return FIni.ReadBool(FSection, Key(_key), false); }
  // A program to start: the text trimmed and converted; empty for none.
  QString Program(const char* _run, const char* _program) const {
    // The run flag must both exist and be true; otherwise the program text is not even read.
    if (!Has(_run) || !Flag(_run))
      return {};
    // The second trim is needed because a conversion can leave trailing blanks: backup.cmd %AMPM%
    // becomes "backup.cmd " after conversion and backup.cmd after the second trim. A text of only
    // %AMPM% ends empty, so no program is added.
    return ConvertOldVariables(Text(_program).trimmed()).trimmed();
  }

private:
  static QString Key(const char* _key) { return QString::fromLatin1(_key); }

  const TMemIniFile& FIni;
  QString FSection;
};

// ---- Steps ----

void ImportOptions(TBackupSetOptions& _options, const TSectionReader& _in) {
  // Each option is set only when its key is present, so absent keys keep the values the emptied
  // set already holds.
  if (_in.Has("ConfirmStart"))
    _options.SetConfirmStart(_in.Flag("ConfirmStart"));
  if (_in.Has("FileTimeMaxDifference"))
    _options.SetAllowedFileTimeDifference(_in.Number("FileTimeMaxDifference"));
  if (_in.Has("UseArchiveAttribute"))
    _options.SetUseArchiveAttributes(_in.Flag("UseArchiveAttribute"));
  if (_in.Has("RemoveArchiveAttribFromSource"))
    _options.SetClearArchiveAttributes(_in.Flag("RemoveArchiveAttribFromSource"));
  // AutoClose, InaccessibleSourceCausesError and UpdateDestFileTime only ever switch an option on;
  // a false or absent key leaves the current value.
  if (_in.Flag("AutoClose"))
    _options.SetBackupFinishedAction(faExit);
  if (_in.Has("RunMinimized"))
    _options.SetStartMinimized(_in.Flag("RunMinimized"));
  if (_in.Flag("InaccessibleSourceCausesError"))
    _options.SetLogInaccessibleSourceAs(lasError);
  // Only the last-write time is updated, passed as a one-member set.
  if (_in.Flag("UpdateDestFileTime"))
    _options.SetUpdateDestinationFileTimes(SetOptionValueOf({UpdateTimeLastWrite}));
  if (_in.Has("LogFile"))
    _options.SetLogFile(_in.Flag("LogFile"));
  // Thousands of bytes, raised to whole megabytes when it exceeds the current limit.
  const int64_t maxSize = int64_t{_in.Number("LogFileMaxSize")} * 1000;
  // Example: LogFileMaxSize=8000 gives 8,000,000 bytes, and if that is above the current limit the
  // text becomes 8MB. The division truncates, so 2500 gives 2MB. An absent key gives 0, which is
  // never above a non-negative limit.
  if (maxSize > _options.LogFileMaxSize())
    _options.SetLogFileMaxSizeAsText(QString::number(maxSize / 1000000) + QStringLiteral("MB"));
  if (_in.Has("LogFilenames"))
    _options.SetLogFileNames(_in.Flag("LogFilenames"));
}

// Import passes true for the start program, so the script waits for it, and false for the end
// program; the wait timeout is always set to 0.
void AddProgram(TBackupSet& _set, const QString& _commandLine, bool _wait) {
  // NewTask returns the generic task type, hence the cast; every task this file makes is requested
  // with -1.
  auto* task = dynamic_cast<TProcessTask*>(_set.NewTask(btaProcess, -1));
  if (task == nullptr)
    RaiseCannotMake(btaProcess);
  task->Options().SetProcessName(_commandLine);
  task->Options().SetProcessType(bptProcess);
  task->Options().SetAction(ptaStart);
  task->Options().SetWait(_wait);
  task->Options().SetWaitTimeout(0);
}

void AddItem(TBackupSet& _set, const TSectionReader& _in) {
  // SourcesOf is only called on a non-null task; a null task and a task without sources both end
  // in the same exception.
  TGenericTask* task = _set.NewTask(btaCopyFiles, -1);
  TTaskWithSources* sources = task != nullptr ? SourcesOf(task) : nullptr;
  if (sources == nullptr)
    RaiseCannotMake(btaCopyFiles);
  // The old flag is inverted: Disabled=1 sets Enabled to false.
  if (_in.Has("Disabled"))
    task->UserOptions().SetEnabled(!_in.Flag("Disabled"));
  if (_in.Has("Destination"))
    SetText(*task, "DestDir", ConvertOldVariables(_in.Text("Destination")));
  if (_in.Has("ExcludeFolders"))
    SetText(*task, "ExclDirMask", _in.Text("ExcludeFolders"));
  // Only BackupType 1 changes the action, to mirror; any other value keeps the task's current
  // action.
  if (_in.Number("BackupType") == 1)
    SetNumber(*task, "Action", bdtMirror);
  // KeepOldFiles asks for one version with an empty version folder.
  if (_in.Flag("KeepOldFiles")) {
    SetNumber(*task, "Versions", 1);
    SetText(*task, "VersionDir", QString());
  }
  // Each item gets exactly one source, made even when the section has no source keys, so the
  // source options below always have a task to land on.
  TGenericTask* source = sources->NewSource(-1);
  if (_in.Has("Source"))
    SetText(*source, "SourceDir", ConvertOldVariables(_in.Text("Source")));
  if (_in.Has("SubDirs"))
    SetFlag(*source, "InclSubdirs", _in.Flag("SubDirs"));
  if (_in.Has("IncludeFolders"))
    SetText(*source, "InclDirsMask", _in.Text("IncludeFolders"));
  if (_in.Has("IncludeFiles"))
    SetText(*source, "InclFilesMask", _in.Text("IncludeFiles"));
}

// Makes three tasks in a row: an If that tests the error-count variable for greater than 0, the
// process task, and the closing EndIf. The order of the calls is the order in which the tasks are
// made.
void AddErrorProgram(TBackupSet& _set, const QString& _commandLine) {
  TIfStatement* condition = _set.NewIfStatement();
  if (condition == nullptr)
    RaiseCannotMake(btaIfStatement);
  condition->Options().SetVariable(VariableRef(vaErrorCount));
  condition->Options().SetCondition(eqGreaterThan);
  condition->Options().SetValue(QStringLiteral("0"));
  // The error program is started without waiting.
  AddProgram(_set, _commandLine, false);
  if (_set.NewEndIfStatement() == nullptr)
    RaiseCannotMake(btaEndIfStatement);
}

// The numbers below _count of the item sections the file holds, in order. A count that claims
// items the file does not hold makes no empty copy tasks (and a damaged count of billions no
// endless loop).
std::vector<int> ItemNumbers(const TMemIniFile& _ini, int _count) {
  // Only sections that exist are returned, so gaps are skipped. With ItemCount=3 and sections
  // Item0, Item2, Item5 and Item02, the result is {0, 2}.
  std::vector<int> numbers;
  for (const QString& section : _ini.ReadSections()) {
    // The prefix test ignores case, so ITEM1 and Item1 both yield 1.
    if (!section.startsWith(QLatin1String("Item"), Qt::CaseInsensitive))
      continue;
    bool isNumber = false;
    const int number = section.mid(4).toInt(&isNumber);
    // The text after the prefix must be the number's own decimal form. This turns away signs,
    // leading zeros and blanks, as in Item+1, Item01 or Item 1.
    if (isNumber && number >= 0 && number < _count && section.mid(4) == QString::number(number))
      numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  // unique only removes adjacent duplicates, so it needs the sort before it; duplicates come from
  // sections whose prefixes differ only in case.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

} // namespace

// Tokens are matched in table order against the text as rewritten so far. Each token is bounded by
// percent signs, so a short one such as %DD% does not match inside %DDD%.
QString ConvertOldVariables(const QString& _text) {
  struct TToken {
    const char* Old;
    QString New;
  };
  // %AMPM% is removed, %H% and %HH% map to the same variable, %T% and %TT% expand to several
  // references joined by hyphens, and %FILENAME_BACKUPSET% becomes the path and name references
  // followed by .zent.
  const std::array<TToken, 26> tokens{{
      {"%SOURCEDIR%", VariableRef(vaSourceDir)},
      {"%SOURCEPATH%", VariableRef(vaSourcePathLessDrive)},
      {"%USERNAME%", VariableRef(vaUserName)},
      {"%MYDOCUMENTS%", VariableRef(vaDocuments)},
      {"%DESKTOP%", VariableRef(vaDesktop)},
      {"%DD%", VariableRef(vaDayNumber)},
      {"%DDD%", VariableRef(vaDayShort)},
      {"%DDDD%", VariableRef(vaDayLong)},
      {"%DDDDD%", VariableRef(vaDateShort)},
      {"%DDDDDD%", VariableRef(vaDateLong)},
      {"%MM%", VariableRef(vaMonthNumber)},
      {"%MMM%", VariableRef(vaMonthShort)},
      {"%MMMM%", VariableRef(vaMonthLong)},
      {"%YY%", VariableRef(vaYearShort)},
      {"%YYYY%", VariableRef(vaYearLong)},
      {"%H%", VariableRef(vaHour)},
      {"%HH%", VariableRef(vaHour)},
      {"%NN%", VariableRef(vaMinute)},
      {"%SS%", VariableRef(vaSecond)},
      {"%T%", VariableRef(vaHour) + u'-' + VariableRef(vaMinute)},
      {"%TT%", VariableRef(vaHour) + u'-' + VariableRef(vaMinute) + u'-' + VariableRef(vaSecond)},
      {"%AMPM%", QString()},
      {"%WM%", VariableRef(vaWeekOfMonth)},
      {"%WY%", VariableRef(vaWeekOfYear)},
      {"%FILENAME_LOG%", VariableRef(vaLogFile)},
      {"%FILENAME_BACKUPSET%",
       VariableRef(vaBackupSetPath) + VariableRef(vaBackupSetName) + QStringLiteral(".zent")},
  }};
  QString text = _text;
  for (const TToken& token : tokens)
    text.replace(QLatin1String(token.Old), token.New, Qt::CaseInsensitive);
  return text;
}

// If a step throws, the tasks made so far stay in the set; the scope guard below still restores
// the flag and the handler.
void TBackupSetImport::Import(TBackupSet& _set, TMemIniFile& _ini, const QString& _fileName) {
  // Loading: new tasks neither mark the script nor get default sources; the editor hears of no
  // single option while the whole script arrives.
  _set.FLoadingFile = true;
  // The handler is moved out, leaving an empty one in the set, and the guard moves it back, so it
  // is neither lost nor called during the import.
  TBackupSetNotifyEvent handler = std::exchange(_set.FOnOptionModified, {});
  const auto restore = qScopeGuard([&] {
    _set.FLoadingFile = false;
    _set.FOnOptionModified = std::move(handler);
  });
  // Every imported file gets version 1 and the caller's file name, set before any task is made.
  _set.FVersion = 1;
  _set.FFileName = _fileName;
  // A missing ItemCount gives 0, and then no copy task is made whatever Item sections exist.
  const int itemCount = _ini.ReadInteger(GeneralSection, QStringLiteral("ItemCount"), 0);
  const TSectionReader options(_ini, cImportOptionsSection);
  ImportOptions(_set.UserOptions(), options);
  if (const QString program = options.Program("RunStartProgram", "StartProgram");
      !program.isEmpty())
    AddProgram(_set, program, true);
  // The order of these calls fixes the order of the tasks: start program, copy tasks in
  // item-number order, end program, then the error block.
  for (const int item : ItemNumbers(_ini, itemCount))
    AddItem(_set, TSectionReader(_ini, QStringLiteral("Item%1").arg(item)));
  if (const QString program = options.Program("RunEndProgram", "EndProgram"); !program.isEmpty())
    AddProgram(_set, program, false);
  if (const QString program = options.Program("RunErrorProgram", "ErrorProgram");
      !program.isEmpty())
    AddErrorProgram(_set, program);
}
