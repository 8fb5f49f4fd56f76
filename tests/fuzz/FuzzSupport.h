#pragma once

// Shared by the fuzz targets. Each target is a plain LLVMFuzzerTestOneInput: built with clang and
// libFuzzer when ZT_FUZZ is on (tools/fuzz.sh), and, renamed, replayed over its seed corpus by
// FuzzReplayTest in the normal test build. A target aborts when a property it checks fails.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Fuzz {

inline QByteArray Bytes(const uint8_t* _data, size_t _size) {
  return QByteArray(reinterpret_cast<const char*>(_data), static_cast<qsizetype>(_size));
}

inline QString Text(const uint8_t* _data, size_t _size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(_data), static_cast<qsizetype>(_size));
}

// A file in a private folder of this process (below $TMPDIR, which the test main and the fuzz
// main point at a private folder), rewritten for every input.
inline QString WriteTempFile(const char* _name, const QByteArray& _bytes) {
  static const QString folder = [] {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/zt-fuzz-XXXXXX";
    return QFile::decodeName(::mkdtemp(pattern.data()));
  }();
  QString path = folder + u'/' + QString::fromLatin1(_name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(_bytes) != _bytes.size())
    std::abort();
  return path;
}

inline QByteArray ReadFile(const QString& _path) {
  QFile file(_path);
  if (!file.open(QIODevice::ReadOnly))
    std::abort();
  return file.readAll();
}

// Ends the run as a finding: what the target checks does not hold.
[[noreturn]] inline void Fail(const char* _what, const QString& _detail = QString()) {
  std::fprintf(stderr, "fuzz property failed: %s\n%s\n", _what, qPrintable(_detail));
  std::abort();
}

} // namespace Fuzz
