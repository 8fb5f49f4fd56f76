// The copy task's options, sources, titles, checks and persistence; the decision whether a file
// needs copying. Runs that copy files are in CopyRunTest.

#include "engine/copy/CopyTask.h"

#include "engine/core/BackupSet.h"
#include "engine/variables/Variables.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <gtest/gtest.h>

namespace {

// Builds the reference text for _id with no argument, so the tests compare against what the
// options store and the titles show for that variable.
QString Ref(TVariableId _id) {
  return MakeVariableReference(_id, QString());
}

// ---- Options ----

TEST(CopyOptionsTest, SourceInheritsFromTaskAndTaskFromScript) {
  // The harness gives one script, one copy task and that task's one source; values flow down from
  // script to the task's destination options to the source, unless a level sets its own.
  TCopyTaskHarness h;
  h.Script().SetVersionCount(3);
  EXPECT_EQ(h.Task().DestOptions().VersionCount(), 3);
  EXPECT_EQ(h.Source().VersionCount(), 3);
  h.Task().DestOptions().SetVersionCount(5);
  EXPECT_EQ(h.Source().VersionCount(), 5);
  // Setting the source's own count changes only the source: the value the task holds, and the
  // source had inherited, stays 5.
  h.Source().SetVersionCount(-1);
  EXPECT_EQ(h.Task().DestOptions().VersionCount(), 5);

  // Exclude masks accumulate down the chain.
  h.Source().SetExcludeFilesMask(QStringLiteral("*.bak"));
  // The source's mask is the inherited masks followed by its own, so the script's default list
  // starts it and "*.bak" ends it.
  const QString masks = h.Source().ExcludeFilesMask();
  EXPECT_TRUE(masks.startsWith(QStringLiteral("\\pagefile.sys"))) << masks.toStdString();
  EXPECT_TRUE(masks.endsWith(QStringLiteral("*.bak"))) << masks.toStdString();
}

TEST(CopyOptionsTest, SourceHidesTaskLevelOptionsButReadsThem) {
  TCopyTaskHarness h;
  h.Task().DestOptions().SetZipEncryptionPassword(QStringLiteral("pw"));
  // The source's option store also holds the task-level options, hidden in its grid but still read
  // through it: the password set on the task comes back from the source.
  const TOptionStore& store = h.Source().OptionStore();
  for (const char* name :
       {"ZipPwd", "ZipEncrypt", "ZipUnicode", "TerminateOnFailure", "ResultVar"}) {
    // A null result means the store has no option of that name; the assertion stops the loop
    // before it is used.
    const TCustomInheritingOption* option = store.FindByName(QString::fromLatin1(name));
    ASSERT_NE(option, nullptr) << name;
    EXPECT_FALSE(option->Visible()) << name;
  }
  EXPECT_EQ(h.Source().ZipEncryptionPassword(), QStringLiteral("pw"));
  // The source's own options join the filters group.
  ASSERT_NE(store.FindByName(QStringLiteral("InclDirsMask")), nullptr);
  EXPECT_EQ(store.GroupByName(QStringLiteral("FilteringOptions"))->ID(),
            store.FindByName(QStringLiteral("InclDirsMask"))->GroupID());
}

// Each pair is a count and whether versioning is on: -1 and any positive count enable it, only 0
// turns it off.
TEST(CopyOptionsTest, VersioningEnabledForMinusOneAndPositiveCounts) {
  TCopyTaskHarness h;
  for (const auto& [count, enabled] : {std::pair{-1, true}, {0, false}, {1, true}, {1000, true}}) {
    h.Source().SetVersionCount(count);
    EXPECT_EQ(h.Source().VersioningEnabled(), enabled) << count;
  }
}

TEST(CopyOptionsTest, ResolveSourceDirs) {
  TCopyTaskHarness h;
  TCopySourceOptions& source = h.Source();
  QString error;
  source.SetSourceDirsVar(QStringLiteral("/data/a"));
  ASSERT_TRUE(source.ResolveSourceDirs(error)) << error.toStdString();
  EXPECT_EQ(source.ResolvedSourceDirs(), QStringLiteral("/data/a"));

  // Blank: "not specified", and the last result stays.
  source.SetSourceDirsVar(QStringLiteral("   "));
  EXPECT_FALSE(source.ResolveSourceDirs(error));
  EXPECT_EQ(error, LoadString(S_SOURCE_DIR_NOT_SPECIFIED));
  EXPECT_EQ(source.ResolvedSourceDirs(), QStringLiteral("/data/a"));

  // A file variable has no meaning in a source folder.
  source.SetSourceDirsVar(QStringLiteral("/data/") + Ref(vaFileName));
  EXPECT_FALSE(source.ResolveSourceDirs(error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(CopyOptionsTest, ZipCommentWithPathVariableIsEmpty) {
  TCopyTaskHarness h;
  // A comment that refers to the backup set's path resolves to empty rather than being expanded;
  // plain text passes through unchanged.
  h.Source().SetZipComment(QStringLiteral("made in ") + Ref(vaBackupSetPath));
  EXPECT_EQ(h.Source().ResolvedZipComment(), QString());
  h.Source().SetZipComment(QStringLiteral("plain"));
  EXPECT_EQ(h.Source().ResolvedZipComment(), QStringLiteral("plain"));
}

TEST(CopyOptionsTest, DestinationTypeAndFileListEncoding) {
  TCopyTaskHarness h;
  TCopyDestOptions& dest = h.Task().DestOptions();
  EXPECT_EQ(dest.DestinationType(), bdtDirectory);
  // With no setting the file list is UTF-8; tecUnicode maps to UTF-16 little endian.
  EXPECT_EQ(dest.DestTextFileEncodingAsEncoding(), TEncoding::Utf8);
  dest.SetDestTextFileEncoding(tecUnicode);
  EXPECT_EQ(dest.DestTextFileEncodingAsEncoding(), TEncoding::Utf16LE);
  // The grid lists Mirror second; the stored ordinals are the enumeration's.
  TCustomInheritingOption* action = dest.OptionStore().FindByName(QStringLiteral("Action"));
  ASSERT_NE(action, nullptr);
  // Setting the option by its text must yield bdtMirror whatever place the grid gives it.
  action->SetValueAsText(QStringLiteral("Mirror"));
  EXPECT_EQ(dest.DestinationType(), bdtMirror);
}

// ---- Unit routines ----

TEST(CopyRoutinesTest, FileNeedsCopy) {
  constexpr int64_t s = 10'000'000; // ticks per second
  const int64_t t = 133'000'000'000'000'000;
  struct TCase {
    int64_t SourceTime;
    int64_t SourceSize;
    int64_t DestTime;
    int64_t DestSize;
    bool Needs;
  };
  // FileNeedsCopy gets an allowance of 2 seconds, here 2 * s = 20,000,000 ticks: a source exactly
  // that much newer counts as the same time, so 10 against 10 bytes needs no copy but 10 against
  // 12 does; 20,000,001 ticks newer always copies; a destination newer than its source is kept
  // even when the sizes differ.
  for (const TCase& c : {
           TCase{t, 10, t, 10, false},             // same
           TCase{t, 10, t, 11, true},              // same time, other size
           TCase{t + 2 * s, 10, t, 10, false},     // exactly the allowed difference: equal
           TCase{t + 2 * s, 10, t, 12, true},      // ... then the size decides
           TCase{t + 2 * s + 1, 10, t, 10, true},  // one tick more: the source is newer
           TCase{t, 10, t + 2 * s + 1, 99, false}, // a newer copy is never overwritten
       })
    EXPECT_EQ(FileNeedsCopy(2, c.SourceTime, c.SourceSize, c.DestTime, c.DestSize), c.Needs)
        << c.SourceTime - t << " " << c.SourceSize << " " << c.DestTime - t << " " << c.DestSize;
}

TEST(CopyRoutinesTest, NamesAndTypes) {
  // The default name is the source folder's last name, a trailing slash ignored, with ".zip" or
  // ".txt" by destination type.
  EXPECT_EQ(DefaultDestFileName(bdtCombinedZip, QStringLiteral("/d/Data/")),
            QStringLiteral("Data.zip"));
  EXPECT_EQ(DefaultDestFileName(bdtTextFile, QStringLiteral("/d/Data")),
            QStringLiteral("Data.txt"));
  // The extension is compared without regard to case and as a whole, so ".zipx" is not a zip.
  EXPECT_TRUE(IsZipFileName(QStringLiteral("/a/B.ZIP")));
  EXPECT_FALSE(IsZipFileName(QStringLiteral("/a/b.zipx")));
  TCopyTaskHarness h;
  // Compressed types come from the source's options; the match is on the whole extension in any
  // case, so "peg" does not match and a name without an extension never does.
  EXPECT_TRUE(IsCompressedFileType(QStringLiteral("photo.JPG"), h.Source()));
  EXPECT_FALSE(IsCompressedFileType(QStringLiteral("a.peg"), h.Source()));
  EXPECT_FALSE(IsCompressedFileType(QStringLiteral("README"), h.Source()));
  EXPECT_EQ(LogEventAsToEventType(lasWarning), ltWarning);
  EXPECT_EQ(LogEventAsToEventType(lasError), ltError);
  // Every value other than warning and error, here one cast from 7, logs as information.
  EXPECT_EQ(LogEventAsToEventType(static_cast<TLogEventAs>(7)), ltInfo);
}

// ---- Task ----

TEST(CopyTaskTest, Titles) {
  TCopyTaskHarness h;
  TCopyDestOptions& dest = h.Task().DestOptions();
  const QString sourceDir = Ref(vaSourceDir);
  struct TCase {
    TCopyDestinationType Type;
    const char* Dest;
    QString Title;
  };
  // An empty destination shows as the "not specified" text in parentheses.
  const QString notSpecified = u'(' + LoadString(S_NOT_SPECIFIED) + u')';
  for (const TCase& c : {
           // Titles trim blanks and a trailing slash; a combined zip into a folder names the
           // archive after the source-folder reference plus ".zip", a path ending in ".zip" is
           // used as it stands, and a file list with no destination becomes the reference plus
           // ".txt".
           TCase{bdtDirectory, "/backup/", LangStringFmt(S_TITLE_COPY_TO, "/backup")},
           TCase{bdtDirectory, "", LangStringFmt(S_TITLE_COPY_TO, notSpecified)},
           TCase{bdtMirror, " /m ", LangStringFmt(S_TITLE_MIRROR_TO, "/m")},
           TCase{bdtCombinedZip, "/z",
                 LangStringFmt(S_TITLE_COMPRESS_TO, "/z/" + sourceDir + ".zip")},
           TCase{bdtCombinedZip, "/z/all.zip", LangStringFmt(S_TITLE_COMPRESS_TO, "/z/all.zip")},
           TCase{bdtTextFile, "", LangStringFmt(S_TITLE_SAVE_FILE_LIST, sourceDir + ".txt")},
           TCase{bdtSeparateZips, "/s", LangStringFmt(S_TITLE_COMPRESS_SEPARATE, "/s")},
       }) {
    dest.SetDestinationType(c.Type);
    dest.SetDestinationVar(QString::fromUtf8(c.Dest));
    EXPECT_EQ(h.Task().Title(), c.Title) << c.Dest;
  }
  // A source's title trims the blanks of its folder too.
  h.Source().SetSourceDirsVar(QStringLiteral(" /data "));
  EXPECT_EQ(h.Task().Source(0)->Title(), LangStringFmt(S_TITLE_FROM, "/data"));
}

TEST(CopyTaskTest, SavesAndLoadsItsSources) {
  TCopyTaskHarness h;
  // h.Source() is index 0, NewSource(-1) appends and NewSource(1) inserts at index 1, so the saved
  // order is /one, /two, /three.
  h.Task().DestOptions().SetDestinationVar(QStringLiteral("/backup"));
  h.Source().SetSourceDirsVar(QStringLiteral("/one"));
  h.Task().NewSource(-1)->Options().SetSourceDirsVar(QStringLiteral("/three"));
  h.Task().NewSource(1)->Options().SetSourceDirsVar(QStringLiteral("/two"));
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/task.ini");
  {
    // Each source is written to its own section named after the task's, "Task1-SourceN", with
    // btaCopySource as its type.
    TMemIniFile ini = TMemIniFile::CreateEmpty(file, ieUtf16LE);
    h.Task().SaveToFile(ini, QStringLiteral("Task1"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Task1"), QStringLiteral("SourcesCount"), 0), 3);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Task1-Source2"), QStringLiteral("Type"), 0),
              btaCopySource);
    // The file is written here, inside the block, so the second TMemIniFile reads the saved
    // sections from disk.
    ini.UpdateFile();
  }
  TMemIniFile ini(file);
  TBackupSetOptions script{TOptionStoreNotifyEvent()};
  TLogDispatcher dispatcher;
  // A task made anew over an empty script takes its sources and destination only from the file.
  TCopyTask loaded(&dispatcher, &script, {}, 2, false);
  loaded.LoadFromFile(ini, QStringLiteral("Task1"));
  ASSERT_EQ(loaded.SourcesCount(), 3);
  EXPECT_EQ(loaded.Source(0)->Options().SourceDirsVar(), QStringLiteral("/one"));
  EXPECT_EQ(loaded.Source(1)->Options().SourceDirsVar(), QStringLiteral("/two"));
  EXPECT_EQ(loaded.Source(2)->Options().SourceDirsVar(), QStringLiteral("/three"));
  EXPECT_EQ(loaded.DestOptions().DestinationVar(), QStringLiteral("/backup"));
}

TEST(CopyTaskTest, SourceRemarksTravelWithTheirSource) {
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/sources.zent");
  // The remark line before Task1-Source1 and its unknown key must follow that source when it
  // moves.
  TestEnv::WriteFile(file, "[Zentavo]\n"
                           "ScriptID=240115093000\n"
                           "TasksCount=2\n"
                           "[Task1]\n"
                           "Type=1\n"
                           "DestDir=/a\n"
                           "SourcesCount=2\n"
                           "; the home folders\n"
                           "[Task1-Source1]\n"
                           "Type=8\n"
                           "SourceDir=/home\n"
                           "Unknown=kept\n"
                           "[Task1-Source2]\n"
                           "Type=8\n"
                           "SourceDir=/etc\n"
                           "[Task2]\n"
                           "Type=1\n"
                           "DestDir=/b\n"
                           "SourcesCount=1\n"
                           "[Task2-Source1]\n"
                           "Type=8\n"
                           "SourceDir=/srv\n");
  TBackupSet set;
  set.OpenFile(file, false);
  auto* first = dynamic_cast<TCopyTask*>(set.Tasks(0));
  auto* second = dynamic_cast<TCopyTask*>(set.Tasks(1));
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // The source moves to the other copy task (made anew there) and is duplicated there.
  int16_t id = first->Source(0)->ID();
  ASSERT_TRUE(set.MoveTaskByID(id, second->Source(0)->ID(), true));
  // The duplicate lands after it, so the saved file holds the source as Task2-Source2 and
  // Task2-Source3.
  set.DuplicateTaskByID(id);
  set.SaveFile();
  // Remark, section header and keys, unknown one included, in the saved file's CRLF lines; %1 is
  // the section's number.
  const QString moved = QStringLiteral("; the home folders\r\n[Task2-Source%1]\r\nType=8\r\n"
                                       "SourceDir=/home\r\nUnknown=kept\r\n");
  const TMemIniFile ini(file);
  const QString text = TMemIniFile::DecodeText(TestEnv::ReadFile(file));
  EXPECT_TRUE(text.contains(moved.arg(2))) << text.toStdString();
  EXPECT_TRUE(text.contains(moved.arg(3))) << text.toStdString();
  // Exactly two remarks means none stayed with Task1, whose remaining /etc source is renumbered
  // Source1.
  EXPECT_EQ(text.count(QStringLiteral("; the home folders")), 2);
  EXPECT_EQ(ini.ReadString(QStringLiteral("Task1-Source1"), QStringLiteral("SourceDir"), {}),
            QStringLiteral("/etc"));
}

TEST(CopyTaskTest, NewScriptGetsACopyTaskWithOneSource) {
  TBackupSet set;
  // A new script holds one copy task with one source and does not count as changed.
  set.NewFile(true);
  ASSERT_EQ(set.TaskCount(), 1);
  auto* task = dynamic_cast<TCopyTask*>(set.Tasks(0));
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->SourcesCount(), 1);
  EXPECT_FALSE(set.Modified());
}

// The predecessor's backup items become copy tasks through the copy options' names in script
// files: a renamed option would drop an item's setting without a word.
TEST(CopyTaskTest, PredecessorItemsBecomeCopyTasks) {
  TBackupSet set;
  set.OpenFile(TestEnv::FixturePath(QStringLiteral("scripts/predecessor.zts")), true);
  ASSERT_EQ(set.TaskCount(), 8);

  auto* first = dynamic_cast<TCopyTask*>(set.Tasks(1));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Enabled());
  const TCopyDestOptions& dest = first->DestOptions();
  // Variables such as <Year> are kept as written, not expanded on load.
  EXPECT_EQ(dest.DestinationVar(), QStringLiteral("/media/ann/Backup/<Year>-<Month>-<Day>"));
  EXPECT_EQ(dest.DestinationType(), bdtDirectory);
  EXPECT_EQ(dest.VersionCount(), 1);
  EXPECT_TRUE(dest.VersionDirVar().isEmpty());
  // The item's own excluded folders end the mask, after the inherited ones.
  EXPECT_TRUE(dest.ExcludeDirsMask().endsWith(QStringLiteral("tmp;cache")));
  ASSERT_EQ(first->SourcesCount(), 1);
  const TCopySourceOptions& source = first->Source(0)->Options();
  EXPECT_EQ(source.SourceDirsVar(), QStringLiteral("/home/ann/Büro"));
  EXPECT_TRUE(source.IncludeSubdirs());
  EXPECT_EQ(source.IncludeFilesMask(), QStringLiteral("*.odt;*.pdf"));

  auto* mirror = dynamic_cast<TCopyTask*>(set.Tasks(2));
  ASSERT_NE(mirror, nullptr);
  // The fixture's mirror item is loaded disabled and without subfolders.
  EXPECT_FALSE(mirror->Enabled());
  EXPECT_EQ(mirror->DestOptions().DestinationType(), bdtMirror);
  EXPECT_FALSE(mirror->Source(0)->Options().IncludeSubdirs());
  auto* third = dynamic_cast<TCopyTask*>(set.Tasks(3));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->DestOptions().DestinationVar(),
            QStringLiteral("/media/ann/Backup/etc_<Hour>-<Min>"));
}

// Only a source that uses snapshots and is enabled makes the task need elevated rights.
TEST(CopyTaskTest, RequiresElevationOnlyForAnEnabledSnapshotSource) {
  TCopyTaskHarness h;
  EXPECT_FALSE(h.Task().RequiresElevation());
  h.Source().SetUseVSS(true);
  EXPECT_TRUE(h.Task().RequiresElevation());
  h.Source().SetEnabled(false);
  EXPECT_FALSE(h.Task().RequiresElevation());
}

TEST(CopyTaskTest, EveryRefusalBeforeTheScanIsOneErrorAndTheSummary) {
  struct TCase {
    const char* What;
    std::function<void(TCopyTaskHarness&)> Set;
    QString Error;
  };
  const QString noFiles = LoadString(S_NO_FILES_TO_PROCESS);
  for (const TCase& c : {
           // The harness sets no destination, so this case needs no setup.
           TCase{"empty destination", [](TCopyTaskHarness&) {},
                 LoadString(S_DEST_DIR_NOT_SPECIFIED)},
           TCase{"action out of range",
                 [](TCopyTaskHarness& _h) {
                   // 9 is outside the destination types; the message names the number.
                   _h.Task().DestOptions().SetDestinationType(static_cast<TCopyDestinationType>(9));
                 },
                 LangStringFmt(S_COPY_INVALID_ACTION, 9)},
       }) {
    TCopyTaskHarness h;
    h.Source().SetSourceDirsVar(TestEnv::MakeTempDir());
    c.Set(h);
    EXPECT_EQ(h.Run(), resError) << c.What;
    // The error, then the task's failed line.
    const QStringList errors = h.Texts(ltError);
    ASSERT_EQ(errors.size(), 2) << c.What;
    EXPECT_EQ(errors.first(), c.Error) << c.What;
    EXPECT_TRUE(h.HasLine(noFiles, ltInfo)) << c.What;
  }
}

TEST(CopyTaskTest, SourcesAndDestinationsMustBeLocalAbsolutePaths) {
  const QString folder = TestEnv::MakeTempDir();
  struct TCase {
    QString Source;
    QString Dest;
    QString Error;
  };
  // Relative paths and paths that start with two slashes or two backslashes are refused, both for
  // a source and for the destination.
  for (const TCase& c : {
           TCase{"relative/dir", folder, LangStringFmt(S_COPY_PATH_NOT_ABSOLUTE, "relative/dir")},
           TCase{"//server/share", folder, LangStringFmt(S_COPY_PATH_NETWORK, "//server/share")},
           TCase{folder, "backup", LangStringFmt(S_COPY_PATH_NOT_ABSOLUTE, "backup")},
           TCase{folder, "\\\\server\\share",
                 LangStringFmt(S_COPY_PATH_NETWORK, "\\\\server\\share")},
       }) {
    TCopyTaskHarness h;
    h.Source().SetSourceDirsVar(c.Source);
    h.Task().DestOptions().SetDestinationVar(c.Dest);
    EXPECT_EQ(h.Run(), resError) << c.Source.toStdString() << " " << c.Dest.toStdString();
    EXPECT_TRUE(h.HasLine(c.Error, ltError)) << c.Error.toStdString();
  }
}

TEST(CopyTaskTest, AllSourcesDisabledFailsBeforeTheRun) {
  TCopyTaskHarness h;
  h.Task().DestOptions().SetDestinationVar(TestEnv::MakeTempDir());
  // A task whose only source is disabled has no source to run; the error names the task's title.
  h.Source().SetEnabled(false);
  EXPECT_EQ(h.Run(), resError);
  EXPECT_TRUE(h.HasLine(LangStringFmt(S_NO_SOURCES_DEFINED, h.Task().Title()), ltError));
}

TEST(CopyTaskTest, ZipBySubfolderGetsAnArchivePerFolderName) {
  TCopyTaskHarness h;
  TCopyDestOptions& dest = h.Task().DestOptions();
  dest.SetDestinationType(bdtCombinedZipSubdir);
  dest.SetDestinationVar(QStringLiteral("/zips"));
  // The first run rewrites a folder destination to the folder plus the source-folder reference
  // plus ".zip".
  h.Run();
  EXPECT_EQ(dest.DestinationVar(), QStringLiteral("/zips/") + Ref(vaSourceDir) + ".zip");
  h.Run(); // a destination that holds the reference is left alone
  EXPECT_EQ(dest.DestinationVar(), QStringLiteral("/zips/") + Ref(vaSourceDir) + ".zip");
}

TEST(CopyTaskTest, MirrorThatDeletesItsSourceIsWarnedAbout) {
  TCopyTaskHarness h;
  h.Task().DestOptions().SetDestinationType(bdtMirror);
  h.Task().DestOptions().SetDestinationVar(TestEnv::MakeTempDir());
  h.Source().SetSourceDirsVar(TestEnv::MakeTempDir());
  // A mirror that deletes its source files still runs but logs a warning naming the source's
  // title.
  h.Source().SetDeleteSourceFiles(true);
  h.Run();
  EXPECT_TRUE(h.HasLine(LangStringFmt(S_COPY_MIRROR_DELETES_SOURCE, h.Task().Source(0)->Title()),
                        ltWarning));
}

TEST(CopyTaskTest, ZipPasswordLivesForTheRunOnly) {
  TCopyTaskHarness h;
  h.Task().DestOptions().SetDestinationVar(TestEnv::MakeTempDir());
  h.Source().SetSourceDirsVar(TestEnv::MakeTempDir());
  // The password holds a year variable: it is expanded for the run, while the stored option keeps
  // the reference and the run's copy is empty afterwards.
  h.Task().DestOptions().SetZipEncryptionPassword(QStringLiteral("s3cret-") + Ref(vaYearLong));
  EXPECT_EQ(h.Run(), resSuccess);
  EXPECT_EQ(h.Task().DestOptions().ZipEncryptionPassword(),
            QStringLiteral("s3cret-") + Ref(vaYearLong));
  EXPECT_TRUE(h.Task().RunZipPassword().isEmpty());

  // A password that cannot be expanded fails the task without showing it.
  h.Task().DestOptions().SetZipEncryptionPassword(QStringLiteral("s3cret-") + Ref(vaFileName));
  EXPECT_EQ(h.Run(), resError);
  for (const QString& text : h.AllTexts())
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
}

} // namespace
