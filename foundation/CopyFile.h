#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct statx;

inline constexpr uint32_t COPY_FILE_FAIL_IF_EXISTS = 0x1;
// Accepted for the callers that pass it; it has no meaning on Linux.
inline constexpr uint32_t COPY_FILE_ALLOW_DECRYPTED_DESTINATION = 0x8;

// Called after every chunk with the file's size and the bytes copied so far; false cancels.
using TCopyProgressEvent =
    std::function<bool(int64_t _totalFileSize, int64_t _totalBytesTransferred)>;

// Copies the file _source to _target: a reflink where the file system offers one, else
// copy_file_range in 8 MiB chunks, else read/write with a 1 MiB buffer; the holes of a sparse
// file stay holes. The target gets the source's modification and access times, mode and
// extended attributes of the user namespace (and owner, group and access lists, when running as
// root); the archive marker stays behind: a new copy has the archive attribute.
// - An existing target is replaced unless _copyFlags has COPY_FILE_FAIL_IF_EXISTS
//   (ERROR_FILE_EXISTS); a link in its place is replaced, never written through.
// - A read-only target is refused with ERROR_ACCESS_DENIED; with _clearAttributesOnDenied an
//   access-denied failure makes the target writable and the copy is tried once more.
// - A source that changed while it was read (size, modification or change time) is copied once
//   more; if it changed again the copy fails with cErrorFileChanged. A source changed just before
//   is read only once a write in flight can no longer hide (AwaitSettledState, RacyTimestamp.h).
// - A cancel from _onProgress, or any failure after the target was created or truncated, removes
//   the target; a cancel sets ERROR_REQUEST_ABORTED.
// - A source and target that are the same file fail with ERROR_SHARING_VIOLATION, untouched.
// - *_xattrError (when given, and still 0) receives the code of the first extended attribute the
//   target did not take; the copy itself succeeds.
bool CopyFileWithProgress(const QString& _source, const QString& _target, uint32_t _copyFlags,
                          bool _clearAttributesOnDenied, const TCopyProgressEvent& _onProgress,
                          uint32_t* _xattrError = nullptr);

// CopyFileWithProgress from the regular file open as _sourceFd (read from its start), for callers
// that open and check the source themselves.
bool CopyOpenFileWithProgress(int _sourceFd, const QString& _target, uint32_t _copyFlags,
                              bool _clearAttributesOnDenied, const TCopyProgressEvent& _onProgress,
                              uint32_t* _xattrError = nullptr);

// The core of the copy for callers that open the files themselves: copies the data of the open
// regular file _sourceFd (described by _sourceStat, read from its start, made safe to read by the
// caller: AwaitSettledState) into the open, empty file _targetFd as CopyFileWithProgress does,
// then gives the target the source's metadata. False with the last error set on failure:
// cErrorFileChanged when the source no longer shows _sourceStat after the read (the caller decides
// whether to read it again), ERROR_REQUEST_ABORTED on a cancel from _onProgress. The caller
// removes what it created. With _cloneWorks, a reflink is tried only while it is true, and it
// turns false once the file systems refuse reflinks: a caller copying many files between the same
// two file systems asks only once. _xattrError as for CopyFileWithProgress.
bool CopyOpenFileData(int _sourceFd, const struct statx& _sourceStat, int _targetFd,
                      const TCopyProgressEvent& _onProgress, bool* _cloneWorks = nullptr,
                      uint32_t* _xattrError = nullptr);

// Whether a file whose status was _before still shows it in _now: the same size, modification
// and change time. The change time also moves when a writer puts the old modification time back.
bool SameFileState(const struct statx& _before, const struct statx& _now);
