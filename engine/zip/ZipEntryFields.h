#pragma once

// What the zip engine stores beside an entry's data: its name in code page 437 or UTF-8, its
// times (DOS time in local time, and the exact UTC times in the NTFS and Unix time extra fields),
// and its attributes (DOS bits and the Unix mode).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

// Extra field ids.
inline constexpr uint16_t zxNtfsTimes = 0x000A;
inline constexpr uint16_t zxUnixTime = 0x5455;

// The name in code page 437; false when a character has no code there.
bool EncodeCp437(const QString& _text, QByteArray& _bytes);
// Bytes in code page 437 as UTF-8; those below 0x80 stand for themselves.
QByteArray DecodeCp437(QByteArrayView _bytes);

// File times (100 ns ticks since 1601, UTC) and Unix times.
int64_t FileTimeFromUnixSeconds(int64_t _seconds);
int64_t UnixSecondsFromFileTime(int64_t _fileTime); // rounded down

// The DOS date and time of a file time in local time, odd seconds rounded up; times before 1980
// give the first DOS time, times after 2107 the last.
void DosDateTimeFromFileTime(int64_t _fileTime, uint16_t& _dosTime, uint16_t& _dosDate);

// The Unix time of a DOS date and time, read in local time (with the daylight saving time then in
// force) as libzip reads it; -1 when there is no such time.
int64_t UnixSecondsFromDosDateTime(uint16_t _dosTime, uint16_t _dosDate);

// The NTFS times extra field (modification, access and creation time).
QByteArray NtfsTimesField(int64_t _modified, int64_t _accessed, int64_t _created);
// The Unix time extra field with the modification time; empty when the time does not fit its
// 32-bit seconds.
QByteArray UnixTimeField(int64_t _modified);
// The times of such fields; false when the field is not well-formed.
bool ParseNtfsTimesField(const uint8_t* _data, uint16_t _length, int64_t& _modified,
                         int64_t& _accessed, int64_t& _created);
bool ParseUnixTimeField(const uint8_t* _data, uint16_t _length, int64_t& _modified);

// External attributes: the Unix mode in the high half, the DOS attribute bits in the low byte.
// The permission bits come from _unixMode (a stx_mode); a mode of 0 is derived from the Windows
// attribute bits. The file type is always a regular file, or a folder by the attributes.
uint32_t ExternalAttributes(uint32_t _windowsAttributes, uint32_t _unixMode);
// The Windows attribute bits of an entry's external attributes.
uint32_t WindowsAttributesFromExternal(uint8_t _hostSystem, uint32_t _external);
