#pragma once

// The launcher's reader of the files it looks into (a script's start options, mimeapps.list): a
// path as bytes, and a missing file is no failure but "not a regular file" (the runner, not the
// launcher, reports a script it cannot open; a missing mimeapps.list is an empty one).

#include <QByteArray>

enum class TFileRead { NotRegular, Failed, Read };

// Reads a whole file when the path names a regular file (after links). Anything else (missing, a
// folder, a FIFO, a device) is NotRegular and is never read: reading it could block or never end.
// The file is opened without blocking, so a FIFO put in its place after a check cannot hold the
// caller either. Failed (errno set) when a regular file, or a path that cannot be examined,
// cannot be read.
TFileRead ReadLauncherFile(const QByteArray& _path, QByteArray& _content);
