#include "platform/DesktopShortcut.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(DesktopExecValue, QuotesAndEscapesAtBothLevels) {
  const std::vector<std::pair<QStringList, QString>> cases = {
      {{QStringLiteral("/plain/path.zts")}, QStringLiteral("/plain/path.zts")},
      {{QStringLiteral("xdg-open"), QStringLiteral("/a b/c")},
       QStringLiteral("xdg-open \"/a b/c\"")},
      // A percent sign needs no quotes but is doubled; "=" is an ordinary character.
      {{QStringLiteral("/50%=half")}, QStringLiteral("/50%%=half")},
      // Inside quotes: \" \` \$ \\ ; then every backslash doubled for the string value.
      {{QStringLiteral("/t/a b\"c$d`e%f\\g")},
       QStringLiteral("\"/t/a b\\\\\"c\\\\$d\\\\`e%%f\\\\\\\\g\"")},
      // Reserved characters without special escapes only need the quotes.
      {{QStringLiteral("/x;y&z'(1)~#*?|<>")}, QStringLiteral("\"/x;y&z'(1)~#*?|<>\"")},
      // A line break is quoted and written as the escape \n of the string value.
      {{QStringLiteral("/two\nlines")}, QStringLiteral("\"/two\\nlines\"")},
      {{QStringLiteral("prog"), QString()}, QStringLiteral("prog \"\"")},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(DesktopExecValue(arguments), expected) << arguments.join('|').toStdString();
}

// desktop-file-validate's verdict on a file; skipped when the tool is not installed.
void ExpectValidEntry(const QString& _path) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (validator.isEmpty())
    return;
  TChildProcess child = SpawnProcess({validator, _path});
  ASSERT_TRUE(child.IsValid());
  ASSERT_EQ(child.WaitFor(TestEnv::ScaledMs(30000)), TWaitResult::Ended);
  EXPECT_EQ(child.ExitCode(), 0u) << TestEnv::ReadFile(_path).toStdString();
}

TEST(CreateShortcut, WritesAValidLauncher) {
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("a b\"c$d`e%f\\g"));
  const QString script = dir + QStringLiteral("/my backup.zts");
  TestEnv::WriteFile(script, "[Script]\r\n");
  const QString link = dir + QStringLiteral("/my backup.desktop");

  ASSERT_TRUE(CreateShortcut(script, link));
  const QString entry = QString::fromUtf8(TestEnv::ReadFile(link));
  EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nName=my backup\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=xdg-open ") + DesktopExecValue({script}) +
                             QLatin1Char('\n')))
      << entry.toStdString();
  EXPECT_TRUE(QFileInfo(link).permissions() & QFileDevice::ExeOwner);
  ExpectValidEntry(link);
  // Nothing but the script and the entry.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2);

  // An executable target is started itself; an existing entry is replaced.
  const QString program = dir + QStringLiteral("/run me");
  TestEnv::WriteFile(program, "#!/bin/sh\n");
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(CreateShortcut(program, link));
  EXPECT_TRUE(QString::fromUtf8(TestEnv::ReadFile(link))
                  .contains(QStringLiteral("\nExec=") + DesktopExecValue({program}) + '\n'));
  ExpectValidEntry(link);
}

TEST(CreateShortcut, FailuresLeaveNoFile) {
  const QString dir = TestEnv::MakeTempDir();
  const QString target = dir + QStringLiteral("/s.zts");
  TestEnv::WriteFile(target, "x");

  EXPECT_FALSE(CreateShortcut(target, dir + QStringLiteral("/missing/s.desktop")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  {
    auto fault = FileOps::InjectFailure({FileOps::TOp::Rename, "s.desktop", 1, EIO, 1});
    EXPECT_FALSE(CreateShortcut(target, dir + QStringLiteral("/s.desktop")));
  }
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"s.zts"});
}

} // namespace
