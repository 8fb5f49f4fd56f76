#include "foundation/runtime/FileNames.h"

#include "tests/common/PrintQString.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

namespace {

// Every name the file system can hold comes back as the same bytes; valid UTF-8 is plain text.
TEST(FileNames, EveryByteSequenceComesBackAsItsBytes) {
  struct TCase {
    QByteArray Bytes;
    bool Text; // valid UTF-8: decoded as UTF-8, nothing escaped
  };
  const TCase cases[] = {
      {"plain.txt", true},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80.txt", true}, // two- and four-byte characters
      {"caf\xe9.txt", false},                     // Latin-1
      {"\xff\xfe", false},                        // never UTF-8
      {"end\xc3", false},                         // a sequence cut short
      {"\xc0\xaf", false},                        // an overlong "/"
      {"\xed\xa0\x80\xed\xb3\xbf", false},        // surrogates written as UTF-8
      {"\xf4\x90\x80\x80", false},                // above U+10FFFF
      {"\xe2\x82\xac\xe2\x82", false},            // a valid "€" then half of another
      {"\xf0\x9f\x98\x80\xdc", false},            // a pair, then a byte that looks like half of one
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bytes.toHex().toStdString());
    const QString name = DecodeFileName(c.Bytes);
    EXPECT_EQ(EncodeFileName(name), c.Bytes);
    EXPECT_EQ(HoldsEscapedBytes(name), !c.Text);
    if (c.Text) {
      EXPECT_EQ(name, QString::fromUtf8(c.Bytes));
    }
  }
  // The valid part of a name stays text around the bytes that are not.
  EXPECT_EQ(DecodeFileName("caf\xe9.txt"),
            QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt"));
}

TEST(FileNames, ShownTextEscapesControlCharactersAndForeignBytes) {
  struct TCase {
    QString Text;
    QString Shown;
  };
  const TCase cases[] = {
      {QStringLiteral("C:\\dir\\caf\u00e9 \U0001F600"),
       QStringLiteral("C:\\dir\\caf\u00e9 \U0001F600")},
      {QStringLiteral("a\nb\r\tc"), QStringLiteral("a\\nb\\r\\tc")},
      {QStringLiteral("\x1b[31mred"), QStringLiteral("\\x1B[31mred")},
      {QString(QChar(0)) + QChar(0x7f), QStringLiteral("\\x00\\x7F")},
      {QString(QChar(0x85)) + QChar(0x2028) + QChar(0x2029),
       QStringLiteral("\\u0085\\u2028\\u2029")},
      {DecodeFileName("caf\xe9"), QStringLiteral("caf\\xE9")},
      {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("\\uD800x")},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EscapeControlCharacters(c.Text), c.Shown);
    // Shown twice, the text does not change again.
    EXPECT_EQ(EscapeControlCharacters(c.Shown), c.Shown);
  }
}

} // namespace
