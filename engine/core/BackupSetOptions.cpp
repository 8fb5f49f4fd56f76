/*
 * Builds and serves the script-wide options. The constructor lets the copy-task base class create
 * its inherited groups and relabels them in AdjustInheritedGroups. It then adds the four script
 * groups described by OptionTable, binding each entry to a TOptionRef member, and finally sorts
 * the store by name. OptionTable keeps its definitions in a static TOptionTables shared by every
 * instance. The accessors read and write the bound options: enum-typed ones convert through
 * EnumOptionValue, and integer options whose minimum is 0 are clamped by LowerBoundZero on both
 * read and write.
 */
#include "engine/core/BackupSetOptions.h"

#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <algorithm>
#include <limits>

namespace {

using S = TBackupSetOptions;

// The default stays unexpanded: a reference to the script-name variable followed by .log.
QString DefaultLogFile() {
  return MakeVariableReference(vaBackupSetName, QString()) + QStringLiteral(".log");
}

// Integer options take a bound of 0 for "no bound", so a minimum of 0 cannot be set on the
// option: the properties hold it, whatever a file or a command line stored.
int32_t LowerBoundZero(int32_t _value) {
  // Example: -3 becomes 0, and 7 stays 7.
  return std::max(_value, 0);
}

// The copy groups show that at this level they hold the defaults of every copy task.
QString WithDefaultsSuffix(uint32_t _captionID) {
  // With a caption X and a suffix Y, the result is X (Y).
  return LoadString(_captionID) + QStringLiteral(" (") + LoadString(S_DEFAULTS_SUFFIX) + u')';
}

} // namespace

// Maps each action to its string. A value outside the enum, such as one cast from a stored
// ordinal, falls through the switch to the None text below.
QString GetBackupFinishedActionTitle(TBackupFinishedAction _action) {
  switch (_action) {
  case faNone:
    return LoadString(S_OPT_END_ACTION_NONE);
  case faExit:
    return LoadString(S_OPT_END_ACTION_EXIT);
  case faShutDown:
    return LoadString(S_OPT_END_ACTION_SHUTDOWN);
  case faStandBy:
    return LoadString(S_OPT_END_ACTION_STANDBY);
  case faHibernate:
    return LoadString(S_OPT_END_ACTION_HIBERNATE);
  case faRestart:
    return LoadString(S_OPT_END_ACTION_RESTART);
  case faLogOff:
    return LoadString(S_OPT_END_ACTION_LOGOFF);
  case faExitIfNoErrors:
    return LoadString(S_OPT_END_ACTION_EXIT_IF_NO_ERRORS);
  }
  return LoadString(S_OPT_END_ACTION_NONE);
}

const std::vector<TOptionGroupDef<S>>& TBackupSetOptions::OptionTable() {
  // A function-local static, constructed on the first call and shared by every TBackupSetOptions.
  // The builder only describes the groups; the constructor binds them to each instance.
  static TOptionTables<S> tables;
  // Defaults are evaluated when the builder runs. The ConfirmStartMsg default is whatever
  // LoadString returns at that moment, and the LogFile default is computed by DefaultLogFile at
  // that same moment.
  return tables.Get([&]() -> std::vector<TOptionGroupDef<S>> {
    using Def = TOptionDef<S>;
    // Each group gives its store name, caption string, a number, two flags and its definitions.
    // Each Def names the member it fills, the option name, caption and help strings, and the
    // default value, with optional value lists, flags and ranges.
    return {
        {"Script",
         S_GROUP_SCRIPT,
         60,
         false,
         true,
         {
             Def(&S::FConfirmStart, "ConfirmStart", S_OPT_CONFIRM_START, S_OPT_CONFIRM_START_HELP,
                 true),
             Def(&S::FDetailedProgress, "DetailedUI", S_OPT_DETAILED_UI, S_OPT_DETAILED_UI_HELP,
                 false),
             Def(&S::FStartMinimized, "Minimize", S_OPT_MINIMIZE, S_OPT_MINIMIZE_HELP, false),
             // Grid order differs from the ordinals: "exit if no errors" came last but is shown
             // third.
             Def(&S::FBackupFinishedAction, "EndAction", S_OPT_END_ACTION, S_OPT_END_ACTION_HELP,
                 faNone)
                 .WithValues({ValueText(faNone, "None", S_OPT_END_ACTION_NONE),
                              ValueText(faExit, "Exit", S_OPT_END_ACTION_EXIT),
                              ValueText(faExitIfNoErrors, "ExitIfNoErrors",
                                        S_OPT_END_ACTION_EXIT_IF_NO_ERRORS),
                              ValueText(faShutDown, "Shutdown", S_OPT_END_ACTION_SHUTDOWN),
                              ValueText(faStandBy, "Standby", S_OPT_END_ACTION_STANDBY),
                              ValueText(faHibernate, "Hibernate", S_OPT_END_ACTION_HIBERNATE),
                              ValueText(faRestart, "Restart", S_OPT_END_ACTION_RESTART),
                              ValueText(faLogOff, "Logoff", S_OPT_END_ACTION_LOGOFF)}),
         }},
        {"Script2",
         S_GROUP_SCRIPT_ADVANCED,
         59,
         true,
         true,
         {
             Def(&S::FConfirmStartMessage, "ConfirmStartMsg", S_OPT_CONFIRM_START_MSG,
                 S_OPT_CONFIRM_START_MSG_HELP, LoadString(S_OPT_CONFIRM_START_MSG_DEFAULT)),
             Def(&S::FSelectTasksAtStartup, "SelectTasksAtStartup", S_OPT_SELECT_TASKS_AT_STARTUP,
                 S_OPT_SELECT_TASKS_AT_STARTUP_HELP, false),
             Def(&S::FRunElevated, "Elevate", S_OPT_ELEVATE, S_OPT_ELEVATE_HELP, etAuto)
                 .WithFlags({flValueStringsOnly})
                 .WithValues({ValueText(etAuto, "Auto", S_OPT_ELEVATE_AUTO),
                              ValueText(etYes, "Yes", S_YES), ValueText(etNo, "No", S_NO)}),
             Def(&S::FRunConsole, "RunConsole", S_OPT_RUN_CONSOLE, S_OPT_RUN_CONSOLE_HELP, false),
             Def(&S::FKeepConsoleOpen, "KeepConsoleOpen", S_OPT_KEEP_CONSOLE_OPEN,
                 S_OPT_KEEP_CONSOLE_OPEN_HELP, false),
             Def(&S::FShowTitleProgress, "TitleProgress", S_OPT_TITLE_PROGRESS,
                 S_OPT_TITLE_PROGRESS_HELP, false),
             // Ten below the largest integer, so the run counter can always step past it.
             Def(&S::FRunCountCeiling, "RunCountCeiling", S_OPT_RUN_COUNT_CEILING,
                 S_OPT_RUN_COUNT_CEILING_HELP, 0)
                 .WithRange(0, std::numeric_limits<int32_t>::max() - 10),
             Def(&S::FEmailWhenComplete, "EmailWhenComplete", S_OPT_EMAIL_WHEN_COMPLETE,
                 S_OPT_EMAIL_WHEN_COMPLETE_HELP, ceNone)
                 .WithValues({ValueText(ceNone, "no", S_OPT_EMAIL_WHEN_COMPLETE_NO),
                              ValueText(ceWarnings, "warnings", S_OPT_EMAIL_WHEN_COMPLETE_WARNINGS),
                              ValueText(ceErrors, "errors", S_OPT_EMAIL_WHEN_COMPLETE_ERRORS),
                              ValueText(ceAlways, "always", S_OPT_EMAIL_WHEN_COMPLETE_ALWAYS)}),
         }},
        {"BackupSetLogFile",
         S_GROUP_LOG_FILE,
         57,
         true,
         true,
         {
             Def(&S::FLogFile, "Log", S_OPT_LOG, S_OPT_LOG_HELP, true),
             Def(&S::FLogFileName, "LogFile", S_OPT_LOG_FILE, S_OPT_LOG_FILE_HELP, DefaultLogFile())
                 .WithFlags({flShowEditButton}),
             Def(&S::FLogFileMaxSize, "MaxLogSize", S_LOG_MAX_SIZE, S_OPT_MAX_LOG_SIZE_HELP,
                 QStringLiteral("5MB")),
             Def(&S::FLogTerminatedAs, "LogTerminatedAs", S_OPT_LOG_TERMINATED_AS,
                 S_OPT_LOG_TERMINATED_AS_HELP, lasNormal)
                 .WithValues({ValueText(lasNormal, "Info", S_LOG_AS_INFO),
                              ValueText(lasWarning, "Warning", S_LOG_AS_WARNING),
                              ValueText(lasError, "Error", S_LOG_AS_ERROR)}),
         }},
        {"BackupSetWOL",
         S_GROUP_WOL,
         56,
         true,
         true,
         {
             Def(&S::FWakeLanEnabled, "WolEnabled", S_OPT_WOL_ENABLED, S_OPT_WOL_ENABLED_HELP,
                 false),
             Def(&S::FWakeLanIP, "WolIP", S_OPT_WOL_IP, S_OPT_WOL_IP_HELP, QString()),
             Def(&S::FWakeLanMAC, "WolMAC", S_OPT_WOL_MAC, S_OPT_WOL_MAC_HELP, QString()),
             Def(&S::FWakeLanPort, "WolPort", S_OPT_WOL_PORT, S_OPT_WOL_PORT_HELP, 9)
                 .WithRange(0, 65535),
             // Minimum 0, held by the property.
             Def(&S::FWakeLanInterval, "WolInterval", S_OPT_WOL_INTERVAL, S_OPT_WOL_INTERVAL_HELP,
                 10),
         }},
    };
  });
}

// The base class receives nullptr as its first argument, plus the handler that each option change
// is passed to.
TBackupSetOptions::TBackupSetOptions(TOptionStoreNotifyEvent _valueModified)
    : TBasicCopyTaskOptions(nullptr, std::move(_valueModified)) {
  // Runs before the table is added, while the store holds only the groups made by the base class,
  // which it looks up by name.
  AdjustInheritedGroups();
  // Binds each Def's member pointer, such as FConfirmStart, to the option created in the store for
  // this instance. The accessors below dereference those members, so none may be called before
  // this line has run.
  CreateOptionTable<S>(*FOptionStore, *this, nullptr, false, OptionTable());
  // Sorting comes last, after both the inherited options and the script options exist.
  FOptionStore->SortByName();
}

void TBackupSetOptions::AdjustInheritedGroups() {
  TOptionStore& store = *FOptionStore;
  // At script level the basic task group is hidden and the e-mail defaults group is shown.
  store.SetGroupVisible(QStringLiteral("BasicTaskOptions"), false);
  store.SetGroupVisible(QStringLiteral("EmailDefaultOptions"), true);
  const struct {
    const char* Name;
    uint32_t CaptionID;
  } captions[] = {
      {"EmailDefaultOptions", S_GROUP_EMAIL},  {"LoggingOptions", S_GROUP_LOGGING},
      {"VersioningOptions", S_GROUP_VERSIONS}, {"ZipOptions", S_GROUP_COMPRESSION},
      {"FilteringOptions", S_GROUP_FILTERING}, {"RenamingOptions", S_GROUP_RENAMING_OPTIONS},
      {"CopyOptions", S_GROUP_COPYING},
  };
  // Each of the seven groups gets its caption followed by the defaults suffix.
  for (const auto& caption : captions)
    store.SetGroupCaption(QString::fromLatin1(caption.Name), WithDefaultsSuffix(caption.CaptionID));
}

// ---- Script ----

bool TBackupSetOptions::ConfirmStart() const {
  // This getter and setter, like the others below, only forward to the option bound by
  // CreateOptionTable.
  return FConfirmStart->Value();
}
void TBackupSetOptions::SetConfirmStart(bool _value) {
  FConfirmStart->SetValue(_value);
}
QString TBackupSetOptions::ConfirmStartMessage() const {
  return FConfirmStartMessage->Value();
}
void TBackupSetOptions::SetConfirmStartMessage(const QString& _value) {
  FConfirmStartMessage->SetValue(_value);
}
bool TBackupSetOptions::SelectTasksAtStartup() const {
  return FSelectTasksAtStartup->Value();
}
void TBackupSetOptions::SetSelectTasksAtStartup(bool _value) {
  FSelectTasksAtStartup->SetValue(_value);
}
bool TBackupSetOptions::DetailedProgress() const {
  return FDetailedProgress->Value();
}
void TBackupSetOptions::SetDetailedProgress(bool _value) {
  FDetailedProgress->SetValue(_value);
}
bool TBackupSetOptions::StartMinimized() const {
  return FStartMinimized->Value();
}
void TBackupSetOptions::SetStartMinimized(bool _value) {
  FStartMinimized->SetValue(_value);
}
bool TBackupSetOptions::ShowTitleProgress() const {
  return FShowTitleProgress->Value();
}
void TBackupSetOptions::SetShowTitleProgress(bool _value) {
  FShowTitleProgress->SetValue(_value);
}
bool TBackupSetOptions::RunConsole() const {
  return FRunConsole->Value();
}
void TBackupSetOptions::SetRunConsole(bool _value) {
  FRunConsole->SetValue(_value);
}
bool TBackupSetOptions::KeepConsoleOpen() const {
  return FKeepConsoleOpen->Value();
}
void TBackupSetOptions::SetKeepConsoleOpen(bool _value) {
  FKeepConsoleOpen->SetValue(_value);
}
TBackupFinishedAction TBackupSetOptions::BackupFinishedAction() const {
  // The option stores an integer, and EnumOptionValue converts it to the enum type.
  return EnumOptionValue<TBackupFinishedAction>(*FBackupFinishedAction);
}
void TBackupSetOptions::SetBackupFinishedAction(TBackupFinishedAction _value) {
  // The enum is stored as its ordinal, which is why the orders in the header are fixed.
  FBackupFinishedAction->SetValue(_value);
}
TRunElevated TBackupSetOptions::RunElevated() const {
  return EnumOptionValue<TRunElevated>(*FRunElevated);
}
void TBackupSetOptions::SetRunElevated(TRunElevated _value) {
  FRunElevated->SetValue(_value);
}
TCompletionEmailType TBackupSetOptions::EmailWhenComplete() const {
  return EnumOptionValue<TCompletionEmailType>(*FEmailWhenComplete);
}
void TBackupSetOptions::SetEmailWhenComplete(TCompletionEmailType _value) {
  FEmailWhenComplete->SetValue(_value);
}
int32_t TBackupSetOptions::RunCountCeiling() const {
  // Clamped on read because a bound of 0 means no bound, so the table cannot enforce the minimum.
  // A stored -5 reads as 0, which means no ceiling.
  return LowerBoundZero(FRunCountCeiling->Value());
}
void TBackupSetOptions::SetRunCountCeiling(int32_t _value) {
  // Clamped before storing, so a negative value is written as 0.
  FRunCountCeiling->SetValue(LowerBoundZero(_value));
}

// ---- Log file ----

bool TBackupSetOptions::LogFile() const {
  return FLogFile->Value();
}
void TBackupSetOptions::SetLogFile(bool _value) {
  FLogFile->SetValue(_value);
}
QString TBackupSetOptions::LogFileName() const {
  return FLogFileName->Value();
}
void TBackupSetOptions::SetLogFileName(const QString& _value) {
  FLogFileName->SetValue(_value);
}
QString TBackupSetOptions::DefaultLogFileName() const {
  // Returns the option's own default rather than its current value: the unexpanded text from
  // DefaultLogFile.
  return FLogFileName->DefaultValue();
}
int64_t TBackupSetOptions::LogFileMaxSize() const {
  // The limit is converted from its size text to bytes. ImportOptions compares this byte count
  // with the imported size.
  return FLogFileMaxSize->ValueAsBytes();
}
QString TBackupSetOptions::LogFileMaxSizeAsText() const {
  return FLogFileMaxSize->Value();
}
void TBackupSetOptions::SetLogFileMaxSizeAsText(const QString& _value) {
  // Takes text rather than bytes, so callers such as the import build it with a unit suffix like
  // MB.
  FLogFileMaxSize->SetValue(_value);
}
TLogEventAs TBackupSetOptions::LogTerminatedAs() const {
  return EnumOptionValue<TLogEventAs>(*FLogTerminatedAs);
}
void TBackupSetOptions::SetLogTerminatedAs(TLogEventAs _value) {
  FLogTerminatedAs->SetValue(_value);
}

// ---- Wake-on-LAN ----

bool TBackupSetOptions::WakeLanEnabled() const {
  return FWakeLanEnabled->Value();
}
void TBackupSetOptions::SetWakeLanEnabled(bool _value) {
  FWakeLanEnabled->SetValue(_value);
}
QString TBackupSetOptions::WakeLanIP() const {
  return FWakeLanIP->Value();
}
void TBackupSetOptions::SetWakeLanIP(const QString& _value) {
  FWakeLanIP->SetValue(_value);
}
QString TBackupSetOptions::WakeLanMAC() const {
  return FWakeLanMAC->Value();
}
void TBackupSetOptions::SetWakeLanMAC(const QString& _value) {
  FWakeLanMAC->SetValue(_value);
}
int32_t TBackupSetOptions::WakeLanPort() const {
  // The bottom is clamped to 0 here; the top of 65535 comes from the table range.
  return LowerBoundZero(FWakeLanPort->Value());
}
void TBackupSetOptions::SetWakeLanPort(int32_t _value) {
  FWakeLanPort->SetValue(LowerBoundZero(_value));
}
int32_t TBackupSetOptions::WakeLanInterval() const {
  // The same clamp applies to the interval, whose table entry sets no range.
  return LowerBoundZero(FWakeLanInterval->Value());
}
void TBackupSetOptions::SetWakeLanInterval(int32_t _value) {
  FWakeLanInterval->SetValue(LowerBoundZero(_value));
}
