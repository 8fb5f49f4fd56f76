#pragma once

// How the launcher asks and tells: message boxes when there is a display (the widget library is
// set up only when a box is shown), else the terminal, else standard error.

#include "launcher/Launcher.h"

#include <QString>

#include <memory>

class QApplication;

// The widget library of the launcher's boxes: set up by the first box that needs it, and taken
// down with this object. Its owner must go before main returns: taken down after the library's
// own globals (as a function-local static would be), it crashes the process on its way out.
class TDialogApplication final {
public:
  TDialogApplication();
  ~TDialogApplication();
  TDialogApplication(const TDialogApplication&) = delete;
  TDialogApplication& operator=(const TDialogApplication&) = delete;

  // Sets the library up unless this process has an application object already (one of ours, or
  // that of a host such as a test).
  void Ensure();

private:
  int FArgc = 1;
  char FName[8] = "zentavo";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

// True when the process has a controlling terminal.
bool HasControllingTerminal();

// The start question: a box with OK and Cancel when there is a display (set up through
// _application), else a y/n question on the terminal; CannotAsk when there is neither. The question
// is shown as plain text.
TConfirmAnswer AskStartConfirmation(const QString& _question, bool _hasDisplay, bool _hasTerminal,
                                    TDialogApplication& _application);

// An error: a box with the error icon when there is a display (set up through _application), else
// a line on standard error.
void ShowLaunchError(const QString& _message, bool _hasDisplay, TDialogApplication& _application);

// A line on standard error.
void ReportToStandardError(const QString& _message);
