#pragma once

// The one way a copy reads a source file the finder listed, so that a link, FIFO or device put at
// the name since the scan never makes a run read something it was not given, a file saved under
// the name meanwhile is copied as it is now, and a file that changes while it is read is never
// taken as a complete copy.
//
//   TListedSourceFile source;
//   if (!source.Open(folderFd, file, followLinks))   // folderFd: the folder read from
//     return Failed(GetLastError());                  // the copy's usual line for the file
//   for (int attempt = 0;; ++attempt) {
//     read source.Fd() from its start; source.Stat() is its status at open
//     if (source.Unchanged())
//       break;                                        // the read is a consistent copy
//     if (attempt > 0 || !source.Rewind())
//       return Failed(GetLastError());                // cErrorFileChanged: never store it
//   }
//
// Open takes the file's name relative to its folder's descriptor, with O_NOFOLLOW|O_NONBLOCK: a
// link in the file's place is not followed and a FIFO cannot block the run. Only a regular file
// is accepted: the one the finder recorded (device and inode), or another regular file that now
// holds the name (Replaced). Programs save a file by writing a new one beside it and renaming it
// over the name; that file is the file's present state, and the copy takes it with its own
// status (size, times, mode: TakeSavedState), not the listed one's. A link at the name is
// another matter: with the source option to follow links on, the finder listed the link's
// target, so the link is followed again only when its target is still that file; a link turned
// elsewhere (or any link, with the option off) counts as the file gone. Read through a snapshot,
// only the inode is compared: a snapshot shows the files on a device of its own, under their
// inode numbers.
//
// Failures set the last error to the code the plain copy has always logged for them:
//   ERROR_FILE_NOT_FOUND   gone, or a link in its place that does not lead to the file listed
//   ERROR_ACCESS_DENIED    a folder in its place (or the open's own refusal)
//   ERROR_NOT_SUPPORTED    a FIFO, socket or device in its place
//   cErrorFileChanged      (Unchanged) size, modification or change time moved during the read
// Open and Rewind return only once the file is safe to read for that check (AwaitSettledState,
// RacyTimestamp.h): a file changed just before may have a write in flight whose data a read would
// see only in part, with the status unchanged after it.
// The routines may run on any thread; they log nothing.

#include "platform/FileOps.h"

#include <cstdint>

#include <sys/stat.h>

class TQueuedFile;

// The device of a status as the kernel numbers it (major << 20 | minor): 32 bits, so that the
// queue keeps it in a gap of its file record.
uint32_t ListedDevice(const struct statx& _st);

// A listed file's identity. Device 0 (no file system has it) matches any device.
struct TListedFileId {
  uint32_t Device = 0;
  uint64_t Inode = 0;
};

class TListedSourceFile final {
public:
  // Opens _name of the folder _dirFd, waiting while a change of it may be in flight. False with
  // the last error set (above).
  bool Open(int _dirFd, const char* _name, const TListedFileId& _listed, bool _followLinks);
  // Opens the queued file's source in _dirFd, the folder it is read from (the snapshot's when a
  // snapshot path is set, which compares the inode only).
  bool Open(int _dirFd, const TQueuedFile& _file, bool _followLinks);
  // Whether the queued file's live source in _dirFd is still a file to copy, by the same rules
  // as Open, without opening it: for a copy that names files it never reads (a file list).
  // False with the last error set as Open sets it.
  static bool StillListed(int _dirFd, const TQueuedFile& _file, bool _followLinks);

  bool Valid() const { return FFd.Valid(); }
  int Fd() const { return FFd.Get(); }
  // The status at the open, or at the last Rewind.
  const struct statx& Stat() const { return FStat; }
  // Whether the file open is another regular file than the one listed: one saved under its name
  // since the scan.
  bool Replaced() const { return FReplaced; }

  // After a read: whether the file still shows the status it had at the open (size,
  // modification and change time). False sets cErrorFileChanged, or the status query's error.
  bool Unchanged() const;
  // Back to the start for another read; the file's present status becomes the one at open, waited
  // for as at the open.
  bool Rewind();
  void Close() {
    FFd.Reset();
    FReplaced = false;
  }

private:
  FileOps::TFd FFd;
  struct statx FStat {};
  bool FReplaced = false;
};

// Makes _file's record that of the file saved under its name since the scan, of status _st
// (TListedSourceFile::Replaced): its identity, size, times, mode and attributes as the finder
// would have listed them, so that the copy stores it with its own. The archive attribute is set:
// a file saved anew is not the one whose backup a marker records.
void TakeSavedState(TQueuedFile& _file, const struct statx& _st);
