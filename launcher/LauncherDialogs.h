#pragma once

// How the launcher asks and tells: message boxes when there is a display (the widget library is
// set up only when a box is shown), else the terminal, else standard error.

#include "launcher/Launcher.h"

#include <QString>

// True when the process has a controlling terminal.
bool HasControllingTerminal();

// The start question: a box with OK and Cancel when there is a display, else a y/n question on the
// terminal; CannotAsk when there is neither. The question is shown as plain text.
TConfirmAnswer AskStartConfirmation(const QString& _question, bool _hasDisplay, bool _hasTerminal);

// An error: a box with the error icon when there is a display, else a line on standard error.
void ShowLaunchError(const QString& _message, bool _hasDisplay);

// A line on standard error.
void ReportToStandardError(const QString& _message);
