/*
 * Converts zip entry metadata between the forms the engine uses and the forms stored in the
 * archive. Names go between Unicode and CP437 bytes, with a reverse lookup built once from the
 * shared table. Times go between 100-nanosecond ticks, Unix seconds and DOS date/time, and are
 * packed into and parsed from the NTFS and Unix-time extra fields. Attributes go between Windows
 * attribute bits and the external-attributes word, which carries a Unix mode in its high 16 bits.
 */
#include "engine/zip/ZipEntryFields.h"

#include "platform/FileAttributes.h"

#include <QHash>

#include <ctime>
#include <sys/stat.h>

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochInFileTimeSeconds = 11'644'473'600;

// Indexed by byte minus 0x80. Bytes below 0x80 map to themselves in both directions, so only the
// high half is stored.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

const QHash<char16_t, char>& Cp437Codes() {
  // The reverse lookup is built once, on first use; local static initialization is thread-safe in
  // C++11.
  static const QHash<char16_t, char> codes = [] {
    QHash<char16_t, char> result;
    for (int i = 0; i < 128; ++i)
      result.insert(kCp437High[i], static_cast<char>(0x80 + i));
    return result;
  }();
  return codes;
}

// Appends the low _width bytes of _value, least significant first: 0x1234 with width 2 appends
// 0x34 then 0x12.
void PutLe(QByteArray& _bytes, uint64_t _value, int _width) {
  for (int i = 0; i < _width; ++i)
    _bytes.append(static_cast<char>((_value >> (8 * i)) & 0xFF));
}

uint64_t GetLe(const uint8_t* _data, int _width) {
  uint64_t value = 0;
  // Walks from the last byte to the first so that the first byte ends up least significant.
  for (int i = _width - 1; i >= 0; --i)
    value = (value << 8) | _data[i];
  return value;
}

// Windows attribute bits that the low byte of the external attributes carries.
constexpr uint32_t kDosBits = 0x37;
constexpr uint8_t kHostUnix = 3;

} // namespace

// Returns false at the first UTF-16 unit that has no CP437 byte, such as either half of a
// surrogate pair. _bytes then holds only the prefix converted so far, so callers must not use it.
bool EncodeCp437(const QString& _text, QByteArray& _bytes) {
  _bytes.clear();
  _bytes.reserve(_text.size());
  for (const QChar ch : _text) {
    const char16_t code = ch.unicode();
    if (code < 0x80) {
      _bytes.append(static_cast<char>(code));
      continue;
    }
    const auto it = Cp437Codes().constFind(code);
    if (it == Cp437Codes().constEnd())
      return false;
    _bytes.append(*it);
  }
  return true;
}

// Every byte has a character, so decoding cannot fail.
QByteArray DecodeCp437(QByteArrayView _bytes) {
  QString text;
  text.reserve(_bytes.size());
  for (const char byte : _bytes) {
    const auto code = static_cast<uint8_t>(byte);
    text.append(code < 0x80 ? QChar(code) : QChar(kCp437High[code - 0x80]));
  }
  return text.toUtf8();
}

int64_t FileTimeFromUnixSeconds(int64_t _seconds) {
  return (_seconds + kUnixEpochInFileTimeSeconds) * kTicksPerSecond;
}

int64_t UnixSecondsFromFileTime(int64_t _fileTime) {
  // Division truncates toward zero, so a negative remainder steps one second back to floor it: -1
  // tick gives -1 second, not 0.
  int64_t seconds = _fileTime / kTicksPerSecond;
  if (_fileTime % kTicksPerSecond < 0)
    --seconds;
  return seconds - kUnixEpochInFileTimeSeconds;
}

void DosDateTimeFromFileTime(int64_t _fileTime, uint16_t& _dosTime, uint16_t& _dosDate) {
  // Rounded up to the next even second, as other zip tools do, so the DOS time is never older
  // than the file.
  int64_t seconds = UnixSecondsFromFileTime(_fileTime);
  // Any fraction of a second rounds up, then odd seconds round up to even, because DOS time stores
  // seconds halved: 3.2 s becomes 4 s, and 5 s becomes 6 s.
  if (FileTimeFromUnixSeconds(seconds) != _fileTime)
    ++seconds;
  seconds += seconds & 1;
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // tm_year counts from 1900, so years before 1980 clamp to the earliest DOS date.
  if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
    _dosDate = (1 << 5) | 1; // 1980-01-01
    _dosTime = 0;
    return;
  }
  // A tm_year of 207 is 2107, the last year the seven-bit offset from 1980 can hold. Later times
  // clamp to 2107-12-31 23:59:58.
  if (local.tm_year > 207) {
    _dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    _dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  _dosDate = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                   local.tm_mday);
  _dosTime =
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

int64_t UnixSecondsFromDosDateTime(uint16_t _dosTime, uint16_t _dosDate) {
  struct tm local {};
  local.tm_isdst = -1; // as the date says
  local.tm_year = ((_dosDate >> 9) & 127) + 80;
  local.tm_mon = ((_dosDate >> 5) & 15) - 1;
  local.tm_mday = _dosDate & 31;
  local.tm_hour = (_dosTime >> 11) & 31;
  local.tm_min = (_dosTime >> 5) & 63;
  // The low five bits count two-second steps; shifting left by one and masking with 62 doubles
  // them back into seconds.
  local.tm_sec = (_dosTime << 1) & 62;
  return static_cast<int64_t>(mktime(&local));
}

// Four reserved bytes, then one attribute with tag 1 and size 24, holding three little-endian
// 8-byte tick counts.
QByteArray NtfsTimesField(int64_t _modified, int64_t _accessed, int64_t _created) {
  QByteArray field;
  PutLe(field, 0, 4);  // reserved
  PutLe(field, 1, 2);  // tag 1: the three times
  PutLe(field, 24, 2); // its size
  PutLe(field, static_cast<uint64_t>(_modified), 8);
  PutLe(field, static_cast<uint64_t>(_accessed), 8);
  PutLe(field, static_cast<uint64_t>(_created), 8);
  return field;
}

QByteArray UnixTimeField(int64_t _modified) {
  const int64_t seconds = UnixSecondsFromFileTime(_modified);
  // Returns an empty field when the seconds do not fit in a signed 32-bit value.
  if (seconds < INT32_MIN || seconds > INT32_MAX)
    return {};
  QByteArray field;
  PutLe(field, 1, 1); // modification time present
  PutLe(field, static_cast<uint32_t>(static_cast<int32_t>(seconds)), 4);
  return field;
}

// Skips the four reserved bytes and walks tag/size records. Returns false when a record runs past
// _length or no tag 1 of at least 24 bytes is found.
bool ParseNtfsTimesField(const uint8_t* _data, uint16_t _length, int64_t& _modified,
                         int64_t& _accessed, int64_t& _created) {
  uint16_t pos = 4;
  while (pos + 4 <= _length) {
    const auto tag = static_cast<uint16_t>(GetLe(_data + pos, 2));
    const auto size = static_cast<uint16_t>(GetLe(_data + pos + 2, 2));
    pos += 4;
    if (pos + size > _length)
      return false;
    if (tag == 1 && size >= 24) {
      _modified = static_cast<int64_t>(GetLe(_data + pos, 8));
      _accessed = static_cast<int64_t>(GetLe(_data + pos + 8, 8));
      _created = static_cast<int64_t>(GetLe(_data + pos + 16, 8));
      return true;
    }
    pos += size;
  }
  return false;
}

bool ParseUnixTimeField(const uint8_t* _data, uint16_t _length, int64_t& _modified) {
  // Bit 0 of the flag byte says a modification time follows. The four bytes are read as signed, so
  // times before 1970 come back negative.
  if (_length < 5 || (_data[0] & 1) == 0)
    return false;
  const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(GetLe(_data + 1, 4)));
  _modified = FileTimeFromUnixSeconds(seconds);
  return true;
}

uint32_t ExternalAttributes(uint32_t _windowsAttributes, uint32_t _unixMode) {
  const bool directory = (_windowsAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  uint32_t mode = _unixMode & 07777;
  // A zero mode means none was given. A default is chosen and its write bits are cleared for
  // read-only sources: a read-only file gets 0444.
  if (_unixMode == 0) {
    mode = directory ? 0755 : 0644;
    if (_windowsAttributes & FILE_ATTRIBUTE_READONLY)
      mode &= ~0222u;
  }
  // The type is what the entry holds, never the source's: a link's or device's type would make
  // an extractor create a link or node from the entry's data.
  mode |= directory ? S_IFDIR : S_IFREG;
  return (mode << 16) | (_windowsAttributes & kDosBits);
}

uint32_t WindowsAttributesFromExternal(uint8_t _hostSystem, uint32_t _external) {
  uint32_t attributes = _external & kDosBits;
  // Only a Unix host's high half carries a mode. A nonzero mode without the owner's write bit
  // marks the entry read-only.
  if (_hostSystem == kHostUnix) {
    const uint32_t mode = _external >> 16;
    if (S_ISDIR(mode))
      attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (mode != 0 && (mode & S_IWUSR) == 0)
      attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return attributes;
}
