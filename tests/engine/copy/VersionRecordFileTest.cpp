// The record file of a versions folder: lines appended whole and read back as written, a line a
// crash cut short ignored, the lines of versions that are gone dropped by writing the file anew
// (also under a writer that still holds the old file, and removing only what killed compactions
// left), and nothing but a regular file ever read or written at its name.

#include "engine/copy/VersionRecordFile.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class VersionRecordFile : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder = TestEnv::MakeTempDir(QStringLiteral("versions"));
    FPath = FFolder + u'/' + QString::fromLatin1(cVersionRecordFileName);
  }
  QByteArray Folder() const { return EncodeFileName(FFolder) + '/'; }
  TVersionRecordFile::TContent Content() const {
    TVersionRecordFile::TContent content;
    EXPECT_TRUE(TVersionRecordFile::Read(Folder(), content));
    return content;
  }

  QString FFolder;
  QString FPath;
};

TEST_F(VersionRecordFile, ReadsBackWhatWasAppendedTheLaterLineWinning) {
  // Any byte but "/" and NUL in a name, any but NUL in a path.
  const QByteArray odd = "a\tb\\n\nc 240305-140709-CS.txt";
  TVersionRecordFile records(Folder());
  ASSERT_TRUE(records.Append(odd, "/dest/a\tb\\n\nc.txt"));
  ASSERT_TRUE(records.Append("x 240305-140709-CS.txt", "/dest/a/x.txt"));
  ASSERT_TRUE(records.Append("x 240305-140709-CS.txt", "/dest/b/x.txt"));
  const TVersionRecordFile::TContent content = Content();
  EXPECT_EQ(content.Lines, 4); // the first line says what the file is
  EXPECT_EQ(content.Origins.size(), 2);
  EXPECT_EQ(content.Origins.value(odd), "/dest/a\tb\\n\nc.txt");
  EXPECT_EQ(content.Origins.value("x 240305-140709-CS.txt"), "/dest/b/x.txt");
  EXPECT_TRUE(TestEnv::ReadFile(FPath).startsWith("Zentavo: "));
}

TEST_F(VersionRecordFile, ALineCutShortIsEndedAndIgnored) {
  // The last line lacks its closing tab: the path may be cut short.
  TestEnv::WriteFile(FPath, "Zentavo: records\nv1\t/dest/v1\t\nv2\t/dest/v");
  TVersionRecordFile records(Folder());
  ASSERT_TRUE(records.Append("v3", "/dest/v3"));
  const TVersionRecordFile::TContent content = Content();
  EXPECT_EQ(content.Lines, 4);
  EXPECT_EQ(content.Origins.size(), 2);
  EXPECT_EQ(content.Origins.value("v1"), "/dest/v1");
  EXPECT_EQ(content.Origins.value("v3"), "/dest/v3");
  // Lines that are no records: no tab, a field missing, three tabs, a relative path, a bad escape.
  QByteArray lines = "v1\n\tv1\t\nv1\t/a\t/b\t\nv1\tdest\t\nv1\t/\\x\t\n";
  lines.append(3, '\0'); // what a crash may leave at the end
  TestEnv::WriteFile(FPath, lines);
  EXPECT_TRUE(Content().Origins.isEmpty());
}

TEST_F(VersionRecordFile, CompactingKeepsTheLinesAskedForAndAWriterOfTheOldFileFollows) {
  TVersionRecordFile writer(Folder());
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(writer.Append("v" + QByteArray::number(i), "/dest/f" + QByteArray::number(i)));
  ASSERT_EQ(::chmod(QFile::encodeName(FPath).constData(), 0664), 0);
  // What a killed compaction left goes, with its name told; a name of an earlier release and the
  // user's look-alike stay, and so does one written since the run started.
  const QByteArray killed = NewTemporaryName(cVersionRecordFileName);
  const QByteArray young = NewTemporaryName(cVersionRecordFileName);
  const QStringList kept = {QStringLiteral(".zentavo.version-of.0123456789abcdef"),
                            QStringLiteral(".zentavo.version-of.user"), QString::fromLatin1(young)};
  for (const QString& name : kept + QStringList{QString::fromLatin1(killed)})
    TestEnv::WriteFile(FFolder + u'/' + name, "not the records");
  const time_t runStart = ::time(nullptr) - 60;
  for (const QString& name : kept.first(2) + QStringList{QString::fromLatin1(killed)}) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {runStart - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(FFolder + u'/' + name).constData(), times,
                          AT_SYMLINK_NOFOLLOW),
              0);
  }

  TVersionRecordFile compactor(Folder());
  QList<QByteArray> removed;
  ASSERT_TRUE(compactor.Compact([](const QByteArray& _name) { return _name == "v3"; },
                                FileTimeFromUnix(runStart, 0),
                                [&](const QByteArray& _name) { removed.append(_name); }));
  EXPECT_EQ(removed, QList<QByteArray>{killed});
  // The writer still holds the old file: its next line goes to the new one.
  ASSERT_TRUE(writer.Append("v10", "/dest/f10"));
  const TVersionRecordFile::TContent content = Content();
  EXPECT_EQ(content.Lines, 3);
  EXPECT_EQ(content.Origins.value("v3"), "/dest/f3");
  EXPECT_EQ(content.Origins.value("v10"), "/dest/f10");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(FPath).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  QStringList expected = kept + QStringList{QStringLiteral(".zentavo.version-of")};
  expected.sort();
  EXPECT_EQ(QDir(FFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// A copy of the folder made with hard links (a backup of the backup disk) keeps the old file
// linked after it was replaced: a writer still goes by the file at the name.
TEST_F(VersionRecordFile, AWriterFollowsTheNewFileWhileTheOldOneKeepsALink) {
  TVersionRecordFile writer(Folder());
  ASSERT_TRUE(writer.Append("v1", "/dest/f1"));
  const QString copy = TestEnv::MakeTempDir(QStringLiteral("copy")) + QStringLiteral("/records");
  ASSERT_EQ(::link(QFile::encodeName(FPath).constData(), QFile::encodeName(copy).constData()), 0);
  TVersionRecordFile compactor(Folder());
  ASSERT_TRUE(compactor.Compact([](const QByteArray&) { return true; },
                                FileTimeFromUnix(::time(nullptr), 0)));
  ASSERT_TRUE(writer.Append("v2", "/dest/f2"));
  EXPECT_EQ(Content().Origins.value("v2"), "/dest/f2");
  EXPECT_FALSE(TestEnv::ReadFile(copy).contains("v2"));
}

// A link, a FIFO or a folder at the file's name: never followed, opened for blocking or
// written.
class VersionRecordFileInPlaceOf : public VersionRecordFile,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(VersionRecordFileInPlaceOf, IsRefused) {
  const QByteArray kind = GetParam();
  const QByteArray path = QFile::encodeName(FPath);
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside")) + QStringLiteral("/t");
  TestEnv::WriteFile(outside, "v\t/outside\n");
  if (kind == "Link")
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), path.constData()), 0);
  else if (kind == "Fifo")
    ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
  else
    ASSERT_TRUE(QDir().mkdir(FPath));
  TVersionRecordFile records(Folder());
  EXPECT_FALSE(records.Append("v", "/dest/v"));
  EXPECT_FALSE(records.Compact([](const QByteArray&) { return true; },
                               FileTimeFromUnix(::time(nullptr), 0)));
  TVersionRecordFile::TContent content;
  EXPECT_FALSE(TVersionRecordFile::Read(Folder(), content));
  EXPECT_TRUE(content.Origins.isEmpty());
  EXPECT_EQ(TestEnv::ReadFile(outside), "v\t/outside\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, VersionRecordFileInPlaceOf,
                         ::testing::Values("Link", "Fifo", "Folder"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
