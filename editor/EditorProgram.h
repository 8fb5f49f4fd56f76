#pragma once

// The script editor program: the application's title, icon and font, the dialog front end for
// the engine, the main window until it closes.

#include <QStringList>

// The program: without a display, or with one that cannot be opened, one line on standard error
// and exit code 1 (the widget library would abort); else the application and RunEditor.
int EditorMain(int _argc, char** _argv);

// Runs the program inside an existing QApplication. _arguments is the process's argument
// vector, program path first; the first argument names a script to open.
int RunEditor(const QStringList& _arguments);
