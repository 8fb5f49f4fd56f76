#pragma once

// The racy time stamp rule of the change check. A copy compares a file's size, modification and
// change time at the open with those after the read; that tells a change only for writes the
// file system stamped after the open. A write stamps the times when it starts, before its data
// lands, and a file system stamps no finer than its granularity (the kernel's clock tick, or the
// file system's own: two seconds on FAT). So a write in flight at the open, or one that starts
// within the same tick as the stamp the open saw, can change the data under the read while the
// status stays the same, and a torn copy would pass as clean.
//
// AwaitSettledState closes both gaps before the first byte is read:
// - A file whose change time lies within RacyIntervalNs of the present is not read at once: the
//   read waits until it lies that far in the past, and until the clock the kernel stamps by has
//   passed it too (on a busy machine that clock can lag). Every write that starts after that
//   moves the change time, which the check after the read sees; a file that keeps changing fails
//   that check, read after read.
// - A write in flight since before the open, stalled half-way (a busy machine, a writer waiting
//   for memory), is waited for: ext4, btrfs and tmpfs hold the file's lock for the whole of a
//   write, and a SEEK_DATA query takes that lock, so it returns only once the write has landed.
//   Asked at an offset beyond any file, it ends as soon as it has the lock: one call, no walk of
//   the file's blocks, the offset left alone. It is asked for a file changed within cRecentNs
//   (or the racy interval, if longer); on other file systems the landing time in the interval
//   stands in for it.
// A file last changed before that costs one clock read.
//
//   open; statx -> st; AwaitSettledState(fd, st); read; statx -> now; SameFileState(st, now)?
//
// The granularity is taken from the change time itself (a file system with coarse stamps leaves
// the low digits of its nanoseconds zero), and never below the kernel's clock tick, by which the
// kernel stamps files. The change time is compared with the real-time clock, as the kernel
// stamps it; a stamp further ahead of it than the interval (another machine's clock, on a
// network file system) cannot be judged and is not waited for.

#include <cstdint>

#include <sys/stat.h>

// Files changed within this many nanoseconds of the open may have a write in flight.
inline constexpr int64_t cRecentNs = int64_t{2} * 1000 * 1000 * 1000;

// The interval, in nanoseconds, after the change time _ctime of a file of _size bytes within which
// a write may still land or leave the same stamp: the granularity that _ctime shows (two seconds
// for whole seconds, as FAT's), or the kernel's clock tick if coarser, plus the time a write of
// the file's size may take to land after its stamp (10 ms, and 1 ms per MiB, within a second).
int64_t RacyIntervalNs(const struct statx_timestamp& _ctime, uint64_t _size);

// Makes the open regular file _fd, whose status was _st a moment ago, safe to read from its start
// for the change check (above): waits until its change time lies RacyIntervalNs in the past, and
// for a write in flight. The caller's offset is at the file's start, and stays there.
void AwaitSettledState(int _fd, const struct statx& _st);
