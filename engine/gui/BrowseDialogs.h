#pragma once

#include <QString>

class QWidget;

// The editor's open-file dialog owned by _owner, with _fileName preset. OK: _fileName becomes the
// chosen file and the result is true; Cancel leaves _fileName as it was.
bool BrowseForFile(QWidget* _owner, QString& _fileName, const QString& _title);
