#pragma once

// The system calls of the run-time layer's file routines: the atomic writer and its backups
// (AtomicFile.h) and the removal of what killed writers left (WriterTemporaries.h). The run-time
// layer lies below platform/ and cannot call the file-operations seam (platform/FileOps.h); that
// seam enters a TRuntimeFileOpsScope of its own calls for each fault scope, so a test's rules
// reach these calls too.

#include "foundation/runtime/SeamScope.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct TRuntimeFileOps {
  int (*Openat)(int _dirFd, const char* _path, int _flags, mode_t _mode);
  ssize_t (*Read)(int _fd, void* _buffer, size_t _count);
  ssize_t (*Write)(int _fd, const void* _buffer, size_t _count);
  int (*Fchmod)(int _fd, mode_t _mode);
  int (*Fchown)(int _fd, uid_t _owner, gid_t _group);
  int (*Fsync)(int _fd);
  int (*Close)(int _fd);
  int (*Renameat)(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath);
  int (*Linkat)(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                int _flags);
  int (*Unlinkat)(int _dirFd, const char* _path, int _flags);
  int (*Statx)(int _dirFd, const char* _path, int _flags, unsigned _mask, struct statx* _result);
  int (*Flock)(int _fd, int _operation);
  DIR* (*Fdopendir)(int _fd);
  struct dirent* (*Readdir)(DIR* _dir);
  int (*Closedir)(DIR* _dir);
};
const TRuntimeFileOps& SystemRuntimeFileOps();
// The calls in use: a scope's, else the system's.
const TRuntimeFileOps& CurrentRuntimeFileOps();

// Routes the run-time layer's file calls through _ops while it lives.
class TRuntimeFileOpsScope final : public TSeamScope<const TRuntimeFileOps*> {
public:
  explicit TRuntimeFileOpsScope(const TRuntimeFileOps& _ops);
};
