// open-driver: the script-opening benchmark's helper.
//   open-driver gen FILE TASKS       writes a script of TASKS tasks (wait tasks and if/else/end-if
//                                    statements, each with a few options set)
//   open-driver open FILE REPEAT     opens the script REPEAT times in one process; prints the first
//                                    time (a fresh process: its heap still grows) and the best
//                                    time in seconds, and the number of tasks
// Settings and the registry go to a private temporary folder, never the user's.

#include "engine/core/BackupSet.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/WaitTask.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

int Generate(const QString& _file, int _tasks) {
  TBackupSet set;
  for (int i = 0; i < _tasks; ++i) {
    switch (i % 4) {
    case 0: {
      TIfStatement* statement = set.NewIfStatement();
      statement->Options().SetVariable(QStringLiteral("<RunCount>"));
      statement->Options().SetCondition(eqGreaterThan);
      statement->Options().SetValue(QString::number(i));
      break;
    }
    case 2:
      set.NewElseStatement();
      break;
    case 3:
      set.NewEndIfStatement();
      break;
    default: {
      TWaitTask* wait = set.NewWaitTask();
      wait->SetName(QStringLiteral("Wait %1").arg(i));
      wait->Options().SetDuration(i % 60);
      break;
    }
    }
  }
  set.SaveFileAs(_file);
  return 0;
}

int Open(const QString& _file, int _repeat) {
  double first = 0;
  double best = std::numeric_limits<double>::max();
  int tasks = 0;
  for (int r = 0; r < _repeat; ++r) {
    TBackupSet set;
    const auto start = std::chrono::steady_clock::now();
    set.OpenFile(_file, false);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (r == 0)
      first = took.count();
    best = std::min(best, took.count());
    tasks = set.TaskCount();
  }
  std::printf("%.4f %.4f %d\n", first, best, tasks);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: open-driver gen FILE TASKS | open FILE REPEAT\n");
    return 2;
  }
  // Nothing of the benchmark reaches the user's own settings.
  QTemporaryDir home;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    qputenv(variable, QFile::encodeName(home.path() + u'/' + QString::fromLatin1(variable)));
  qputenv("ZENTAVO_USER_REGISTRY", QFile::encodeName(home.path() + QStringLiteral("/user.db")));
  qputenv("ZENTAVO_MACHINE_REGISTRY",
          QFile::encodeName(home.path() + QStringLiteral("/machine.db")));
  const QString command = QString::fromLocal8Bit(argv[1]);
  const QString file = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
  const int number = std::atoi(argv[3]);
  try {
    if (command == QLatin1String("gen"))
      return Generate(file, number);
    if (command == QLatin1String("open"))
      return Open(file, std::max(number, 1));
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
    return 1;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}
