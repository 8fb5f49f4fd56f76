#pragma once

// The end actions that leave the session or the machine: power off, reboot, suspend, hibernate
// and log off. They go through systemctl and loginctl, which ask the system's own policy; the
// command can be replaced with $ZENTAVO_POWER_COMMAND (tests point it at a recorder), which is
// then run with the action word as its last argument. Nothing goes through a shell.

#include <QString>
#include <QStringList>

#include <cstdint>

enum class TPowerAction : uint8_t { PowerOff, Reboot, Suspend, Hibernate, LogOff };

// "poweroff", "reboot", "suspend", "hibernate" or "logoff".
QString PowerActionWord(TPowerAction _action);

// The argument list that carries out the action. With $ZENTAVO_POWER_COMMAND set, that command
// line (split with double-quote grouping, nothing expanded) followed by the action word; else
// "systemctl <word>", or for log off "loginctl terminate-session <$XDG_SESSION_ID>" ("self"
// without a session id).
QStringList PowerActionCommand(TPowerAction _action);

// Runs the command and waits up to _timeoutMs for it to end. False with a text that says why
// when it cannot be started, fails or does not end in time.
bool InvokePowerAction(TPowerAction _action, QString& _errorText, int64_t _timeoutMs = 60000);
