/*
 * Makes and recognizes the hidden names of copy temporaries, and removes those that killed runs
 * left. NewCopyTemporaryName draws eight random letters and appends four check letters from
 * WriteCheck, and IsCopyTemporaryName recomputes them, so a name passes only when its check
 * matches. A writer calls HoldCopyTemporary on its open temporary. RemoveStaleCopyTemporary later
 * tries the same lock without waiting and removes the entry only when nobody holds it.
 */
#include "engine/copy/CopyTemporaries.h"

#include "platform/FileAttributes.h"
#include "platform/FileOps.h"

#include <QRandomGenerator>

#include <cstdint>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char cPrefix[] = ".zt-";
constexpr char cSuffix[] = ".tmp";
constexpr size_t cPrefixLength = 4;
constexpr size_t cRandomLength = 8;
constexpr size_t cCheckLength = 4;
constexpr size_t cSuffixLength = 4;
// 4 + 8 + 4 + 4 = 20 characters, for example ".zt-" + 12 letters + ".tmp".
constexpr size_t cNameLength = cPrefixLength + cRandomLength + cCheckLength + cSuffixLength;
constexpr char cAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint32_t cAlphabetSize = 36;

// The check letters of a random part: FNV-1a over it, after a constant of this system's own.
void WriteCheck(const char* _random, char* _check) {
  uint32_t hash = 2166136261u;
  const auto mix = [&](char _c) {
    hash ^= static_cast<unsigned char>(_c);
    hash *= 16777619u;
  };
  for (const char c : std::string_view("zentavo copy temporary"))
    mix(c);
  for (size_t i = 0; i < cRandomLength; ++i)
    mix(_random[i]);
  // The check letters are the lowest four base-36 digits of the hash, lowest first, so only hash %
  // 36^4 shows in the name.
  for (size_t i = 0; i < cCheckLength; ++i) {
    _check[i] = cAlphabet[hash % cAlphabetSize];
    hash /= cAlphabetSize;
  }
}

bool IsNameLetter(char _c) {
  return (_c >= 'a' && _c <= 'z') || (_c >= '0' && _c <= '9');
}

} // namespace

QByteArray NewCopyTemporaryName() {
  char letters[cRandomLength + cCheckLength];
  for (size_t i = 0; i < cRandomLength; ++i)
    letters[i] = cAlphabet[QRandomGenerator::global()->bounded(cAlphabetSize)];
  // letters has no terminator: the QByteArray below takes exactly its 12 bytes.
  WriteCheck(letters, letters + cRandomLength);
  return QByteArray(cPrefix) + QByteArray(letters, sizeof letters) + cSuffix;
}

bool IsCopyTemporaryName(const char* _name) {
  // The length test comes first, so the suffix compare at offset 16 and the later reads of 12
  // letters stay inside the string.
  if (std::strlen(_name) != cNameLength || std::strncmp(_name, cPrefix, cPrefixLength) != 0 ||
      std::strcmp(_name + cNameLength - cSuffixLength, cSuffix) != 0)
    return false;
  const char* random = _name + cPrefixLength;
  for (size_t i = 0; i < cRandomLength + cCheckLength; ++i)
    if (!IsNameLetter(random[i]))
      return false;
  char check[cCheckLength];
  WriteCheck(random, check);
  return std::memcmp(check, random + cRandomLength, cCheckLength) == 0;
}

void HoldCopyTemporary(int _fd) {
  // The result is ignored. The lock lasts until the last descriptor sharing this open file is
  // closed.
  static_cast<void>(::flock(_fd, LOCK_EX | LOCK_NB));
}

bool RemoveStaleCopyTemporary(int _dirFd, const char* _name, TFileTime _runStart) {
  if (!IsCopyTemporaryName(_name))
    return false;
  // Looked at before it is opened: opening a device or a FIFO is never harmless.
  struct statx named {};
  constexpr unsigned cMask = STATX_TYPE | STATX_UID | STATX_MTIME | STATX_INO;
  if (FileOps::Statx(_dirFd, _name, AT_SYMLINK_NOFOLLOW, cMask, &named) != 0)
    return false;
  const bool folder = S_ISDIR(named.stx_mode);
  if (!folder && !S_ISREG(named.stx_mode))
    return false;
  // Read once per process. Root passes for any owner.
  static const uid_t user = ::geteuid();
  if (user != 0 && named.stx_uid != user)
    return false;
  // Written since the run started: another run's, or someone's now.
  if (FileTimeFromStatx(named.stx_mtime) >= _runStart)
    return false;
  const FileOps::TFd fd(FileOps::OpenAt(_dirFd, _name,
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                            (folder ? O_DIRECTORY : 0)));
  struct statx opened {};
  // The inode and device of the opened entry must match the earlier look, so an entry swapped in
  // between is left alone.
  if (!fd.Valid() || FileOps::Statx(fd.Get(), "", AT_EMPTY_PATH, STATX_INO, &opened) != 0 ||
      opened.stx_ino != named.stx_ino || opened.stx_dev_major != named.stx_dev_major ||
      opened.stx_dev_minor != named.stx_dev_minor)
    return false;
  // A live writer holds its temporary; what nobody holds was left by a killed run.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    return false;
  // rmdir fails on a folder that is not empty, so only an empty one is removed.
  return (folder ? FileOps::RmdirAt(_dirFd, _name) : FileOps::UnlinkAt(_dirFd, _name)) == 0;
}
