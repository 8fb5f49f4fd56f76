// Copy task runs into archives and file lists: the combined archive updated in place, failed
// archives, names two sources share, one archive per file written anew, the modes of archives,
// zipped versions and the file list byte for byte.

#include "engine/copy/CopyTask.h"
#include "engine/copy/FileVersions.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "tests/common/FileTree.h"
#include "tests/common/ManualClock.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

QByteArray Unzip(const QStringList& _arguments) {
  TCapturedRun run;
  EXPECT_TRUE(RunProcessCaptured(QStringList{QStringLiteral("unzip")} + _arguments, run));
  EXPECT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();
  return run.StdOut;
}

// The entry names of an archive, sorted.
QStringList Entries(const QString& _archive) {
  QStringList names =
      QString::fromUtf8(Unzip({QStringLiteral("-Z1"), _archive})).split(u'\n', Qt::SkipEmptyParts);
  names.sort();
  return names;
}

QByteArray EntryData(const QString& _archive, const QString& _entry) {
  return Unzip({QStringLiteral("-p"), _archive, _entry});
}

// The entries of the archive _name in _folder (any bytes) as stored: name bytes to data.
std::map<QByteArray, QByteArray> StoredEntries(const QString& _folder, const QByteArray& _name) {
  TCapturedRun run;
  EXPECT_TRUE(RunProcessCaptured(
      {QStringLiteral("python3"), QStringLiteral("-c"),
       QStringLiteral(
           "import os,sys,zipfile\n"
           "z = zipfile.ZipFile(open(os.path.join(os.fsencode(sys.argv[1]), "
           "bytes.fromhex(sys.argv[2])), 'rb'))\n"
           "for i in z.infolist():\n"
           "  raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
           "  print(raw.hex(), z.read(i).hex())"),
       _folder, QString::fromLatin1(_name.toHex())},
      run));
  EXPECT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();
  std::map<QByteArray, QByteArray> entries;
  for (const QByteArray& line : run.StdOut.split('\n'))
    if (const QList<QByteArray> parts = line.split(' '); parts.size() == 2)
      entries[QByteArray::fromHex(parts[0])] = QByteArray::fromHex(parts[1]);
  return entries;
}

// Whether the entry is stored without compression.
bool EntryStored(const QString& _archive, const QString& _entry) {
  for (const QByteArray& line : Unzip({QStringLiteral("-v"), _archive}).split('\n'))
    if (line.trimmed().endsWith(' ' + _entry.toUtf8()))
      return line.contains("Stored");
  ADD_FAILURE() << "no entry " << _entry.toStdString();
  return false;
}

// The permission bits of a file.
mode_t ModeOf(const QString& _path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(_path).constData(), &st), 0) << _path.toStdString();
  return st.st_mode & 07777;
}

// An archive written by another program, holding one entry, older than every source file.
void WriteForeignArchive(const QString& _archive, const QString& _entry) {
  TCapturedRun run;
  ASSERT_TRUE(RunProcessCaptured({QStringLiteral("python3"), QStringLiteral("-c"),
                                  QStringLiteral("import sys,zipfile\n"
                                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                 "  z.writestr(sys.argv[2], 'foreign')"),
                                  _archive, _entry},
                                 run));
  ASSERT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();
  QFile file(_archive);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(
      file.setFileTime(CopySceneTimes::cOld.addDays(-1), QFileDevice::FileModificationTime));
}

using ArchiveScene = TCopyScene;

// ---- Combined archive ----

class CombinedArchive : public ArchiveScene {
protected:
  void SetUp() override {
    ArchiveScene::SetUp();
    Dest().SetDestinationType(bdtCombinedZip);
    FArchive = FDest + QStringLiteral("/backup/all.zip");
    Dest().SetDestinationVar(FArchive);
    Write(FSource, {File("a.txt", "alpha").MTime(cOld), File("c.txt", "gamma").MTime(cOld),
                    File("sub/b.txt", "beta").MTime(cOld)});
  }

  QString FArchive;
};

TEST_F(CombinedArchive, IncrementalRunsUpdateInPlaceAndKeepUntouchedEntries) {
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(3, 3, 3, 0, 0, 0));
  EXPECT_EQ(Entries(FArchive), (QStringList{"a.txt", "c.txt", "sub/b.txt"}));

  Write(FSource, {File("c.txt", "gamma 2").MTime(cNow), File("d.txt", "delta").MTime(cNow)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(2, 2, 1, 1, 0, 0));
  EXPECT_EQ(Entries(FArchive), (QStringList{"a.txt", "c.txt", "d.txt", "sub/b.txt"}));
  EXPECT_EQ(EntryData(FArchive, "c.txt"), "gamma 2");
  EXPECT_EQ(EntryData(FArchive, "a.txt"), "alpha");
  EXPECT_EQ(EntryData(FArchive, "sub/b.txt"), "beta");

  // Nothing new: the archive is not opened at all.
  const QByteArray before = TestEnv::ReadFile(FArchive);
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(TestEnv::ReadFile(FArchive), before);
}

TEST_F(CombinedArchive, FailedCloseCountsTheFilesFailedAndKeepsTheOldArchive) {
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QByteArray before = TestEnv::ReadFile(FArchive);
  Source().SetDeleteSourceFiles(true);
  Write(FSource, {File("a.txt", "alpha 2").MTime(cNow), File("c.txt", "gamma 2").MTime(cNow)});
  {
    // The new archive is built next to the old one; its second write fails.
    auto faults = FileOps::InjectFailure({FileOps::TOp::Write, "/.all.zip.", 2, ENOSPC, 0});
    EXPECT_EQ(Run(), resError);
  }
  EXPECT_TRUE(Counted(0, 2, 0, 0, 0, 2));
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_CREATE_ARCHIVE_FAILED, FArchive, QString()).chopped(2), ltError))
      << Log();
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_SOURCE_FILES_NOT_DELETED), ltInfo)) << Log();
  EXPECT_EQ(TestEnv::ReadFile(FArchive), before);
  EXPECT_TRUE(QFile::exists(FSource + QStringLiteral("/a.txt")));
  EXPECT_EQ(QDir(FDest + QStringLiteral("/backup")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("all.zip")});
}

TEST_F(CombinedArchive, ANameAnEarlierSourceStoredIsNotReplaced) {
  const QString second = TestEnv::MakeTempDir(QStringLiteral("src2"));
  Write(second, {File("a.txt", "other alpha").MTime(cOld), File("e.txt", "epsilon").MTime(cOld)});
  FHarness.Task().NewSource(-1)->Options().SetSourceDirsVar(second);
  Source(0).SetDeleteSourceFiles(true);
  Source(1).SetDeleteSourceFiles(true);
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(4, 5, 4, 0, 3, 1));
  EXPECT_EQ(Entries(FArchive), (QStringList{"a.txt", "c.txt", "e.txt", "sub/b.txt"}));
  EXPECT_EQ(EntryData(FArchive, "a.txt"), "alpha");
  EXPECT_TRUE(FHarness.HasLine(LangStringFmt(S_ZIP_ENTRY_STORED_BY_OTHER_SOURCE,
                                             second + QStringLiteral("/a.txt"),
                                             QStringLiteral("a.txt"), FArchive),
                               ltWarning))
      << Log();
  // The first source was stored and is deleted; the second keeps every file.
  EXPECT_TRUE(Matches({Folder("sub")}, Read(FSource, 0))) << Log();
  EXPECT_TRUE(Matches({File("a.txt"), File("e.txt")}, Read(second, 0)));
}

TEST_F(CombinedArchive, AReadOnlyArchiveIsRefusedUnlessTheOptionAllowsIt) {
  ASSERT_EQ(Run(), resSuccess) << Log();
  ASSERT_EQ(::chmod(QFile::encodeName(FArchive).constData(), 0444), 0);
  Source().SetOverwriteReadOnlyFiles(false);
  Write(FSource, {File("a.txt", "alpha 2").MTime(cNow)});
  const QByteArray before = TestEnv::ReadFile(FArchive);
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_CREATE_ARCHIVE_FAILED, FArchive, LoadString(S_DEST_FILE_READ_ONLY)),
      ltWarning))
      << Log();
  EXPECT_EQ(TestEnv::ReadFile(FArchive), before);

  Source().SetOverwriteReadOnlyFiles(true);
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(EntryData(FArchive, "a.txt"), "alpha 2");
}

// ---- One archive per file ----

TEST_F(ArchiveScene, SeparateArchivesStoreCompressedTypesAndTakeTheFileTime) {
  Dest().SetDestinationType(bdtSeparateZips);
  Dest().SetDestinationVar(FDest);
  const QByteArray data(4096, 'x');
  Write(FSource, {File("photo.jpg", data).MTime(cOld), File("notes.txt", data).MTime(cOld),
                  File("clip.jpgx", data).MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(3, 3, 3, 0, 0, 0));
  const QString photo = FDest + QStringLiteral("/photo.jpg.zip");
  const QString notes = FDest + QStringLiteral("/notes.txt.zip");
  EXPECT_TRUE(EntryStored(photo, "photo.jpg"));
  EXPECT_FALSE(EntryStored(notes, "notes.txt"));
  EXPECT_FALSE(EntryStored(FDest + QStringLiteral("/clip.jpgx.zip"), "clip.jpgx"))
      << "a type is matched whole";
  EXPECT_EQ(EntryData(notes, "notes.txt"), data);
  EXPECT_EQ(QFileInfo(notes).lastModified(), cOld);

  // The archive's time is the file's: an unchanged file is not zipped again.
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(0, 0, 0, 0, 0, 0));
  Write(FSource, {File("notes.txt", "changed").MTime(cNow)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(1, 1, 0, 1, 0, 0));
  EXPECT_EQ(EntryData(notes, "notes.txt"), "changed");
}

// Each run writes the file's archive anew: nothing of an earlier archive of that name survives,
// and a compression that fails leaves the earlier archive as it was.
TEST_F(ArchiveScene, SeparateArchiveHoldsTheFileAloneAndStaysWhenCompressionFails) {
  Dest().SetDestinationType(bdtSeparateZips);
  Dest().SetDestinationVar(FDest);
  const QString notes = FDest + QStringLiteral("/notes.txt.zip");
  WriteForeignArchive(notes, QStringLiteral("foreign.txt"));
  Write(FSource, {File("notes.txt", "one").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(Entries(notes), QStringList{"notes.txt"});

  // The full-path option changed: the entry under its new name only.
  Source().SetZipStoreFullPaths(true);
  Write(FSource, {File("notes.txt", "two").MTime(cNow)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QString fullName = FSource.mid(1) + QStringLiteral("/notes.txt");
  EXPECT_EQ(Entries(notes), QStringList{fullName});
  EXPECT_EQ(EntryData(notes, fullName), "two");

  const QByteArray before = TestEnv::ReadFile(notes);
  Write(FSource, {File("notes.txt", "three").MTime(cNow.addSecs(60))});
  {
    auto faults = FileOps::InjectFailure({FileOps::TOp::Write, "/.notes.txt.zip.", 1, ENOSPC, 0});
    EXPECT_EQ(Run(), resError);
  }
  EXPECT_TRUE(Counted(0, 1, 0, 0, 0, 1));
  EXPECT_EQ(TestEnv::ReadFile(notes), before);
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt.zip"});
}

// ---- Archives inside their own source ----

struct TOwnSourceCase {
  const char* Name;
  TCopyDestinationType Type;
  const char* Destination; // below the source
  QStringList Archives;    // below the source
};

void PrintTo(const TOwnSourceCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class ArchiveInItsSource : public ArchiveScene,
                           public ::testing::WithParamInterface<TOwnSourceCase> {};

// The archives a task writes into its own source, and their temporaries, are never files to
// store: unchanged runs store nothing and the archives do not grow.
TEST_P(ArchiveInItsSource, IsNeverStoredAndDoesNotGrow) {
  const TOwnSourceCase& c = GetParam();
  Dest().SetDestinationType(c.Type);
  Dest().SetDestinationVar(FSource + QString::fromLatin1(c.Destination));
  Write(FSource, {File("top.txt", "top").MTime(cOld), File("a/1.txt", "one").MTime(cOld),
                  File("b/2.txt", "two").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  QList<QByteArray> first;
  for (const QString& archive : c.Archives)
    first.append(TestEnv::ReadFile(FSource + u'/' + archive));
  Write(FSource, {File(NewTemporaryName("other.zip"), "being written").MTime(cNow)});
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Run(), resSuccess) << Log();
    EXPECT_TRUE(Counted(0, 0, 0, 0, 0, 0));
    for (qsizetype i = 0; i < c.Archives.size(); ++i)
      EXPECT_EQ(TestEnv::ReadFile(FSource + u'/' + c.Archives[i]), first[i])
          << c.Archives[i].toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, ArchiveInItsSource,
    ::testing::Values(
        TOwnSourceCase{"Combined", bdtCombinedZip, "/backup.zip", {"backup.zip"}},
        // Each first-level folder's archive in the second folder, which holds its own too.
        TOwnSourceCase{
            "PerSubfolder", bdtCombinedZipSubdir, "/b/<SourceDir>.zip", {"b/a.zip", "b/b.zip"}},
        TOwnSourceCase{
            "Separate", bdtSeparateZips, "", {"top.txt.zip", "a/1.txt.zip", "b/2.txt.zip"}}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// ---- The user's files beside archives ----

struct TLookAlikeCase {
  const char* Name;
  TCopyDestinationType Type;
  const char* Archive; // in the destination folder
};

void PrintTo(const TLookAlikeCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class ArchiveBesideLookAlikes : public ArchiveScene,
                                public ::testing::WithParamInterface<TLookAlikeCase> {};

// Files of the user's that look like archive temporaries, an hour old, stay beside the archives
// and are stored like any file; what a killed run left there goes, with a line.
TEST_P(ArchiveBesideLookAlikes, KeepsTheUsersFilesAndRemovesOnlyWhatAKilledRunLeft) {
  const TLookAlikeCase& c = GetParam();
  Dest().SetDestinationType(c.Type);
  Dest().SetDestinationVar(c.Type == bdtSeparateZips ? FDest
                                                     : FDest + u'/' + QLatin1String(c.Archive));
  const QList<QByteArray> users = {".a.zip.zt-2024v1", ".notes.zt-backup", ".photo.jpg.zt-Draft1"};
  const QByteArray killed = NewTemporaryName(c.Archive);
  const QDateTime anHourAgo = cNow.addSecs(-3600);
  for (const QByteArray& name : users) {
    Write(FSource, {File(name, "the user's").MTime(anHourAgo)});
    Write(FDest, {File(name, "the user's").MTime(anHourAgo)});
  }
  Write(FSource, {File("a.txt", "alpha").MTime(cOld)});
  Write(FDest, {File(killed, "half an archive").MTime(anHourAgo)});
  ASSERT_EQ(Run(), resSuccess) << Log();

  for (const QByteArray& name : users) {
    EXPECT_EQ(TestEnv::ReadFile(FDest + u'/' + QString::fromUtf8(name)), "the user's") << Log();
    if (c.Type == bdtSeparateZips) {
      EXPECT_EQ(Entries(FDest + u'/' + QString::fromUtf8(name) + QStringLiteral(".zip")),
                QStringList{QString::fromUtf8(name)});
    }
  }
  if (c.Type != bdtSeparateZips) {
    EXPECT_EQ(
        Entries(FDest + u'/' + QLatin1String(c.Archive)),
        (QStringList{".a.zip.zt-2024v1", ".notes.zt-backup", ".photo.jpg.zt-Draft1", "a.txt"}));
  }
  EXPECT_FALSE(QFileInfo::exists(FDest + u'/' + QString::fromUtf8(killed)));
  const QStringList removals = FHarness.Texts(ltInfo).filter(
      LangStringFmt(S_COPY_TEMPORARY_REMOVED, QString()).section(u'"', 2));
  EXPECT_EQ(removals, QStringList{LangStringFmt(S_COPY_TEMPORARY_REMOVED,
                                                FDest + u'/' + QString::fromUtf8(killed))})
      << Log();
}

INSTANTIATE_TEST_SUITE_P(Types, ArchiveBesideLookAlikes,
                         ::testing::Values(TLookAlikeCase{"Combined", bdtCombinedZip, "all.zip"},
                                           TLookAlikeCase{"Separate", bdtSeparateZips,
                                                          "a.txt.zip"}),
                         [](const auto& _info) { return std::string(_info.param.Name); });

// ---- Modes of archives ----

struct TModeCase {
  const char* Name;
  TCopyDestinationType Type;
  const char* Archive; // below the destination folder
};

void PrintTo(const TModeCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class ArchiveMode : public ArchiveScene, public ::testing::WithParamInterface<TModeCase> {};

// An archive may hold files only their owner could read: a new one is private, and one the user
// opened up keeps its mode when it is rewritten.
TEST_P(ArchiveMode, NewArchiveIsPrivateAndAnExistingOneKeepsItsMode) {
  const TModeCase& c = GetParam();
  const QString archive = FDest + u'/' + QString::fromLatin1(c.Archive);
  Dest().SetDestinationType(c.Type);
  Dest().SetDestinationVar(c.Type == bdtSeparateZips ? FDest : archive);
  Write(FSource, {File("a.txt", "one").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(ModeOf(archive), 0600u);

  ASSERT_EQ(::chmod(QFile::encodeName(archive).constData(), 0644), 0);
  Write(FSource, {File("a.txt", "two").MTime(cNow)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(EntryData(archive, "a.txt"), "two");
  EXPECT_EQ(ModeOf(archive), 0644u);
}

INSTANTIATE_TEST_SUITE_P(Types, ArchiveMode,
                         ::testing::Values(TModeCase{"Combined", bdtCombinedZip, "all.zip"},
                                           TModeCase{"Separate", bdtSeparateZips, "a.txt.zip"}),
                         [](const auto& _info) { return std::string(_info.param.Name); });

// ---- Zipped versions ----

TEST_F(ArchiveScene, ZippedVersionsKeepTheNewestAndMoveCompressedTypes) {
  Dest().SetDestinationVar(FDest);
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(2);
  Source().SetVersionZip(true);
  QStringList stamps;
  for (int run = 0; run < 4; ++run) {
    const QByteArray n = QByteArray::number(run);
    Write(FSource, {File("report.docx", "report " + n).MTime(FNow),
                    File("photo.jpg", "photo " + n).MTime(FNow)});
    ASSERT_EQ(Run(), resSuccess) << Log();
    stamps.append(VersionStamp(FNow));
    AdvanceClock(60);
  }
  // Runs 3 and 4 kept what runs 2 and 3 had copied; the zip holds the file under its own name,
  // the jpg is moved as it is.
  QStringList expected{QStringLiteral("photo.jpg"), QStringLiteral("report.docx")};
  for (int run = 2; run <= 3; ++run) {
    const QString report = QStringLiteral("report %1-CS.docx.zip").arg(stamps[run]);
    const QString photo = QStringLiteral("photo %1-CS.jpg.zip").arg(stamps[run]);
    expected << report << photo;
    const QByteArray n = QByteArray::number(run - 1);
    EXPECT_EQ(EntryData(FDest + u'/' + report, "report.docx"), "report " + n);
    EXPECT_EQ(ModeOf(FDest + u'/' + report), 0600u) << "a new archive is private";
    EXPECT_EQ(TestEnv::ReadFile(FDest + u'/' + photo), "photo " + n);
  }
  expected.sort();
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files, QDir::Name), expected) << Log();
}

// Every archive the task writes keeps each file's permission bits in its entry, made by Unix and
// typed as a regular file, so an extracted script stays executable and a private file private.
TEST_F(ArchiveScene, EntriesKeepTheFilesUnixMode) {
  // "name host mode" of every entry, as Python's zipfile reads them.
  const auto entryModes = [](const QString& _archive) {
    TCapturedRun run;
    EXPECT_TRUE(RunProcessCaptured(
        {QStringLiteral("python3"), QStringLiteral("-c"),
         QStringLiteral("import sys,zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "  print(i.filename, i.create_system, oct(i.external_attr >> 16))"),
         _archive},
        run));
    EXPECT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();
    QStringList lines = QString::fromUtf8(run.StdOut).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
  };
  const TTree tree{File("run.sh", "#!/bin/sh\n").Mode(0755).MTime(cOld),
                   File("secret", "s").Mode(0600).MTime(cOld),
                   File("frozen.txt", "f").Mode(0444).MTime(cOld)};
  Write(FSource, tree);
  Dest().SetDestinationType(bdtCombinedZip);
  const QString combined = FDest + QStringLiteral("/all.zip");
  Dest().SetDestinationVar(combined);
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(entryModes(combined),
            (QStringList{"frozen.txt 3 0o100444", "run.sh 3 0o100755", "secret 3 0o100600"}));

  Dest().SetDestinationType(bdtSeparateZips);
  const QString separate = FDest + QStringLiteral("/each");
  Dest().SetDestinationVar(separate);
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(entryModes(separate + QStringLiteral("/run.sh.zip")), QStringList{"run.sh 3 0o100755"});
  EXPECT_EQ(entryModes(separate + QStringLiteral("/secret.zip")), QStringList{"secret 3 0o100600"});
  // What the archive holds comes back with its mode.
  const QString out = TestEnv::MakeTempDir(QStringLiteral("out"));
  Unzip(
      {QStringLiteral("-q"), separate + QStringLiteral("/run.sh.zip"), QStringLiteral("-d"), out});
  Unzip(
      {QStringLiteral("-q"), separate + QStringLiteral("/secret.zip"), QStringLiteral("-d"), out});
  EXPECT_EQ(ModeOf(out + QStringLiteral("/run.sh")), 0755u);
  EXPECT_EQ(ModeOf(out + QStringLiteral("/secret")), 0600u);

  // A zipped version keeps the mode of the file it replaces.
  Dest().SetDestinationType(bdtDirectory);
  Dest().SetDestinationVar(FDest + QStringLiteral("/copy"));
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(1);
  Source().SetVersionZip(true);
  ASSERT_EQ(Run(), resSuccess) << Log();
  Write(FSource, {File("run.sh", "#!/bin/sh\nexit 0\n").Mode(0750).MTime(cNow.addSecs(60))});
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QString version = QStringLiteral("/copy/run %1-CS.sh.zip").arg(VersionStamp(FNow));
  EXPECT_EQ(entryModes(FDest + version), QStringList{"run.sh 3 0o100755"}) << Log();
}

// Names that are not UTF-8 are files like any other: copied, mirrored, archived and listed under
// their own bytes, and shown escaped in the log.
TEST_F(ArchiveScene, NamesThatAreNotUtf8KeepTheirBytesEverywhere) {
  const TTree tree{File("caf\xe9.txt", "latin").MTime(cOld),
                   File("d\xe9j\xe0/inner\xff.bin", "bytes").MTime(cOld),
                   File("ok.txt", "plain").MTime(cOld)};
  Write(FSource, tree);
  Source().SetLogFileNames(true);
  const QString shownFile = FSource + QStringLiteral("/caf\\xE9.txt");

  Dest().SetDestinationType(bdtMirror);
  const QString mirror = FDest + QStringLiteral("/mirror");
  Dest().SetDestinationVar(mirror);
  Write(mirror, {File("old\xfe.txt", "gone")});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Matches(tree, Read(mirror))) << Log();
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_ITEM_NEW) + QStringLiteral(" - ") + shownFile, ltInfo))
      << Log();
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_ITEM_DELETED) + QStringLiteral(" - ") + mirror +
                                   QStringLiteral("/old\\xFE.txt"),
                               ltInfo))
      << Log();
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(0, 0, 0, 0, 0, 0)) << "the copies are found again by their names";
  // A new state of the file keeps the old one as a version under the file's own bytes.
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(1);
  Write(FSource, {File("caf\xe9.txt", "latin, changed").MTime(cNow)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  const TTree mirrored = Read(mirror);
  const TEntry* version = mirrored.Find("caf\xe9 " + VersionStamp(FNow).toUtf8() + "-CS.txt");
  ASSERT_NE(version, nullptr) << Log();
  EXPECT_EQ(version->Content, "latin");
  Source().SetVersionCount(0);

  Dest().SetDestinationType(bdtCombinedZip);
  const QString archive = FDest + QStringLiteral("/all.zip");
  Dest().SetDestinationVar(archive);
  ASSERT_EQ(Run(), resSuccess) << Log();
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(0, 0, 0, 0, 0, 0)) << "the entries are found again by their names";
  Write(FSource, {File("caf\xe9.txt", "latin, again").MTime(cNow.addSecs(60))});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(1, 1, 0, 1, 0, 0)) << "the entry is replaced, not added twice";
  EXPECT_EQ(StoredEntries(FDest, "all.zip"),
            (std::map<QByteArray, QByteArray>{{"caf\xe9.txt", "latin, again"},
                                              {"d\xe9j\xe0/inner\xff.bin", "bytes"},
                                              {"ok.txt", "plain"}}));
  // Extracted on Unix, the files get their own names back.
  const QString out = TestEnv::MakeTempDir(QStringLiteral("out"));
  Unzip({QStringLiteral("-q"), archive, QStringLiteral("caf*"), QStringLiteral("-d"), out});
  EXPECT_TRUE(Matches({File("caf\xe9.txt", "latin, again")}, Read(out)));

  Dest().SetDestinationType(bdtSeparateZips);
  Dest().SetDestinationVar(FDest + QStringLiteral("/each"));
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(StoredEntries(FDest, "each/d\xe9j\xe0/inner\xff.bin.zip"),
            (std::map<QByteArray, QByteArray>{{"inner\xff.bin", "bytes"}}));

  Dest().SetDestinationType(bdtTextFile);
  const QString list = FDest + QStringLiteral("/list.txt");
  Dest().SetDestinationVar(list);
  Dest().SetDestTextFileEncoding(tecUTF8);
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QByteArray listed = TestEnv::ReadFile(list);
  for (const QByteArray& name : {QByteArray("caf\xe9.txt"), QByteArray("d\xe9j\xe0/inner\xff.bin")})
    EXPECT_TRUE(listed.contains(EncodeFileName(FSource) + '/' + name + '\n'))
        << listed.toHex().data();
}

// A name can neither break its log line nor forge the next one.
TEST_F(ArchiveScene, ANameWithALineBreakStaysOnItsLogLine) {
  Dest().SetDestinationType(bdtDirectory);
  Dest().SetDestinationVar(FDest);
  Source().SetLogFileNames(true);
  Write(FSource, {File("a\n12:00:00 !E forged.txt", "x")});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(FHarness.HasLine(QStringLiteral("/a\\n12:00:00 !E forged.txt"), ltInfo)) << Log();
  for (const QString& line : FHarness.AllTexts())
    EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
}

// A run killed while it zipped a version left its temporary beside the destination file: the next
// run that writes there removes it, though it was for another version name; a temporary younger
// than the run (another run's) stays.
TEST_F(ArchiveScene, ZippedVersionLeftoversOfAKilledRunGoWithTheNextRun) {
  Dest().SetDestinationVar(FDest);
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(2);
  Source().SetVersionZip(true);
  Write(FSource, {File("report.docx", "one").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QString stale = QString::fromUtf8(NewTemporaryName("report 240204-140709-CS.docx.zip"));
  const QString younger = QString::fromUtf8(NewTemporaryName("other.zip"));
  Write(FDest, {File(stale.toUtf8(), "partial").MTime(cOld),
                File(younger.toUtf8(), "in use").MTime(cNow.addSecs(3600))});
  Write(FSource, {File("report.docx", "two").MTime(cNow)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  const QString version = QStringLiteral("report %1-CS.docx.zip").arg(VersionStamp(cNow));
  QStringList expected = {younger, version, QStringLiteral("report.docx")};
  expected.sort();
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
  EXPECT_TRUE(
      FHarness.HasLine(LangStringFmt(S_COPY_TEMPORARY_REMOVED, FDest + u'/' + stale), ltInfo))
      << Log();
}

// ---- Passwords ----

// Common extractors open an AES archive only with a password of at most 99 bytes in UTF-8. A run
// that would encrypt with a longer one stops before it changes anything; one that encrypts the
// classic way, or keeps its versions unzipped, runs.
TEST_F(ArchiveScene, AesPasswordTheExtractorsCannotOpenStopsOnlyARunThatWouldEncryptWithIt) {
  const QString tooLong(50, QChar(0xE9)); // 100 bytes
  struct TCase {
    const char* What;
    TCopyDestinationType Type;
    bool VersionZip;
    TZipEncryptionMethod Method;
    QString Password;
    bool Refused;
  };
  const std::vector<TCase> cases{
      {"one archive", bdtCombinedZip, false, zemWinZipAES, tooLong, true},
      {"an archive per file", bdtSeparateZips, false, zemWinZipAES, tooLong, true},
      {"zipped versions", bdtMirror, true, zemWinZipAES, tooLong, true},
      {"99 bytes", bdtCombinedZip, false, zemWinZipAES, QString(49, QChar(0xE9)) + u'a', false},
      // 104 bytes as written, 98 once the year is filled in: the run checks what it uses.
      {"a reference", bdtCombinedZip, false, zemWinZipAES,
       QString(47, QChar(0xE9)) + QStringLiteral("<Year>"), false},
      {"the classic method", bdtCombinedZip, false, zemCompatible, tooLong, false},
      {"versions not zipped", bdtMirror, false, zemWinZipAES, tooLong, false},
  };
  const QString error = LangStringFmt(S_ZIP_AES_PASSWORD_TOO_LONG, 99);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
    Dest().SetDestinationType(c.Type);
    Dest().SetDestinationVar(c.Type == bdtCombinedZip ? dest + QStringLiteral("/all.zip") : dest);
    Dest().SetZipEncryptionMethod(c.Method);
    Source().SetVersionCount(1);
    Source().SetVersionZip(c.VersionZip);
    Dest().SetZipEncryptionPassword(QStringLiteral("first"));
    Write(FSource, {File("a.txt", "alpha").MTime(cOld)});
    ASSERT_EQ(Run(), resSuccess) << Log();
    const TTree before = Read(dest);

    Write(FSource, {File("a.txt", "alpha, changed").MTime(FNow)});
    AdvanceClock(60);
    Dest().SetZipEncryptionPassword(c.Password);
    if (c.Refused) {
      EXPECT_EQ(Run(), resError) << Log();
      EXPECT_EQ(FHarness.Texts(ltError).value(0), error) << Log();
      EXPECT_TRUE(Matches(before, Read(dest)));
    } else {
      EXPECT_EQ(Run(), resSuccess) << Log();
    }
  }
}

// ---- File list ----

struct TListCase {
  const char* Name;
  TDestTextFileEncoding Encoding;
  bool Preamble;
  bool Quoted;
  QByteArray (*Expected)(const QString& _source);
};

void PrintTo(const TListCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class FileList : public ArchiveScene, public ::testing::WithParamInterface<TListCase> {};

TEST_P(FileList, HoldsOneLinePerFileAndDeletesNothing) {
  const TListCase& c = GetParam();
  const QString list = FDest + QStringLiteral("/list.txt");
  Dest().SetDestinationType(bdtTextFile);
  Dest().SetDestinationVar(list);
  Dest().SetDestTextFileEncoding(c.Encoding);
  Dest().SetDestTextFilePreamble(c.Preamble);
  Dest().SetDestTextFileQuoted(c.Quoted);
  Source().SetDeleteSourceFiles(true);
  const TTree tree{File("a b.txt", "1"), File("sub/\xc3\xbc.txt", "2")};
  Write(FSource, tree);
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(TestEnv::ReadFile(list), c.Expected(FSource));
  EXPECT_TRUE(Matches(tree, Read(FSource))) << "a list stores nothing: no source is deleted";
  // It says why, and blames no error or stop that did not happen.
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_FILE_LIST_KEEPS_SOURCES), ltInfo)) << Log();
  EXPECT_FALSE(FHarness.HasLine(LoadString(S_SOURCE_FILES_NOT_DELETED), ltInfo)) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, FileList,
    ::testing::Values(
        TListCase{
            "Utf8Quoted", tecUTF8, false, true,
            [](const QString& _source) {
              return ('"' + _source + "/a b.txt\"\n\"" + _source + "/sub/\u00fc.txt\"\n").toUtf8();
            }},
        TListCase{"Utf16WithMark", tecUnicode, true, false,
                  [](const QString& _source) {
                    const QString text = _source + "/a b.txt\n" + _source + "/sub/\u00fc.txt\n";
                    return QByteArray("\xff\xfe", 2) +
                           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
                  }},
        TListCase{"AsciiHasNoMark", tecASCII, true, false,
                  [](const QString& _source) {
                    return (_source + "/a b.txt\n" + _source + "/sub/?.txt\n").toLatin1();
                  }}),
    [](const auto& _info) { return std::string(_info.param.Name); });

TEST_F(ArchiveScene, FileListInAMissingFolderIsOneError) {
  const QString list = FDest + QStringLiteral("/missing/list.txt");
  Dest().SetDestinationType(bdtTextFile);
  Dest().SetDestinationVar(list);
  Write(FSource, {File("a.txt", "1")});
  EXPECT_EQ(Run(), resError);
  // The line names the folder that is missing, not the list that is to be made.
  const QStringList errors = FHarness.Texts(ltError);
  ASSERT_GE(errors.size(), 1) << Log();
  EXPECT_EQ(errors.first(),
            LangStringFmt(S_FILE_LIST_FOLDER_MISSING, list, FDest + QStringLiteral("/missing")));
  EXPECT_FALSE(QDir(FDest + QStringLiteral("/missing")).exists());
}

// The list is never written through what sits at its name: a link's target keeps its content,
// a FIFO (here with a reader, so that the run could not block) takes no text.
struct TListNameCase {
  const char* Name;
  void (*Plant)(const QString& _list, const QString& _target);
};

void PrintTo(const TListNameCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class FileListName : public ArchiveScene, public ::testing::WithParamInterface<TListNameCase> {};

TEST_P(FileListName, ThatIsNotARegularFileIsRefused) {
  const QString list = FDest + QStringLiteral("/list.txt");
  const QString target = FDest + QStringLiteral("/target.txt");
  TestEnv::WriteFile(target, "not a list");
  GetParam().Plant(list, target);
  FileOps::TFd reader(::open(QFile::encodeName(list).constData(), O_RDONLY | O_NONBLOCK));
  Dest().SetDestinationType(bdtTextFile);
  Dest().SetDestinationVar(list);
  Write(FSource, {File("a.txt", "1")});
  EXPECT_EQ(Run(), resError);
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_FILE_NOT_REGULAR), ltError)) << Log();
  EXPECT_FALSE(FHarness.HasLine(LoadString(S_FILE_LIST_SAVED).left(8), ltInfo)) << Log();
  EXPECT_EQ(TestEnv::ReadFile(target), "not a list");
  char byte = 0;
  if (QFileInfo(list).isSymLink())
    EXPECT_EQ(QFileInfo(list).symLinkTarget(), target);
  else
    EXPECT_LE(::read(reader.Get(), &byte, 1), 0) << "the FIFO took text";
  EXPECT_EQ(
      QDir(FDest).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
      (QStringList{"list.txt", "target.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, FileListName,
    ::testing::Values(TListNameCase{"Link",
                                    [](const QString& _list, const QString& _target) {
                                      ASSERT_TRUE(QFile::link(_target, _list));
                                    }},
                      TListNameCase{"Fifo",
                                    [](const QString& _list, const QString&) {
                                      ASSERT_EQ(
                                          ::mkfifo(QFile::encodeName(_list).constData(), 0600), 0);
                                    }}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// A list write killed before its end left its temporary: the next run's list removes it, with a
// line; the user's file of a name like it stays.
TEST_F(ArchiveScene, FileListRemovesWhatAKilledListWriteLeft) {
  const QString list = FDest + QStringLiteral("/list.txt");
  Dest().SetDestinationType(bdtTextFile);
  Dest().SetDestinationVar(list);
  const QByteArray killed = NewTemporaryName("list.txt");
  const QByteArray users = ".list.txt.zt-backup";
  Write(FDest, {File(killed, "half a list").MTime(cNow.addSecs(-3600)),
                File(users, "mine").MTime(cNow.addSecs(-3600))});
  Write(FSource, {File("a.txt", "1")});
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{QString::fromUtf8(users), "list.txt"}));
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_COPY_TEMPORARY_REMOVED, FDest + u'/' + QString::fromUtf8(killed)), ltInfo))
      << Log();
}

// A list that cannot be completed, for a full disk or a stop, leaves the old list whole.
TEST_F(ArchiveScene, FileListThatIsNotCompletedLeavesTheOldList) {
  const QString list = FDest + QStringLiteral("/list.txt");
  TestEnv::WriteFile(list, "old list\n");
  Dest().SetDestinationType(bdtTextFile);
  Dest().SetDestinationVar(list);
  Dest().SetDestTextFileEncoding(tecUTF8);
  TTree tree;
  for (int i = 0; i < 2000; ++i) // more than the writer's buffer holds
    tree.Entries.push_back(File("file number " + QByteArray::number(i) + ".txt", "x"));
  Write(FSource, tree);
  {
    auto full = FileOps::InjectFailure({FileOps::TOp::Write, "list.txt", 2, ENOSPC, 0});
    EXPECT_EQ(Run(), resError);
  }
  EXPECT_EQ(TestEnv::ReadFile(list), "old list\n") << Log();
  {
    // A stop asked for when the first part of the new list is written.
    FileOps::TTable table = FileOps::SystemTable();
    table.Write = [](int _fd, const void* _buffer, size_t _count) {
      if (QByteArrayView(static_cast<const char*>(_buffer), qsizetype(_count)).contains("number"))
        TaskSharedSection().SignalTerminateTask();
      return FileOps::SystemTable().Write(_fd, _buffer, _count);
    };
    const FileOps::TTableScope scope(table);
    EXPECT_EQ(Run(), resTerminatedByUser) << Log();
  }
  EXPECT_EQ(TestEnv::ReadFile(list), "old list\n") << Log();
  EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden), QStringList{"list.txt"});
}

} // namespace
