// The script's task operations and its file: creating, deleting, duplicating and moving tasks by
// id, and opening and saving the script file (UTF-16 LE INI with byte-order mark).

#include "engine/core/BackupSet.h"

#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSetImport.h"
#include "engine/core/TaskList.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/ProcessTask.h"
#include "engine/tasks/RegistryTask.h"
#include "engine/tasks/SetVariableTask.h"
#include "engine/tasks/ShowMsgTask.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/Globals.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/IniFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

const QString ScriptSection = QStringLiteral("Zentavo");
const QString OptionsSection = QStringLiteral("BackupSet");
const QString ScriptExtension = QStringLiteral("zent");

QString TaskSection(int _number) {
  return QStringLiteral("Task%1").arg(_number);
}

// A section a task or a copy source is written to: never kept apart from the tasks, which
// number their sections afresh.
bool IsTaskSectionName(const QString& _section) {
  static const QRegularExpression name(QStringLiteral("^task[0-9]+(-source[0-9]+)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  return name.match(_section).hasMatch();
}

bool IsScriptSectionName(const QString& _section) {
  return _section.compare(ScriptSection, Qt::CaseInsensitive) == 0 ||
         _section.compare(OptionsSection, Qt::CaseInsensitive) == 0 || IsTaskSectionName(_section);
}

int DetectVersion(const TMemIniFile& _ini) {
  const QStringList sections = _ini.ReadSections();
  if (std::any_of(sections.begin(), sections.end(), [](const QString& _section) {
        return _section.compare(ScriptSection, Qt::CaseInsensitive) == 0;
      }))
    return 2;
  const QString fileType =
      _ini.ReadString(QStringLiteral("General"), QStringLiteral("FileType"), QString());
  return fileType.toUpper() == QLatin1String("ZTS") ? 1 : 0;
}

// A relative name means the current folder, resolved once so that the file tested is the file
// read (and written).
QString AbsoluteFileName(const QString& _fileName) {
  return QFileInfo(_fileName).absoluteFilePath();
}

// A cause placed in a text that closes the sentence itself ("Error opening file. %s."): its own
// closing full stops left out, so the message does not end in two.
QString CauseWithoutFullStop(QString _cause) {
  while (_cause.endsWith(QLatin1Char('.')))
    _cause.chop(1);
  return _cause;
}

// Only an option that exists can hold a value: the others hold their defaults, never a secret.
bool HoldsSecret(const TOptionStore& _store) {
  bool secret = false;
  _store.EnumMadeOptions([&](TCustomInheritingOption& _option) {
    const auto* option = dynamic_cast<const TCustomInheritingStringOption*>(&_option);
    secret = secret || (option != nullptr && option->Secret() && !option->InheritValue() &&
                        !option->OwnValue().isEmpty());
  });
  return secret;
}

// The INI form keeps one line per value (the INI writer refuses it too, in its own words).
void CheckLineBreaks(const TMemIniFile& _ini) {
  QString section;
  QString key;
  if (_ini.FindLineBreak(section, key))
    throw Exception(LangStringFmt(S_VALUE_HAS_LINE_BREAK, key, section));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Unit routines

QString NewScriptID() {
  return Clock().Now().toString(QStringLiteral("yyMMddHHmmss"));
}

bool IsValidScriptID(const QString& _id) {
  return _id.size() == 12 &&
         std::all_of(_id.begin(), _id.end(), [](QChar _c) { return _c >= u'0' && _c <= u'9'; });
}

int DetectScriptVersion(const QString& _fileName) {
  return DetectVersion(TMemIniFile(_fileName));
}

// ---------------------------------------------------------------------------------------------
// Helpers with access to the script's fields.

class TBackupSetFileIO {
public:
  static TTaskCreateParams Params(TBackupSet& _set) {
    TTaskCreateParams params;
    params.BackupSet = &_set;
    params.ScriptOptions = _set.FUserOptions.get();
    params.ValueModified = _set.ValueModifiedHandler();
    params.LogDispatcher = _set.FLogDispatcher.get();
    params.LogTerminatedAs = static_cast<int32_t>(_set.UserOptions().LogTerminatedAs());
    params.LoadingFile = _set.FLoadingFile;
    return params;
  }

  // The loading flag for the whole read, cleared afterwards also on error.
  static void Read(TBackupSet& _set, TMemIniFile& _ini, const QString& _fileName) {
    _set.FLoadingFile = true;
    const auto cleared = qScopeGuard([&] { _set.FLoadingFile = false; });
    TMemIniFile& ini = _ini;
    // Only the system's own form of id becomes part of a registry key; a script without one
    // counts its runs under a key made from its path (TBackupSet::UpdateRunCount).
    const QString id = ini.ReadString(ScriptSection, QStringLiteral("ScriptID"), QString());
    _set.FID = IsValidScriptID(id) ? id : NewScriptID();
    _set.FStoredIDState = IsValidScriptID(id) ? TBackupSet::sidValid
                          : id.isEmpty()      ? TBackupSet::sidMissing
                                              : TBackupSet::sidNotValid;
    _set.FUserOptions->OptionStore().LoadFromFile(ini, OptionsSection);
    const int count = ini.ReadInteger(ScriptSection, QStringLiteral("TasksCount"), 0);
    for (int i = 1; i <= count; ++i) {
      const QString section = TaskSection(i);
      const int type = ini.ReadInteger(section, QStringLiteral("Type"), 0);
      // A copy source at the top level, or a type this build does not make, reads as a type
      // of a newer program.
      TGenericTask* task = type > 0 && type <= btaRegistry
                               ? _set.NewTask(static_cast<TTaskType>(type), -1)
                               : nullptr;
      if (task == nullptr)
        throw Exception(LangStringFmt(S_UNKNOWN_TASK_TYPE_NUMBER, type));
      task->LoadFromFile(ini, section);
      task->TakeKeptLines(ini, section);
    }
    TakeKeptLines(_set, ini);
    _set.FFileName = _fileName;
    _set.FFileStamp = ini.FileStamp();
  }

  // Once everything is read: what the script's own sections and the others held besides.
  static void TakeKeptLines(TBackupSet& _set, const TMemIniFile& _ini) {
    _set.FProductKeptLines = _ini.KeptLines(ScriptSection);
    _set.FScriptKeptLines = _ini.KeptLines(OptionsSection);
    for (const QString& section : _ini.UnreadSections())
      if (!IsScriptSectionName(section))
        if (TMemIniFile::TKeptLines kept = _ini.KeptLines(section); !kept.Empty())
          _set.FOtherSections.emplace_back(section, std::move(kept));
  }

  static void Write(TBackupSet& _set, const QString& _fileName) {
    if (FileExists(_fileName, true) && IsFileReadOnly(_fileName))
      throw Exception(LoadString(S_FILE_READ_ONLY_USE_SAVE_AS));
    TMemIniFile ini = TMemIniFile::CreateEmpty(_fileName, ieUtf16LE);
    ini.WriteString(ScriptSection, QStringLiteral("Version"),
                    QStringLiteral("%1.%2.%3")
                        .arg(ProgramVersionMajor)
                        .arg(ProgramVersionMinor)
                        .arg(ProgramVersionRelease));
    ini.WriteString(ScriptSection, QStringLiteral("ScriptID"), _set.FID);
    ini.WriteInteger(ScriptSection, QStringLiteral("TasksCount"), _set.FTasks->Count());
    ini.WriteBool(ScriptSection, QStringLiteral("Elevate"), _set.RequiresElevation());
    ini.WriteKeptLines(ScriptSection, _set.FProductKeptLines);
    _set.FUserOptions->OptionStore().SaveToFile(ini, OptionsSection);
    ini.WriteKeptLines(OptionsSection, _set.FScriptKeptLines);
    bool secret = HoldsSecret(_set.FUserOptions->OptionStore());
    for (int i = 0; i < _set.FTasks->Count(); ++i) {
      TGenericTask* task = _set.FTasks->Items(i);
      const QString section = TaskSection(i + 1);
      task->SaveToFile(ini, section);
      task->WriteKeptLines(ini, section);
      secret = secret || HoldsSecret(task->UserOptions().OptionStore());
      if (const TTaskWithSources* sources = SourcesOf(task))
        for (int s = 0; s < sources->SourcesCount(); ++s)
          secret = secret || HoldsSecret(sources->GetSource(s)->UserOptions().OptionStore());
    }
    for (const auto& [section, kept] : _set.FOtherSections)
      ini.WriteKeptLines(section, kept);
    CheckLineBreaks(ini);
    if (secret)
      ini.SetFileMode(0600);
    // Nothing on disk changes before the image is complete and valid.
    KeepBackupOfFile(_fileName, obRemove);
    ini.UpdateFile();
    _set.FFileStamp = ini.FileStamp();
  }
};

// ---------------------------------------------------------------------------------------------
// Tasks

TGenericTask* TBackupSet::NewTask(TTaskType _taskType, int16_t _selectedID) {
  std::unique_ptr<TGenericTask> created =
      TTaskList::NewTask(_taskType, TBackupSetFileIO::Params(*this));
  if (!created)
    return nullptr;
  const int index = _selectedID < 0 ? -1 : FTasks->GetTaskIndex(_selectedID, true);
  // An id that names nothing appends, like no selection.
  TGenericTask* task =
      index < 0 ? FTasks->Add(std::move(created)) : FTasks->Insert(index, std::move(created));
  SetModified(!FLoadingFile, false);
  return task;
}

TCopyTask* TBackupSet::NewCopyTask() {
  return dynamic_cast<TCopyTask*>(NewTask(btaCopyFiles, -1));
}

TWaitTask* TBackupSet::NewWaitTask() {
  return dynamic_cast<TWaitTask*>(NewTask(btaWait, -1));
}

TWaitTask* TBackupSet::NewPauseTask() {
  return NewWaitTask();
}

TShowMsgTask* TBackupSet::NewShowMsgTask() {
  return dynamic_cast<TShowMsgTask*>(NewTask(btaShowMessage, -1));
}

TProcessTask* TBackupSet::NewProcessTask() {
  return dynamic_cast<TProcessTask*>(NewTask(btaProcess, -1));
}

TSetVariableTask* TBackupSet::NewSetVariableTask() {
  return dynamic_cast<TSetVariableTask*>(NewTask(btaSetVariable, -1));
}

TRegistryTask* TBackupSet::NewRegistryTask() {
  return dynamic_cast<TRegistryTask*>(NewTask(btaRegistry, -1));
}

TIfStatement* TBackupSet::NewIfStatement() {
  return dynamic_cast<TIfStatement*>(NewTask(btaIfStatement, -1));
}

TElseStatement* TBackupSet::NewElseStatement() {
  return dynamic_cast<TElseStatement*>(NewTask(btaElseStatement, -1));
}

TEndIfStatement* TBackupSet::NewEndIfStatement() {
  return dynamic_cast<TEndIfStatement*>(NewTask(btaEndIfStatement, -1));
}

void TBackupSet::DeleteTaskByID(int16_t _id) {
  const auto modified = qScopeGuard([this] { SetModified(true, false); });
  FTasks->DeleteTaskByID(_id);
}

int16_t TBackupSet::DuplicateTaskByID(int16_t _id) {
  const auto modified = qScopeGuard([this] { SetModified(true, false); });
  return static_cast<int16_t>(FTasks->DuplicateTaskByID(_id, TBackupSetFileIO::Params(*this)));
}

bool TBackupSet::MoveTaskByID(int16_t& _id, int16_t _moveAfterID, bool _movingUp) {
  TTaskList& list = *FTasks;
  bool moved = false;
  const int current = list.GetTaskIndex(_id, false);
  if (current >= 0) {
    int target = list.GetTaskIndex(_moveAfterID, false);
    if (target < 0)
      target = list.GetTaskIndex(_moveAfterID, true);
    const int wanted = target < 0 ? 0 : (_movingUp ? target + 1 : target);
    const int index = std::min(wanted, list.Count() - 1);
    if (index != current) {
      list.Move(current, index);
      moved = true;
    }
  } else {
    const auto from = list.FindSourcePosition(_id);
    const auto to = list.FindSourcePosition(_moveAfterID);
    if (from && to && from->SourceIndex >= 0) {
      TTaskWithSources* fromTask = SourcesOf(list.Items(from->TaskIndex));
      TTaskWithSources* toTask = SourcesOf(list.Items(to->TaskIndex));
      if (from->TaskIndex == to->TaskIndex) {
        const int wanted =
            to->SourceIndex < 0 ? 0 : (_movingUp ? to->SourceIndex + 1 : to->SourceIndex);
        const int index = std::min(wanted, fromTask->SourcesCount() - 1);
        if (index != from->SourceIndex) {
          fromTask->ExchangeSources(from->SourceIndex, index);
          moved = true;
        }
      } else {
        TGenericTask* created = toTask->NewSource(to->SourceIndex < 0 ? 0 : to->SourceIndex + 1);
        created->Assign(*fromTask->GetSource(from->SourceIndex));
        _id = created->ID();
        fromTask->DeleteSource(from->SourceIndex);
        moved = true;
      }
    }
  }
  if (moved)
    SetModified(true, false);
  return moved;
}

TGenericTask* TBackupSet::FindTaskByName(const QString& _name) const {
  TGenericTask* found = nullptr;
  EnumTasks(
      [&](TGenericTask* _task, bool& _stop) {
        if (_task->Name().compare(_name, Qt::CaseInsensitive) == 0) {
          found = _task;
          _stop = true;
        }
      },
      true, false);
  return found;
}

bool TBackupSet::EnumTasks(const TEnumTasksCallback& _callback, bool _includeSources,
                           bool _onlyEnabled) const {
  bool called = false;
  bool stop = false;
  for (int i = 0; i < FTasks->Count() && !stop; ++i) {
    TGenericTask* task = FTasks->Items(i);
    if (_onlyEnabled && !task->Enabled())
      continue;
    called = true;
    _callback(task, stop);
    const TTaskWithSources* sources = _includeSources ? SourcesOf(task) : nullptr;
    for (int s = 0; sources != nullptr && s < sources->SourcesCount() && !stop; ++s)
      _callback(sources->GetSource(s), stop);
  }
  return called;
}

int TBackupSet::TaskCount() const {
  return FTasks->Count();
}

TGenericTask* TBackupSet::Tasks(int _index) const {
  return FTasks->Items(_index);
}

int TBackupSet::EnabledTaskCount() const {
  return FTasks->EnabledCount();
}

TTaskInfoArray TBackupSet::TasksInfo() const {
  TTaskInfoArray info;
  EnumTasks(
      [&](TGenericTask* _task, bool&) {
        info.push_back({_task->Title(), _task->Enabled()});
      },
      false, false);
  return info;
}

bool TBackupSet::RequiresElevation() const {
  switch (UserOptions().RunElevated()) {
  case etYes:
    return true;
  case etNo:
    return false;
  case etAuto:
    break;
  }
  bool required = false;
  EnumTasks(
      [&](TGenericTask* _task, bool& _stop) {
        required = _task->RequiresElevation();
        _stop = required;
      },
      false, true);
  return required;
}

// ---------------------------------------------------------------------------------------------
// File

void TBackupSet::NewFile(bool _createCopyTask) {
  TBackupSetNotifyEvent handler = std::exchange(FOnOptionModified, {});
  const auto restore = qScopeGuard([&] { FOnOptionModified = std::move(handler); });
  FTasks->Clear();
  if (_createCopyTask)
    NewTask(btaCopyFiles, -1);
  LoadDefaults(true);
}

void TBackupSet::OpenFile(const QString& _fileName, bool _allowLoadingVer1) {
  NewFile(false);
  try {
    // Messages name the file by its whole path, however it was given.
    const QString fileName = AbsoluteFileName(_fileName);
    if (DirectoryExistsQuiet(fileName))
      throw EBackupSetOpenFailed(LangStringFmt(S_SCRIPT_FILE_IS_FOLDER, fileName));
    if (!FileExists(fileName, true))
      throw EBackupSetOpenFailed(LangStringFmt(S_FILE_NOT_FOUND_OR_INACCESSIBLE, fileName));
    TMemIniFile ini(fileName);
    const int version = DetectVersion(ini);
    // Only the editor imports predecessor files; an imported script stays as modified as the
    // import left it, to be saved in the current format.
    if (version == 1 && _allowLoadingVer1) {
      TBackupSetImport::Import(*this, ini, fileName);
      return;
    }
    if (version != 2)
      throw EBackupSetOpenFailed(LangStringFmt(S_NOT_SCRIPT_FILE, fileName));
    TBackupSetFileIO::Read(*this, ini, fileName);
    SetModified(false, false);
  } catch (const Exception& e) {
    throw EBackupSetOpenFailed(
        LangStringFmt(S_ERROR_OPENING_FILE, CauseWithoutFullStop(e.Message())));
  }
}

void TBackupSet::SaveFile() {
  try {
    TBackupSetFileIO::Write(*this, FFileName);
  } catch (const Exception& e) {
    throw EBackupSetSaveFailed(LangStringFmt(S_ERROR_SAVING_FILE, e.Message()));
  }
  SetModified(false, false);
  FVersion = 2;
  FStoredIDState = sidValid; // the file now holds the script's own id
}

void TBackupSet::SaveFileAs(const QString& _newFileName) {
  // A failed Save As leaves the script as it was: same name, same id.
  QString previousID = std::exchange(FID, NewScriptID());
  QString previousName = std::exchange(FFileName, AbsoluteFileName(_newFileName));
  try {
    SaveFile();
  } catch (...) {
    FID = std::move(previousID);
    FFileName = std::move(previousName);
    throw;
  }
}

QString TBackupSet::DefaultFileName() const {
  return LoadString(S_UNTITLED) + u'.' + ScriptExtension;
}

QString TBackupSet::FriendlyFileName() const {
  return RemoveFileExt(ExtractFileName(FFileName));
}

bool TBackupSet::UserFileNameSpecified() const {
  return FVersion != 1 && FFileName.compare(DefaultFileName(), Qt::CaseInsensitive) != 0;
}
