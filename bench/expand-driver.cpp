// expand-driver: the variable-expansion benchmark's helper.
//   expand-driver expand CHARS LINES REPEAT  expands a message text of CHARS characters in LINES
//                                           lines joined by <nl> (1: one line, no reference) as a
//                                           show-message task does, REPEAT times; prints the best
//                                           time in seconds, the result's length and "ok", or the
//                                           error text
//   expand-driver script FILE CHARS LINES    writes a script of one show-message task with that
//                                           text
// Settings and the registry go to a private temporary folder, never the user's.

#include "engine/core/BackupSet.h"
#include "engine/tasks/ShowMsgTask.h"
#include "engine/variables/Variables.h"
#include "foundation/runtime/Exception.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// Lines of words joined by <nl>, _chars characters in all.
QString MessageText(qsizetype _chars, qsizetype _lines) {
  static const char* const cWords[] = {"backup", "of",    "the", "folders", "every",   "night",
                                       "copy",   "files", "to",  "the",     "archive", "drive"};
  const QLatin1String newLine("<nl>");
  const qsizetype lines = std::max<qsizetype>(_lines, 1);
  const qsizetype lineLength = _chars / lines - (lines > 1 ? newLine.size() : 0);
  QString text;
  text.reserve(_chars);
  for (qsizetype line = 0; line < lines; ++line) {
    if (line > 0)
      text += newLine;
    const qsizetype end = text.size() + lineLength;
    for (size_t i = 0; text.size() < end; ++i) {
      text += QLatin1String(cWords[i % std::size(cWords)]);
      text += u' ';
    }
    text.truncate(end);
  }
  return text;
}

int Expand(qsizetype _chars, qsizetype _lines, int _repeat) {
  const QString text = MessageText(_chars, _lines);
  double best = std::numeric_limits<double>::max();
  QString result;
  QString error;
  bool ok = false;
  for (int i = 0; i < _repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ok = ExpandVariables(text, MessageTextVariableSets, result, error);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%.4f %lld %s\n", best, static_cast<long long>(result.size()),
              ok ? "ok" : qPrintable(error.left(120)));
  return 0;
}

int Script(const QString& _file, qsizetype _chars, qsizetype _lines) {
  TBackupSet script;
  script.NewShowMsgTask()->Options().SetText(MessageText(_chars, _lines));
  script.SaveFileAs(_file);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool expand = argc == 5 && std::strcmp(argv[1], "expand") == 0;
  const bool script = argc == 5 && std::strcmp(argv[1], "script") == 0;
  if (!expand && !script) {
    std::fprintf(stderr, "usage: expand-driver expand CHARS LINES REPEAT | script FILE CHARS "
                         "LINES\n");
    return 2;
  }
  // Nothing of the benchmark reaches the user's own settings.
  QTemporaryDir home;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    qputenv(variable, QFile::encodeName(home.path() + u'/' + QString::fromLatin1(variable)));
  qputenv("ZENTAVO_USER_REGISTRY", QFile::encodeName(home.path() + QStringLiteral("/user.db")));
  qputenv("ZENTAVO_MACHINE_REGISTRY",
          QFile::encodeName(home.path() + QStringLiteral("/machine.db")));
  try {
    if (expand)
      return Expand(std::atoll(argv[2]), std::atoll(argv[3]), std::max(std::atoi(argv[4]), 1));
    return Script(QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2])),
                  std::atoll(argv[3]), std::atoll(argv[4]));
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
    return 1;
  }
}
