#pragma once

// The temporaries of the system's writers (a safe copy's files and folders, archives being
// written, the atomic writer's files and backups, through it the file list and the versions'
// record file) and the one rule for what killed writers leave of them. A temporary is named
// "." + stem + "." + "zt-" + 8 random letters or digits + 4 that check them + ".tmp", the stem
// being the name of the file it is written for (an archive, a file the atomic writer replaces);
// the copy's own have no stem: ".zt-" + ... + ".tmp". The check letters prove the name was made
// here: a name a person or another program gave passes them only by a chance of one in 1.7
// million, and the names of earlier releases, which had none, never count as temporaries. A
// writer holds its temporary locked (flock) while it works on it.
//
// What a killed writer left is removed by a later one, and only that: an entry under a name that
// checks, a regular file (or an empty folder, where the caller's writer makes folders), of the
// user (any owner when running as root, whose copies take their sources' owners), last written
// before the writer that removes it started its run, held by no live writer, and still the same
// file under that name once locked. Every call goes through the run-time layer's file calls
// (RuntimeFileOps.h).

#include "foundation/runtime/DateTime.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// A new name for a temporary of a file named _stem (none: a temporary of the copy), cut to 200
// bytes so that the name stays within the file system's 255.
QByteArray NewTemporaryName(QByteArrayView _stem = {});
// The stem of _name when it is a name NewTemporaryName gives (empty for a copy's); none for
// every other name.
std::optional<QByteArrayView> TemporaryStem(QByteArrayView _name);
// Whether _name is a temporary's name for a file named _stem (none: the copy's own).
bool IsTemporaryNameOf(QByteArrayView _name, QByteArrayView _stem);

// Marks the temporary open on _fd as held by a live writer, for as long as it stays open. A
// file system that cannot lock leaves it unheld; since a removal must take the lock, nothing is
// then removed from it.
void HoldTemporary(int _fd);

// Removes the entry _name of the open folder _dirFd when it is what a killed writer left (see
// above), _before being the start of the remover's run; a folder is taken only with _folders
// and only while empty. True when it was removed.
bool RemoveLeftoverTemporary(int _dirFd, const char* _name, TFileTime _before,
                             bool _folders = false);
// Removes from the open folder _dirFd every leftover (see above) among the temporaries' names
// that _whose accepts, calling _removed with each name removed.
void RemoveLeftoverTemporaries(int _dirFd, const std::function<bool(QByteArrayView)>& _whose,
                               TFileTime _before,
                               const std::function<void(const QByteArray&)>& _removed = {});

// When this process started, as a file time: the start of the run of a program whose writes
// belong to no copy run.
TFileTime ProcessStartFileTime();
