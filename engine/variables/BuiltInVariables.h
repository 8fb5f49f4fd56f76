#pragma once

// The values of the built-in variables: the three value callbacks that the expansion engine
// (Variables.h) installs by default, and the building blocks with a meaning of their own.
//
// Linux meanings:
// - A POSIX path has no drive; its "drive" is the mount point of the volume that holds it (links
//   resolved), written with a trailing "/", so that <SourceDrive><SourcePathLessDrive> names the
//   source again. Drive, AppDrive and SourceDrive all give that form.
// - SourceDriveLetter is the drive as one folder name: the mount point without its leading "/",
//   each further "/" replaced by "_" ("/media/ann/USB" gives media_ann_USB), and "root" for the
//   root volume; it keeps the sources of different volumes apart below one destination.
// - SourcePathLessDrive is the source path below its mount point, without leading or trailing
//   "/"; it is empty for the mount point itself.
// - Windows-form source paths ("C:\Data", "\\srv\share\dir") keep their drive meanings: C: and C,
//   or srv_share for both.
// - Drive walks the mounted volumes in the order of the mount table (kernel and pseudo file
//   systems and everything below /proc, /sys and /dev left out).
// - Folders without a Linux meaning (Windows, program files, browser cookies and history, the
//   all-users folders) fail with the "not supported" text; the web cache is the user's cache
//   folder.
// - Date and time variables show the run's start time (the current time while no run has
//   started) in the process-wide format settings.

#include "engine/variables/Variables.h"

#include <QDate>
#include <QString>

#include <cstdint>

// The callbacks behind ExpandMainVariablesCallback, ExpandSourceVariablesCallback and
// ExpandFileVariablesCallback. An id that a callback does not serve fails with the fixed
// "not implemented" text naming that callback.
bool ExpandBuiltInMainVariable(const TVariableWithParams& _variable, QString& _value,
                               QString& _errorText);
bool ExpandBuiltInSourceVariable(const TVariableWithParams& _variable, QString& _value,
                                 QString& _errorText);
bool ExpandBuiltInFileVariable(const TVariableWithParams& _variable, QString& _value,
                               QString& _errorText);

// The three callbacks as engine hooks; the engine starts with these installed.
TBuiltInVariableHooks BuiltInVariableHooks();

// The time the date and time variables show: the start of the context's run, or the current
// time when there is no run.
TDateTime VariablesDateTime();

// The week of the month, ISO style: weeks begin on Monday and a week belongs to the month that
// holds its Thursday, so 1 January 2021 (a Friday) lies in week 5 of December 2020.
int WeekOfTheMonth(const QDate& _date);

// The run counter padded with zeros to as many digits as the ceiling has (no padding for 0).
QString FormatRunCount(int64_t _runCount, int64_t _ceiling);

// The mount point (with a trailing "/") of the volume that holds the absolute path _path, links
// resolved; "/" when the mount table holds nothing for it, empty for a relative path.
// _pathBelow receives the rest of the path below the mount point, without leading and trailing
// "/".
QString MountPointOfPath(const QString& _path, QString* _pathBelow = nullptr);

namespace BuiltInVariablesTesting {
// Forgets the process-wide library list, so the next Library reference reads it again.
void ResetLibraryList();
} // namespace BuiltInVariablesTesting
