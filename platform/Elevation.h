#pragma once

// Starting a program with elevation through pkexec, from an argument list and never through a
// shell. pkexec asks the user to authenticate; the program then runs as the superuser with
// PKEXEC_UID telling whose settings it keeps. The command that elevates can be replaced: by
// $ZENTAVO_PKEXEC (a program path), or in tests by ElevationTesting::TPkexecCommandScope.

#include "foundation/runtime/SeamScope.h"
#include "platform/Process.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Extra mask bit of ShellExecuteRunAs: hand the started process to the caller.
inline constexpr uint32_t SEE_MASK_NOCLOSEPROCESS = 0x00000040;

// Starts _file elevated with _parameters, a command line split into arguments by the system's
// rules (double-quote grouping, nothing expanded). A file name without "/" is looked up in PATH,
// a relative path is made absolute, so the elevated program is the one the caller means.
// True when pkexec was started; whether the user granted the elevation shows only in its exit
// code (126: the dialog was dismissed, 127: not authorised). With SEE_MASK_NOCLOSEPROCESS in
// _extraMask the process is handed out in _process, otherwise it is reaped in the background.
// False (last error set) when the file or pkexec cannot be found or started.
bool ShellExecuteRunAs(const QString& _file, const QString& _parameters, TChildProcess& _process,
                       uint32_t _extraMask);

// The command that elevates, put in front of an absolute program path and its arguments: pkexec,
// or its replacement.
QStringList ElevationCommand();

// ShellExecuteRunAs without the process.
bool RunElevated(const QString& _file, const QString& _parameters, uint32_t _extraMask = 0);

namespace ElevationTesting {
// While it lives, the command put in front of the program and its arguments instead of pkexec
// (for example a recorder program and its own arguments).
class TPkexecCommandScope final : public TSeamScope<QStringList> {
public:
  explicit TPkexecCommandScope(QStringList _command);
};
} // namespace ElevationTesting
