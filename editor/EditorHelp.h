#pragma once

// The editor's help: one HTML page per topic in the help folder of the program's data
// (share/zentavo/help/topic-<n>.html beside the program's bin/ folder), opened in the desktop's
// viewer. A page that is missing or cannot be opened is said in an error box.

#include <QString>

QString HelpTopicFile(int _topic);
void ShowHelpTopic(int _topic);

// Opens a file or folder in the program the desktop has for it; true when that was asked. When
// the file is missing or cannot be opened and _showErrors is set, text 526 says so with the file
// and the reason (through the editor's message boxes); the reason names the desktop's opener
// (xdg-open) when that is what is missing.
bool ShellOpenDocument(const QString& _file, bool _showErrors);
