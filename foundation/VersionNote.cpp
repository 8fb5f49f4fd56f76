/*
 * Reads four 32-bit numbers from a version note in a 64-bit little-endian ELF file.
 * ReadVersionNote opens the file, FindVersionNote checks the header and reads the section headers,
 * and FindNote walks each note section until one note's type, name and payload size all match.
 * Every read goes through ReadAt, which treats a short read as failure. Failure sets the thread's
 * last error: the errno of the open, or not-supported when no note is found.
 */
#include "foundation/VersionNote.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <QFile>

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <vector>

namespace {

// Section headers and note sections larger than these are not what the build writes.
constexpr uint32_t MaxSections = 4096;
constexpr uint64_t MaxNoteSectionSize = 64 * 1024;

bool ReadAt(int _fd, void* _buffer, size_t _size, uint64_t _offset) {
  // Written as a subtraction so the check cannot overflow itself; the end of the read must fit an
  // off_t.
  if (_offset > uint64_t(INT64_MAX) - _size)
    return false;
  const ssize_t read = FileOps::Pread(_fd, _buffer, _size, off_t(_offset));
  // A short read, as from a truncated file, fails like an error.
  return read >= 0 && size_t(read) == _size;
}

uint32_t Word(const std::vector<char>& _bytes, size_t _offset) {
  uint32_t value = 0;
  // memcpy reads the word at any byte offset without an aligned access; the loop's 12-byte check
  // keeps all three words inside the vector.
  std::memcpy(&value, _bytes.data() + _offset, sizeof value);
  return value;
}

constexpr size_t Align4(size_t _size) {
  // Note fields are padded to four bytes: 5 becomes 8, and 8 stays 8.
  return (_size + 3) & ~size_t(3);
}

// Walks the notes of one note section.
bool FindNote(const std::vector<char>& _section, std::array<uint32_t, 4>& _numbers) {
  size_t offset = 0;
  // The offset never passes the size (checked at the end of each note), so this subtraction cannot
  // wrap.
  while (_section.size() - offset >= 12) {
    const size_t nameSize = Word(_section, offset);
    const size_t descSize = Word(_section, offset + 4);
    const uint32_t type = Word(_section, offset + 8);
    const size_t name = offset + 12;
    // Sizes are compared with the space left rather than added to the offset, so a huge size from
    // the file cannot wrap around.
    if (nameSize > _section.size() - name)
      return false;
    const size_t desc = name + Align4(nameSize);
    // The name's padding alone can carry desc past the end.
    if (desc > _section.size() || descSize > _section.size() - desc)
      return false;
    if (type == VersionNoteType && nameSize == sizeof(VersionNoteName) &&
        std::memcmp(_section.data() + name, VersionNoteName, nameSize) == 0 &&
        descSize == sizeof(_numbers)) {
      std::memcpy(_numbers.data(), _section.data() + desc, sizeof(_numbers));
      return true;
    }
    // Name size 5 and payload 16 at offset 0: name at 12, payload at 20, next note at 36.
    offset = desc + Align4(descSize);
    if (offset > _section.size())
      return false;
  }
  return false;
}

bool FindVersionNote(int _fd, std::array<uint32_t, 4>& _numbers) {
  Elf64_Ehdr header{};
  // Anything but a 64-bit little-endian file with standard section headers, 1 to MaxSections of
  // them, reports no note.
  if (!ReadAt(_fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shnum == 0 || header.e_shnum > MaxSections)
    return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  // With at most 4096 headers of 64 bytes, this reads at most 256 KiB.
  if (!ReadAt(_fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
    return false;
  for (const Elf64_Shdr& section : sections) {
    // An oversized note section is skipped, not fatal: later sections are still searched.
    if (section.sh_type != SHT_NOTE || section.sh_size > MaxNoteSectionSize)
      continue;
    std::vector<char> bytes(section.sh_size);
    if (ReadAt(_fd, bytes.data(), bytes.size(), section.sh_offset) && FindNote(bytes, _numbers))
      return true;
  }
  return false;
}

} // namespace

bool ReadVersionNote(const QString& _fileName, std::array<uint32_t, 4>& _numbers) {
  // O_NONBLOCK keeps a FIFO at the name from blocking the open.
  const FileOps::TFd fd(
      FileOps::Open(QFile::encodeName(_fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    SetLastErrorFromErrno();
    return false;
  }
  if (!FindVersionNote(fd.Get(), _numbers)) {
    // A file that cannot be read past the open gets this same error as one without the note.
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}
