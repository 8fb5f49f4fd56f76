/*
 * Declares the script-level options class and the three enums it stores as integers.
 * TBackupSetOptions derives from the copy-task options. Its own options live in private TOptionRef
 * members, filled from the private option table when an instance is constructed. It republishes
 * most of the base copy accessors through using declarations, so script code can read and write
 * the defaults that copy tasks inherit. Getters and setters hide the option objects, and
 * enum-typed options are converted on access.
 */
#pragma once

// The options of a whole script: how it starts, what its progress window shows, what happens at
// its end, its log file, wake-on-LAN and the completion e-mail; besides, the script-wide defaults
// of every copy option and the e-mail server settings, which copy tasks and e-mail tasks inherit.

#include "engine/core/CopyTaskOptions.h"

#include <QString>

#include <cstdint>
#include <vector>

// Script files store these as ordinals: the orders are fixed.
enum TRunElevated : uint8_t { etAuto, etYes, etNo };
// GetBackupFinishedActionTitle has a case for each member here. A new member also needs a title
// there and a ValueText entry in the option table.
enum TBackupFinishedAction : uint8_t {
  faNone,
  faExit,
  faShutDown,
  faStandBy,
  faHibernate,
  faRestart,
  faLogOff,
  faExitIfNoErrors
};
// Held by the EmailWhenComplete option, whose value list stores them as the strings no, warnings,
// errors and always.
enum TCompletionEmailType : uint8_t { ceNone, ceWarnings, ceErrors, ceAlways };

// The display text of an end action (log line and progress window).
QString GetBackupFinishedActionTitle(TBackupFinishedAction _action);

// Holds no values itself: each value lives in the option store created by the base class and is
// reached through the option references below.
class TBackupSetOptions : public TBasicCopyTaskOptions {
public:
  // _valueModified hears of every change of an option (the script's modified handler).
  explicit TBackupSetOptions(TOptionStoreNotifyEvent _valueModified);

  // Accessors of the Script and Script2 groups; each pair forwards to one option member.
  bool ConfirmStart() const;
  void SetConfirmStart(bool _value);
  QString ConfirmStartMessage() const;
  void SetConfirmStartMessage(const QString& _value);
  bool SelectTasksAtStartup() const;
  void SetSelectTasksAtStartup(bool _value);
  bool DetailedProgress() const;
  void SetDetailedProgress(bool _value);
  bool StartMinimized() const;
  void SetStartMinimized(bool _value);
  bool ShowTitleProgress() const;
  void SetShowTitleProgress(bool _value);
  bool RunConsole() const;
  void SetRunConsole(bool _value);
  bool KeepConsoleOpen() const;
  void SetKeepConsoleOpen(bool _value);
  // The getter returns the stored ordinal as the enum, and the setter stores the ordinal.
  TBackupFinishedAction BackupFinishedAction() const;
  void SetBackupFinishedAction(TBackupFinishedAction _value);
  TRunElevated RunElevated() const;
  void SetRunElevated(TRunElevated _value);
  TCompletionEmailType EmailWhenComplete() const;
  void SetEmailWhenComplete(TCompletionEmailType _value);
  // 0: no ceiling.
  int32_t RunCountCeiling() const;
  // A negative value is stored as 0.
  void SetRunCountCeiling(int32_t _value);

  // Option "Log": whether a log file is written.
  bool LogFile() const;
  // The log-file group follows: on or off, file name, size limit and LogTerminatedAs.
  void SetLogFile(bool _value);
  QString LogFileName() const;
  void SetLogFileName(const QString& _value);
  // The unexpanded default: the script name reference followed by ".log".
  QString DefaultLogFileName() const;
  // Bytes; -1 when the size is empty or not a size (the log is then not limited).
  int64_t LogFileMaxSize() const;
  QString LogFileMaxSizeAsText() const;
  // Takes text with a unit, like the default 5MB; LogFileMaxSize returns the same limit in bytes.
  void SetLogFileMaxSizeAsText(const QString& _value);
  TLogEventAs LogTerminatedAs() const;
  void SetLogTerminatedAs(TLogEventAs _value);

  // Wake-on-LAN group: enable flag, IP and MAC text, port and interval.
  bool WakeLanEnabled() const;
  void SetWakeLanEnabled(bool _value);
  QString WakeLanIP() const;
  void SetWakeLanIP(const QString& _value);
  QString WakeLanMAC() const;
  void SetWakeLanMAC(const QString& _value);
  int32_t WakeLanPort() const;
  // A negative port is stored as 0; the table range caps the port at 65535.
  void SetWakeLanPort(int32_t _value);
  // Seconds.
  int32_t WakeLanInterval() const;
  void SetWakeLanInterval(int32_t _value);

  // The copy defaults of the script (every one but ForceCopyAll).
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

private:
  // Shared by every instance, because the definitions sit in a static inside the function.
  static const std::vector<TOptionGroupDef<TBackupSetOptions>>& OptionTable();
  // Hides the task group, shows the e-mail group and marks the copy groups as script defaults.
  void AdjustInheritedGroups();

  // Each field below is set by the Def in OptionTable that names it, and is bound only once the
  // constructor has run CreateOptionTable.
  TOptionRef<TIntegerOption> FRunCountCeiling;
  TOptionRef<TBooleanOption> FConfirmStart;
  TOptionRef<TStringOption> FConfirmStartMessage;
  TOptionRef<TBooleanOption> FSelectTasksAtStartup;
  TOptionRef<TBooleanOption> FStartMinimized;
  TOptionRef<TBooleanOption> FRunConsole;
  TOptionRef<TBooleanOption> FKeepConsoleOpen;
  // FBackupFinishedAction, FLogTerminatedAs, FRunElevated and FEmailWhenComplete are integer
  // options that hold enum ordinals.
  TOptionRef<TIntegerOption> FBackupFinishedAction;
  TOptionRef<TBooleanOption> FLogFile;
  TOptionRef<TStringOption> FLogFileName;
  TOptionRef<TIntegerOption> FLogTerminatedAs;
  // A size option: its value is text, and it also converts that text to bytes.
  TOptionRef<TSizeOption> FLogFileMaxSize;
  TOptionRef<TBooleanOption> FShowTitleProgress;
  TOptionRef<TIntegerOption> FRunElevated;
  TOptionRef<TBooleanOption> FDetailedProgress;
  TOptionRef<TBooleanOption> FWakeLanEnabled;
  TOptionRef<TStringOption> FWakeLanIP;
  TOptionRef<TStringOption> FWakeLanMAC;
  TOptionRef<TIntegerOption> FWakeLanPort;
  TOptionRef<TIntegerOption> FWakeLanInterval;
  TOptionRef<TIntegerOption> FEmailWhenComplete;
};
