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
