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
};

struct TZipLayout {
  QByteArray Directory;                  // the central directory as stored
  std::vector<TZipLayoutRecord> Records; // in directory order
  uint64_t DirectoryOffset = 0;
  QByteArray Comment; // the archive comment as stored

  QByteArrayView Record(const TZipLayoutRecord& _record) const {
    return QByteArrayView(Directory).sliced(_record.Start, _record.Length);
  }
  QByteArrayView Name(const TZipLayoutRecord& _record) const;
};

// Reads the layout of the archive open on _fd (reads through the file-operations seam). False when
// it cannot be read or is not laid out plainly.
bool ReadZipLayout(int _fd, TZipLayout& _layout);

// Appends _record with its local header offset set to _offset to _out, with a Zip64 extra field
// where the offset needs one. False when the record has no room left for it.
bool AppendRelocatedRecord(QByteArrayView _record, uint64_t _offset, QByteArray& _out);

// The end of an archive whose directory of _entries records lies at _offset: the Zip64 end records
// where a count, size or offset needs them, then the end record with _comment (at most 65,535
// bytes).
QByteArray ZipEndRecords(uint64_t _entries, uint64_t _offset, uint64_t _size,
                         const QByteArray& _comment);
