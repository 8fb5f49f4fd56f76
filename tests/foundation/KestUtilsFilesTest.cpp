/*
 * Tests file helpers on a POSIX file system: directory walks, tree and mask deletion, forced
 * delete and replacing move, unique and temporary names, existence, size and disk queries, and
 * file time conversions. Each test builds its own tree under TestEnv::MakeTempDir, often with
 * symbolic links that point outside the tree or back into it, and checks that walks and deletions
 * handle links as entries instead of following them. FileOps::InjectFailure returns a TFaultScope
 * under which a chosen system call fails with a given errno for paths containing a given text;
 * tests use it to check the Windows-style codes GetLastError reports, and a plain TFaultScope only
 * counts calls.
 */
#include "foundation/KestUtilsFiles.h"
#include "foundation/runtime/FileNames.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FileOps::TOp;

namespace {

// The path as bytes in the file system's encoding, for direct POSIX calls.
QByteArray Enc(const QString& _path) {
  return QFile::encodeName(_path);
}

void Touch(const QString& _path, const QByteArray& _bytes = "x") {
  TestEnv::WriteFile(_path, _bytes);
}

// The ASSERT returns only from this helper; the message names the link that could not be made.
void Link(const QString& _target, const QString& _link) {
  ASSERT_EQ(::symlink(Enc(_target).constData(), Enc(_link).constData()), 0) << _link.toStdString();
}

// lstat does not follow links, so a dangling link counts as existing.
bool Exists(const QString& _path) {
  struct stat st {};
  return ::lstat(Enc(_path).constData(), &st) == 0;
}

QStringList Sorted(QStringList _list) {
  _list.sort();
  return _list;
}

} // namespace

// ---- Walks ----

TEST(KestUtilsFiles, SubDirectoriesDepthFirstWithoutLinks) {
  // Besides real folders the tree holds a link to a folder outside, a link to ".." that would
  // loop, and a plain file; only the real folders may come back.
  const QString root = TestEnv::MakeTempDir();
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  for (const char* d : {"a/a1/a11", "a/a2", "b/b1", "c"})
    QDir().mkpath(root + QLatin1Char('/') + QString::fromUtf8(d));
  QDir().mkpath(outside + QStringLiteral("/o1"));
  Link(outside, root + QStringLiteral("/a/to-outside"));
  Link(QStringLiteral(".."), root + QStringLiteral("/b/loop"));
  Touch(root + QStringLiteral("/a/file"));

  // The list starts with one entry to show that results are appended, not cleared.
  QStringList list{QStringLiteral("kept")};
  ASSERT_TRUE(GetSubDirectories(root, list, true));
  ASSERT_EQ(list.takeFirst(), QStringLiteral("kept")); // appended, not cleared
  const QStringList expected = {"a", "a/a1", "a/a1/a11", "a/a2", "b", "b/b1", "c"};
  QStringList relative;
  for (const QString& path : list)
    relative.append(path.mid(root.size() + 1));
  EXPECT_EQ(Sorted(relative), Sorted(expected)); // links are neither listed nor entered
  // Every folder is directly followed by all of its own subfolders.
  for (qsizetype i = 0; i < relative.size(); ++i) {
    const QString prefix = relative.at(i) + QLatin1Char('/');
    qsizetype j = i + 1;
    while (j < relative.size() && relative.at(j).startsWith(prefix))
      ++j;
    for (qsizetype k = j; k < relative.size(); ++k)
      EXPECT_FALSE(relative.at(k).startsWith(prefix))
          << relative.join(QLatin1Char(' ')).toStdString();
  }

  QStringList flat;
  // Non-recursive gives only a, b and c, and a trailing delimiter on the root yields no doubled
  // '/'.
  ASSERT_TRUE(GetSubDirectories(root + QLatin1Char('/'), flat, false));
  EXPECT_EQ(flat.size(), 3);
  EXPECT_TRUE(flat.contains(root + QStringLiteral("/a"))); // no doubled delimiter
  QStringList none;
  // False both for a folder without subfolders and for a missing one, so the result means that at
  // least one folder was found.
  EXPECT_FALSE(GetSubDirectories(root + QStringLiteral("/c"), none, true));
  EXPECT_FALSE(GetSubDirectories(root + QStringLiteral("/missing"), none, true));
}

TEST(KestUtilsFiles, ForEachFileReportsTheStartingFolderFirst) {
  const QString root = TestEnv::MakeTempDir();
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  Touch(outside + QStringLiteral("/secret.txt"));
  Touch(root + QStringLiteral("/top.TXT"), "12345");
  Touch(root + QStringLiteral("/top.doc"));
  Touch(root + QStringLiteral("/sub/inner.txt"));
  Touch(root + QStringLiteral("/sub/deeper/deep.txt"));
  Touch(root + QStringLiteral("/z/last.txt"));
  // out.txt matches "*.txt" and is reported, but as a link it is not entered, so secret.txt never
  // shows up.
  Link(outside, root + QStringLiteral("/sub/out.txt")); // a link to a folder, named like a file

  struct TSeen {
    QString Folder;
    QString Name;
    uint32_t Attributes;
    int64_t Size;
  };
  std::vector<TSeen> seen;
  ASSERT_TRUE(ForEachFile(root, QStringLiteral("*.txt"), true,
                          [&](const QString& _folder, const TFindData& _data) {
                            seen.push_back({_folder, _data.FileName, _data.Attributes, _data.Size});
                          }));
  // Five matches: top.TXT, sub/inner.txt, sub/out.txt, sub/deeper/deep.txt and z/last.txt; top.doc
  // does not match.
  ASSERT_EQ(seen.size(), 5u);
  // The folder passed to the callback ends with '/', and a plain file reports only the archive
  // attribute.
  EXPECT_EQ(seen[0].Folder, root + QLatin1Char('/'));
  EXPECT_EQ(seen[0].Name, QStringLiteral("top.TXT")); // masks ignore case
  EXPECT_EQ(seen[0].Size, 5);
  EXPECT_EQ(seen[0].Attributes, FILE_ATTRIBUTE_ARCHIVE);
  QStringList rest;
  for (size_t i = 1; i < seen.size(); ++i) {
    // Each later entry is rebuilt as its path below the root, for example "/sub/inner.txt".
    rest.append(seen[i].Folder.mid(root.size()) + seen[i].Name);
    if (seen[i].Name == QStringLiteral("out.txt")) {
      EXPECT_EQ(seen[i].Attributes, FILE_ATTRIBUTE_REPARSE_POINT); // reported, not entered
    }
  }
  EXPECT_EQ(Sorted(rest),
            Sorted({"/sub/inner.txt", "/sub/out.txt", "/sub/deeper/deep.txt", "/z/last.txt"}));
  // A folder's files come before those of its subfolders.
  EXPECT_LT(rest.indexOf(QStringLiteral("/sub/inner.txt")),
            rest.indexOf(QStringLiteral("/sub/deeper/deep.txt")));

  int calls = 0;
  // A missing start folder returns false without a single callback.
  EXPECT_FALSE(ForEachFile(root + QStringLiteral("/missing"), QStringLiteral("*"), true,
                           [&](const QString&, const TFindData&) { ++calls; }));
  EXPECT_EQ(calls, 0);

  QStringList files{QStringLiteral("kept")};
  // GetFiles appends full paths and returns false when nothing matches.
  ASSERT_TRUE(GetFiles(root, QStringLiteral("*.doc"), false, files));
  EXPECT_EQ(files, QStringList({QStringLiteral("kept"), root + QStringLiteral("/top.doc")}));
  EXPECT_FALSE(GetFiles(root, QStringLiteral("*.none"), true, files));
}

TEST(KestUtilsFiles, NamesThatAreNotUtf8KeepTheirBytes) {
  const QString root = TestEnv::MakeTempDir();
  // A name built from raw bytes that are not valid UTF-8, created with open so no QString
  // conversion touches it.
  const QByteArray bad = Enc(root) + "/caf\xe9.txt";
  ASSERT_EQ(::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0600)), 0);
  QList<QByteArray> names;
  ForEachFile(root, QStringLiteral("*"), false, [&](const QString&, const TFindData& _data) {
    // Turning each reported name back into bytes must give the bytes on disk exactly.
    names.append(EncodeFileName(_data.FileName));
  });
  EXPECT_EQ(names, QList<QByteArray>{"caf\xe9.txt"});
  EXPECT_TRUE(
      FileExists(root + QStringLiteral("/caf") + DecodeFileName("\xe9") + QStringLiteral(".txt")));
  EXPECT_TRUE(DeleteDirectoryTree(root)); // the walk works on the bytes
}

// ---- Deletion ----

TEST(KestUtilsFiles, DeleteTreeRemovesLinksAsLinks) {
  const QString root = TestEnv::MakeTempDir();
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  Touch(outside + QStringLiteral("/precious.txt"));
  Touch(outside + QStringLiteral("/single.txt"));
  Touch(root + QStringLiteral("/a/b/c/file.txt"));
  Link(outside, root + QStringLiteral("/a/dir-link"));
  Link(outside + QStringLiteral("/single.txt"), root + QStringLiteral("/a/b/file-link"));
  Link(root, root + QStringLiteral("/a/b/c/loop")); // back to the top
  Link(QStringLiteral("missing"), root + QStringLiteral("/dangling"));
  ::chmod(Enc(root + QStringLiteral("/a/b")).constData(), 0555); // a read-only folder

  // A trailing delimiter on the root is accepted.
  EXPECT_TRUE(DeleteDirectoryTree(root + QLatin1Char('/')));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(outside + QStringLiteral("/precious.txt")));
  EXPECT_TRUE(Exists(outside + QStringLiteral("/single.txt")));
}

TEST(KestUtilsFiles, DeleteTreeOfALinkRemovesOnlyTheLink) {
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  Touch(outside + QStringLiteral("/precious.txt"));
  const QString link = TestEnv::MakeTempDir() + QStringLiteral("/link");
  Link(outside, link);
  EXPECT_TRUE(DeleteDirectoryTree(link + QLatin1Char('/')));
  EXPECT_FALSE(Exists(link));
  EXPECT_TRUE(Exists(outside + QStringLiteral("/precious.txt")));
  // A path that no longer exists counts as deleted, so the second call returns true.
  EXPECT_TRUE(DeleteDirectoryTree(link)); // no longer there: done
}

TEST(KestUtilsFiles, DeleteTreeWithAFileThatCannotGoDeletesTheRest) {
  const QString root = TestEnv::MakeTempDir();
  Touch(root + QStringLiteral("/sub/keep.txt"));
  Touch(root + QStringLiteral("/sub/go1.txt"));
  Touch(root + QStringLiteral("/go2.txt"));
  Touch(root + QStringLiteral("/other/go3.txt"));
  {
    // Only the unlink of keep.txt fails; the result is false, yet go1.txt, go2.txt and the folder
    // other are gone, while sub and the root stay because they are not empty.
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Unlink, "keep.txt", 1, EPERM, 0});
    EXPECT_FALSE(DeleteDirectoryTree(root));
  }
  EXPECT_TRUE(Exists(root + QStringLiteral("/sub/keep.txt")));
  EXPECT_FALSE(Exists(root + QStringLiteral("/sub/go1.txt")));
  EXPECT_FALSE(Exists(root + QStringLiteral("/go2.txt")));
  EXPECT_FALSE(Exists(root + QStringLiteral("/other")));
}

// a.tmp is read-only, but it is removed with no chmod call at all, as the call count shows.
TEST(KestUtilsFiles, DeleteFilesByMaskLeavesModesAlone) {
  const QString root = TestEnv::MakeTempDir();
  Touch(root + QStringLiteral("/a.tmp"));
  Touch(root + QStringLiteral("/keep.txt"));
  Touch(root + QStringLiteral("/sub/b.TMP"));
  ::chmod(Enc(root + QStringLiteral("/a.tmp")).constData(), 0444);

  FileOps::TFaultScope faults;
  // Non-recursive leaves sub/b.TMP; the recursive call removes it, so the mask ignores case.
  EXPECT_TRUE(DeleteFiles(root, QStringLiteral("*.tmp"), false));
  EXPECT_FALSE(Exists(root + QStringLiteral("/a.tmp")));
  EXPECT_TRUE(Exists(root + QStringLiteral("/sub/b.TMP")));
  EXPECT_TRUE(DeleteFiles(root, QStringLiteral("*.tmp"), true));
  EXPECT_FALSE(Exists(root + QStringLiteral("/sub/b.TMP")));
  EXPECT_TRUE(Exists(root + QStringLiteral("/keep.txt")));
  // Returns false once no file matches the mask.
  EXPECT_FALSE(DeleteFiles(root, QStringLiteral("*.tmp"), true)); // nothing left to find
  EXPECT_EQ(faults.Calls(TOp::Chmod), 0);
}

TEST(KestUtilsFiles, DeleteFileForcedAndMoveFileReplacing) {
  const QString dir = TestEnv::MakeTempDir();
  const QString locked = dir + QStringLiteral("/locked");
  Touch(locked);
  ::chmod(Enc(locked).constData(), 0444);
  // A read-only file is removed; a second attempt fails with ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(DeleteFileForced(locked));
  EXPECT_FALSE(DeleteFileForced(locked));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const QString source = dir + QStringLiteral("/new");
  const QString target = dir + QStringLiteral("/old");
  Touch(source, "new");
  Touch(target, "old");
  ::chmod(Enc(target).constData(), 0444);
  // The last argument decides whether a read-only target may be replaced: false fails with
  // ERROR_ACCESS_DENIED and leaves "old" in place, true moves "new" over it.
  EXPECT_FALSE(MoveFileReplacing(source, target, false)); // read-only target refuses
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TestEnv::ReadFile(target), QByteArray("old"));
  EXPECT_TRUE(MoveFileReplacing(source, target, true));
  EXPECT_EQ(TestEnv::ReadFile(target), QByteArray("new"));
  EXPECT_FALSE(Exists(source));

  Touch(source, "again");
  {
    // A rename failing with EXDEV fails the move with ERROR_NOT_SAME_DEVICE and leaves the source
    // in place.
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Rename, "new", 1, EXDEV, 0});
    EXPECT_FALSE(MoveFileReplacing(source, target, true)); // another file system: no copy
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  }
  EXPECT_TRUE(Exists(source));
}

TEST(KestUtilsFiles, InjectedErrnosGiveTheSystemCodes) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/victim");
  // Maps each errno injected into unlink to the code GetLastError must then report.
  const struct {
    int Errno;
    uint32_t Code;
  } cases[] = {{EACCES, ERROR_ACCESS_DENIED},
               {EBUSY, ERROR_SHARING_VIOLATION},
               {ENOENT, ERROR_FILE_NOT_FOUND},
               {EROFS, ERROR_WRITE_PROTECT}};
  for (const auto& c : cases) {
    // Each round recreates the file and opens a new fault scope, so every case starts from the
    // same state; the file stays because the unlink was failed.
    Touch(file);
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Unlink, "victim", 1, c.Errno});
    EXPECT_FALSE(DeleteFileForced(file));
    EXPECT_EQ(GetLastError(), c.Code) << c.Errno;
    EXPECT_TRUE(Exists(file));
  }
}

// ---- Names ----

TEST(KestUtilsFiles, MakeUniqueFileNameSkipsTakenNames) {
  // The format is put before the extension and numbering starts at 2: report.txt and report
  // (2).txt are taken, report (3).txt is only a folder and does not count, so the result is
  // "report (3).txt".
  const QString dir = TestEnv::MakeTempDir();
  const QString format = QStringLiteral(" (%d)");
  Touch(dir + QStringLiteral("/report.txt"));
  Touch(dir + QStringLiteral("/report (2).txt"));
  QDir().mkpath(dir + QStringLiteral("/report (3).txt"));           // a folder does not count
  // README is taken only by a dangling link, yet the result is "README (2)".
  Link(QStringLiteral("nowhere"), dir + QStringLiteral("/README")); // a dangling link does

  QString name;
  GetUniqueFileName(dir, QStringLiteral("report.txt"), format, name);
  EXPECT_EQ(name, QStringLiteral("report (3).txt"));
  GetUniqueFileName(dir, QStringLiteral("fresh.txt"), format, name);
  EXPECT_EQ(name, QStringLiteral("fresh.txt"));
  GetUniqueFileName(dir, QStringLiteral("README"), format, name);
  EXPECT_EQ(name, QStringLiteral("README (2)"));

  // A counter from an earlier run starts there and never looks at the plain name.
  int counter = 5;
  FileOps::TFaultScope faults;
  // With counter 5, "report (5).txt" is free and taken at once, the counter stays 5, and the plain
  // name is never checked.
  MakeUniqueFileName(dir, QStringLiteral("report.txt"), counter, name, format);
  EXPECT_EQ(name, QStringLiteral("report (5).txt"));
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(faults.Calls(TOp::Statx, "/report.txt"), 0);

  counter = 0;
  // With counter 0 the plain name, then 2 and 3 are tried; the counter ends at 3, the number used,
  // and a trailing delimiter on the folder does no harm.
  MakeUniqueFileName(dir + QLatin1Char('/'), QStringLiteral("report.txt"), counter, name, format);
  EXPECT_EQ(name, QStringLiteral("report (3).txt"));
  EXPECT_EQ(counter, 3);
}

TEST(KestUtilsFiles, CreateTempFileNameAndIsDirectoryWritable) {
  const QString dir = TestEnv::MakeTempDir();
  // Each call creates an empty file with mode 0600 named "kst", four uppercase hex digits and
  // ".tmp" in the given folder, so two calls give two names.
  const QString a = CreateTempFileName(dir);
  const QString b = CreateTempFileName(dir);
  ASSERT_FALSE(a.isEmpty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(QFileInfo(a).fileName().contains(
      QRegularExpression(QStringLiteral("^kst[0-9A-F]{4}\\.tmp$"))));
  EXPECT_EQ(QFileInfo(a).absolutePath(), dir);
  struct stat st {};
  ASSERT_EQ(::stat(Enc(a).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // An empty folder means GetTempDir; a missing folder gives an empty name and
  // ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(CreateTempFileName(QString()).startsWith(GetTempDir()));
  EXPECT_TRUE(CreateTempFileName(dir + QStringLiteral("/missing")).isEmpty());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const QString probeDir = TestEnv::MakeTempDir(QStringLiteral("probe"));
  EXPECT_TRUE(IsDirectoryWritable(probeDir));
  // The probe file used by IsDirectoryWritable is removed again, leaving the folder empty.
  EXPECT_TRUE(QDir(probeDir).isEmpty());
  {
    // The probe is created but cannot be opened for writing: it is removed all the same.
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Open, "/kst", 2, EACCES});
    EXPECT_FALSE(IsDirectoryWritable(probeDir));
  }
  EXPECT_TRUE(QDir(probeDir).isEmpty());
  {
    // Failing the first open with EROFS gives false and ERROR_WRITE_PROTECT.
    FileOps::TFaultScope faults = FileOps::InjectFailure({TOp::Open, "/kst", 1, EROFS});
    EXPECT_FALSE(IsDirectoryWritable(probeDir));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  }
  EXPECT_FALSE(IsDirectoryWritable(probeDir + QStringLiteral("/missing")));
}

// ---- Queries ----

TEST(KestUtilsFiles, ExistenceQueries) {
  const QString dir = TestEnv::MakeTempDir();
  Touch(dir + QStringLiteral("/data.bin"), "123");
  QDir().mkpath(dir + QStringLiteral("/empty"));
  Link(dir + QStringLiteral("/empty"), dir + QStringLiteral("/dirlink"));
  Link(QStringLiteral("gone"), dir + QStringLiteral("/dangling"));

  // -1 stands for a missing file.
  EXPECT_EQ(GetFileSize64(dir + QStringLiteral("/data.bin")), 3);
  EXPECT_EQ(GetFileSize64(dir + QStringLiteral("/missing")), -1);
  // DirectoryExistsQuiet follows a link to a folder; an empty path is not a folder.
  EXPECT_TRUE(DirectoryExistsQuiet(dir + QStringLiteral("/dirlink")));
  EXPECT_FALSE(DirectoryExistsQuiet(dir + QStringLiteral("/data.bin")));
  EXPECT_FALSE(DirectoryExistsQuiet(QString()));
  EXPECT_TRUE(FileExists(dir + QStringLiteral("/data.bin")));
  // By default FileExists rejects folders and dangling links; with false as second argument the
  // dangling link itself counts.
  EXPECT_FALSE(FileExists(dir + QStringLiteral("/empty")));
  EXPECT_FALSE(FileExists(dir + QStringLiteral("/dangling")));
  EXPECT_TRUE(FileExists(dir + QStringLiteral("/dangling"), false));

  // The mask ignores case and matches folders and dangling links as well; an empty folder's "."
  // and ".." entries do not count.
  EXPECT_TRUE(PathMatchExists(dir + QStringLiteral("/DATA.*")));
  EXPECT_TRUE(PathMatchExists(dir + QStringLiteral("/empty")));
  EXPECT_TRUE(PathMatchExists(dir + QStringLiteral("/dangling")));
  EXPECT_FALSE(PathMatchExists(dir + QStringLiteral("/empty/*"))); // "." and ".." do not count
  EXPECT_FALSE(PathMatchExists(dir + QStringLiteral("/*.txt")));
  EXPECT_FALSE(PathMatchExists(dir + QStringLiteral("/missing/*")));

  ::chmod(Enc(dir + QStringLiteral("/data.bin")).constData(), 0444);
  EXPECT_TRUE(IsFileReadOnly(dir + QStringLiteral("/data.bin")));
  EXPECT_TRUE(FileHasAttribute(dir + QStringLiteral("/empty"), FILE_ATTRIBUTE_DIRECTORY));
  // A missing path has no attributes, even when every bit is asked for.
  EXPECT_FALSE(FileHasAttribute(dir + QStringLiteral("/missing"), 0xFFFFFFFF));

  // A trailing delimiter is accepted, and creation fails below an existing file.
  EXPECT_TRUE(ForceDirectories(dir + QStringLiteral("/x/y/z/")));
  EXPECT_TRUE(DirectoryExistsQuiet(dir + QStringLiteral("/x/y/z")));
  EXPECT_FALSE(ForceDirectories(dir + QStringLiteral("/data.bin/sub")));

  EXPECT_TRUE(GetTempDir().endsWith(QLatin1Char('/')));
  // GetTempDir is TMPDIR with a '/' added.
  EXPECT_EQ(GetTempDir(), QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/'));
  EXPECT_GT(GetDiskTotalBytes(dir), 0);
  // -1 for a path that does not exist.
  EXPECT_EQ(GetDiskFreeBytes(dir + QStringLiteral("/missing")), -1);
}

TEST(KestUtilsFiles, FileTimeConversions) {
  // 2000-01-01 12:00 UTC
  const TFileTime noon2000 = FileTimeFromUnix(946'728'000, 0);
  // Date-times count days from 1899-12-30: 946728000 s is 10957.5 days, plus 25569 days from
  // 1899-12-30 to 1970-01-01, giving 36526.5.
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(noon2000, false), 36526.5);
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(FileTimeFromUnix(0, 0), false), 25569.0);
  // A negative file time converts to 0.
  EXPECT_EQ(FileTimeToDateTime(-1, false), 0.0);
  // Beyond the last date-time (31 December 9999) the conversion fails: 0, local or not.
  const TFileTime lastDay = FileTimeFromUnix(253'402'214'400, 0); // 9999-12-31 00:00 UTC
  // 253402214400 s is 2932896 days, plus 25569 gives 2958465; anything past that last day gives 0.
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(lastDay, false), 2958465.0);
  for (const bool local : {false, true})
    EXPECT_EQ(FileTimeToDateTime(INT64_MAX, local), 0.0) << local;

  // A date-time before 1601 has no file time: it stays zero.
  TFileTime early = 1;
  // The output is set to 0, not left at its old value 1.
  DateTimeToFileTimeUTC(-200'000.0, early); // the year 1352
  EXPECT_EQ(early, 0);

  TFileTime back = 1;
  // Converting to local time and back gives the same file time.
  DateTimeToFileTimeUTC(FileTimeToDateTime(noon2000, true), back);
  EXPECT_EQ(back, noon2000);
  // The first argument is the low 32 bits, the second the high 32 bits.
  EXPECT_EQ(FileTimeToInt64(0x89ABCDEF, 0x01234567), 0x0123456789ABCDEFLL);
}
