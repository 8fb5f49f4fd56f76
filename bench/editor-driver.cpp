// editor-driver: the editor benchmark's helper. Runs the editor's main window on the platform the
// environment names (offscreen in the benchmark).
//   editor-driver empty             shows a new script; prints the wall-clock time (nanoseconds
//                                   since the epoch) when its rows were painted, and the peak
//                                   memory in KiB
//   editor-driver open FILE COUNT [ROW]
//                                   opens FILE as the command line does and shows it; prints that
//                                   time, the peak memory in KiB after showing, the task count, the
//                                   median time in milliseconds of selecting COUNT tasks in turn
//                                   (options in the grid, help text, both painted), and the peak
//                                   memory at the end; with ROW, the row selected each time is ROW,
//                                   coming from the row above it
//   editor-driver save FILE         opens FILE and shows it as open does, changes one task and
//                                   saves as Ctrl+S does; prints the time in milliseconds from Save
//                                   to the file renamed into place, and the peak memory in KiB
//   editor-driver long FILE CHARS   writes a script of three tasks whose second (row 2) shows a
//                                   message of CHARS characters, lines joined by <nl>
//   editor-driver vars CHARS SHAPE  opens the variables dialog of a message text of CHARS
//                                   characters, lines joined by <nl> (SHAPE "lines") or one line
//                                   (SHAPE "line"), and measures it as a user meets it; prints one
//                                   figure a line as soon as it is known (a caller that gives up
//                                   keeps the figures before): "open" ms from making the dialog to
//                                   its first paint, "end" ms of Ctrl+End from the start, "first"
//                                   ms of the first character typed in the middle and "key" of
//                                   each (the median), "select" ms of
//                                   Shift+Ctrl+Home from there, "ok" ms of reading the value back,
//                                   "equal" 1 when it is the text with the typed characters, "idle"
//                                   percent of a core used in 2 s with nothing happening, "memory"
//                                   the peak KiB above the memory before the dialog (times are
//                                   medians of 5 but "first", each with the dialog painted)
// The caller takes the start time just before it starts the driver. Settings and the registry go
// to a private temporary folder, never the user's.

#include "editor/dialogs/EditorFormVars.h"
#include "editor/grid/KestOptionsList.h"
#include "editor/window/EditorActions.h"
#include "editor/window/EditorFormMain.h"
#include "engine/core/BackupSet.h"
#include "engine/tasks/ShowMsgTask.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "widgets/TaskListBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

long long WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Shown: the window is on the screen and the task list and grid have painted their rows.
void ShowAndPaint(TfrmEditor& _window) {
  _window.show();
  QApplication::processEvents();
  _window.lbTasks->viewport()->repaint();
  _window.lbOptions->viewport()->repaint();
}

// Selects _row as a click or a key does: the window fills grid and help text, and both paint.
// The time it took in milliseconds.
double SelectMs(TfrmEditor& _window, int _row) {
  TkTaskListBox& list = *_window.lbTasks;
  const auto start = std::chrono::steady_clock::now();
  list.SetItemIndex(_row);
  list.viewport()->repaint();
  _window.lbOptions->viewport()->repaint();
  QApplication::processEvents();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> _times) {
  const auto middle = _times.begin() + static_cast<std::ptrdiff_t>(_times.size() / 2);
  std::nth_element(_times.begin(), middle, _times.end());
  return *middle;
}

// Tasks in turn, or with _row >= 1 that row each time, from the row above it.
double MedianSelectMs(TfrmEditor& _window, int _count, int _row) {
  const int rows = _window.lbTasks->Count();
  std::vector<double> times;
  for (int i = 0; i < _count && rows > 1; ++i) {
    if (_row >= 1 && _row < rows) {
      SelectMs(_window, _row - 1);
      times.push_back(SelectMs(_window, _row));
    } else {
      times.push_back(SelectMs(_window, 1 + (i * 7) % (rows - 1)));
    }
  }
  return times.empty() ? 0 : Median(std::move(times));
}

// Saves after one change, as Ctrl+S does: the time until the file is in place, -1 when the
// script was not saved.
double SaveMs(TfrmEditor& _window) {
  TGenericTask* task = _window.BackupSet().Tasks(_window.BackupSet().TaskCount() / 2);
  task->SetName(task->Name() + QStringLiteral(" (saved)"));
  const auto start = std::chrono::steady_clock::now();
  _window.Actions().actFileSave->trigger();
  const double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return _window.BackupSet().Modified() ? -1 : took;
}

// Lines of words joined by _lineBreak, _chars characters in all.
QString LongMessage(qsizetype _chars, QLatin1String _lineBreak = QLatin1String("<nl>")) {
  static const char* const cWords[] = {"backup", "of",    "the", "folders", "every",   "night",
                                       "copy",   "files", "to",  "the",     "archive", "drive"};
  QString text;
  text.reserve(_chars);
  for (size_t i = 0; text.size() < _chars; ++i) {
    text += QLatin1String(cWords[i % std::size(cWords)]);
    text += i % 11 == 10 ? _lineBreak : QLatin1String(" ");
  }
  text.truncate(_chars);
  return text;
}

// The memory the process holds now, in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Figure(const char* _name, double _value) {
  std::printf("%s %.3f\n", _name, _value);
  std::fflush(stdout);
}

// Presses and releases _key in _field as a user does; the time in milliseconds until the dialog
// has painted again.
double KeyMs(QWidget& _dialog, QWidget& _field, int _key, Qt::KeyboardModifiers _modifiers,
             const QString& _text = QString()) {
  QElapsedTimer timer;
  timer.start();
  QKeyEvent press(QEvent::KeyPress, _key, _modifiers, _text);
  QApplication::sendEvent(&_field, &press);
  QKeyEvent release(QEvent::KeyRelease, _key, _modifiers, _text);
  QApplication::sendEvent(&_field, &release);
  _dialog.repaint();
  QApplication::processEvents();
  return double(timer.nsecsElapsed()) / 1e6;
}

// The variables dialog of a long message text, measured step by step (see the usage above). Only
// what the dialog offers its callers is used, and its field is the one it focuses.
int MeasureVariablesDialog(qsizetype _chars, bool _lines) {
  constexpr int cRepeats = 5;
  // Made in place: nothing the driver holds for a while raises the peak the dialog is measured by.
  const QString value = LongMessage(_chars, QLatin1String(_lines ? "<nl>" : " "));
  const QString newLine = QStringLiteral("<nl>");
  // Characters are typed in the middle: there in the value (not inside a <nl>), and in the field
  // each <nl> is one line break.
  qsizetype middle = _chars / 2;
  const qsizetype lineBreak = value.lastIndexOf(newLine, middle);
  if (lineBreak >= 0 && middle < lineBreak + newLine.size())
    middle = lineBreak + newLine.size();
  const qsizetype caret =
      middle - QStringView(value).first(middle).count(newLine) * (newLine.size() - 1);
  const long memoryBefore = ResidentKiB();
  QElapsedTimer timer;
  timer.start();
  TfrmEditVariables dialog(nullptr, vmShowMsgText, QStringLiteral("Message text"), nullptr);
  dialog.SetValue(value);
  dialog.HideInheritedValue();
  dialog.show();
  dialog.activateWindow();
  QApplication::processEvents();
  dialog.repaint();
  Figure("open", double(timer.nsecsElapsed()) / 1e6);
  QWidget* field = dialog.focusWidget();
  if (field == nullptr)
    return 1;

  std::vector<double> times;
  for (int i = 0; i < cRepeats; ++i) {
    KeyMs(dialog, *field, Qt::Key_Home, Qt::ControlModifier);
    times.push_back(KeyMs(dialog, *field, Qt::Key_End, Qt::ControlModifier));
  }
  Figure("end", Median(times));

  // Characters typed in the middle of the text: the caret stays behind each.
  dialog.SetCaret(int(caret));
  times.clear();
  for (int i = 0; i < cRepeats; ++i)
    times.push_back(KeyMs(dialog, *field, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
  Figure("first", times.front());
  Figure("key", Median(times));

  // From there to the start and back: the selection grows to half the text each time.
  times.clear();
  for (int i = 0; i < cRepeats; ++i) {
    times.push_back(KeyMs(dialog, *field, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier));
    dialog.SetCaret(int(caret) + cRepeats);
  }
  Figure("select", Median(times));

  timer.restart();
  const QString edited = dialog.Value();
  Figure("ok", double(timer.nsecsElapsed()) / 1e6);
  const QStringView before = QStringView(value).first(middle);
  const QStringView after = QStringView(value).sliced(middle);
  Figure("equal", edited.size() == value.size() + cRepeats &&
                          QStringView(edited).first(middle) == before &&
                          QStringView(edited).sliced(middle, cRepeats) == QString(cRepeats, u'x') &&
                          QStringView(edited).sliced(middle + cRepeats) == after
                      ? 1
                      : 0);

  QEventLoop idle;
  QTimer::singleShot(2000, &idle, &QEventLoop::quit);
  const double cpu = CpuSeconds();
  timer.restart();
  idle.exec();
  Figure("idle", 100 * (CpuSeconds() - cpu) / (double(timer.nsecsElapsed()) / 1e9));
  Figure("memory", double(PeakMemoryKiB() - memoryBefore));
  return 0;
}

int WriteLongScript(const QString& _file, qsizetype _chars) {
  TBackupSet set;
  set.NewWaitTask();
  set.NewShowMsgTask()->Options().SetText(LongMessage(_chars));
  set.NewWaitTask();
  set.SaveFileAs(_file);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (!(command == QLatin1String("empty") && argc == 2) &&
      !(command == QLatin1String("open") && (argc == 4 || argc == 5)) &&
      !(command == QLatin1String("save") && argc == 3) &&
      !(command == QLatin1String("long") && argc == 4) &&
      !(command == QLatin1String("vars") && argc == 4)) {
    std::fprintf(stderr, "usage: editor-driver empty | open FILE COUNT [ROW] | save FILE | long "
                         "FILE CHARS | vars CHARS lines|line\n");
    return 2;
  }
  if (command == QLatin1String("long"))
    return WriteLongScript(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  // Nothing of the benchmark reaches the user's own settings.
  QTemporaryDir home;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    qputenv(variable, QFile::encodeName(home.path() + u'/' + QString::fromLatin1(variable)));
  qputenv("ZENTAVO_USER_REGISTRY", QFile::encodeName(home.path() + QStringLiteral("/user.db")));
  qputenv("ZENTAVO_MACHINE_REGISTRY",
          QFile::encodeName(home.path() + QStringLiteral("/machine.db")));
  QApplication::setFont(CreateIconTitleFont());
  if (command == QLatin1String("vars"))
    return MeasureVariablesDialog(std::atoll(argv[2]), argv[3] == QLatin1String("lines"));

  QStringList arguments{QString::fromLocal8Bit(argv[0])};
  if (command != QLatin1String("empty"))
    arguments.append(QString::fromLocal8Bit(argv[2]));
  TfrmEditor window(arguments);
  window.StartupTimer()->stop();
  ShowAndPaint(window);
  const long long shown = WallClockNs();
  const long memory = PeakMemoryKiB();
  if (command == QLatin1String("empty")) {
    std::printf("%lld %ld\n", shown, memory);
    return 0;
  }
  if (command == QLatin1String("save")) {
    const double save = SaveMs(window);
    std::printf("%.1f %ld\n", save, PeakMemoryKiB());
    return 0;
  }
  const double select =
      MedianSelectMs(window, std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
  std::printf("%lld %ld %d %.4f %ld\n", shown, memory, window.BackupSet().TaskCount(), select,
              PeakMemoryKiB());
  return 0;
}
