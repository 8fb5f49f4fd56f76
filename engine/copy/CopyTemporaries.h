#pragma once

// The temporaries of the copy: a safe copy writes a file, and the copy makes a folder, under a
// hidden temporary name before it takes its own. A name is ".zt-", 8 random letters or digits,
// 4 more that check them, and ".tmp", so that a name a person or another program gave is not
// taken for one; the writer holds its temporary locked (flock) while it works on it. A later run
// removes only what a killed run of its user left: a temporary file or empty folder under such a
// name, its user's (any owner when running as root, whose copies take their sources' owners),
// last written before the run started and held by no live writer.

#include "foundation/runtime/DateTime.h"

#include <QByteArray>

QByteArray NewCopyTemporaryName();
bool IsCopyTemporaryName(const char* _name);

// Marks the temporary open on _fd as held by a live writer, for as long as it stays open.
void HoldCopyTemporary(int _fd);

// Removes the entry _name of the folder _dirFd when it is a temporary a killed run left (see
// above) and the run that asks started at _runStart; a folder goes only while empty. True when
// it was removed.
bool RemoveStaleCopyTemporary(int _dirFd, const char* _name, TFileTime _runStart);
