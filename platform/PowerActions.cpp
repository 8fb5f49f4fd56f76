/*
 * Turns a power action into an argument list and runs it as a child process. PowerActionCommand
 * takes the command from $ZENTAVO_POWER_COMMAND when it is set; otherwise it uses loginctl for log
 * off and systemctl with the action word for the others. InvokePowerAction spawns that command and
 * waits for it. A start failure, a non-zero exit code, a time-out or a failed wait each become an
 * error text that begins with the joined command.
 */
#include "platform/PowerActions.h"

#include "foundation/runtime/LastError.h"
#include "platform/Process.h"

#include <QByteArray>

#include <cstdlib>

namespace {

// An unset variable gives a null string. The callers trim and test isEmpty, so a set but blank
// value counts as unset.
QString EnvironmentText(const char* _name) {
  const char* value = std::getenv(_name);
  return value ? QString::fromLocal8Bit(value) : QString();
}

} // namespace

QString PowerActionWord(TPowerAction _action) {
  switch (_action) {
  case TPowerAction::PowerOff:
    return QStringLiteral("poweroff");
  case TPowerAction::Reboot:
    return QStringLiteral("reboot");
  case TPowerAction::Suspend:
    return QStringLiteral("suspend");
  case TPowerAction::Hibernate:
    return QStringLiteral("hibernate");
  case TPowerAction::LogOff:
    return QStringLiteral("logoff");
  }
  return QString();
}

QStringList PowerActionCommand(TPowerAction _action) {
  const QString replacement = EnvironmentText("ZENTAVO_POWER_COMMAND").trimmed();
  if (!replacement.isEmpty()) {
    QStringList command = SplitCommandLine(replacement);
    command.append(PowerActionWord(_action));
    return command;
  }
  if (_action == TPowerAction::LogOff) {
    QString session = EnvironmentText("XDG_SESSION_ID").trimmed();
    if (session.isEmpty())
      session = QStringLiteral("self");
    return {QStringLiteral("loginctl"), QStringLiteral("terminate-session"), session};
  }
  return {QStringLiteral("systemctl"), PowerActionWord(_action)};
}

bool InvokePowerAction(TPowerAction _action, QString& _errorText, int64_t _timeoutMs) {
  _errorText.clear();
  const QStringList command = PowerActionCommand(_action);
  TChildProcess child = SpawnProcess(command);
  if (!child.IsValid()) {
    _errorText = QStringLiteral("%1: %2").arg(command.join(QLatin1Char(' ')), LastErrorText());
    return false;
  }
  switch (child.WaitFor(_timeoutMs)) {
  case TWaitResult::Ended:
    if (child.ExitCode() == 0)
      return true;
    _errorText = QStringLiteral("%1: exit code %2")
                     .arg(command.join(QLatin1Char(' ')))
                     .arg(child.ExitCode());
    return false;
  case TWaitResult::TimedOut:
    // The child is handed to the reaper instead of being waited for any longer, so a hung command
    // is reaped later and does not block the caller.
    child.Detach();
    _errorText = QStringLiteral("%1: no answer").arg(command.join(QLatin1Char(' ')));
    return false;
  case TWaitResult::Failed:
    break;
  }
  _errorText = QStringLiteral("%1: %2").arg(command.join(QLatin1Char(' ')), LastErrorText());
  return false;
}
