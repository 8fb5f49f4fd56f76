#pragma once

// The GUI runner program: language, command line, optional task selection, the progress window
// until it closes, and the script's error level as exit code (2 when the run did not start).

#include <QStringList>

// The program's main routine: without a display it writes one line on standard error and ends
// with 2 before the widget library starts (which would crash); otherwise it makes the
// application and runs RunGuiRunner.
int GuiRunnerMain(int _argc, char** _argv);

// Runs the program inside an existing QApplication. _arguments is the process's argument
// vector, program path first, exactly as it was given (the toolkit reads none of it).
int RunGuiRunner(const QStringList& _arguments);
