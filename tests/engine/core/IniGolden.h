#pragma once

// Golden INI sections of the option tests: fixtures under tests/fixtures/options/ are UTF-8 with
// LF for people to read; the INI class writes UTF-16 LE with CR LF.

#include "foundation/runtime/IniFile.h"
#include "tests/common/TestEnv.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

// The bytes a section written by the INI class has: byte-order mark, UTF-16 LE, every line
// ended by CR LF, an empty line after the section.
inline QByteArray ExpectedIniBytes(const char* _fixture) {
  QStringList lines =
      QString::fromUtf8(TestEnv::ReadFixture(QStringLiteral("options/") + QLatin1String(_fixture)))
          .split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  lines.append(QString());
  QString text;
  for (const QString& line : lines)
    text += line + QStringLiteral("\r\n");
  QByteArray bytes("\xFF\xFE", 2);
  for (const QChar c : text) {
    bytes.append(static_cast<char>(c.unicode() & 0xFF));
    bytes.append(static_cast<char>(c.unicode() >> 8));
  }
  return bytes;
}

// Compares INI bytes line by line first, so a failure names the first line that differs.
inline void ExpectSameIni(const QByteArray& _actual, const QByteArray& _expected) {
  const QStringList actual = TMemIniFile::DecodeText(_actual).split(QStringLiteral("\r\n"));
  const QStringList expected = TMemIniFile::DecodeText(_expected).split(QStringLiteral("\r\n"));
  for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i)
    ASSERT_EQ(actual[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(_actual, _expected);
}
