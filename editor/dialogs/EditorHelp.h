#pragma once

// The editor's help: the application's help pages (widgets/HelpPages.h). A page that is
// missing or cannot be opened is said in an error box.

#include "widgets/HelpPages.h"

#include <QString>

void ShowHelpTopic(int _topic);

// Opens a file or folder in the program the desktop has for it; true when that was asked. When
// the file is missing or cannot be opened and _showErrors is set, text 526 says so with the file
// and the reason (through the editor's message boxes); the reason names the desktop's opener
// (xdg-open) when that is what is missing.
bool ShellOpenDocument(const QString& _file, bool _showErrors);
