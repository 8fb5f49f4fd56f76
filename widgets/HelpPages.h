#pragma once

// The application's help: one HTML page per help context in the help folder of the programs'
// data (share/zentavo/help/topic-<n>.html beside the programs' bin/ folder, in the build tree as
// when installed), opened in the program the desktop has for it.

#include <QString>

QString HelpTopicFile(int _topic);

// Opens _file in the program the desktop has for it; empty when that was asked, else the reason
// it could not be: the file is missing, the desktop's opener (xdg-open) is missing, or it failed.
QString OpenDocumentFailure(const QString& _file);
