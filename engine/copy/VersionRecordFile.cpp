#include "engine/copy/VersionRecordFile.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/AtomicFile.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriteAll.h"

#include <QList>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

const QByteArray cFirstLine =
    "Zentavo: the destination file each version of this folder was made from\n";
// A record file larger than this is not read: no folder holds versions enough to fill it.
constexpr qint64 cMaxFileSize = qint64(1) << 30;
constexpr unsigned cStatusMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_UID | STATX_GID | STATX_SIZE;

QByteArray Escaped(const QByteArray& _bytes) {
  QByteArray escaped;
  escaped.reserve(_bytes.size());
  for (const char c : _bytes) {
    switch (c) {
    case '\\':
      escaped += "\\\\";
      break;
    case '\t':
      escaped += "\\t";
      break;
    case '\n':
      escaped += "\\n";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

// False for an escape that this file never holds.
bool Unescaped(QByteArrayView _text, QByteArray& _bytes) {
  _bytes.clear();
  _bytes.reserve(_text.size());
  for (qsizetype i = 0; i < _text.size(); ++i) {
    char c = _text[i];
    if (c == '\\') {
      if (++i == _text.size())
        return false;
      switch (_text[i]) {
      case '\\':
        c = '\\';
        break;
      case 't':
        c = '\t';
        break;
      case 'n':
        c = '\n';
        break;
      default:
        return false;
      }
    }
    _bytes += c;
  }
  return true;
}

// Visits the records of _data in order, a later one of a name replacing an earlier one; returns
// the number of lines (a last line cut short included).
qsizetype ForEachRecord(const QByteArray& _data,
                        const std::function<void(const QByteArray&, const QByteArray&)>& _visit) {
  qsizetype lines = 0;
  QByteArray name;
  QByteArray origin;
  for (qsizetype start = 0; start < _data.size();) {
    qsizetype end = _data.indexOf('\n', start);
    ++lines;
    if (end < 0)
      break; // cut short by a crash
    QByteArrayView line(_data.constData() + start, end - start);
    start = end + 1;
    // Whole only with the tab before its line feed: a line cut short and ended by the next
    // writer is no record.
    if (!line.endsWith('\t'))
      continue;
    line.chop(1);
    const qsizetype tab = line.indexOf('\t');
    if (tab <= 0 || line.indexOf('\t', tab + 1) >= 0)
      continue;
    if (!Unescaped(line.first(tab), name) || !Unescaped(line.sliced(tab + 1), origin) ||
        name.contains('/') || !origin.startsWith('/'))
      continue;
    _visit(name, origin);
  }
  return lines;
}

// The whole content of the open file _fd of _size bytes; false with the last error set.
bool ReadWhole(int _fd, qint64 _size, QByteArray& _data) {
  if (_size > cMaxFileSize) {
    SetLastErrorFromErrno(EFBIG);
    return false;
  }
  _data.resize(static_cast<qsizetype>(_size));
  qsizetype done = 0;
  while (done < _data.size()) {
    const ssize_t n =
        FileOps::Pread(_fd, _data.data() + done, static_cast<size_t>(_data.size() - done), done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if (n == 0)
      break; // shorter than it was a moment ago
    done += n;
  }
  _data.truncate(done);
  return true;
}

bool SameFile(const struct statx& _a, const struct statx& _b) {
  return _a.stx_ino == _b.stx_ino && _a.stx_dev_major == _b.stx_dev_major &&
         _a.stx_dev_minor == _b.stx_dev_minor;
}

bool NotRegular() {
  SetLastError(ERROR_OPEN_FAILED, LoadString(S_FILE_NOT_REGULAR));
  return false;
}

// Opens the record file in _dirFd without following a link, without blocking on a FIFO and
// without opening a device at all; -1 with the last error set.
int OpenRecordFile(int _dirFd, int _flags) {
  struct statx st {};
  if (FileOps::Statx(_dirFd, cVersionRecordFileName, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0 &&
      !S_ISREG(st.stx_mode)) {
    NotRegular();
    return -1;
  }
  const int fd = FileOps::OpenAt(_dirFd, cVersionRecordFileName,
                                 _flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ELOOP)
    NotRegular(); // a link at the name
  else if (fd < 0)
    SetLastErrorFromErrno();
  return fd;
}

} // namespace

TVersionRecordFile::TVersionRecordFile(const QByteArray& _folder)
    : FFolderFd(FileOps::Open(_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      FFolderErrno(errno) {}

TVersionRecordFile::~TVersionRecordFile() = default;

bool TVersionRecordFile::OpenLocked(bool _create, bool _lockRequired) {
  if (!FFolderFd.Valid()) {
    SetLastErrorFromErrno(FFolderErrno);
    return false;
  }
  // A compaction by another run may replace the file between the open and the lock.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!FFd.Valid()) {
      FFd.Reset(OpenRecordFile(FFolderFd.Get(), O_RDWR | O_APPEND | (_create ? O_CREAT : 0)));
      if (!FFd.Valid())
        return false;
    }
    int locked = 0;
    do
      locked = FileOps::Flock(FFd.Get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    // Where the file system cannot lock, a line is still appended in one write.
    if (locked != 0 && _lockRequired) {
      SetLastErrorFromErrno();
      FFd.Reset();
      return false;
    }
    struct statx st {};
    if (FileOps::Statx(FFd.Get(), "", AT_EMPTY_PATH, cStatusMask, &st) != 0) {
      SetLastErrorFromErrno();
      FFd.Reset();
      return false;
    }
    if (!S_ISREG(st.stx_mode)) {
      FFd.Reset();
      return NotRegular();
    }
    // Replaced meanwhile: the lock belongs to the old file, which may still have a name elsewhere
    // (a hard-linked copy of the folder), so only the file at the name tells.
    struct statx named {};
    if (FileOps::Statx(FFolderFd.Get(), cVersionRecordFileName, AT_SYMLINK_NOFOLLOW, STATX_INO,
                       &named) != 0 ||
        !SameFile(named, st)) {
      FFd.Reset();
      continue;
    }
    FStatus = st;
    // A run killed while it wrote may have left a line cut short, also since the last look.
    char last = '\n';
    FEndLine = st.stx_size > 0 &&
               FileOps::Pread(FFd.Get(), &last, 1, static_cast<off_t>(st.stx_size - 1)) == 1 &&
               last != '\n';
    return true;
  }
  SetLastErrorFromErrno(EAGAIN);
  return false;
}

void TVersionRecordFile::Unlock() {
  if (FFd.Valid())
    FileOps::Flock(FFd.Get(), LOCK_UN);
}

bool TVersionRecordFile::Append(const QByteArray& _version, const QByteArray& _origin) {
  if (!OpenLocked(true, false))
    return false;
  QByteArray line;
  if (FStatus.stx_size == 0)
    line = cFirstLine;
  else if (FEndLine)
    line = "\n";
  line += Escaped(_version) + '\t' + Escaped(_origin) + "\t\n";
  const bool written = WriteAll(FFd.Get(), line, FileOps::Write);
  if (!written)
    SetLastErrorFromErrno();
  Unlock();
  return written;
}

bool TVersionRecordFile::Read(const QByteArray& _folder, TContent& _content) {
  _content = {};
  FileOps::TFd folder(FileOps::Open(_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    SetLastErrorFromErrno();
    return false;
  }
  const FileOps::TFd fd(OpenRecordFile(folder.Get(), O_RDONLY));
  struct statx st {};
  QByteArray data;
  if (!fd.Valid())
    return false;
  if (FileOps::Statx(fd.Get(), "", AT_EMPTY_PATH, cStatusMask, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (!S_ISREG(st.stx_mode))
    return NotRegular();
  if (!ReadWhole(fd.Get(), static_cast<qint64>(st.stx_size), data))
    return false;
  _content.Lines = ForEachRecord(data, [&](const QByteArray& _name, const QByteArray& _origin) {
    _content.Origins.insert(_name, _origin);
  });
  return true;
}

bool TVersionRecordFile::Compact(const std::function<bool(const QByteArray&)>& _keep,
                                 TFileTime _runStart,
                                 const std::function<void(const QByteArray&)>& _leftoverRemoved) {
  if (!OpenLocked(false, true))
    return false;
  QByteArray data;
  if (!ReadWhole(FFd.Get(), static_cast<qint64>(FStatus.stx_size), data)) {
    Unlock();
    return false;
  }
  // In the order the versions were first recorded, each with its last record.
  QList<QByteArray> order;
  QHash<QByteArray, QByteArray> origins;
  ForEachRecord(data, [&](const QByteArray& _name, const QByteArray& _origin) {
    if (!origins.contains(_name))
      order.append(_name);
    origins.insert(_name, _origin);
  });
  QByteArray content = cFirstLine;
  for (const QByteArray& name : order)
    if (_keep(name))
      content += Escaped(name) + '\t' + Escaped(origins.value(name)) + "\t\n";

  // Whoever could append to the old file can append to the new one: its mode, and its owner
  // where an administrator writes it.
  TAtomicFileOptions options;
  options.Mode = FStatus.stx_mode & 07777;
  options.RunStart = _runStart;
  options.LeftoverRemoved = _leftoverRemoved;
  TAtomicFile file(FFolderFd.Get(), cVersionRecordFileName, options);
  const bool done = file.Open() && file.Write(content) && file.Commit();
  if (!done)
    SetLastErrorFromErrno();
  Unlock();
  // The old file is gone when it was replaced; the next line is appended to the new one.
  FFd.Reset();
  return done;
}
