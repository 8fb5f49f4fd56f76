/*
 * Tells, before the widget library starts, whether a display is there, and while the application
 * object is made sends the library's log messages through HoldMessage. The scope's constructor
 * saves the earlier handler, the failure line and the exit code in file globals that HoldMessage
 * reads; its destructor puts the earlier handler back and replays what was held, in order, with
 * rebuilt contexts.
 */
#include "foundation/GuiDisplay.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QByteArray>
#include <QStringList>

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

bool EnvironmentSet(const char* _name) {
  return !qEnvironmentVariable(_name).isEmpty();
}

// A message of the widget library held back while the display is opened, with copies of what
// its context points at.
struct THeldMessage {
  QtMsgType Type;
  // The context points at strings of the caller, so copies are kept; a null pointer becomes a null
  // array, which the replay turns back into null.
  QByteArray File;
  int Line;
  QByteArray Function;
  QByteArray Category;
  QString Text;
};

std::mutex gHeldLock;
std::vector<THeldMessage> gHeld; // guarded by gHeldLock
QtMessageHandler gHandlerBefore = nullptr;
TDisplayOpenScope::TLineFunction gFailedLine = nullptr;
int gFailedExitCode = 0;

void HoldMessage(QtMsgType _type, const QMessageLogContext& _context, const QString& _message) {
  // The library aborts after a fatal message is handled, so the process ends here instead, with
  // only the caller's line and code; _Exit runs no exit handlers, and the held messages are lost.
  if (_type == QtFatalMsg) {
    const QByteArray line = (gFailedLine() + QLatin1Char('\n')).toLocal8Bit();
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), line.size());
    std::_Exit(gFailedExitCode);
  }
  const std::lock_guard lock(gHeldLock);
  gHeld.push_back({_type, QByteArray(_context.file), _context.line, QByteArray(_context.function),
                   QByteArray(_context.category), _message});
}

} // namespace

bool GuiDisplayAvailable() {
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
  if (platforms.isEmpty())
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY");
  // "wayland;xcb": the toolkit tries each in turn; "name:options" passes options to one.
  for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name.isEmpty())
      continue;
    // The first usable entry decides: "xcb;offscreen" without DISPLAY gives true, and only a list
    // of nothing but "xcb" entries needs DISPLAY.
    if (name != QLatin1String("xcb") || EnvironmentSet("DISPLAY"))
      return true;
  }
  return false;
}

QString NoDisplayMessage(const QString& _program) {
  return LangStringFmt(S_NO_DISPLAY, _program);
}

QString DisplayFailedMessage(const QString& _program) {
  return LangStringFmt(S_DISPLAY_FAILED, _program);
}

TDisplayOpenScope::TDisplayOpenScope(TLineFunction _failedLine, int _exitCode) {
  gFailedLine = _failedLine;
  gFailedExitCode = _exitCode;
  gHandlerBefore = qInstallMessageHandler(HoldMessage);
}

TDisplayOpenScope::~TDisplayOpenScope() {
  qInstallMessageHandler(gHandlerBefore);
  // Held messages are taken out under the lock and passed on after it is released.
  std::vector<THeldMessage> held;
  {
    const std::lock_guard lock(gHeldLock);
    held.swap(gHeld);
  }
  for (const THeldMessage& message : held) {
    const QMessageLogContext context(
        message.File.isNull() ? nullptr : message.File.constData(), message.Line,
        message.Function.isNull() ? nullptr : message.Function.constData(),
        message.Category.isNull() ? nullptr : message.Category.constData());
    if (gHandlerBefore != nullptr)
      gHandlerBefore(message.Type, context, message.Text);
  }
}
