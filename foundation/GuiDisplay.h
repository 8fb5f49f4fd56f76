#pragma once

// Whether a window can be shown at all, asked before the widget library starts: without a display
// it would end the process with a crash and a message about reinstalling, instead of the
// program's own exit code and a line that says what is missing.

#include <QString>

// True when the platform the widget library will use has what it needs: QT_QPA_PLATFORM when set
// (each of its ";"-separated choices; "xcb" needs DISPLAY, any other named platform is trusted,
// as off-screen ones need no display), else a non-empty DISPLAY or WAYLAND_DISPLAY.
bool GuiDisplayAvailable();

// The line for standard error when no display is set, or when the one set cannot be opened;
// _program is the program that needed it.
QString NoDisplayMessage(const QString& _program);
QString DisplayFailedMessage(const QString& _program);

// Held while a window program makes its application object, which opens the display: a display
// that is set but cannot be opened makes the widget library print its own lines and abort, with
// advice to reinstall. In the scope the library's messages are held back; a fatal one ends the
// process with _exitCode and the one line _failedLine gives on standard error (nothing else),
// and at the scope's end the held messages go to the handler there was before, as if never held.
// One scope at a time, on the thread that makes the application.
class TDisplayOpenScope final {
public:
  using TLineFunction = QString (*)();
  TDisplayOpenScope(TLineFunction _failedLine, int _exitCode);
  ~TDisplayOpenScope();
  TDisplayOpenScope(const TDisplayOpenScope&) = delete;
  TDisplayOpenScope& operator=(const TDisplayOpenScope&) = delete;
};
