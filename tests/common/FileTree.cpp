/*
 * Builds, writes, reads and compares file trees for tests. Entries made by File, Folder, Link or
 * Fifo and refined by chained setters form a TTree. Write creates them under a folder with POSIX
 * calls. Read lists a folder back into a TTree, depth first in byte order, holding only the
 * attributes its flags ask for. Matches turns every difference into one sorted line of a gtest
 * failure. A failing system call is reported with ADD_FAILURE and the work goes on. Printable
 * renders byte paths for all messages.
 */
#include "tests/common/FileTree.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTree {

namespace {

// Reads errno, so it must run right after the failing call; the text looks like "mkdir(a/b): "
// followed by the system's description of the error.
std::string ErrorText(const char* _call, const QByteArray& _path) {
  return std::string(_call) + "(" + Printable(_path) + "): " + std::strerror(errno);
}

// FNV-1a, so generated contents are the same in every run.
uint64_t Seed(const QByteArray& _path) {
  uint64_t hash = 14695981039346656037ull;
  // Each byte of the path is folded in, so one path always gives one seed and different paths
  // usually give different ones.
  for (const char c : _path)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// "a/b/c" gives "a/b" and "a" gives an empty path, which ends the upward walks in MakeFolders and
// Matches.
QByteArray Parent(const QByteArray& _path) {
  const qsizetype slash = _path.lastIndexOf('/');
  return slash < 0 ? QByteArray() : _path.left(slash);
}

const char* KindName(TKind _kind) {
  switch (_kind) {
  case TKind::File:
    return "file";
  case TKind::Folder:
    return "folder";
  case TKind::Link:
    return "link";
  case TKind::Fifo:
    return "fifo";
  case TKind::Other:
    break;
  }
  // Anything that is not a file, folder, link or FIFO.
  return "special file";
}

// Gives e.g. "file, 1 byte" or "link to ../a.txt"; the size or target appears only when the
// content was stated or read.
std::string Describe(const TEntry& _entry) {
  std::string text = std::string(KindName(_entry.Kind));
  if (_entry.Content && _entry.Kind == TKind::File)
    text += ", " + std::to_string(_entry.Content->size()) +
            (_entry.Content->size() == 1 ? " byte" : " bytes");
  if (_entry.Content && _entry.Kind == TKind::Link)
    text += " to " + Printable(*_entry.Content);
  return text;
}

std::string ModeText(mode_t _mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(_mode));
  return text;
}

// Splits with floor division so the fraction is never negative: -1 ns gives second -1 and fraction
// .999999999, one nanosecond before the epoch.
std::string TimeText(int64_t _ns) {
  const int64_t seconds = _ns >= 0 ? _ns / 1000000000 : (_ns - 999999999) / 1000000000;
  const int64_t rest = _ns - seconds * 1000000000;
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(rest));
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
             .toStdString() +
         fraction + " UTC";
}

// Creates missing ancestors first by recursion and stops at the first path that exists in any
// form, even a file or link. EEXIST is tolerated for a folder that appeared meanwhile.
void MakeFolders(const QByteArray& _path) {
  if (_path.isEmpty())
    return;
  struct stat st {};
  if (::lstat(_path.constData(), &st) == 0)
    return;
  MakeFolders(Parent(_path));
  if (::mkdir(_path.constData(), 0755) != 0 && errno != EEXIST)
    ADD_FAILURE() << ErrorText("mkdir", _path);
}

void WriteContent(const QByteArray& _path, const QByteArray& _content) {
  // O_TRUNC replaces an existing file's content; an empty content leaves an empty file.
  const int fd = ::open(_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << ErrorText("open", _path);
    return;
  }
  qsizetype done = 0;
  // write may store less than asked, so the loop goes on from where it stopped. EINTR is retried,
  // while zero or any other error ends with a failure.
  while (done < _content.size()) {
    const ssize_t written =
        ::write(fd, _content.constData() + done, static_cast<size_t>(_content.size() - done));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      ADD_FAILURE() << ErrorText("write", _path);
      break;
    }
    done += written;
  }
  ::close(fd);
}

// A file with no stated content is written empty; symlink and mkfifo fail where the path already
// exists.
void Create(const QByteArray& _full, const TEntry& _entry) {
  switch (_entry.Kind) {
  case TKind::File:
    WriteContent(_full, _entry.Content.value_or(QByteArray()));
    break;
  case TKind::Folder:
    MakeFolders(_full);
    break;
  case TKind::Link:
    if (::symlink(_entry.Content.value_or(QByteArray()).constData(), _full.constData()) != 0)
      ADD_FAILURE() << ErrorText("symlink", _full);
    break;
  case TKind::Fifo:
    if (::mkfifo(_full.constData(), 0644) != 0)
      ADD_FAILURE() << ErrorText("mkfifo", _full);
    break;
  case TKind::Other:
    ADD_FAILURE() << "cannot create " << Printable(_full) << ": only files, folders, links and "
                  << "FIFOs can be written";
    break;
  }
}

// Mode first, time last: changing the mode of a folder does not change its modification time.
void SetAttributes(const QByteArray& _full, const TEntry& _entry) {
  // Links are skipped because chmod would follow the link and change its target. Without a stated
  // mode, folders get 0755 and everything else 0644.
  if (_entry.Kind != TKind::Link) {
    const mode_t mode = _entry.Permissions.value_or(_entry.Kind == TKind::Folder ? 0755 : 0644);
    if (::chmod(_full.constData(), mode) != 0)
      ADD_FAILURE() << ErrorText("chmod", _full);
  }
  if (_entry.MTimeNs) {
    // UTIME_OMIT leaves the access time as is; AT_SYMLINK_NOFOLLOW sets a link's own time rather
    // than its target's.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    const int64_t ns = *_entry.MTimeNs;
    // tv_nsec must stay in 0..999999999, hence the same floor split as in TimeText.
    times[1].tv_sec = ns >= 0 ? ns / 1000000000 : (ns - 999999999) / 1000000000;
    times[1].tv_nsec = ns - times[1].tv_sec * 1000000000;
    if (::utimensat(AT_FDCWD, _full.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
      ADD_FAILURE() << ErrorText("utimensat", _full);
  }
}

void ReadFileContent(const QByteArray& _full, TEntry& _entry) {
  // O_NOFOLLOW refuses a link; the file is read in 64 KiB chunks until end of file. A read error
  // is reported and the bytes read so far are kept as the content.
  const int fd = ::open(_full.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << ErrorText("open", _full);
    return;
  }
  QByteArray content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      ADD_FAILURE() << ErrorText("read", _full);
    if (got <= 0)
      break;
    content.append(buffer, got);
  }
  ::close(fd);
  _entry.Content = content;
}

// Appends the entries below _relative depth first, so each folder is followed at once by its
// contents. An empty _relative means the root, which itself is not listed.
void ReadFolder(const QByteArray& _root, const QByteArray& _relative, unsigned _attributes,
                std::vector<TEntry>& _entries) {
  const QByteArray folder = _relative.isEmpty() ? _root : _root + '/' + _relative;
  DIR* dir = ::opendir(folder.constData());
  if (dir == nullptr) {
    ADD_FAILURE() << ErrorText("opendir", folder);
    return;
  }
  std::vector<QByteArray> names;
  while (const dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
      names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir order depends on the file system; sorting bytewise keeps the result the same between
  // runs.
  std::sort(names.begin(), names.end());

  for (const QByteArray& name : names) {
    TEntry entry;
    entry.Path = _relative.isEmpty() ? name : _relative + '/' + name;
    const QByteArray full = folder + '/' + name;
    struct stat st {};
    // lstat describes a link itself and never follows it.
    if (::lstat(full.constData(), &st) != 0) {
      ADD_FAILURE() << ErrorText("lstat", full);
      continue;
    }
    entry.Kind = S_ISREG(st.st_mode)    ? TKind::File
                 : S_ISDIR(st.st_mode)  ? TKind::Folder
                 : S_ISLNK(st.st_mode)  ? TKind::Link
                 : S_ISFIFO(st.st_mode) ? TKind::Fifo
                                        : TKind::Other;
    if (entry.Kind != TKind::Link && (_attributes & aMode) != 0)
      entry.Permissions = st.st_mode & 07777;
    // Folder times change whenever an entry inside is added, so they are read only with
    // aFolderTime; other entries use aTime.
    const unsigned timeFlag = entry.Kind == TKind::Folder ? aFolderTime : aTime;
    if ((_attributes & timeFlag) != 0)
      entry.MTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (entry.Kind == TKind::File && (_attributes & aContent) != 0)
      ReadFileContent(full, entry);
    if (entry.Kind == TKind::Link) {
      // readlink adds no terminating zero, so the buffer holds one byte more than lstat's size. A
      // failure leaves an empty target. A link's target is read whatever the flags.
      QByteArray target(static_cast<qsizetype>(st.st_size) + 1, '\0');
      const ssize_t length = ::readlink(full.constData(), target.data(), size_t(target.size()));
      if (length < 0)
        ADD_FAILURE() << ErrorText("readlink", full);
      entry.Content = target.left(std::max<ssize_t>(length, 0));
    }
    const bool descend = entry.Kind == TKind::Folder;
    const QByteArray path = entry.Path; // the vector may move its entries while it grows
    _entries.push_back(std::move(entry));
    if (descend)
      ReadFolder(_root, path, _attributes, _entries);
  }
}

// Where the contents first differ, for a message that points at it.
std::string ContentDifference(const QByteArray& _expected, const QByteArray& _actual) {
  // Counts the equal leading bytes: "hellO" against "hello" stops at byte 4. Both contents are
  // quoted only when neither is longer than 64 bytes.
  qsizetype at = 0;
  const qsizetype common = std::min(_expected.size(), _actual.size());
  while (at < common && _expected[at] == _actual[at])
    ++at;
  std::string text = "content differs at byte " + std::to_string(at) + " (" +
                     std::to_string(_expected.size()) + " bytes expected, " +
                     std::to_string(_actual.size()) + " found)";
  if (_expected.size() <= 64 && _actual.size() <= 64)
    text += ": \"" + Printable(_expected) + "\" vs \"" + Printable(_actual) + "\"";
  return text;
}

// Only what the expected entry states is compared. A kind mismatch makes the other fields
// meaningless, so it is the only line for that path.
void CompareEntry(const TEntry& _expected, const TEntry& _actual, std::vector<std::string>& _out) {
  const std::string path = Printable(_expected.Path);
  if (_expected.Kind != _actual.Kind) {
    _out.push_back(path + ": " + KindName(_expected.Kind) + " expected, " + Describe(_actual) +
                   " found");
    return;
  }
  if (_expected.Content && _expected.Content != _actual.Content) {
    // The expected content was stated but Read was not asked to read it.
    if (!_actual.Content)
      _out.push_back(path + ": content was not read");
    else if (_expected.Kind == TKind::Link)
      _out.push_back(path + ": link to " + Printable(*_expected.Content) + " expected, to " +
                     Printable(*_actual.Content) + " found");
    else
      _out.push_back(path + ": " + ContentDifference(*_expected.Content, *_actual.Content));
  }
  if (_expected.Permissions && _expected.Permissions != _actual.Permissions)
    _out.push_back(path + ": mode " + ModeText(*_expected.Permissions) + " expected, " +
                   (_actual.Permissions ? ModeText(*_actual.Permissions) : "none read") + " found");
  if (_expected.MTimeNs && _expected.MTimeNs != _actual.MTimeNs)
    _out.push_back(path + ": modified " + TimeText(*_expected.MTimeNs) + " expected, " +
                   (_actual.MTimeNs ? TimeText(*_actual.MTimeNs) : "none read") + " found");
}

} // namespace

// ---- Entries ----

TEntry& TEntry::Size(qint64 _bytes) {
  // Fills the content with xorshift bytes seeded from the path's hash, so Path must be set before
  // Size; one path always gives the same bytes.
  QByteArray bytes(_bytes, Qt::Uninitialized);
  // The seed is made odd because a xorshift state of zero stays zero forever.
  uint64_t state = Seed(Path) | 1;
  // Through the raw pointer: a checked access per byte makes large files slow to generate.
  char* data = bytes.data();
  for (qsizetype i = 0; i < _bytes; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    data[i] = static_cast<char>(state >> 56);
  }
  Content = bytes;
  return *this;
}

TEntry& TEntry::Mode(mode_t _permissions) {
  // Keeps only the permission and special bits; file type bits are dropped.
  Permissions = _permissions & 07777;
  return *this;
}

TEntry& TEntry::MTime(const QDateTime& _time) {
  // QDateTime counts milliseconds; multiplying by a million gives nanoseconds.
  MTimeNs = _time.toMSecsSinceEpoch() * 1000000;
  return *this;
}

TEntry& TEntry::MTimeNanoseconds(int64_t _ns) {
  MTimeNs = _ns;
  return *this;
}

TEntry File(const QByteArray& _path) {
  // No content is stated, so the file is written empty and Matches does not compare its content.
  return TEntry{_path, TKind::File, {}, {}, {}};
}

TEntry File(const QByteArray& _path, const QByteArray& _content) {
  return TEntry{_path, TKind::File, _content, {}, {}};
}

TEntry Folder(const QByteArray& _path) {
  return TEntry{_path, TKind::Folder, {}, {}, {}};
}

TEntry Link(const QByteArray& _path, const QByteArray& _target) {
  return TEntry{_path, TKind::Link, _target, {}, {}};
}

TEntry Fifo(const QByteArray& _path) {
  return TEntry{_path, TKind::Fifo, {}, {}, {}};
}

// ---- Trees ----

const TEntry* TTree::Find(const QByteArray& _path) const {
  // Linear search that returns the first entry with exactly that path, or null.
  for (const TEntry& entry : Entries)
    if (entry.Path == _path)
      return &entry;
  return nullptr;
}

// Drops the path and everything below it. The added '/' keeps "sub" from also dropping "subway".
TTree TTree::Without(const QByteArray& _path) const {
  TTree rest;
  for (const TEntry& entry : Entries)
    if (entry.Path != _path && !entry.Path.startsWith(_path + '/'))
      rest.Entries.push_back(entry);
  return rest;
}

QByteArray NativePath(const QString& _dir, const QByteArray& _path) {
  return QFile::encodeName(_dir) + '/' + _path;
}

void Write(const QString& _dir, const TTree& _tree) {
  const QByteArray root = QFile::encodeName(_dir);
  MakeFolders(root);
  for (const TEntry& entry : _tree.Entries) {
    const QByteArray full = root + '/' + entry.Path;
    // Parents that no entry names are created here and get no attributes set.
    MakeFolders(Parent(full));
    Create(full, entry);
  }
  // Everything but folders first; then folders deepest first, so a folder's time is set after
  // its last entry was written and its mode after its last entry was created.
  std::vector<const TEntry*> folders;
  for (const TEntry& entry : _tree.Entries) {
    if (entry.Kind == TKind::Folder)
      folders.push_back(&entry);
    else
      SetAttributes(root + '/' + entry.Path, entry);
  }
  // Deeper paths have more slashes. Folders of equal depth may be handled in any order, since
  // neither contains the other.
  std::sort(folders.begin(), folders.end(), [](const TEntry* _a, const TEntry* _b) {
    return _a->Path.count('/') > _b->Path.count('/');
  });
  for (const TEntry* folder : folders)
    SetAttributes(root + '/' + folder->Path, *folder);
}

TTree Read(const QString& _dir, unsigned _attributes) {
  TTree tree;
  ReadFolder(QFile::encodeName(_dir), QByteArray(), _attributes, tree.Entries);
  return tree;
}

::testing::AssertionResult Matches(const TTree& _expected, const TTree& _actual) {
  std::map<QByteArray, const TEntry*> actual;
  for (const TEntry& entry : _actual.Entries)
    actual[entry.Path] = &entry;

  std::vector<std::string> differences;
  std::set<QByteArray> expected;
  for (const TEntry& entry : _expected.Entries) {
    expected.insert(entry.Path);
    // Ancestors of stated entries are allowed in the actual tree, but only as folders: stating
    // "sub/deep/big.bin" admits "sub" and "sub/deep".
    for (QByteArray parent = Parent(entry.Path); !parent.isEmpty(); parent = Parent(parent))
      expected.insert(parent);
    const auto found = actual.find(entry.Path);
    if (found == actual.end())
      differences.push_back(Printable(entry.Path) + ": missing (" + Describe(entry) + ")");
    else
      CompareEntry(entry, *found->second, differences);
  }
  for (const auto& [path, entry] : actual) {
    if (expected.count(path) == 0)
      differences.push_back(Printable(path) + ": not expected (" + Describe(*entry) + ")");
    else if (_expected.Find(path) == nullptr && entry->Kind != TKind::Folder)
      differences.push_back(Printable(path) + ": folder expected, " + Describe(*entry) + " found");
  }
  if (differences.empty())
    return ::testing::AssertionSuccess();
  // Sorted so the message does not depend on entry order.
  std::sort(differences.begin(), differences.end());
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "the trees differ in " << differences.size() << " place"
          << (differences.size() == 1 ? "" : "s") << ":";
  for (const std::string& line : differences)
    failure << "\n  " << line;
  return failure;
}

// Returns the bytes unchanged when they are valid UTF-8 without control bytes, DEL or backslash.
// Otherwise every byte outside printable ASCII, and every backslash, becomes \xNN, so a byte 0xff
// shows as \xff. Even the valid multibyte characters of such a name are escaped.
std::string Printable(const QByteArray& _path) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(_path);
  bool plain = !decoder.hasError();
  for (const char c : _path)
    plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '\\';
  if (plain)
    return _path.toStdString();
  std::string escaped;
  for (const char c : _path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      escaped += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      escaped += hex;
    }
  }
  return escaped;
}

} // namespace FileTree
