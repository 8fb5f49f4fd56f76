// The engine's folder rule, read off the sources: core/ and variables/ are the base the task
// types build on, so they include nothing from tasks/, copy/, zip/ or net/. The only ways down
// are the runner (it builds the if/else tree), the task list (it calls the task-type table) and
// the script object's task-creating methods.

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Files allowed to include a folder above theirs, with the folders each may reach.
struct TException {
  const char* File;
  QStringList Folders;
};

const TException Exceptions[] = {
    {"engine/core/TaskRunner.cpp", {QStringLiteral("tasks")}},
    {"engine/core/TaskList.cpp", {QStringLiteral("tasks")}},
    {"engine/core/BackupSetFile.cpp", {QStringLiteral("tasks"), QStringLiteral("copy")}},
    {"engine/core/BackupSetImport.cpp", {QStringLiteral("tasks"), QStringLiteral("copy")}},
};

bool Allowed(const QString& _file, const QString& _folder) {
  for (const TException& e : Exceptions)
    if (_file == QLatin1String(e.File) && e.Folders.contains(_folder))
      return true;
  return false;
}

TEST(EngineLayout, CoreAndVariablesIncludeNothingAboveThem) {
  const QDir root(TestEnv::SourceDir());
  ASSERT_TRUE(root.exists(QStringLiteral("engine/core"))) << TestEnv::SourceDir().toStdString();
  static const QRegularExpression include(
      QStringLiteral(R"re(^\s*#\s*include\s*"engine/(tasks|copy|zip|net)/)re"));

  QStringList offenders;
  int scanned = 0;
  for (const char* base : {"engine/core", "engine/variables"}) {
    QDirIterator it(root.filePath(QLatin1String(base)),
                    {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString relative = root.relativeFilePath(path);
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      ++scanned;
      const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
      for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = include.match(lines[i]);
        if (match.hasMatch() && !Allowed(relative, match.captured(1)))
          offenders << relative + QLatin1Char(':') + QString::number(i + 1) + QStringLiteral(": ") +
                           lines[i].trimmed();
      }
    }
  }
  EXPECT_GT(scanned, 10);
  EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

} // namespace
