#pragma once

// Reading a file whole. Such files (scripts, INI files, language files, settings) must be regular
// files: a FIFO would block its reader for ever and a device such as /dev/zero never ends. Links
// are followed; the type is checked on the opened descriptor, which is opened without blocking,
// so nothing can be swapped in between the check and the read.

#include <QByteArray>
#include <QString>

// The result of ReadRegularFile for a path that names something else than a regular file (a
// folder, FIFO, socket or device); other failures give their errno.
inline constexpr int NotRegularFileError = -1;

// Reads the whole file into _bytes: 0 on success, else NotRegularFileError or the errno of the
// failed call (ENOENT for a missing file).
int ReadRegularFile(const QString& _path, QByteArray& _bytes);

// "Not a regular file", or the system's text for an errno (as LastErrorText gives it).
QString ReadFileErrorText(int _error);
