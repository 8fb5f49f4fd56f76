#pragma once

// Project files made byte by byte, for the tests of the reader and the generators: a header and
// records as the file format lays them out, so a test can state a file the editor never writes.

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>

namespace ProjectFileBytes {

inline QByteArray U32(uint32_t _value) {
  QByteArray bytes(4, '\0');
  qToLittleEndian(_value, bytes.data());
  return bytes;
}

inline QByteArray Utf16(const QString& _text) {
  QByteArray bytes(2 * _text.size(), '\0');
  qToLittleEndian<quint16>(_text.utf16(), _text.size(), bytes.data());
  return bytes;
}

// A header whose application id field holds _appIDField (up to 4 characters, zero padded).
inline QByteArray Header(const QString& _appIDField, uint32_t _count) {
  QByteArray field = Utf16(_appIDField);
  field.resize(8, '\0');
  return Utf16(QStringLiteral("TRANSLEX")) + U32(1) + field + U32(10000) + U32(_count);
}

struct TRecord {
  uint32_t ID = 0;
  char Disabled = 0;
  char Heading = 0;
  QString Name;
  QString Text;
  QString Comment;
};

inline QByteArray Record(const TRecord& _record) {
  return U32(_record.ID) + QByteArray(1, _record.Disabled) + QByteArray(1, '\0') +
         QByteArray(1, _record.Heading) + QByteArray(1, '\0') + U32(_record.Name.size()) +
         U32(_record.Text.size()) + U32(_record.Comment.size()) + Utf16(_record.Name) +
         Utf16(_record.Text) + Utf16(_record.Comment);
}

// A whole file of application id "ZT2" with the records in order.
inline QByteArray File(std::initializer_list<TRecord> _records) {
  QByteArray bytes = Header(QStringLiteral("ZT2"), uint32_t(_records.size()));
  for (const TRecord& record : _records)
    bytes += Record(record);
  return bytes;
}

} // namespace ProjectFileBytes
