// The archive layout reader: any file is refused or read into a layout that lies within it, and
// no read reaches beyond the file, whatever its end records claim. The directory lister then reads
// every record of such a layout without reaching beyond it.

#include "engine/zip/ZipLayout.h"
#include "platform/FileOps.h"
#include "tests/fuzz/FuzzSupport.h"

#include <fcntl.h>

namespace {

uint64_t gFileSize = 0;

ssize_t BoundedPread(int _fd, void* _buffer, size_t _count, off_t _offset) {
  if (_offset < 0 || static_cast<uint64_t>(_offset) > gFileSize ||
      _count > gFileSize - static_cast<uint64_t>(_offset))
    Fuzz::Fail("read beyond the file");
  return FileOps::SystemTable().Pread(_fd, _buffer, _count, _offset);
}

void CheckLayout(const TZipLayout& _layout) {
  const auto size = static_cast<uint64_t>(_layout.Directory.size());
  if (_layout.DirectoryOffset > gFileSize || size > gFileSize - _layout.DirectoryOffset)
    Fuzz::Fail("directory outside the file");
  for (const TZipLayoutRecord& record : _layout.Records) {
    if (uint64_t{record.Start} + record.Length > size)
      Fuzz::Fail("record outside the directory");
    if (record.LocalOffset >= record.LocalEnd || record.LocalEnd > _layout.DirectoryOffset)
      Fuzz::Fail("entry outside the archive's data");
  }
}

// The listing's time fields are views into the directory that was read.
bool WithinDirectory(const TZipLayout& _layout, QByteArrayView _field) {
  if (_field.isNull())
    return true;
  const char* begin = _layout.Directory.constData();
  const char* end = begin + _layout.Directory.size();
  return _field.data() >= begin && _field.data() + _field.size() <= end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const QString path = Fuzz::WriteTempFile("layout.zip", Fuzz::Bytes(_data, _size));
  FileOps::TFd fd(FileOps::Open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid())
    Fuzz::Fail("cannot open the input", path);
  gFileSize = _size;
  FileOps::TTable table = FileOps::SystemTable();
  table.Pread = &BoundedPread;
  const FileOps::TTableScope scope(table);
  TZipLayout layout;
  if (!ReadZipLayout(fd.Get(), layout))
    return 0;
  CheckLayout(layout);
  std::vector<TZipListedEntry> entries;
  QByteArray comment;
  if (!ListZipLayout(layout, entries, comment))
    return 0;
  if (entries.size() != layout.Records.size())
    Fuzz::Fail("listing and layout disagree on the entry count");
  for (const TZipListedEntry& entry : entries) {
    if (!WithinDirectory(layout, entry.NtfsTimes) || !WithinDirectory(layout, entry.UnixTime))
      Fuzz::Fail("time field outside the directory");
  }
  return 0;
}
