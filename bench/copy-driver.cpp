// copy-driver: the copy benchmark's helper.
//   copy-driver gen-tree DIR FILES FOLDERS MEAN_BYTES   many small files in FOLDERS folders
//   copy-driver gen-big DIR COUNT BYTES                  COUNT files of BYTES each
//   copy-driver copy SOURCE TARGET                       copies the tree with CopyFileWithProgress
// The copy walks the tree itself and keeps what cp -a keeps for files and folders: data, mode,
// times, owner when root, symbolic links as links.

#include "foundation/CopyFile.h"
#include "foundation/runtime/LastError.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TStats {
  uint64_t Files = 0;
  uint64_t Failures = 0;
};

// Xorshift state shared by every generator call; the fixed nonzero seed makes each run produce the
// same sizes and bytes, and a nonzero state never becomes zero under these shifts.
uint64_t gRandom = 0x9E3779B97F4A7C15ull;
uint64_t NextRandom() {
  gRandom ^= gRandom << 13;
  gRandom ^= gRandom >> 7;
  gRandom ^= gRandom << 17;
  return gRandom;
}

bool WriteRandomFile(const std::string& _path, uint64_t _size) {
  const int fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // 1 << 17 words of 8 bytes is 1 MiB, allocated once and reused by every file written.
  static std::vector<uint64_t> buffer(1 << 17); // 1 MiB
  bool ok = true;
  while (_size > 0 && ok) {
    const size_t chunk = std::min<uint64_t>(_size, buffer.size() * sizeof(uint64_t));
    // Rounding up to whole words also fills a chunk's trailing bytes; a 10-byte chunk fills 2
    // words and writes 10 bytes.
    for (size_t i = 0; i < (chunk + 7) / 8; ++i)
      buffer[i] = NextRandom();
    // A short write counts as failure and ends the loop; the file is still closed below.
    ok = ::write(fd, buffer.data(), chunk) == static_cast<ssize_t>(chunk);
    _size -= chunk;
  }
  // Close is checked too, so an error reported only at close still fails the file.
  return ::close(fd) == 0 && ok;
}

int GenTree(const std::string& _dir, uint64_t _files, uint64_t _folders, uint64_t _mean) {
  ::mkdir(_dir.c_str(), 0755);
  for (uint64_t f = 0; f < _folders; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "/d%04llu", static_cast<unsigned long long>(f));
    if (::mkdir((_dir + name).c_str(), 0755) != 0 && errno != EEXIST)
      return 1;
  }
  for (uint64_t i = 0; i < _files; ++i) {
    char name[64];
    // Files go to the folders in turn: with 3 folders, file 4 lands in d0001.
    std::snprintf(name, sizeof name, "/d%04llu/f%06llu.dat",
                  static_cast<unsigned long long>(i % _folders),
                  static_cast<unsigned long long>(i));
    // Sizes are spread over 0..2*mean, so they average mean; mean 100 gives 0..200 bytes.
    if (!WriteRandomFile(_dir + name, NextRandom() % (2 * _mean + 1)))
      return 1;
  }
  return 0;
}

int GenBig(const std::string& _dir, uint64_t _count, uint64_t _bytes) {
  ::mkdir(_dir.c_str(), 0755);
  for (uint64_t i = 0; i < _count; ++i) {
    const std::string path = _dir + "/big" + std::to_string(i) + ".bin";
    if (!WriteRandomFile(path, _bytes))
      return 1;
  }
  return 0;
}

void CopyFolderMetadata(const std::string& _target, const struct stat& _st) {
  // Only root may give files away, so the owner is kept only then; the mode keeps permission and
  // special bits.
  if (::geteuid() == 0)
    ::lchown(_target.c_str(), _st.st_uid, _st.st_gid);
  ::chmod(_target.c_str(), _st.st_mode & 07777);
  const struct timespec times[2] = {_st.st_atim, _st.st_mtim};
  ::utimensat(AT_FDCWD, _target.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void CopyTree(const std::string& _source, const std::string& _target, TStats& _stats) {
  struct stat st {};
  // The target must not exist yet; 0700 lets the copy write into it even when the source folder is
  // read-only, and the real mode follows at the end.
  if (::lstat(_source.c_str(), &st) != 0 || ::mkdir(_target.c_str(), 0700) != 0) {
    ++_stats.Failures;
    return;
  }
  DIR* dir = ::opendir(_source.c_str());
  if (dir == nullptr) {
    ++_stats.Failures;
    return;
  }
  // The copy task's callback publishes progress and checks for a stop; this one only answers.
  const TCopyProgressEvent progress = [](int64_t, int64_t) { return true; };
  while (const struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Skips the "." and ".." entries.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
      continue;
    const std::string from = _source + "/" + name;
    const std::string to = _target + "/" + name;
    unsigned char type = entry->d_type;
    struct stat entrySt {};
    // Some file systems report no type; lstat supplies it, and anything that is neither folder nor
    // link is copied as a file. If lstat fails, the entry is skipped without counting.
    if (type == DT_UNKNOWN && ::lstat(from.c_str(), &entrySt) == 0)
      type = S_ISDIR(entrySt.st_mode) ? DT_DIR : S_ISLNK(entrySt.st_mode) ? DT_LNK : DT_REG;
    if (type == DT_DIR) {
      CopyTree(from, to, _stats);
    } else if (type == DT_LNK) {
      char link[4096];
      // readlink adds no terminating zero, so one byte is kept free for it.
      const ssize_t n = ::readlink(from.c_str(), link, sizeof link - 1);
      if (n < 0 || (link[n] = 0, ::symlink(link, to.c_str())) != 0)
        ++_stats.Failures;
    } else if (type == DT_REG) {
      if (CopyFileWithProgress(QFile::decodeName(from.c_str()), QFile::decodeName(to.c_str()), 0,
                               false, progress)) {
        ++_stats.Files;
      } else {
        ++_stats.Failures;
        std::fprintf(stderr, "copy failed: %s: %s\n", from.c_str(),
                     LastErrorText().toLocal8Bit().constData());
      }
    }
  }
  ::closedir(dir);
  // Set after the entries, since adding them changes the folder's times and its final mode might
  // forbid writing.
  CopyFolderMetadata(_target, st);
}

uint64_t Number(const char* _text) {
  // Text that is not a number gives 0.
  return std::strtoull(_text, nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // At least one folder, so the modulo in GenTree never divides by zero.
  if (command == "gen-tree" && argc == 6)
    return GenTree(argv[2], Number(argv[3]), std::max<uint64_t>(1, Number(argv[4])),
                   Number(argv[5]));
  if (command == "gen-big" && argc == 5)
    return GenBig(argv[2], Number(argv[3]), Number(argv[4]));
  if (command == "copy" && argc == 4) {
    TStats stats;
    CopyTree(argv[2], argv[3], stats);
    std::printf("%llu files copied, %llu failed\n", static_cast<unsigned long long>(stats.Files),
                static_cast<unsigned long long>(stats.Failures));
    // Any failed entry makes the exit status 1.
    return stats.Failures == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: copy-driver gen-tree DIR FILES FOLDERS MEAN_BYTES\n"
                       "       copy-driver gen-big DIR COUNT BYTES\n"
                       "       copy-driver copy SOURCE TARGET\n");
  // Exit status 2 marks a bad command line.
  return 2;
}
