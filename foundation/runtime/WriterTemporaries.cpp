#include "foundation/runtime/WriterTemporaries.h"

#include "foundation/runtime/RuntimeFileOps.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView cMarker = "zt-";
constexpr QByteArrayView cSuffix = ".tmp";
constexpr qsizetype cRandomLength = 8;
constexpr qsizetype cCheckLength = 4;
// "zt-", the random and check letters and ".tmp".
constexpr qsizetype cTailLength = 3 + cRandomLength + cCheckLength + 4;
constexpr qsizetype cMaxStem = 200;
constexpr char cAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint32_t cAlphabetSize = 36;

// The check letters of a random part: FNV-1a over it, after a constant of this system's own (the
// one the copy's temporaries have always had, so that theirs still check).
void WriteCheck(const char* _random, char* _check) {
  uint32_t hash = 2166136261u;
  const auto mix = [&](char _c) {
    hash ^= static_cast<unsigned char>(_c);
    hash *= 16777619u;
  };
  for (const char c : std::string_view("zentavo copy temporary"))
    mix(c);
  for (qsizetype i = 0; i < cRandomLength; ++i)
    mix(_random[i]);
  for (qsizetype i = 0; i < cCheckLength; ++i) {
    _check[i] = cAlphabet[hash % cAlphabetSize];
    hash /= cAlphabetSize;
  }
}

bool IsNameLetter(char _c) {
  return (_c >= 'a' && _c <= 'z') || (_c >= '0' && _c <= '9');
}

bool SameFile(const struct statx& _a, const struct statx& _b) {
  return _a.stx_ino == _b.stx_ino && _a.stx_dev_major == _b.stx_dev_major &&
         _a.stx_dev_minor == _b.stx_dev_minor;
}

TFileTime WrittenAt(const struct statx& _st) {
  return FileTimeFromUnix(_st.stx_mtime.tv_sec, _st.stx_mtime.tv_nsec);
}

} // namespace

QByteArray NewTemporaryName(QByteArrayView _stem) {
  char letters[cRandomLength + cCheckLength];
  for (qsizetype i = 0; i < cRandomLength; ++i)
    letters[i] = cAlphabet[QRandomGenerator::global()->bounded(cAlphabetSize)];
  WriteCheck(letters, letters + cRandomLength);
  QByteArray name(".");
  if (!_stem.isEmpty())
    name.append(_stem.first(std::min(_stem.size(), cMaxStem))).append('.');
  return name.append(cMarker).append(QByteArrayView(letters, sizeof letters)).append(cSuffix);
}

std::optional<QByteArrayView> TemporaryStem(QByteArrayView _name) {
  // ".zt-...": the copy's own; "." + stem + ".zt-...": a file's.
  const qsizetype tail = _name.size() - cTailLength;
  if (tail < 1 || _name[0] != '.' || _name[tail - 1] != '.' || tail == 2 ||
      !_name.sliced(tail).startsWith(cMarker) || !_name.endsWith(cSuffix))
    return std::nullopt;
  const QByteArrayView letters = _name.sliced(tail + cMarker.size(), cRandomLength + cCheckLength);
  if (!std::all_of(letters.begin(), letters.end(), IsNameLetter))
    return std::nullopt;
  char check[cCheckLength];
  WriteCheck(letters.data(), check);
  if (letters.sliced(cRandomLength) != QByteArrayView(check, cCheckLength))
    return std::nullopt;
  return tail == 1 ? QByteArrayView() : _name.sliced(1, tail - 2);
}

bool IsTemporaryNameOf(QByteArrayView _name, QByteArrayView _stem) {
  const std::optional<QByteArrayView> stem = TemporaryStem(_name);
  return stem && *stem == _stem.first(std::min(_stem.size(), cMaxStem));
}

void HoldTemporary(int _fd) {
  static_cast<void>(CurrentRuntimeFileOps().Flock(_fd, LOCK_EX | LOCK_NB));
}

bool RemoveLeftoverTemporary(int _dirFd, const char* _name, TFileTime _before, bool _folders) {
  if (!TemporaryStem(_name))
    return false;
  const TRuntimeFileOps& ops = CurrentRuntimeFileOps();
  // Looked at before it is opened: opening a device or a FIFO is never harmless.
  constexpr unsigned cMask = STATX_TYPE | STATX_UID | STATX_MTIME | STATX_INO;
  struct statx named {};
  if (ops.Statx(_dirFd, _name, AT_SYMLINK_NOFOLLOW, cMask, &named) != 0)
    return false;
  const bool folder = S_ISDIR(named.stx_mode);
  if (folder ? !_folders : !S_ISREG(named.stx_mode))
    return false;
  static const uid_t user = ::geteuid();
  if (user != 0 && named.stx_uid != user)
    return false;
  // Written since the run started: another run's, or someone's now.
  if (WrittenAt(named) >= _before)
    return false;
  const int fd = ops.Openat(
      _dirFd, _name,
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : 0), 0);
  if (fd < 0)
    return false;
  bool removed = false;
  struct statx held {};
  struct statx now {};
  // A live writer holds its temporary; what nobody holds was left by a killed one. Once it is
  // locked, the name must still be the file that was judged, unwritten since.
  if (ops.Flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ops.Statx(fd, "", AT_EMPTY_PATH, cMask, &held) == 0 && SameFile(held, named) &&
      WrittenAt(held) < _before &&
      ops.Statx(_dirFd, _name, AT_SYMLINK_NOFOLLOW, cMask, &now) == 0 && SameFile(now, held))
    removed = ops.Unlinkat(_dirFd, _name, folder ? AT_REMOVEDIR : 0) == 0;
  ops.Close(fd);
  return removed;
}

void RemoveLeftoverTemporaries(int _dirFd, const std::function<bool(QByteArrayView)>& _whose,
                               TFileTime _before,
                               const std::function<void(const QByteArray&)>& _removed) {
  const TRuntimeFileOps& ops = CurrentRuntimeFileOps();
  const int listed = ops.Openat(_dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
  if (listed < 0)
    return;
  DIR* dir = ops.Fdopendir(listed);
  if (dir == nullptr) {
    ops.Close(listed);
    return;
  }
  std::vector<QByteArray> names;
  while (const dirent* entry = ops.Readdir(dir)) {
    const QByteArrayView name(entry->d_name);
    if (TemporaryStem(name) && _whose(name))
      names.emplace_back(name.toByteArray());
  }
  ops.Closedir(dir);
  // Each judged on its own: removing one link of a file leaves the others' write time as it was.
  for (const QByteArray& name : names)
    if (RemoveLeftoverTemporary(_dirFd, name.constData(), _before) && _removed)
      _removed(name);
}

TFileTime ProcessStartFileTime() {
  // The kernel counts a process's start in clock ticks since boot; the age it gives, taken from
  // the real clock, is when the process started on it.
  static const TFileTime start = [] {
    struct timespec real {};
    struct timespec boot {};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const TFileTime now = FileTimeFromUnix(real.tv_sec, real.tv_nsec);
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
      return now;
    const QByteArray line = stat.readAll();
    // The fields after the name (which may hold anything but ends at the last ")"); the start
    // is the twenty-second field, the twentieth after the name.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    bool ok = false;
    const qulonglong ticks = fields.size() > 19 ? fields[19].toULongLong(&ok) : 0;
    if (!ok || ticksPerSecond <= 0)
      return now;
    const int64_t bootNs = int64_t(boot.tv_sec) * 1000000000 + boot.tv_nsec;
    const int64_t startNs = int64_t(ticks) * (1000000000 / ticksPerSecond);
    return now - std::max<int64_t>(0, bootNs - startNs) / 100;
  }();
  return start;
}
