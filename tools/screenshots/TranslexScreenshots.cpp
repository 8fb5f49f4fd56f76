// Saves pictures of the language editor's window, so people can look at it without a desktop:
// embedded with a translation open and a multi-line text selected, and stand-alone with a
// project of groups, strings, comments and a string not in use.
//
// Usage: zt-translex-screenshots <output folder> [anything]
// Its settings go to the registry the environment names; the files it makes to a temporary
// folder.

#include "editor/translex/TranslexForm.h"
#include "foundation/LangFile.h"
#include "foundation/StringIds.h"
#include "platform/KestUtilsRegistry.h"
#include "tools/screenshots/ScreenshotFolder.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const QString cEmbeddedKey = QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Translex");

// A German translation of a few texts, among them a text of two paragraphs.
QString WriteTranslation(const QString& _folder) {
  TTranslatedStringList list;
  list.SetAppID(QStringLiteral("ZT2"));
  list.SetLocaleID(1031);
  list.SetCredits(QStringLiteral("Anna Beispiel"));
  list.NewTranslation(S_LOG_WRITER_INIT_FAILED,
                      QStringLiteral("Protokoll %s konnte nicht geöffnet werden (%s)"));
  list.NewTranslation(S_LOG_STARTED, QStringLiteral("Gestartet"));
  list.NewTranslation(S_LOG_FINISHED, QStringLiteral("Beendet"));
  list.NewTranslation(S_BTN_YES, QStringLiteral("&Ja"));
  list.NewTranslation(S_BTN_NO, QStringLiteral("&Nein"));
  list.NewTranslation(S_FILE_READ_ONLY_USE_SAVE_AS,
                      QStringLiteral("Die Datei ist schreibgeschützt.\n\nSpeichern Sie das Skript "
                                     "mit \"Speichern unter\" als neue Datei."));
  QString file = _folder + QStringLiteral("/ZentavoDEU.lang");
  list.SaveToFile(file);
  return file;
}

QString WriteProject(const QString& _folder) {
  TTranslexProject project(false, QString(), QStringLiteral("DMO"));
  QString file = _folder + QStringLiteral("/Demo.tlx");
  project.New(file, QStringLiteral("DMO"));
  const auto add = [&project](const QString& _name, const QString& _text, bool _heading = false) {
    TLangString& string = project.NewString(-1);
    string.SetName(_name);
    string.SetText(_text);
    string.SetIsGroupHeading(_heading);
    return &string;
  };
  add(QStringLiteral("S_GROUP_FILES"), QStringLiteral("Files"), true);
  add(QStringLiteral("S_FILE_OPEN_FAILED"), QStringLiteral("Cannot open \"%s\"."))
      ->SetComment(QStringLiteral("%s is the file name."));
  add(QStringLiteral("S_FILE_SAVED"), QStringLiteral("Saved & done"));
  add(QStringLiteral("S_FILE_OLD"), QStringLiteral("An old text"))->SetEnabled(false);
  add(QStringLiteral("S_GROUP_MAIL"), QStringLiteral("E-mail"), true);
  add(QStringLiteral("S_MAIL_SENT"), QStringLiteral("Mail sent to %s\r\nat %s"));
  add(QStringLiteral("S_MAIL_FAILED"), QStringLiteral("Sending mail failed: %s"));
  project.SaveToFile(false);
  return file;
}

void Show(TfrmTranslex& _window, const QString& _name) {
  _window.show();
  static_cast<void>(QTest::qWaitForWindowExposed(&_window));
  QTest::qWait(200);
  Screenshots::Save(_window, _name);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  Screenshots::SetOutput(argv[1]);
  const QTemporaryDir folder;

  // Embedded: the translation reopened as the last one used, a two-paragraph text selected.
  RegWriteString(HKEY_CURRENT_USER, cEmbeddedKey, QStringLiteral("LastUsedLangFile"),
                 WriteTranslation(folder.path()));
  {
    TfrmTranslex window(nullptr, cEmbeddedKey, QStringLiteral("Zentavo"), QStringLiteral("ZT2"));
    window.findChild<QAction*>(QStringLiteral("mnuTranslationReOpenLast"))->trigger();
    window.FindAndSelect(QStringLiteral("S_FILE_READ_ONLY_USE_SAVE_AS"));
    Show(window, QStringLiteral("translex-embedded"));
  }

  // Stand-alone with a project, its first string selected.
  {
    TfrmTranslex window(nullptr, WriteProject(folder.path()));
    window.FindAndSelect(QStringLiteral("S_FILE_OPEN_FAILED"));
    Show(window, QStringLiteral("translex-standalone"));
  }

  std::printf("%d pictures\n", Screenshots::GSaved);
  return Screenshots::GSaved == 2 ? 0 : 1;
}
