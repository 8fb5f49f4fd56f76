#include "foundation/runtime/WriterTemporaries.h"

#include "foundation/runtime/RuntimeFileOps.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A name made here with one of its letters changed to _letter at _index.
QByteArray Changed(QByteArray _name, qsizetype _index, char _letter) {
  _name[_index] = _letter;
  return _name;
}

// Only names made here count, with the stem they were made for; the user's names, those of
// earlier releases (which had no check letters) and names that fail their check do not.
TEST(WriterTemporaries, OnlyNamesMadeHereCount) {
  const QByteArray copy = NewTemporaryName();
  const QByteArray archive = NewTemporaryName("a.zip");
  const QByteArray longStem(300, 'x');
  const QByteArray cut = NewTemporaryName(longStem);
  const struct {
    QByteArray Name;
    std::optional<QByteArray> Stem;
  } cases[] = {
      {copy, QByteArray()},
      {archive, QByteArray("a.zip")},
      {NewTemporaryName("report 240506-070809-CS.docx.zip"),
       QByteArray("report 240506-070809-CS.docx.zip")},
      {cut, longStem.left(200)},
      {".notes.zt-backup", std::nullopt},
      {".photo.jpg.zt-Draft1", std::nullopt},
      {".a.zip.zt-2024v1", std::nullopt},
      {".a.zip.zt-AbC123", std::nullopt},
      {".s.zent.0123456789abcdef", std::nullopt},
      {".zentavo.version-of.0123456789abcdef", std::nullopt},
      {".zt-abcdefghijkl.tmp", std::nullopt},
      {Changed(archive, archive.size() - 5, archive[archive.size() - 5] == 'a' ? 'b' : 'a'),
       std::nullopt},
      {archive.toUpper(), std::nullopt},
      {archive.mid(1), std::nullopt},
      {'.' + copy, std::nullopt},
      {copy.chopped(1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name.constData());
    const std::optional<QByteArrayView> stem = TemporaryStem(c.Name);
    ASSERT_EQ(stem.has_value(), c.Stem.has_value());
    if (stem) {
      EXPECT_EQ(stem->toByteArray(), *c.Stem);
    }
  }
  EXPECT_TRUE(IsTemporaryNameOf(copy, {}));
  EXPECT_FALSE(IsTemporaryNameOf(archive, {}));
  EXPECT_TRUE(IsTemporaryNameOf(cut, longStem));
  EXPECT_LE(cut.size(), 255);
}

void MakeAnHourOld(const QString& _path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(_path).constData(), times, AT_SYMLINK_NOFOLLOW),
            0);
}

// The folder and the name the lock below swaps a file under.
QByteArray gSwapFrom;
QByteArray gSwapTo;

int SwappingFlock(int _fd, int _operation) {
  if (!gSwapFrom.isEmpty())
    std::rename(std::exchange(gSwapFrom, {}).constData(), gSwapTo.constData());
  return SystemRuntimeFileOps().Flock(_fd, _operation);
}

// What a killed writer left goes; a file put under its name while it was being locked is
// another file and stays.
TEST(WriterTemporaries, OnlyTheFileThatWasJudgedIsRemoved) {
  const QString dir = TestEnv::MakeTempDir();
  const QByteArray leftover = NewTemporaryName("a.zip");
  const QByteArray swapped = NewTemporaryName("a.zip");
  for (const QByteArray& name : {leftover, swapped}) {
    TestEnv::WriteFile(dir + u'/' + QString::fromLatin1(name), "partial");
    MakeAnHourOld(dir + u'/' + QString::fromLatin1(name));
  }
  TestEnv::WriteFile(dir + QStringLiteral("/mine"), "the user's");
  MakeAnHourOld(dir + QStringLiteral("/mine"));
  const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const TFileTime now = FileTimeFromUnix(::time(nullptr), 0);
  EXPECT_TRUE(RemoveLeftoverTemporary(folder, leftover.constData(), now));
  EXPECT_FALSE(QFileInfo::exists(dir + u'/' + QString::fromLatin1(leftover)));

  TRuntimeFileOps ops = SystemRuntimeFileOps();
  ops.Flock = SwappingFlock;
  const TRuntimeFileOpsScope scope(ops);
  gSwapFrom = QFile::encodeName(dir + QStringLiteral("/mine"));
  gSwapTo = QFile::encodeName(dir + u'/' + QString::fromLatin1(swapped));
  EXPECT_FALSE(RemoveLeftoverTemporary(folder, swapped.constData(), now));
  EXPECT_EQ(TestEnv::ReadFile(dir + u'/' + QString::fromLatin1(swapped)), "the user's");
  ::close(folder);
}

} // namespace
