#include "engine/zip/ZipLayout.h"

#include "engine/zip/ZipEntryFields.h"
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <sys/stat.h>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kRecordSignature = 0x02014b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kAesExtraId = 0x9901;
constexpr uint16_t kUnicodeNameExtraId = 0x7075;
constexpr uint16_t kUnicodeCommentExtraId = 0x6375;
constexpr uint16_t kAesMethod = 99;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr qsizetype kEndSize = 22;
constexpr qsizetype kZip64EndSize = 56;
constexpr qsizetype kZip64LocatorSize = 20;
constexpr qsizetype kRecordSize = 46;
constexpr qsizetype kLocalHeaderSize = 30;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Version = 45;
// Central directories larger than this are not read into memory for a splice.
constexpr uint64_t kMaxDirectory = 1u << 30;

uint16_t Get16(const char* _p) {
  const auto* p = reinterpret_cast<const uint8_t*>(_p);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const char* _p) {
  return Get16(_p) | static_cast<uint32_t>(Get16(_p + 2)) << 16;
}
uint64_t Get64(const char* _p) {
  return Get32(_p) | static_cast<uint64_t>(Get32(_p + 4)) << 32;
}
void Put16(char* _p, uint16_t _v) {
  _p[0] = static_cast<char>(_v);
  _p[1] = static_cast<char>(_v >> 8);
}
void Put32(char* _p, uint32_t _v) {
  Put16(_p, static_cast<uint16_t>(_v));
  Put16(_p + 2, static_cast<uint16_t>(_v >> 16));
}
void Put64(char* _p, uint64_t _v) {
  Put32(_p, static_cast<uint32_t>(_v));
  Put32(_p + 4, static_cast<uint32_t>(_v >> 32));
}
void Append16(QByteArray& _out, uint16_t _v) {
  char b[2];
  Put16(b, _v);
  _out.append(b, 2);
}
void Append32(QByteArray& _out, uint32_t _v) {
  char b[4];
  Put32(b, _v);
  _out.append(b, 4);
}
void Append64(QByteArray& _out, uint64_t _v) {
  char b[8];
  Put64(b, _v);
  _out.append(b, 8);
}

// Reads _length bytes from _offset; refused before any allocation when they do not lie within the
// file's _fileSize bytes, so a damaged size or offset never costs more than the file holds.
bool ReadAt(int _fd, uint64_t _fileSize, uint64_t _offset, QByteArray& _bytes, uint64_t _length) {
  _bytes.clear();
  if (_offset > _fileSize || _length > _fileSize - _offset)
    return false;
  _bytes.resize(static_cast<qsizetype>(_length));
  qsizetype done = 0;
  while (done < _bytes.size()) {
    const ssize_t got =
        FileOps::Pread(_fd, _bytes.data() + done, static_cast<size_t>(_bytes.size() - done),
                       static_cast<off_t>(_offset + static_cast<uint64_t>(done)));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    done += got;
  }
  return true;
}

// Where the Zip64 extra field of a record lies: its data start and length in the record; -1 when
// it has none. False when the extra fields are not well-formed.
bool FindZip64Extra(QByteArrayView _record, qsizetype& _start, qsizetype& _length) {
  _start = -1;
  _length = 0;
  const qsizetype nameLength = Get16(_record.data() + 28);
  const qsizetype extraLength = Get16(_record.data() + 30);
  qsizetype pos = kRecordSize + nameLength;
  const qsizetype end = pos + extraLength;
  while (pos + 4 <= end) {
    const uint16_t id = Get16(_record.data() + pos);
    const qsizetype size = Get16(_record.data() + pos + 2);
    if (pos + 4 + size > end)
      return false;
    if (id == kZip64ExtraId && _start < 0) {
      _start = pos + 4;
      _length = size;
    }
    pos += 4 + size;
  }
  return true;
}

// The sizes and local header offset of a record, the Zip64 extra field read where the record
// points to it. False when the record is not well-formed or starts on another disk.
bool RecordValues(QByteArrayView _record, uint64_t& _size, uint64_t& _compressed,
                  uint64_t& _offset) {
  const char* p = _record.data();
  uint64_t values[3] = {Get32(p + 24), Get32(p + 20), Get32(p + 42)}; // sizes, offset
  const uint16_t disk = Get16(p + 34);
  qsizetype start = 0;
  qsizetype length = 0;
  if (!FindZip64Extra(_record, start, length))
    return false;
  qsizetype pos = 0;
  for (uint64_t& value : values) {
    if (value != kMax32)
      continue;
    if (start < 0 || pos + 8 > length)
      return false;
    value = Get64(p + start + pos);
    pos += 8;
  }
  if (disk == kMax16 ? (start < 0 || pos + 4 > length || Get32(p + start + pos) != 0) : disk != 0)
    return false;
  _size = values[0];
  _compressed = values[1];
  _offset = values[2];
  return true;
}

// Finds the end record: its position, with nothing but its comment after it. _sole: no other
// end record signature lies in the tail read.
bool ReadEnd(int _fd, uint64_t _fileSize, QByteArray& _tail, uint64_t& _tailStart, qsizetype& _end,
             bool& _sole) {
  const uint64_t tailSize =
      std::min<uint64_t>(_fileSize, kEndSize + kMax16 + kZip64LocatorSize + kZip64EndSize);
  _tailStart = _fileSize - tailSize;
  if (tailSize < kEndSize || !ReadAt(_fd, _fileSize, _tailStart, _tail, tailSize))
    return false;
  for (qsizetype pos = _tail.size() - kEndSize; pos >= 0; --pos) {
    if (Get32(_tail.constData() + pos) == kEndSignature &&
        pos + kEndSize + Get16(_tail.constData() + pos + 20) == _tail.size()) {
      _end = pos;
      const QByteArrayView tail(_tail);
      const char signature[] = {'P', 'K', 5, 6};
      _sole = tail.first(pos).indexOf(QByteArrayView(signature, 4)) < 0 &&
              tail.sliced(pos + 1).indexOf(QByteArrayView(signature, 4)) < 0;
      return true;
    }
  }
  return false;
}

enum class TGuessedEncoding { Ascii, Utf8, Cp437 };

// The encoding libzip guesses for a name or comment: ASCII, anything that looks like UTF-8
// (lead and continuation bytes in place), else code page 437.
TGuessedEncoding GuessEncoding(QByteArrayView _text) {
  const auto* p = reinterpret_cast<const uint8_t*>(_text.data());
  const qsizetype size = _text.size();
  TGuessedEncoding guess = TGuessedEncoding::Ascii;
  for (qsizetype i = 0; i < size; ++i) {
    const uint8_t c = p[i];
    if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t')
      continue;
    guess = TGuessedEncoding::Utf8;
    qsizetype more = 0;
    if ((c & 0xE0) == 0xC0)
      more = 1;
    else if ((c & 0xF0) == 0xE0)
      more = 2;
    else if ((c & 0xF8) == 0xF0)
      more = 3;
    else
      return TGuessedEncoding::Cp437;
    if (i + more >= size)
      return TGuessedEncoding::Cp437;
    for (qsizetype j = 1; j <= more; ++j) {
      if ((p[i + j] & 0xC0) != 0x80)
        return TGuessedEncoding::Cp437;
    }
    i += more;
  }
  return guess;
}

// A name or comment as libzip gives it. False where libzip refuses it (not UTF-8 under the UTF-8
// flag) or converts control characters of code page 437 to symbols.
bool ListedText(QByteArrayView _stored, bool _utf8Flag, QByteArray& _text) {
  if (GuessEncoding(_stored) != TGuessedEncoding::Cp437) {
    _text = _stored.toByteArray();
    return true;
  }
  if (_utf8Flag || std::any_of(_stored.begin(), _stored.end(), [](char _c) {
        return static_cast<uint8_t>(_c) < 0x20 || static_cast<uint8_t>(_c) == 0x7F;
      }))
    return false;
  _text = DecodeCp437(_stored);
  return true;
}

// The first field of each id that the listing reads, from extra fields that fill their room
// exactly. False for malformed fields and for Unicode name or comment fields.
struct TListedFields {
  QByteArrayView Ntfs;
  QByteArrayView Unix;
  QByteArrayView Zip64;
  QByteArrayView Aes;
};
bool ListedFields(QByteArrayView _extra, TListedFields& _fields) {
  qsizetype pos = 0;
  while (pos < _extra.size()) {
    if (_extra.size() - pos < 4)
      return false;
    const uint16_t id = Get16(_extra.data() + pos);
    const qsizetype size = Get16(_extra.data() + pos + 2);
    if (size > _extra.size() - pos - 4 || id == kUnicodeNameExtraId || id == kUnicodeCommentExtraId)
      return false;
    const QByteArrayView data = _extra.sliced(pos + 4, size);
    const auto first = [&](QByteArrayView& _field) {
      if (_field.data() == nullptr)
        _field = data;
    };
    if (id == zxNtfsTimes)
      first(_fields.Ntfs);
    else if (id == zxUnixTime)
      first(_fields.Unix);
    else if (id == kZip64ExtraId)
      first(_fields.Zip64);
    else if (id == kAesExtraId)
      first(_fields.Aes);
    pos += 4 + size;
  }
  return true;
}

bool ListRecord(QByteArrayView _record, TZipListedEntry& _entry) {
  const char* r = _record.data();
  const uint16_t flags = Get16(r + 8);
  const qsizetype nameLength = Get16(r + 28);
  const qsizetype extraLength = Get16(r + 30);
  const bool utf8 = (flags & kFlagUtf8) != 0;
  TListedFields fields;
  if (!ListedText(_record.sliced(kRecordSize, nameLength), utf8, _entry.Name) ||
      !ListedText(_record.sliced(kRecordSize + nameLength + extraLength), utf8, _entry.Comment) ||
      !ListedFields(_record.sliced(kRecordSize + nameLength, extraLength), fields))
    return false;
  // A Zip64 field holds exactly the values the record leaves to it.
  const qsizetype replaced = (Get32(r + 20) == kMax32 ? 8 : 0) + (Get32(r + 24) == kMax32 ? 8 : 0) +
                             (Get32(r + 42) == kMax32 ? 8 : 0);
  if (Get16(r + 34) == kMax16 || (replaced > 0 && fields.Zip64.size() != replaced))
    return false;
  _entry.Method = Get16(r + 10);
  _entry.Encrypted = (flags & kFlagEncrypted) != 0;
  if (_entry.Method == kAesMethod) {
    const QByteArrayView aes = fields.Aes;
    const uint16_t version = aes.size() == 7 ? Get16(aes.data()) : 0;
    if ((version != 1 && version != 2) || aes[2] != 'A' || aes[3] != 'E' || aes[4] < 1 ||
        aes[4] > 3)
      return false;
    _entry.Method = Get16(aes.data() + 5);
    _entry.Encrypted = true;
  }
  _entry.HostSystem = static_cast<uint8_t>(Get16(r + 4) >> 8);
  _entry.DosTime = Get16(r + 12);
  _entry.DosDate = Get16(r + 14);
  _entry.Crc = Get32(r + 16);
  _entry.ExternalAttributes = Get32(r + 38);
  _entry.NtfsTimes = fields.Ntfs;
  _entry.UnixTime = fields.Unix;
  return true;
}
} // namespace

QByteArrayView TZipLayout::Name(const TZipLayoutRecord& _record) const {
  const QByteArrayView record = Record(_record);
  return record.sliced(kRecordSize, Get16(record.data() + 28));
}

bool ReadZipLayout(int _fd, TZipLayout& _layout) {
  _layout = {};
  struct statx info {};
  if (FileOps::Statx(_fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &info) != 0 ||
      !S_ISREG(info.stx_mode))
    return false;
  QByteArray tail;
  uint64_t tailStart = 0;
  qsizetype end = 0;
  if (!ReadEnd(_fd, info.stx_size, tail, tailStart, end, _layout.SoleEnd))
    return false;
  const char* e = tail.constData() + end;
  uint64_t entries = Get16(e + 10);
  uint64_t size = Get32(e + 12);
  uint64_t offset = Get32(e + 16);
  uint64_t directoryEnd = tailStart + end;
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10))
    return false;
  if (end >= kZip64LocatorSize &&
      Get32(tail.constData() + end - kZip64LocatorSize) == kZip64LocatorSignature) {
    const char* l = tail.constData() + end - kZip64LocatorSize;
    const uint64_t recordOffset = Get64(l + 8);
    QByteArray record;
    // The Zip64 end record lies right before its locator; compared by subtraction, which cannot
    // wrap as a sum of values read from the file can.
    if (Get32(l + 4) != 0 || Get32(l + 16) != 1 ||
        directoryEnd < kZip64EndSize + kZip64LocatorSize ||
        recordOffset != directoryEnd - kZip64EndSize - kZip64LocatorSize ||
        !ReadAt(_fd, info.stx_size, recordOffset, record, kZip64EndSize))
      return false;
    const char* z = record.constData();
    if (Get32(z) != kZip64EndSignature || Get64(z + 4) != kZip64EndSize - 12 ||
        Get32(z + 16) != 0 || Get32(z + 20) != 0 || Get64(z + 24) != Get64(z + 32))
      return false;
    entries = Get64(z + 32);
    size = Get64(z + 40);
    offset = Get64(z + 48);
    directoryEnd = recordOffset;
  } else if (entries == kMax16 || size == kMax32 || offset == kMax32) {
    return false;
  }
  // The directory ends where the end records begin, within the file, and holds at least a
  // minimal record per entry: checked before anything is allocated for it.
  if (offset > directoryEnd || size != directoryEnd - offset || size > kMaxDirectory ||
      entries > size / kRecordSize)
    return false;
  if (!ReadAt(_fd, info.stx_size, offset, _layout.Directory, size))
    return false;
  _layout.DirectoryOffset = offset;
  _layout.Comment = tail.sliced(end + kEndSize);

  // The records, one after another, filling the directory exactly.
  _layout.Records.reserve(entries);
  qsizetype pos = 0;
  const QByteArray& directory = _layout.Directory;
  while (pos < directory.size()) {
    if (directory.size() - pos < kRecordSize ||
        Get32(directory.constData() + pos) != kRecordSignature)
      return false;
    const char* r = directory.constData() + pos;
    const qsizetype length = kRecordSize + Get16(r + 28) + Get16(r + 30) + Get16(r + 32);
    if (pos + length > directory.size())
      return false;
    TZipLayoutRecord record;
    record.Start = static_cast<uint32_t>(pos);
    record.Length = static_cast<uint32_t>(length);
    if (!RecordValues(_layout.Record(record), record.Size, record.CompressedSize,
                      record.LocalOffset))
      return false;
    _layout.Records.push_back(record);
    pos += length;
  }
  if (_layout.Records.size() != entries || entries == 0)
    return false;

  // The entries one after another from the start: each runs to the next one.
  std::vector<size_t> order(_layout.Records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
    return _layout.Records[_a].LocalOffset < _layout.Records[_b].LocalOffset;
  });
  if (_layout.Records[order.front()].LocalOffset != 0)
    return false;
  for (size_t i = 0; i < order.size(); ++i) {
    TZipLayoutRecord& record = _layout.Records[order[i]];
    record.LocalEnd =
        i + 1 < order.size() ? _layout.Records[order[i + 1]].LocalOffset : _layout.DirectoryOffset;
    if (record.LocalEnd <= record.LocalOffset ||
        record.LocalEnd - record.LocalOffset < kLocalHeaderSize ||
        record.LocalEnd - record.LocalOffset - kLocalHeaderSize < record.CompressedSize)
      return false;
  }
  return true;
}

bool ListZipLayout(const TZipLayout& _layout, std::vector<TZipListedEntry>& _entries,
                   QByteArray& _comment) {
  _entries.clear();
  if (!_layout.SoleEnd || !ListedText(_layout.Comment, false, _comment))
    return false;
  _entries.resize(_layout.Records.size());
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (!ListRecord(_layout.Record(_layout.Records[i]), _entries[i])) {
      _entries.clear();
      return false;
    }
  }
  return true;
}

bool AppendRelocatedRecord(QByteArrayView _record, uint64_t _offset, QByteArray& _out) {
  const qsizetype at = _out.size();
  _out.append(_record);
  char* r = _out.data() + at;
  qsizetype start = 0;
  qsizetype length = 0;
  if (!FindZip64Extra(_record, start, length))
    return false;
  // Where the offset lies in the Zip64 field: after the sizes that it holds.
  qsizetype pos = (Get32(r + 24) == kMax32 ? 8 : 0) + (Get32(r + 20) == kMax32 ? 8 : 0);
  if (Get32(r + 42) == kMax32) {
    Put64(r + start + pos, _offset);
    return true;
  }
  if (_offset < kMax32) {
    Put32(r + 42, static_cast<uint32_t>(_offset));
    return true;
  }
  // The offset moves into the Zip64 field, which is made or grows by eight bytes.
  const qsizetype nameLength = Get16(r + 28);
  const qsizetype extraLength = Get16(r + 30);
  const qsizetype grow = start < 0 ? 12 : 8;
  if (extraLength + grow > kMax16 || (start >= 0 && length + 8 > kMax16))
    return false;
  char value[8];
  Put64(value, _offset);
  if (start < 0) {
    QByteArray field;
    Append16(field, kZip64ExtraId);
    Append16(field, 8);
    field.append(value, 8);
    _out.insert(at + kRecordSize + nameLength + extraLength, field);
  } else {
    _out.insert(at + start + pos, value, 8);
    r = _out.data() + at;
    Put16(r + start - 2, static_cast<uint16_t>(length + 8));
  }
  r = _out.data() + at;
  Put16(r + 30, static_cast<uint16_t>(extraLength + grow));
  Put32(r + 42, kMax32);
  if (Get16(r + 6) < kZip64Version)
    Put16(r + 6, kZip64Version);
  return true;
}

QByteArray ZipEndRecords(uint64_t _entries, uint64_t _offset, uint64_t _size,
                         const QByteArray& _comment) {
  QByteArray out;
  const bool zip64 = _entries >= kMax16 || _size >= kMax32 || _offset >= kMax32;
  if (zip64) {
    const uint64_t recordOffset = _offset + _size;
    Append32(out, kZip64EndSignature);
    Append64(out, kZip64EndSize - 12);
    Append16(out, 0x0300 | kZip64Version); // made on Unix
    Append16(out, kZip64Version);
    Append32(out, 0);
    Append32(out, 0);
    Append64(out, _entries);
    Append64(out, _entries);
    Append64(out, _size);
    Append64(out, _offset);
    Append32(out, kZip64LocatorSignature);
    Append32(out, 0);
    Append64(out, recordOffset);
    Append32(out, 1);
  }
  const auto entries = static_cast<uint16_t>(std::min<uint64_t>(_entries, kMax16));
  Append32(out, kEndSignature);
  Append16(out, 0);
  Append16(out, 0);
  Append16(out, entries);
  Append16(out, entries);
  Append32(out, static_cast<uint32_t>(std::min<uint64_t>(_size, kMax32)));
  Append32(out, static_cast<uint32_t>(std::min<uint64_t>(_offset, kMax32)));
  const QByteArray comment = _comment.left(kMax16);
  Append16(out, static_cast<uint16_t>(comment.size()));
  out.append(comment);
  return out;
}
