/*
 * Exercises the FileOps wrappers' fault injection and call-table substitution. A TFaultScope holds
 * rules that fail the Nth call of an operation on a path matching a fragment, counts calls per
 * operation and path, and only the innermost scope is active. A TTableScope replaces the system
 * calls underneath those rules. Descriptor calls are matched by the path the descriptor was opened
 * with, and at-style calls by folder path plus name. A parameterized suite checks that
 * RenameNoReplaceAt never overwrites an existing name under three fallback conditions.
 */
#include "platform/FileOps.h"

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace FileOps;

namespace {

std::string Path(const QString& _dir, const char* _name) {
  return QFile::encodeName(_dir).toStdString() + "/" + _name;
}

int OpenForWrite(const std::string& _path) {
  // Goes through the FileOps Open wrapper, so every call is counted and can be failed by a rule.
  return Open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

} // namespace

TEST(FileOps, NthMatchingCallFailsForTheChosenPathOnly) {
  const QString dir = TestEnv::MakeTempDir();
  const std::string a = Path(dir, "a.txt");
  const std::string b = Path(dir, "b.txt");
  // The second Open of a path matching b.txt fails with EACCES. Omitting the last field leaves it
  // failing only once.
  TFaultScope faults = InjectFailure({TOp::Open, "b.txt", 2, EACCES});

  for (int i = 0; i < 3; ++i) { // a.txt never matches the rule
    TFd fd(OpenForWrite(a));
    EXPECT_TRUE(fd.Valid());
  }
  TFd first(OpenForWrite(b));
  EXPECT_TRUE(first.Valid());
  errno = 0;
  TFd second(OpenForWrite(b));
  EXPECT_FALSE(second.Valid());
  EXPECT_EQ(errno, EACCES);
  TFd third(OpenForWrite(b)); // Times = 1: only the second call failed
  EXPECT_TRUE(third.Valid());
  // Every wrapped Open in the scope is counted, including the failed one: three for a.txt plus
  // three for b.txt.
  EXPECT_EQ(faults.Calls(TOp::Open), 6);
  EXPECT_EQ(faults.Calls(TOp::Open, "b.txt"), 3);
}

TEST(FileOps, DescriptorCallsMatchByTheOpenedPath) {
  const QString dir = TestEnv::MakeTempDir();
  TFaultScope faults;
  faults.Fail({TOp::Write, "target", 1, ENOSPC, 0}); // every write to "target"

  TFd source(OpenForWrite(Path(dir, "source")));
  TFd target(OpenForWrite(Path(dir, "target")));
  ASSERT_TRUE(source.Valid() && target.Valid());
  EXPECT_EQ(Write(source.Get(), "x", 1), 1);
  for (int i = 0; i < 2; ++i) {
    errno = 0;
    // The descriptor is matched by the path it was opened with, and a count of 0 keeps the second
    // write failing too.
    EXPECT_EQ(Write(target.Get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
  }
}

TEST(FileOps, AtCallsSeeTheFolderPathAndScopesRestoreTheSystem) {
  const QString dir = TestEnv::MakeTempDir();
  const std::string file = Path(dir, "victim");
  { const TFd created(OpenForWrite(file)); } // the file exists, closed again
  {
    TFaultScope outer = InjectFailure({TOp::Unlink, "victim", 1, EBUSY});
    {
      TFaultScope inner; // the innermost scope is the active one
      inner.Fail({TOp::Statx, "victim", 1, ENOENT});
      struct statx st {};
      // Fails with the injected ENOENT even though the file exists.
      EXPECT_EQ(Statx(AT_FDCWD, file.c_str(), 0, STATX_TYPE, &st), -1);
      EXPECT_EQ(inner.Calls(TOp::Statx), 1);
      // Calls made while the inner scope is active are not counted by the outer scope.
      EXPECT_EQ(outer.Calls(TOp::Statx), 0);
    }
    TFd folder(Open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY));
    errno = 0;
    EXPECT_EQ(UnlinkAt(folder.Get(), "victim"), -1); // folder path + name matches the rule
    EXPECT_EQ(errno, EBUSY);
  }
  EXPECT_EQ(Unlink(file.c_str()), 0); // no scope: the real call
}

// A descriptor opened before any scope existed, or under a scope before the rule was set, is
// still known by its path.
TEST(FileOps, RuleCatchesDescriptorsOpenedBeforeIt) {
  const QString dir = TestEnv::MakeTempDir();
  TFd early(OpenForWrite(Path(dir, "early.log")));
  TFaultScope faults;
  TFd later(OpenForWrite(Path(dir, "later.log")));
  TFd other(OpenForWrite(Path(dir, "other.txt")));
  ASSERT_TRUE(early.Valid() && later.Valid() && other.Valid());
  // The rule is added after all three opens, yet both .log descriptors are still matched by their
  // paths, while other.txt is not.
  faults.Fail({TOp::Write, ".log", 1, ENOSPC, 0});
  for (const TFd* fd : {&early, &later}) {
    errno = 0;
    EXPECT_EQ(Write(fd->Get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
  }
  EXPECT_EQ(Write(other.Get(), "x", 1), 1);
  // Only the one failed write to early.log is counted under that name.
  EXPECT_EQ(faults.Calls(TOp::Write, "early.log"), 1);
}

// A table scope changes what the calls do; fault rules still apply on top of it.
TEST(FileOps, TableScopeLiesBelowTheFaultScope) {
  TTable table = SystemTable();
  // The EROFS result below shows that Unlink goes through this Unlinkat entry.
  table.Unlinkat = [](int, const char*, int) {
    errno = EROFS;
    return -1;
  };
  const QString dir = TestEnv::MakeTempDir();
  const std::string file = Path(dir, "f");
  { const TFd created(OpenForWrite(file)); } // the file exists, closed again
  {
    const TTableScope scope(table);
    EXPECT_EQ(Unlink(file.c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    // The fault rule fails the first call with EBUSY before the table is reached. The next call
    // gets through to the table again and reports EROFS.
    TFaultScope faults = InjectFailure({TOp::Unlink, "f", 1, EBUSY});
    EXPECT_EQ(Unlink(file.c_str()), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(Unlink(file.c_str()), -1);
    EXPECT_EQ(errno, EROFS);
  }
  // Leaving the table scope brings back the system call, so the real unlink succeeds.
  EXPECT_EQ(Unlink(file.c_str()), 0);
}

// An injected failure leaves a line in the developer trace, which the test main turns on.
TEST(FileOps, InjectedFailureIsTraced) {
  // Static so that the lambda, which captures nothing and must convert to a plain function
  // pointer, can still reach it.
  static QStringList traced;
  traced.clear();
  // The previous handler is restored before the assertions, so a failing ASSERT cannot leave the
  // capture installed.
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext& _context, const QString& _text) {
        traced.append(QLatin1String(_context.category) + u' ' + _text);
      });
  const QString dir = TestEnv::MakeTempDir();
  {
    TFaultScope faults = InjectFailure({TOp::Open, "traced.txt", 1, ENOSPC});
    EXPECT_FALSE(TFd(OpenForWrite(Path(dir, "traced.txt"))).Valid());
  }
  qInstallMessageHandler(previous);
  ASSERT_EQ(traced.size(), 1) << traced.join(u'\n').toStdString();
  // The line starts with the logging category and the operation. It ends with the path, the
  // strerror text and an "(injected)" tag.
  EXPECT_TRUE(traced[0].startsWith(QStringLiteral("zt.platform.fileops open ")));
  EXPECT_TRUE(traced[0].endsWith(QStringLiteral("/traced.txt fails with ") +
                                 QString::fromLocal8Bit(std::strerror(ENOSPC)) +
                                 QStringLiteral(" (injected)")))
      << traced[0].toStdString();
}

// A name that must stay free is never replaced, whichever way the file system lets the rename
// refuse: the flag itself, a hard link, or an exclusive claim of the name.
namespace {

// FlagRefused makes renameat2 reject the call. LinksRefused also makes linkat fail, which leaves
// only the exclusive-claim way.
struct TNoReplaceCase {
  const char* Name;
  bool FlagRefused;
  bool LinksRefused;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const TNoReplaceCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class RenameNoReplace : public ::testing::TestWithParam<TNoReplaceCase> {};

} // namespace

TEST_P(RenameNoReplace, TakesAFreeNameAndRefusesATakenOne) {
  TTable table = SystemTable();
  if (GetParam().FlagRefused)
    table.Renameat2 = [](int, const char*, int, const char*, unsigned) {
      errno = EINVAL;
      return -1;
    };
  if (GetParam().LinksRefused)
    table.Linkat = [](int, const char*, int, const char*, int) {
      // With linkat refused as well, hard links cannot be used to claim the name.
      errno = EPERM;
      return -1;
    };
  const TTableScope scope(table);
  const QString dir = TestEnv::MakeTempDir();
  const std::string from = Path(dir, "from");
  const std::string taken = Path(dir, "taken");
  const std::string free = Path(dir, "free");
  TestEnv::WriteFile(QString::fromStdString(from), "new");
  TestEnv::WriteFile(QString::fromStdString(taken), "old");

  errno = 0;
  // In every case a taken name must give EEXIST and leave both files' contents untouched.
  EXPECT_EQ(RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, taken.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(TestEnv::ReadFile(QString::fromStdString(taken)), "old");
  EXPECT_EQ(TestEnv::ReadFile(QString::fromStdString(from)), "new");

  EXPECT_EQ(RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, free.c_str()), 0);
  EXPECT_EQ(TestEnv::ReadFile(QString::fromStdString(free)), "new");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(from)));
  // Only these two names remain, so whichever way ran left no temporary link or claim file behind.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("free"), QStringLiteral("taken")}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RenameNoReplace,
                         ::testing::Values(TNoReplaceCase{"Flag", false, false},
                                           TNoReplaceCase{"HardLink", true, false},
                                           TNoReplaceCase{"ExclusiveClaim", true, true}),
                         [](const auto& _info) { return std::string(_info.param.Name); });
