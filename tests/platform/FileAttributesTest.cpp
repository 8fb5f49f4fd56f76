/*
 * Checks how GetFileAttributesWin maps POSIX file state onto Windows attribute bits. Checks how
 * SetFileArchive keeps an archive marker through the extended-attribute calls that follows size
 * and modification time, and how SetFileReadOnly edits write bits and file times round-trip. The
 * local helpers call the system directly, so the expectations do not rely on the code under test.
 * The marker test is skipped when the file system refuses a probe attribute, and fault injection
 * simulates a file system without extended attributes.
 */
#include "platform/FileAttributes.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray Enc(const QString& _path) {
  return QFile::encodeName(_path);
}

mode_t ModeOf(const QString& _path) {
  struct stat st {};
  EXPECT_EQ(::lstat(Enc(_path).constData(), &st), 0);
  // Masks off the file type so only permission, setuid, setgid and sticky bits are compared. For
  // example, a read-only regular file gives 0444, not 0100444.
  return st.st_mode & 07777;
}

// Writes a one-byte user attribute directly. If the file system refuses it, the dependent test
// skips instead of failing.
bool XattrsWork(const QString& _file) {
  return ::setxattr(Enc(_file).constData(), "user.zt-probe", "1", 1, 0) == 0;
}

} // namespace

TEST(FileAttributes, BitsOfEachKindOfEntry) {
  const QString dir = TestEnv::MakeTempDir();
  TestEnv::WriteFile(dir + QStringLiteral("/plain.txt"), "x");
  TestEnv::WriteFile(dir + QStringLiteral("/.hidden"), "x");
  TestEnv::WriteFile(dir + QStringLiteral("/locked.txt"), "x");
  ::chmod(Enc(dir + QStringLiteral("/locked.txt")).constData(), 0444);
  QDir().mkpath(dir + QStringLiteral("/sub"));
  ::symlink("sub", Enc(dir + QStringLiteral("/link")).constData());

  const struct {
    const char* Name;
    uint32_t Attributes;
  } cases[] = {
      {"plain.txt", FILE_ATTRIBUTE_ARCHIVE}, // no marker yet: A
      {".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      {"locked.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"sub", FILE_ATTRIBUTE_DIRECTORY},
      {"link", FILE_ATTRIBUTE_REPARSE_POINT}, // the link itself, not the folder behind it
  };
  // A plain file without a marker counts as changed and reports ARCHIVE. A leading dot adds
  // HIDDEN.
  for (const auto& c : cases)
    EXPECT_EQ(GetFileAttributesWin(dir + QLatin1Char('/') + QString::fromUtf8(c.Name)),
              c.Attributes)
        << c.Name;

  EXPECT_EQ(GetFileAttributesWin(dir + QStringLiteral("/missing")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileAttributes, ArchiveMarkerFollowsSizeAndModificationTime) {
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/data.bin");
  TestEnv::WriteFile(file, "12345");
  if (!XattrsWork(file))
    GTEST_SKIP() << "no user extended attributes here";

  // Clearing the archive bit records the file's current state, so with nothing changed it reads
  // back as NORMAL alone.
  ASSERT_TRUE(SetFileArchive(file, false));
  EXPECT_EQ(GetFileAttributesWin(file), FILE_ATTRIBUTE_NORMAL);

  // Changing only the write time, to 2,000,000,000 s after 1970, is enough to bring ARCHIVE back.
  const TFileTime later = FileTimeFromUnix(2'000'000'000, 0);
  ASSERT_EQ(SetFileTimesWin(file, nullptr, nullptr, &later), TSetTimesResult::Done);
  EXPECT_EQ(GetFileAttributesWin(file), FILE_ATTRIBUTE_ARCHIVE); // touched since

  ASSERT_TRUE(SetFileArchive(file, false));
  // A size change alone must set ARCHIVE. Only that bit is compared.
  TestEnv::WriteFile(file, "123456"); // other size
  EXPECT_EQ(GetFileAttributesWin(file) & FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);

  ASSERT_TRUE(SetFileArchive(file, false));
  ASSERT_TRUE(SetFileArchive(file, true)); // set again: marker gone
  EXPECT_EQ(GetFileAttributesWin(file), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(FileAttributes, WithoutExtendedAttributesArchiveIsAlwaysSet) {
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/data.bin");
  TestEnv::WriteFile(file, "x");
  FileOps::TFaultScope faults;
  // A count of 0 makes every matching call fail, so both reading and writing the attribute report
  // EOPNOTSUPP for the whole test.
  faults.Fail({FileOps::TOp::Getxattr, "data.bin", 1, EOPNOTSUPP, 0});
  faults.Fail({FileOps::TOp::Setxattr, "data.bin", 1, EOPNOTSUPP, 0});

  // The marker cannot be stored, so the call reports ERROR_NOT_SUPPORTED and the file keeps
  // counting as changed.
  EXPECT_FALSE(SetFileArchive(file, false));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(GetFileAttributesWin(file), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(FileAttributes, ReadOnlyIsTheOwnerWriteBit) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/f");
  TestEnv::WriteFile(file, "x");
  ::chmod(Enc(file).constData(), 0664);

  // Setting read-only clears every write bit, so 0664 becomes 0444.
  ASSERT_TRUE(SetFileReadOnly(file, true));
  EXPECT_EQ(ModeOf(file), 0444u); // a-w
  // Clearing read-only restores only the owner's write bit, not the group's write bit from the
  // original 0664, which gives 0644.
  ASSERT_TRUE(SetFileReadOnly(file, false));
  EXPECT_EQ(ModeOf(file), 0644u); // u+w only

  ::symlink("f", Enc(dir + QStringLiteral("/link")).constData());
  ::chmod(Enc(file).constData(), 0444);
  EXPECT_FALSE(SetFileReadOnly(dir + QStringLiteral("/link"), false)); // never through a link
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The target's mode is unchanged, which shows the link was not followed.
  EXPECT_EQ(ModeOf(file), 0444u);
}

TEST(FileAttributes, TimesRoundTripAndCreationCannotBeSet) {
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/f");
  TestEnv::WriteFile(file, "x");
  // Taken after the write, so creation lies before this point. The margin below is 600,000,000
  // ticks of 100 ns, which is 60 s.
  const TFileTime before = NowFileTime();

  TFileInfo info;
  ASSERT_TRUE(ReadFileInfo(file, info));
  EXPECT_LE(info.CreationTime, info.LastWriteTime);
  EXPECT_GT(info.CreationTime, before - 600'000'000); // within minutes of now

  // 100 ns resolution survives; a time before 1970 too.
  const TFileTime access = FileTimeFromUnix(1'234'567'890, 123'456'700);
  const TFileTime write = FileTimeFromUnix(-86'400, 500);
  const TFileTime creation = FileTimeFromUnix(1'000'000'000, 0);
  // Creation time cannot be set, so the call reports CreationNotSet while still applying the
  // access and write times, as the read-back shows.
  EXPECT_EQ(SetFileTimesWin(file, &creation, &access, &write), TSetTimesResult::CreationNotSet);
  ASSERT_TRUE(ReadFileInfo(file, info));
  EXPECT_EQ(info.LastAccessTime, access);
  EXPECT_EQ(info.LastWriteTime, write);
  EXPECT_NE(info.CreationTime, creation);

  EXPECT_EQ(SetFileTimesWin(file + QStringLiteral(".missing"), nullptr, nullptr, &write),
            TSetTimesResult::Failed);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
