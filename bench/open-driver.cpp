// open-driver: the script-opening benchmark's helper.
//   open-driver gen FILE TASKS [MIX]  writes a script of TASKS tasks of one mix:
//                                    cheap  wait tasks and if/else/end-if statements, each with a
//                                           few options set (the default)
//                                    real   mostly copy tasks with 1-3 sources, a destination and
//                                           2-8 options set, among waits, messages and if/end-if
//                                    copy   copy tasks with 2 sources and 8 options set each
//                                    Every mix but cheap is inside an If that is never true, so a
//                                    runner that runs the script copies nothing.
//   open-driver open FILE REPEAT     opens the script REPEAT times in one process; prints the first
//                                    time (a fresh process: its heap still grows), the best time
//                                    in seconds, the number of tasks, the peak memory in KiB after
//                                    the first open and the peak memory before it
// Settings and the registry go to a private temporary folder, never the user's.

#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSet.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/ShowMsgTask.h"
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
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <sys/resource.h>

namespace {

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void AddCheapTask(TBackupSet& _set, int _i) {
  switch (_i % 4) {
  case 0: {
    TIfStatement* statement = _set.NewIfStatement();
    statement->Options().SetVariable(QStringLiteral("<RunCount>"));
    statement->Options().SetCondition(eqGreaterThan);
    statement->Options().SetValue(QString::number(_i));
    break;
  }
  case 2:
    _set.NewElseStatement();
    break;
  case 3:
    _set.NewEndIfStatement();
    break;
  default: {
    TWaitTask* wait = _set.NewWaitTask();
    wait->SetName(QStringLiteral("Wait %1").arg(_i));
    wait->Options().SetDuration(_i % 60);
    break;
  }
  }
}

// The options a copy task of a real script sets, most common first.
void SetCopyOptions(TCopyDestOptions& _options, int _i, int _count) {
  const std::function<void()> setters[] = {
      [&] { _options.SetCopyMode(cmAll); },
      [&] { _options.SetVersionCount(3 + _i % 5); },
      [&] { _options.SetExcludeFilesMask(QStringLiteral("*.tmp;*.bak")); },
      [&] { _options.SetLogFileNames(true); },
      [&] { _options.SetExcludeDirsMask(QStringLiteral(".cache;build")); },
      [&] { _options.SetUseSafeCopy(false); },
      [&] { _options.SetAllowedFileTimeDifference(4); },
      [&] { _options.SetIncludeSymbolicLinks(true); },
  };
  for (int k = 0; k < _count && k < static_cast<int>(std::size(setters)); ++k)
    setters[k]();
}

void AddCopyTask(TBackupSet& _set, int _i, int _sources, int _options) {
  TCopyTask* task = _set.NewCopyTask();
  task->SetName(QStringLiteral("Backup %1").arg(_i));
  task->DestOptions().SetDestinationVar(
      QStringLiteral("/srv/zt-never/h%1/%2/").arg(_i % 50).arg(_i));
  SetCopyOptions(task->DestOptions(), _i, _options);
  while (task->SourcesCount() < _sources)
    task->NewSource(-1);
  for (int s = 0; s < _sources; ++s) {
    TCopySourceOptions& source = task->Source(s)->Options();
    source.SetSourceDirsVar(QStringLiteral("/home/u%1/docs/p%2/%3/").arg(_i % 20).arg(_i).arg(s));
    if (s == 2)
      source.SetIncludeFilesMask(QStringLiteral("*.odt;*.pdf"));
  }
}

void AddRealTask(TBackupSet& _set, int _i) {
  switch (_i % 10) {
  case 3: {
    TWaitTask* wait = _set.NewWaitTask();
    wait->SetName(QStringLiteral("Settle %1").arg(_i));
    wait->Options().SetDuration(5);
    break;
  }
  case 7: {
    TShowMsgTask* message = _set.NewShowMsgTask();
    message->SetName(QStringLiteral("Report %1").arg(_i));
    message->Options().SetText(QStringLiteral("Part %1 of the backup is done.").arg(_i));
    break;
  }
  default:
    AddCopyTask(_set, _i, 1 + _i % 3, 2 + _i % 7);
    break;
  }
}

// An If that never holds around the tasks: a runner reads them all and runs none.
void OpenNeverTrue(TBackupSet& _set) {
  TIfStatement* statement = _set.NewIfStatement();
  statement->SetName(QStringLiteral("Never"));
  statement->Options().SetVariable(QStringLiteral("never"));
  statement->Options().SetValue(QStringLiteral("true"));
}

int Generate(const QString& _file, int _tasks, const QString& _mix) {
  TBackupSet set;
  if (_mix == QLatin1String("cheap")) {
    for (int i = 0; i < _tasks; ++i)
      AddCheapTask(set, i);
  } else if (_mix == QLatin1String("real") || _mix == QLatin1String("copy")) {
    OpenNeverTrue(set);
    for (int i = 1; i < _tasks - 1; ++i) {
      if (_mix == QLatin1String("real"))
        AddRealTask(set, i);
      else
        AddCopyTask(set, i, 2, 8);
    }
    set.NewEndIfStatement();
  } else {
    std::fprintf(stderr, "unknown mix %s\n", qPrintable(_mix));
    return 2;
  }
  set.SaveFileAs(_file);
  return 0;
}

int Open(const QString& _file, int _repeat) {
  const long before = PeakMemoryKiB();
  long after = 0;
  double first = 0;
  double best = std::numeric_limits<double>::max();
  int tasks = 0;
  for (int r = 0; r < _repeat; ++r) {
    TBackupSet set;
    const auto start = std::chrono::steady_clock::now();
    set.OpenFile(_file, false);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (r == 0) {
      first = took.count();
      after = PeakMemoryKiB();
    }
    best = std::min(best, took.count());
    tasks = set.TaskCount();
  }
  std::printf("%.4f %.4f %d %ld %ld\n", first, best, tasks, after, before);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[1], "gen") == 0)) {
    std::fprintf(stderr, "usage: open-driver gen FILE TASKS [MIX] | open FILE REPEAT\n");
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
      return Generate(file, number,
                      argc == 5 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("cheap"));
    if (command == QLatin1String("open"))
      return Open(file, std::max(number, 1));
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
    return 1;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}
