// The mount table reader: any mountinfo text parses (malformed lines skipped, escapes decoded)
// and can be searched.

#include "platform/MountTable.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const TMountTable table = TMountTable::Parse(Fuzz::Bytes(_data, _size));
  for (const TMountEntry& entry : table.Entries())
    static_cast<void>(table.MountOf(entry.MountPoint + QStringLiteral("/sub")));
  static_cast<void>(table.MountOf(QStringLiteral("/home/user/file")));
  static_cast<void>(table.IsMountPoint(QStringLiteral("/media/user/disk")));
  return 0;
}
