/*
 * Tests a script container that holds tasks and copy sources and reads and writes them as a UTF-16
 * LE INI script. It covers inserting, moving, finding, walking, duplicating and deleting tasks. It
 * checks the saved bytes, that a plain open and save leaves a file unchanged, that remarks and
 * unknown keys are kept, and the previous-version backup. It also covers failed saves and opens,
 * file permissions, and opening and running a hand-written fixture. Each test gets a fresh set and
 * temporary folder from the fixture, builds tasks with AddWait and AddCopy, and compares the list
 * with Order, which renders it as one short string.
 */
#include "engine/core/BackupSet.h"

#include "engine/core/TaskList.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/WaitTask.h"
#include "engine/variables/UserVariables.h"
#include "foundation/LangString.h"
#include "foundation/LogBuffer.h"
#include "foundation/LogEvent.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/IniFile.h"
#include "platform/FileOps.h"
#include "tests/common/TestCopyTask.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Script fixtures sit in a scripts subfolder of the shared fixture tree, so callers pass only the
// file name.
QString FixturePath(const char* _name) {
  return TestEnv::FixturePath(QStringLiteral("scripts/") + QLatin1String(_name));
}

// Skips the first two bytes, the byte-order mark that saved scripts begin with (checked in the
// save test), and decodes the rest as UTF-16 LE.
QString Utf16Text(const QByteArray& _bytes) {
  return QStringDecoder(QStringConverter::Utf16LE).decode(_bytes.mid(2));
}

// Builds bytes in the form the set writes: each LF becomes CR LF, then FF FE is put in front, so
// "a\n" turns into FF FE 61 00 0D 00 0A 00.
QByteArray Utf16File(const QString& _text) {
  QString text = _text;
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringConverter::Utf16LE).encode(text);
}

// Returns the Message() of the expected exception type. If the call throws nothing, it records a
// non-fatal failure and returns an empty string, so the caller's comparison fails as well. Other
// exception types pass through.
template <typename TException, typename TCall> QString MessageOf(TCall _call) {
  try {
    _call();
  } catch (const TException& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

class ScriptFileTest : public ::testing::Test {
protected:
  // Joins with '/', which is enough for the temporary folder these tests use on this platform.
  QString Path(const QString& _name) const { return FDir + u'/' + _name; }

  // The name defaults to empty, so a task stays unnamed unless a test names it.
  TWaitTask* AddWait(int32_t _duration, const QString& _name = {}) {
    TWaitTask* task = FSet.NewWaitTask();
    task->Options().SetDuration(_duration);
    task->SetName(_name);
    return task;
  }
  TTestCopyTask* AddCopy(const QString& _dest, const QStringList& _sources) {
    // The static_cast relies on FCopyType, which makes NewTask build a TTestCopyTask for
    // btaCopyFiles. A -1 position appends the task, as the NewTask test shows.
    auto* task = static_cast<TTestCopyTask*>(FSet.NewTask(btaCopyFiles, -1));
    task->Options.SetText(_dest);
    // Removes source 0 before adding the given ones, so the task ends up with exactly those
    // sources in order, as Order strings such as CX(a,b,c) expect.
    task->DeleteSource(0);
    for (const QString& text : _sources)
      static_cast<TTestSource*>(task->NewSource(-1))->Options.SetText(text);
    return task;
  }

  // The list as text: W<seconds> for a wait task, C<dest>(<sources>) for a copy task.
  QString Order() const {
    // Tasks that are neither waits nor test copy tasks, such as If and EndIf, add nothing to the
    // string. For example, a 1-second wait followed by a copy to D from s gives "W1 CD(s)".
    QStringList items;
    for (int i = 0; i < FSet.TaskCount(); ++i) {
      TGenericTask* task = FSet.Tasks(i);
      if (auto* wait = dynamic_cast<TWaitTask*>(task)) {
        items << QStringLiteral("W%1").arg(wait->Options().Duration());
      } else if (auto* copy = dynamic_cast<TTestCopyTask*>(task)) {
        QStringList sources;
        for (int s = 0; s < copy->SourcesCount(); ++s)
          sources << copy->Source(s)->Options.Text();
        items << QStringLiteral("C%1(%2)").arg(copy->Options.Text(), sources.join(u','));
      }
    }
    return items.join(u' ');
  }

  // Declared before FSet, so the registration is built before the set and torn down after it.
  TTaskTypeRegistration FCopyType{btaCopyFiles, &TTestCopyTask::Create};
  // A new temporary folder per test, so saved files and backups from one test never meet another.
  QString FDir = TestEnv::MakeTempDir(QStringLiteral("scripts"));
  TBackupSet FSet;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Task operations

TEST_F(ScriptFileTest, NewTaskGoesInFrontOfTheSelectionAndMarksTheScriptModified) {
  // Starting list: W1 CD(s). A new wait task has a duration of 5, which the remarks test also
  // treats as the default.
  TWaitTask* first = AddWait(1);
  TTestCopyTask* copy = AddCopy(QStringLiteral("D"), {QStringLiteral("s")});
  FSet.SetModified(false, false);

  // A source's id places the new task in front of that source's copy task: W1 W5 CD(s).
  FSet.NewTask(btaWait, copy->Source(0)->ID()); // in front of the source's copy task
  EXPECT_TRUE(FSet.Modified());
  FSet.NewTask(btaWait, first->ID());
  FSet.NewTask(btaWait, -1);
  FSet.NewTask(btaWait, 9999); // an id that names nothing appends
  // Trace: before W1 gives W5 W1 W5 CD(s), then -1 and the unknown id 9999 each append a W5.
  EXPECT_EQ(Order(), QStringLiteral("W5 W1 W5 CD(s) W5 W5"));

  // A registration with an empty factory, so NewTask for this type yields nullptr and the count
  // stays at 6. It lasts until the end of the test.
  TTaskTypeRegistration notBuilt(btaShowMessage, {});
  EXPECT_EQ(FSet.NewTask(btaShowMessage, -1), nullptr);
  EXPECT_EQ(FSet.TaskCount(), 6);
}

// Each case rebuilds W1 W2 CX(a,b,c) W3 CY(t), moves one item after another, and checks the
// result, the new order and whether the script became modified.
TEST_F(ScriptFileTest, MoveTaskByIdMovesTasksAndSources) {
  struct TCase {
    const char* Name;
    const char* Moved;     // W<n>, a source text, or a copy task's dest
    const char* MoveAfter; // likewise
    bool MovingUp;
    bool Result;
    const char* Expected;
  };
  const std::vector<TCase> cases{
      {"task down after a task", "W1", "W3", false, true, "W2 CX(a,b,c) W3 W1 CY(t)"},
      {"task up after a task", "W3", "W1", true, true, "W1 W3 W2 CX(a,b,c) CY(t)"},
      {"task next to its place", "W2", "W1", true, false, "W1 W2 CX(a,b,c) W3 CY(t)"},
      {"task onto a source lands at its copy task", "W1", "b", false, true,
       "W2 CX(a,b,c) W1 W3 CY(t)"},
      {"source down within its task", "a", "c", false, true, "W1 W2 CX(c,b,a) W3 CY(t)"},
      {"source up within its task", "c", "a", true, true, "W1 W2 CX(a,c,b) W3 CY(t)"},
      {"source onto its own copy task", "b", "X", false, true, "W1 W2 CX(b,a,c) W3 CY(t)"},
      {"source to another copy task", "b", "t", false, true, "W1 W2 CX(a,c) W3 CY(t,b)"},
      {"source onto another copy task", "b", "Y", false, true, "W1 W2 CX(a,c) W3 CY(b,t)"},
      {"source onto a plain task", "b", "W3", false, false, "W1 W2 CX(a,b,c) W3 CY(t)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the set so every case starts from the same five tasks.
    FSet.NewFile(false);
    AddWait(1);
    AddWait(2);
    AddCopy(QStringLiteral("X"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    AddWait(3);
    AddCopy(QStringLiteral("Y"), {QStringLiteral("t")});
    // Clears the flag so that Modified afterwards reflects only the move and matches Result. A
    // refused move, such as W2 after W1 where it already is, must leave it false.
    FSet.SetModified(false, false);
    // Looks up an id by a wait's W<duration>, a copy task's dest text or a source text. A source
    // id is returned so moves of sources can be tested.
    const auto idOf = [&](const char* _what) -> int16_t {
      const QString what = QString::fromLatin1(_what);
      for (int i = 0; i < FSet.TaskCount(); ++i) {
        TGenericTask* task = FSet.Tasks(i);
        if (auto* wait = dynamic_cast<TWaitTask*>(task);
            wait != nullptr && what == QStringLiteral("W%1").arg(wait->Options().Duration()))
          return task->ID();
        if (auto* copy = dynamic_cast<TTestCopyTask*>(task)) {
          if (copy->Options.Text() == what)
            return task->ID();
          for (int s = 0; s < copy->SourcesCount(); ++s)
            if (copy->Source(s)->Options.Text() == what)
              return copy->Source(s)->ID();
        }
      }
      ADD_FAILURE() << _what;
      return -1;
    };
    // Passed by reference: MoveTaskByID may rewrite it. For example, moving b after t gives
    // CY(t,b), and the moved source is a new one with a new id.
    int16_t id = idOf(c.Moved);
    const int16_t original = id;
    EXPECT_EQ(FSet.MoveTaskByID(id, idOf(c.MoveAfter), c.MovingUp), c.Result);
    EXPECT_EQ(Order(), QString::fromLatin1(c.Expected));
    EXPECT_EQ(FSet.Modified(), c.Result);
    // A source recreated in another copy task: the caller's id names the new source.
    if (QString::fromLatin1(c.Name).contains(QLatin1String("another copy task"))) {
      EXPECT_NE(id, original);
      EXPECT_EQ(idOf(c.Moved), id);
    } else {
      EXPECT_EQ(id, original);
    }
  }
}

// Lookup by name ignores case, finds sources as well as tasks, and finds disabled ones such as
// "Later".
TEST_F(ScriptFileTest, FindEnumAndInfoWalkTasksAndSources) {
  TWaitTask* wait = AddWait(1, QStringLiteral("Nightly"));
  TTestCopyTask* copy = AddCopy(QStringLiteral("D"), {QStringLiteral("s1"), QStringLiteral("s2")});
  copy->Source(1)->SetName(QStringLiteral("Photos"));
  copy->Source(1)->Options.SetEnabled(false);
  TWaitTask* off = AddWait(2, QStringLiteral("Later"));
  off->Options().SetEnabled(false);

  EXPECT_EQ(FSet.FindTaskByName(QStringLiteral("NIGHTLY")), wait);
  EXPECT_EQ(FSet.FindTaskByName(QStringLiteral("photos")), copy->Source(1));
  EXPECT_EQ(FSet.FindTaskByName(QStringLiteral("later")), off);
  EXPECT_EQ(FSet.FindTaskByName(QStringLiteral("none")), nullptr);

  std::vector<TGenericTask*> seen;
  const auto collect = [&](TGenericTask* _task, bool&) { seen.push_back(_task); };
  // With these flags the walk yields each copy task followed by its sources, including the
  // disabled source, while the disabled wait "Later" is not among the tasks visited.
  EXPECT_TRUE(FSet.EnumTasks(collect, true, true));
  EXPECT_EQ(seen, (std::vector<TGenericTask*>{wait, copy, copy->Source(0), copy->Source(1)}));
  seen.clear();
  // Setting the out flag on the copy task ends the walk there, so no sources follow it.
  FSet.EnumTasks(
      [&](TGenericTask* _task, bool& _stop) {
        seen.push_back(_task);
        _stop = _task == copy;
      },
      true, false);
  EXPECT_EQ(seen, (std::vector<TGenericTask*>{wait, copy}));

  // Only top-level tasks have entries: the two sources add nothing, so there are three. Entry 2 is
  // the disabled 2-second wait.
  const TTaskInfoArray info = FSet.TasksInfo();
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[2].Title, QStringLiteral("Wait 2 seconds"));
  EXPECT_FALSE(info[2].Enabled);
  // Counts the tasks whose entries are enabled: the first wait and the copy task.
  EXPECT_EQ(FSet.EnabledTaskCount(), 2);

  FSet.NewFile(false);
  // An empty set makes the walk report false.
  EXPECT_FALSE(FSet.EnumTasks(collect, true, false));
}

// The duplicate goes directly after its original, at index 1. Deleting the original then leaves
// only the duplicate, W4.
TEST_F(ScriptFileTest, DeleteAndDuplicateMarkTheScriptModified) {
  TWaitTask* wait = AddWait(4);
  FSet.SetModified(false, false);
  const int16_t copyID = FSet.DuplicateTaskByID(wait->ID());
  EXPECT_TRUE(FSet.Modified());
  EXPECT_EQ(FSet.Tasks(1)->ID(), copyID);
  FSet.SetModified(false, false);
  FSet.DeleteTaskByID(wait->ID());
  EXPECT_TRUE(FSet.Modified());
  EXPECT_EQ(Order(), QStringLiteral("W4"));
}

// ---------------------------------------------------------------------------------------------
// Script file

TEST_F(ScriptFileTest, SaveWritesTheFormatAndOpenReadsItBack) {
  // The script option, a named wait, an If/EndIf pair and a copy task with two sources together
  // touch every kind of section the format has.
  FSet.UserOptions().SetRunCountCeiling(7);
  TWaitTask* wait = AddWait(7, QStringLiteral("Wait for NAS \u2013 B\u00fcro"));
  wait->Options().SetDrive(QStringLiteral("/mnt/nas"));
  TIfStatement* ifTask = FSet.NewIfStatement();
  ifTask->Options().SetVariable(QStringLiteral("<ErrorCount>"));
  ifTask->Options().SetCondition(eqGreaterThan);
  ifTask->Options().SetValue(QStringLiteral("0"));
  FSet.NewEndIfStatement();
  AddCopy(QStringLiteral("/backup"), {QStringLiteral("/home"), QStringLiteral("/etc")});

  const QString file = Path(QStringLiteral("round.zent"));
  FSet.SaveFileAs(file);
  EXPECT_FALSE(FSet.Modified());
  EXPECT_EQ(FSet.FileName(), file);
  // The first save gives the script an id, and the id must pass the shared validity check.
  EXPECT_TRUE(IsValidScriptID(FSet.ID()));

  const QByteArray bytes = TestEnv::ReadFile(file);
  // In UTF-16 LE each ASCII character is followed by a zero byte, so after FF FE the file must
  // start with "[Z".
  ASSERT_TRUE(bytes.startsWith("\xFF\xFE[\0Z\0"));
  const QString text = Utf16Text(bytes);
  // The header keys come in a fixed order: Version, ScriptID, TasksCount and Elevate. TasksCount
  // is 4 because the If and EndIf statements count as tasks, while sources do not.
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("[Zentavo]\r\nVersion=2.3.5\r\nScriptID=") + FSet.ID() +
                      QStringLiteral("\r\nTasksCount=4\r\nElevate=0\r\n\r\n[BackupSet]\r\n")))
      << text.toStdString();
  const TMemIniFile ini = TMemIniFile::FromBytes(bytes);
  // Each task has a section Task<n>, and each copy source has a section Task<n>-Source<m> after
  // the task sections.
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Zentavo", "BackupSet", "Task1", "Task2", "Task3",
                                             "Task4", "Task4-Source1", "Task4-Source2"}));
  // Type is the first key of every task section, so a reader can pick the task class before
  // reading anything else.
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Task%1").arg(i)).value(0), QStringLiteral("Type"));
  // No backup is made on the first save because no earlier file existed.
  EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bak"))); // nothing to keep the first time

  TBackupSet opened;
  opened.OpenFile(file, false);
  EXPECT_EQ(opened.ID(), FSet.ID());
  EXPECT_EQ(opened.FileName(), file);
  // The friendly name is the file name without folder and extension.
  EXPECT_EQ(opened.FriendlyFileName(), QStringLiteral("round"));
  EXPECT_TRUE(opened.UserFileNameSpecified());
  EXPECT_FALSE(opened.Modified());
  EXPECT_EQ(opened.UserOptions().RunCountCeiling(), 7);
  ASSERT_EQ(opened.TaskCount(), 4);
  auto* openedWait = dynamic_cast<TWaitTask*>(opened.Tasks(0));
  ASSERT_NE(openedWait, nullptr);
  EXPECT_EQ(openedWait->Name(), wait->Name());
  EXPECT_EQ(openedWait->Options().Duration(), 7);
  EXPECT_EQ(openedWait->Options().Drive(), QStringLiteral("/mnt/nas"));
  auto* openedIf = dynamic_cast<TIfStatement*>(opened.Tasks(1));
  ASSERT_NE(openedIf, nullptr);
  EXPECT_EQ(openedIf->Options().Condition(), eqGreaterThan);
  EXPECT_NE(dynamic_cast<TEndIfStatement*>(opened.Tasks(2)), nullptr);
  auto* openedCopy = dynamic_cast<TTestCopyTask*>(opened.Tasks(3));
  ASSERT_NE(openedCopy, nullptr);
  ASSERT_EQ(openedCopy->SourcesCount(), 2);
  EXPECT_EQ(openedCopy->Source(1)->Options.Text(), QStringLiteral("/etc"));

  // Saving again under the same name writes the same bytes.
  opened.SaveFile();
  // Byte-for-byte identical: the opened set writes what it read, header included.
  EXPECT_EQ(TestEnv::ReadFile(file), bytes);
}

TEST_F(ScriptFileTest, RemarksAndUnknownKeysStayWithTheirSections) {
  const QString file = Path(QStringLiteral("remarks.zent"));
  // Plain bytes with LF endings and no byte-order mark. They include remarks before, inside and
  // after sections, keys unknown to this program, a repeated Timeout key and a whole unknown
  // [Notes] section.
  TestEnv::WriteFile(file, "; Nightly pauses\n"
                           "[Zentavo]\n"
                           "Version=2.0.0\n"
                           "ScriptID=240115093000\n"
                           "TasksCount=3\n"
                           "; product remark\n"
                           "Comment=from a newer program\n"
                           "\n"
                           "[BackupSet]\n"
                           "; no log file\n"
                           "Log=0\n"
                           "FutureOption=42\n"
                           "\n"
                           "; the first pause\n"
                           "[Task1]\n"
                           "Type=2\n"
                           "; seconds\n"
                           "Timeout=6\n"
                           "NewerKey=x\n"
                           "; end of task one\n"
                           "\n"
                           "[Task2]\n"
                           "Type=2\n"
                           "Timeout=7\n"
                           "Timeout=9\n"
                           "; about task two\n"
                           "TaskName=Two\n"
                           "\n"
                           "[Task3]\n"
                           "Type=2\n"
                           "Timeout=3\n"
                           "\n"
                           "[Notes]\n"
                           "; kept as it stands\n"
                           "Owner=me\n");
  TBackupSet set;
  // Opened with the version-1 flag set, then saved unchanged.
  set.OpenFile(file, true);
  set.SaveFile();
  const QByteArray saved = TestEnv::ReadFile(file);
  // The saved text has CR LF endings, Version raised to 2.3.5, Elevate added after TasksCount and
  // ahead of the remark, and only the first Timeout of Task2 kept. Every remark and unknown key
  // stays in place, and one empty line closes the file.
  EXPECT_EQ(Utf16Text(saved), QStringLiteral("; Nightly pauses\r\n"
                                             "[Zentavo]\r\n"
                                             "Version=2.3.5\r\n"
                                             "ScriptID=240115093000\r\n"
                                             "TasksCount=3\r\n"
                                             "Elevate=0\r\n"
                                             "; product remark\r\n"
                                             "Comment=from a newer program\r\n"
                                             "\r\n"
                                             "[BackupSet]\r\n"
                                             "; no log file\r\n"
                                             "Log=0\r\n"
                                             "FutureOption=42\r\n"
                                             "\r\n"
                                             "; the first pause\r\n"
                                             "[Task1]\r\n"
                                             "Type=2\r\n"
                                             "; seconds\r\n"
                                             "Timeout=6\r\n"
                                             "NewerKey=x\r\n"
                                             "; end of task one\r\n"
                                             "\r\n"
                                             "[Task2]\r\n"
                                             "Type=2\r\n"
                                             "Timeout=7\r\n"
                                             "; about task two\r\n"
                                             "TaskName=Two\r\n"
                                             "\r\n"
                                             "[Task3]\r\n"
                                             "Type=2\r\n"
                                             "Timeout=3\r\n"
                                             "\r\n"
                                             "[Notes]\r\n"
                                             "; kept as it stands\r\n"
                                             "Owner=me\r\n"
                                             "\r\n"));
  // Opened and saved unchanged, the file stays as it is.
  TBackupSet again;
  // A second open and save, this time without the version-1 flag, must reproduce the same bytes.
  again.OpenFile(file, false);
  again.SaveFile();
  EXPECT_EQ(TestEnv::ReadFile(file), saved);

  // Remarks travel with their tasks: moved, duplicated, deleted; an option back at its default
  // hands its remark on to the next key.
  auto* first = static_cast<TWaitTask*>(again.Tasks(0));
  int16_t id = first->ID();
  // Moving down after the third task puts the first task last.
  ASSERT_TRUE(again.MoveTaskByID(id, again.Tasks(2)->ID(), false));
  again.DeleteTaskByID(again.Tasks(0)->ID()); // task two and its remark
  first->Options().SetDuration(5);            // the default
  again.DuplicateTaskByID(first->ID());
  again.SaveFile();
  const QString text = Utf16Text(TestEnv::ReadFile(file));
  EXPECT_FALSE(text.contains(QStringLiteral("task two"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[Task1]\r\nType=2\r\nTimeout=3\r\n\r\n"
                                           "; the first pause\r\n[Task2]\r\nType=2\r\n; seconds\r\n"
                                           "NewerKey=x\r\n; end of task one\r\n\r\n"
                                           "; the first pause\r\n[Task3]\r\nType=2\r\n; seconds\r\n"
                                           "NewerKey=x\r\n; end of task one\r\n\r\n[Notes]")))
      << text.toStdString();
}

// The .bak file always holds the file as it was just before the latest save, never anything older.
TEST_F(ScriptFileTest, BackupHoldsOnlyTheLastPreviousVersion) {
  const QString file = Path(QStringLiteral("bak.zent"));
  TWaitTask* wait = AddWait(1);
  FSet.SaveFileAs(file);
  const QByteArray first = TestEnv::ReadFile(file);
  wait->Options().SetDuration(2);
  FSet.SaveFile();
  const QByteArray second = TestEnv::ReadFile(file);
  EXPECT_EQ(TestEnv::ReadFile(file + QStringLiteral(".bak")), first);
  wait->Options().SetDuration(3);
  FSet.SaveFile();
  EXPECT_EQ(TestEnv::ReadFile(file + QStringLiteral(".bak")), second);
  // Listing hidden files too shows that only the script and its backup exist, so nothing temporary
  // is left behind by the save.
  EXPECT_NE(TestEnv::ReadFile(file), second);
  // No temporary file is left behind.
  EXPECT_EQ(QDir(FDir).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"bak.zent", "bak.zent.bak"}));
}

TEST_F(ScriptFileTest, FailedSavesLeaveThePreviousFile) {
  const QString file = Path(QStringLiteral("keep.zent"));
  TWaitTask* wait = AddWait(1);
  FSet.SaveFileAs(file);
  const QByteArray saved = TestEnv::ReadFile(file);
  const QString id = FSet.ID();

  // Read-only (owner write bit clear, which holds for root as well): 112 around 643.
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
  wait->Options().SetDuration(2);
  EXPECT_EQ(MessageOf<EBackupSetSaveFailed>([&] { FSet.SaveFile(); }),
            LangStringFmt(S_ERROR_SAVING_FILE, LoadString(S_FILE_READ_ONLY_USE_SAVE_AS)));
  EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bak")));
  EXPECT_TRUE(FSet.Modified());
  // Write access is restored so that the later saves in this test reach their own failure points.
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  // A failed Save As keeps the script's name and id.
  const QString other = Path(QStringLiteral("other.zent"));
  TestEnv::WriteFile(other, "x");
  ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0444), 0);
  // The target exists but is read-only, so Save As throws, and the set keeps its earlier name and
  // id.
  EXPECT_THROW(FSet.SaveFileAs(other), EBackupSetSaveFailed);
  EXPECT_EQ(FSet.FileName(), file);
  EXPECT_EQ(FSet.ID(), id);

  // A write that fails at the end.
  {
    // The block limits faults to this one save. The injected EIO makes the fsync of keep.zent fail
    // after the data has been written.
    const auto faults = FileOps::InjectFailure({FileOps::TOp::Fsync, "keep.zent", 1, EIO, 0});
    EXPECT_THROW(FSet.SaveFile(), EBackupSetSaveFailed);
  }
  // The file still holds what was saved before, so the failed write did not replace it.
  EXPECT_EQ(TestEnv::ReadFile(file), saved);

  // A value the INI form cannot carry fails before anything on disk changes.
  wait->SetName(QStringLiteral("two\nlines"));
  EXPECT_EQ(MessageOf<EBackupSetSaveFailed>([&] { FSet.SaveFile(); }),
            LangStringFmt(S_ERROR_SAVING_FILE,
                          LangStringFmt(S_VALUE_HAS_LINE_BREAK, QStringLiteral("TaskName"),
                                        QStringLiteral("Task1"))));
  EXPECT_EQ(TestEnv::ReadFile(file), saved);
  EXPECT_TRUE(FSet.Modified());
}

// Once the script holds a zip password, saving limits the file to owner read and write, mode 0600.
TEST_F(ScriptFileTest, ScriptWithASecretIsPrivate) {
  const QString file = Path(QStringLiteral("secret.zent"));
  AddWait(1);
  FSet.SaveFileAs(file);
  FSet.UserOptions().SetZipEncryptionPassword(QStringLiteral("s3cret"));
  FSet.SaveFile();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScriptFileTest, OpenFailuresWrapTheirCause) {
  // Writes the text as a UTF-16 LE file with BOM and CR LF, the form the opener expects, and
  // returns its path.
  const auto write = [&](const char* _name, const QString& _text) {
    QString path = Path(QString::fromLatin1(_name));
    TestEnv::WriteFile(path, Utf16File(_text));
    return path;
  };
  // The header declares one task. Each case adds its own Task1 section, or leaves it out.
  const QString header = QStringLiteral("[Zentavo]\nScriptID=240101120000\nTasksCount=1\n");
  struct TCase {
    const char* Name;
    QString File;
    bool AllowVer1;
    QString Cause;
  };
  const QString missing = Path(QStringLiteral("missing.zent"));
  const QString predecessor =
      write("old.zts", QStringLiteral("[General]\nFileType=zts\nItemCount=0\n"));
  const QString other = write("notes.zent", QStringLiteral("[Notes]\nText=hello\n"));
  // Only regular files are read: a FIFO would block the open for ever, a device never ends.
  const QString fifo = Path(QStringLiteral("fifo.zent"));
  // A FIFO and a symbolic link to /dev/zero must both be refused before any read, with the same
  // "Not a regular file" cause.
  EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString device = Path(QStringLiteral("zero.zent"));
  EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
  const auto notRegular = [](const QString& _path) {
    return QStringLiteral("Cannot read file \"%1\": Not a regular file").arg(_path);
  };
  // UTF-16 text that ends in half a character is a damaged file, not a script of defaults.
  const QString folder = Path(QStringLiteral("folder.zent"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString cut = Path(QStringLiteral("cut.zent"));
  // One extra byte after whole UTF-16 characters makes the length odd, so the text ends in half a
  // character.
  TestEnv::WriteFile(cut, Utf16File(header + QStringLiteral("[Task1]\nType=2\n")) + 'x');
  // The missing-section case shows that a declared task without a section is read as type 0, which
  // is an unknown type. Type 8, a copy source, is refused as a top-level task.
  const std::vector<TCase> cases{
      {"FIFO", fifo, false, notRegular(fifo)},
      {"link to a device", device, false, notRegular(device)},
      {"UTF-16 cut short", cut, false,
       QStringLiteral("File \"%1\" is damaged: its UTF-16 text ends in half a character").arg(cut)},
      {"missing", missing, true, LangStringFmt(S_FILE_NOT_FOUND_OR_INACCESSIBLE, missing)},
      {"task type 13", write("t13.zent", header + QStringLiteral("[Task1]\nType=13\n")), false,
       LangStringFmt(S_UNKNOWN_TASK_TYPE_NUMBER, 13)},
      {"copy source at the top", write("t8.zent", header + QStringLiteral("[Task1]\nType=8\n")),
       false, LangStringFmt(S_UNKNOWN_TASK_TYPE_NUMBER, 8)},
      {"task section missing", write("t0.zent", header), false,
       LangStringFmt(S_UNKNOWN_TASK_TYPE_NUMBER, 0)},
      {"predecessor in a runner", predecessor, false,
       LangStringFmt(S_NOT_SCRIPT_FILE, predecessor)},
      {"some other INI", other, true, LangStringFmt(S_NOT_SCRIPT_FILE, other)},
      {"folder", folder, true, LangStringFmt(S_SCRIPT_FILE_IS_FOLDER, folder)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The wrapper closes the sentence: a cause's own full stop is not doubled.
    QString cause = c.Cause;
    // Drops a trailing full stop from the cause, because the wrapping message supplies its own.
    if (cause.endsWith(u'.'))
      cause.chop(1);
    EXPECT_EQ(MessageOf<EBackupSetOpenFailed>([&] { FSet.OpenFile(c.File, c.AllowVer1); }),
              LangStringFmt(S_ERROR_OPENING_FILE, cause));
  }
  // A name given relative to the working folder is shown with its whole path.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(FDir));
  const QString message =
      MessageOf<EBackupSetOpenFailed>([&] { FSet.OpenFile(QStringLiteral("notes.zent"), true); });
  // Restored before the check, so a failed expectation cannot leave later tests in the temporary
  // folder.
  QDir::setCurrent(previous);
  EXPECT_EQ(message, QStringLiteral("Error opening file. \"%1\" is not Zentavo script file or this "
                                    "file is damaged.")
                         .arg(other));
}

TEST_F(ScriptFileTest, OpenTakesEmptyScriptsRelativeNamesAndReplacesForeignIds) {
  // No tasks and a ScriptID that is not a valid id. The open must empty the set, which held one
  // wait before, and give it a valid id instead.
  TestEnv::WriteFile(Path(QStringLiteral("empty.zent")),
                     Utf16File(QStringLiteral("[Zentavo]\nTasksCount=0\nScriptID=..\\..\\x\n")));
  AddWait(1);
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(FDir));
  FSet.OpenFile(QStringLiteral("empty.zent"), false);
  QDir::setCurrent(previous);
  EXPECT_EQ(FSet.TaskCount(), 0);
  // Stored with its whole path even though it was opened by a relative name.
  EXPECT_EQ(FSet.FileName(), Path(QStringLiteral("empty.zent")));
  EXPECT_TRUE(IsValidScriptID(FSet.ID())) << FSet.ID().toStdString();
  EXPECT_FALSE(FSet.Modified());
  // The file has no Version key, and the set reports version 2 for it.
  EXPECT_EQ(FSet.Version(), 2);
}

// A script written by hand from the file format, not by this program.
TEST_F(ScriptFileTest, HandWrittenScriptOpensWithItsOptions) {
  // The fixture holds five tasks: a wait, If, a disabled task, Else and EndIf.
  FSet.OpenFile(FixturePath("hand-written.zent"), false);
  EXPECT_EQ(FSet.ID(), QStringLiteral("240115093000"));
  EXPECT_TRUE(FSet.UserOptions().ConfirmStart());
  EXPECT_EQ(FSet.UserOptions().ConfirmStartMessage(), QStringLiteral("Start the nightly backup?"));
  EXPECT_EQ(FSet.UserOptions().LogTerminatedAs(), lasWarning);
  ASSERT_EQ(FSet.TaskCount(), 5);

  auto* wait = dynamic_cast<TWaitTask*>(FSet.Tasks(0));
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->Name(), QStringLiteral("Wait for NAS \u2013 B\u00fcro"));
  EXPECT_EQ(wait->Options().Duration(), 1);
  EXPECT_EQ(wait->Options().Drive(), QStringLiteral("/nonexistent/zentavo-nas"));
  EXPECT_TRUE(wait->Options().ErrorConditions().empty());
  EXPECT_EQ(wait->TerminatedLogEventType(), ltWarning); // from the script's LogTerminatedAs
  auto* ifTask = dynamic_cast<TIfStatement*>(FSet.Tasks(1));
  ASSERT_NE(ifTask, nullptr);
  EXPECT_EQ(ifTask->Options().Variable(), QStringLiteral("<NasReady>"));
  EXPECT_EQ(ifTask->Options().Condition(), eqEquals);
  EXPECT_EQ(ifTask->Options().Value(), QStringLiteral("Yes"));
  // The third task is disabled, which leaves four of the five enabled.
  EXPECT_FALSE(FSet.Tasks(2)->Enabled());
  EXPECT_NE(dynamic_cast<TElseStatement*>(FSet.Tasks(3)), nullptr);
  EXPECT_NE(dynamic_cast<TEndIfStatement*>(FSet.Tasks(4)), nullptr);
  EXPECT_EQ(FSet.EnabledTaskCount(), 4);
  EXPECT_FALSE(FSet.RequiresElevation());
}

// Runs the hand-written script for real and checks the timing, the final state, a user variable
// and the If line in the log.
TEST_F(ScriptFileTest, HandWrittenScriptRunsWithItsOptions) {
  FSet.OpenFile(FixturePath("hand-written.zent"), false);
  TLogBuffer log;
  // The log buffer is local to this test, so it is detached again at the end.
  FSet.SetLogBuffer(&log);
  const auto start = std::chrono::steady_clock::now();
  FSet.Execute(true, nullptr);
  // The wait ran its second for a drive that never came, which its options do not count as a
  // failure; its result variable then selected the If branch.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(FSet.State(), bstFinished);
  EXPECT_EQ(FSet.ErrorLevel(), 0);
  // The wait sets NasReady, and the If compares it with "Yes", which gives the True line checked
  // below.
  EXPECT_EQ(UserVariableList().GetValueByName(QStringLiteral("NasReady")), QStringLiteral("Yes"));
  QStringList lines;
  for (int i = 0; i < log.Count(); ++i)
    lines << log.GetEvent(i)->Text();
  EXPECT_TRUE(
      lines.contains(LangStringFmt(S_IF_EVALUATED, FSet.Tasks(1)->Title(), QStringLiteral("True"))))
      << lines.join(u'\n').toStdString();
  // Detaching here means the set, which outlives this test body as a fixture member, does not keep
  // a pointer to the destroyed buffer.
  FSet.SetLogBuffer(nullptr);
}

// With etAuto the script asks for elevation only if a task needs it, and a wait does not. With
// etYes it always asks.
TEST_F(ScriptFileTest, ElevationFollowsTheScriptOption) {
  AddWait(1);
  FSet.UserOptions().SetRunElevated(etAuto);
  EXPECT_FALSE(FSet.RequiresElevation()); // no task asks for it
  FSet.UserOptions().SetRunElevated(etYes);
  EXPECT_TRUE(FSet.RequiresElevation());
  const QString file = Path(QStringLiteral("elevated.zent"));
  FSet.SaveFileAs(file);
  // The saved Elevate key follows RequiresElevation, so the file written under etYes reads back as
  // true.
  EXPECT_TRUE(
      TMemIniFile(file).ReadBool(QStringLiteral("Zentavo"), QStringLiteral("Elevate"), false));
}
