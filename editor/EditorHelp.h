#pragma once

// The editor's help: one HTML page per topic in the help folder of the program's data
// (share/zentavo/help/topic-<n>.html beside the program's bin/ folder), opened in the desktop's
// viewer. A page that is missing or cannot be opened is said in an error box.

#include <QString>

QString HelpTopicFile(int _topic);
void ShowHelpTopic(int _topic);
