// translex-driver: the language editor benchmark's helper (offscreen, settings in a private
// temporary folder, never the user's).
//   translex-driver gen FILE          writes a complete translation of the program's own texts
//   translex-driver run FILE REPEAT   opens the embedded editor with FILE, finds a text that no
//                                     string holds (a search over every text) and saves FILE,
//                                     REPEAT times; prints the best times in seconds of the
//                                     three and the number of strings

#include "editor/translex/Translex.h"
#include "editor/translex/TranslexForm.h"
#include "foundation/LangFile.h"
#include "foundation/gui/KestDialogs.h"
#include "platform/KestUtilsRegistry.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

const QString cKey = QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Translex");

double Seconds(std::chrono::steady_clock::time_point _start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
}

int Generate(const QString& _file) {
  TTranslexProject project(true, QStringLiteral("Zentavo"), QStringLiteral("ZT2"));
  project.LoadFromResource();
  TTranslatedStringList list;
  list.SetAppID(QStringLiteral("ZT2"));
  list.SetLocaleID(1031);
  for (int i = 0; i < project.StringCount(); ++i)
    if (!project.Get(i).IsGroupHeading())
      list.NewTranslation(project.Get(i).ID(),
                          QStringLiteral("Ü ") + project.Get(i).Text().trimmed());
  list.SaveToFile(_file);
  return 0;
}

int Run(const QString& _file, int _repeat) {
  double open = std::numeric_limits<double>::max();
  double find = open;
  double save = open;
  int strings = 0;
  // A message box would wait for a user who is not there: any message fails the run.
  QStringList messages;
  const MessageDialogTesting::TDialogHookScope noBoxes(
      [&messages](TMessageForm& _form) { messages.append(_form.Text()); });
  RegWriteString(HKEY_CURRENT_USER, cKey, QStringLiteral("LastUsedLangFile"), _file);
  for (int i = 0; i < _repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    TfrmTranslex window(nullptr, cKey, QStringLiteral("Zentavo"), QStringLiteral("ZT2"));
    window.findChild<QAction*>(QStringLiteral("mnuTranslationReOpenLast"))->trigger();
    open = std::min(open, Seconds(start));
    if (!messages.isEmpty() || window.GetProject().PercentTranslated() < 100) {
      std::fprintf(stderr, "translation not opened: %s\n",
                   qPrintable(messages.join(QLatin1Char('\n'))));
      return 1;
    }
    strings = window.GetProject().StringCount();

    start = std::chrono::steady_clock::now();
    window.FindAndSelect(QStringLiteral("no string holds this"));
    find = std::min(find, Seconds(start));

    start = std::chrono::steady_clock::now();
    window.findChild<QAction*>(QStringLiteral("mnuTranslationSave"))->trigger();
    save = std::min(save, Seconds(start));
    if (!messages.isEmpty() || window.GetProject().TranslationIsModified()) {
      std::fprintf(stderr, "%s\n", qPrintable(messages.join(QLatin1Char('\n'))));
      return 1;
    }
  }
  std::printf("%.4f %.4f %.4f %d\n", open, find, save, strings);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  const QTemporaryDir settings;
  qputenv("ZENTAVO_USER_REGISTRY", (settings.path() + QStringLiteral("/user.db")).toLocal8Bit());
  qputenv("ZENTAVO_MACHINE_REGISTRY",
          (settings.path() + QStringLiteral("/machine.db")).toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", settings.path().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  const QString file = QString::fromLocal8Bit(argv[2]);
  const QString mode = QString::fromLocal8Bit(argv[1]);
  if (mode == QStringLiteral("gen"))
    return Generate(file);
  if (mode == QStringLiteral("run") && argc == 4)
    return Run(file, std::max(1, std::atoi(argv[3])));
  return 2;
}
