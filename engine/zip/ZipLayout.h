#pragma once

// Where an archive's entries lie, read from its central directory without libzip, so that an
// update can build the new archive from byte ranges of the old one: untouched entries are copied
// as they are (encrypted entries and data descriptors included) and only their directory records
// get new offsets. Only plainly laid out archives qualify: one disk, the first entry at the start,
// the entries one after another, the directory right after them and nothing after the end record.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

struct TZipLayoutRecord {
  uint32_t Start = 0;  // of the record in TZipLayout::Directory
  uint32_t Length = 0; // of the whole record
  uint64_t LocalOffset = 0;
  uint64_t LocalEnd = 0; // the next entry's local header, or the directory
  uint64_t Size = 0;     // of the data before compression
  uint64_t CompressedSize = 0;
};

struct TZipLayout {
  QByteArray Directory;                  // the central directory as stored
  std::vector<TZipLayoutRecord> Records; // in directory order
  uint64_t DirectoryOffset = 0;
  QByteArray Comment;   // the archive comment as stored
  bool SoleEnd = false; // no other end record signature lies where readers look for one

  QByteArrayView Record(const TZipLayoutRecord& _record) const {
    return QByteArrayView(Directory).sliced(_record.Start, _record.Length);
  }
  QByteArrayView Name(const TZipLayoutRecord& _record) const;
};

// Reads the layout of the archive open on _fd (reads through the file-operations seam). False when
// it cannot be read or is not laid out plainly.
bool ReadZipLayout(int _fd, TZipLayout& _layout);

// An entry as libzip lists it (with its names and comments in the encoding libzip guesses), read
// from the directory record alone.
struct TZipListedEntry {
  QByteArray Name;     // UTF-8: the stored bytes, converted where they are read as code page 437
  QByteArray Comment;  // the same
  uint16_t Method = 0; // of the data inside an AES encryption
  bool Encrypted = false;
  uint8_t HostSystem = 0;
  uint32_t ExternalAttributes = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc = 0;
  // The first central extra field of the NTFS times and of the Unix time: views into the
  // layout's directory; null when the record has none.
  QByteArrayView NtfsTimes;
  QByteArrayView UnixTime;
};

// The entries of _layout in directory order and the archive comment (UTF-8), as libzip lists
// them, without libzip: its reading costs a look at the time zone file per entry. False for a
// record or an end libzip could read otherwise or refuse (a name it would take from a Unicode
// extra field or convert from control characters, extra fields that do not fill their room
// exactly, a Zip64 field of other than the values it replaces, an unknown AES field, a second end
// record signature): libzip reads such an archive itself.
bool ListZipLayout(const TZipLayout& _layout, std::vector<TZipListedEntry>& _entries,
                   QByteArray& _comment);

// Appends _record with its local header offset set to _offset to _out, with a Zip64 extra field
// where the offset needs one. False when the record has no room left for it.
bool AppendRelocatedRecord(QByteArrayView _record, uint64_t _offset, QByteArray& _out);

// The end of an archive whose directory of _entries records lies at _offset: the Zip64 end records
// where a count, size or offset needs them, then the end record with _comment (at most 65,535
// bytes).
QByteArray ZipEndRecords(uint64_t _entries, uint64_t _offset, uint64_t _size,
                         const QByteArray& _comment);
