/*
 * Exercises text lookup. TLangManager reads texts either from built-in resources or from a
 * translation file, and where the file has no text it falls back to the built-in one.
 * SetLanguageFile switches the process-wide manager that LoadString and LangStringFmt read. Tests
 * that call it therefore hold a TBuiltInTextsGuard, which puts the built-in texts back when the
 * test ends. Other tests cover the fallback for translations that do not fit their format
 * arguments and reads from several threads. The rest cover the Globals helpers for the
 * language-file setting, the program folder, the title and file names.
 */
#include "foundation/LangString.h"
#include "foundation/Globals.h"
#include "foundation/StringIds.h"
#include "platform/KestUtilsRegistry.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const QString Untitled = QStringLiteral("Untitled");
const QString OtherProgram = QStringLiteral(
    "Error loading translation file. This translation file is not designed for this program or "
    "program version. You can try to make older translation file compatible with this program "
    "version by opening it in built-in language editor and re-saving.");

// Saves a translation file with the given application ID, fixed credits and locale, and the given
// id/text pairs, and returns its path.
QString WriteLangFile(const QString& _appID,
                      std::initializer_list<std::pair<uint32_t, QString>> _texts) {
  TTranslatedStringList list;
  list.SetAppID(_appID);
  list.SetCredits(QStringLiteral("Anna"));
  list.SetLocaleID(1031);
  for (const auto& [id, text] : _texts)
    list.NewTranslation(id, text);
  QString path = TestEnv::MakeTempDir() + QStringLiteral("/Zentavo.lang");
  list.SaveToFile(path);
  return path;
}

// One translated text, one empty text and one format text with a %s argument; every other id is
// absent from the file.
QString GermanFile() {
  return WriteLangFile(ProgramLangAppID,
                       {{S_UNTITLED, QStringLiteral("Unbenannt")},
                        {S_BTN_OK, QString()},
                        {S_TASK_STARTED, QStringLiteral("Aufgabe «%s» gestartet")}});
}

// Puts the process's language manager back on the built-in texts after a test.
struct TBuiltInTextsGuard {
  // An empty file name switches back to the built-in texts.
  ~TBuiltInTextsGuard() { SetLanguageFile(QString(), ProgramLangAppID); }
};

} // namespace

TEST(LangManager, FileTextsWithBuiltInFallback) {
  TLangManager manager;
  EXPECT_EQ(manager.SourceType(), stResource);
  EXPECT_EQ(manager.LoadString(S_UNTITLED), Untitled);
  // The built-in source reports its own fixed credits; a loaded file reports the credits in its
  // header.
  EXPECT_EQ(manager.TranslationCredits(), QStringLiteral("Kest Software"));

  manager.ChangeSourceToFile(GermanFile(), ProgramLangAppID);
  EXPECT_EQ(manager.SourceType(), stFile);
  EXPECT_EQ(manager.LoadString(S_UNTITLED), QStringLiteral("Unbenannt"));
  EXPECT_EQ(manager.LoadString(S_BTN_OK), QStringLiteral("&OK"));         // empty in the file
  EXPECT_EQ(manager.LoadString(S_BTN_CANCEL), QStringLiteral("&Cancel")); // absent from the file
  // An id unknown to both sources gives an empty text.
  EXPECT_EQ(manager.LoadString(64999), QString());                        // no such text at all
  EXPECT_EQ(manager.TranslationCredits(), QStringLiteral("Anna"));

  manager.ChangeSourceToResource();
  EXPECT_EQ(manager.SourceType(), stResource);
  EXPECT_EQ(manager.LoadString(S_UNTITLED), Untitled);
  EXPECT_EQ(manager.TranslationCredits(), QStringLiteral("Kest Software"));
}

TEST(LangManager, FileOfAnotherProgramLeavesBuiltInTexts) {
  TLangManager manager;
  manager.ChangeSourceToFile(GermanFile(), ProgramLangAppID);
  const QString foreign =
      WriteLangFile(QStringLiteral("XY1"), {{S_UNTITLED, QStringLiteral("Nope")}});
  try {
    // The file's application ID differs from the expected one, so the switch is refused.
    manager.ChangeSourceToFile(foreign, ProgramLangAppID);
    FAIL() << "loaded";
  } catch (const ETranslationLoad& e) {
    EXPECT_EQ(e.Message(), OtherProgram);
  }
  // The refusal leaves the built-in source, not the file loaded before, and LoadStringFromFile
  // then finds nothing.
  EXPECT_EQ(manager.SourceType(), stResource);
  EXPECT_EQ(manager.LoadString(S_UNTITLED), Untitled);
  EXPECT_EQ(manager.LoadStringFromFile(S_UNTITLED), QString());
}

TEST(LangManager, SetLanguageFileSwitchesTheProcessTexts) {
  TBuiltInTextsGuard guard;
  SetLanguageFile(GermanFile(), ProgramLangAppID);
  EXPECT_EQ(LoadString(S_UNTITLED), QStringLiteral("Unbenannt"));
  EXPECT_EQ(LangManager().TranslationCredits(), QStringLiteral("Anna"));
  SetLanguageFile(QString(), ProgramLangAppID);
  EXPECT_EQ(LoadString(S_UNTITLED), Untitled);
  EXPECT_EQ(LangManager().TranslationCredits(), QStringLiteral("Kest Software"));
  // A missing file raises, and the process manager stays on the built-in texts.
  EXPECT_THROW(SetLanguageFile(TestEnv::Root() + QStringLiteral("/missing.lang"), ProgramLangAppID),
               ETranslationLoad);
  EXPECT_EQ(LangManager().SourceType(), stResource);
}

TEST(LangStringFmt, TranslationThatDoesNotFitItsArgumentsFallsBack) {
  TBuiltInTextsGuard guard;
  SetLanguageFile(GermanFile(), ProgramLangAppID);
  EXPECT_EQ(LangStringFmt(S_TASK_STARTED, QStringLiteral("Kopie")),
            QStringLiteral("Aufgabe «Kopie» gestartet"));

  const QString builtIn = QStringLiteral("Started task «Kopie»");
  // Each translation does not fit the single string argument: a wrong type, one argument too many,
  // an index past the only argument, an unknown type, or a bare percent sign.
  for (const char* bad : {"%d gestartet", "%s und %s", "%1:s", "%x", "%"}) {
    SCOPED_TRACE(bad);
    SetLanguageFile(WriteLangFile(ProgramLangAppID, {{S_TASK_STARTED, QString::fromUtf8(bad)}}),
                    ProgramLangAppID);
    EXPECT_EQ(LangStringFmt(S_TASK_STARTED, QStringLiteral("Kopie")), builtIn);
  }

  // A translation that reuses its argument until the text explodes is unfit too.
  SetLanguageFile(
      WriteLangFile(ProgramLangAppID, {{S_TASK_STARTED, QStringLiteral("%0:s").repeated(300000)}}),
      ProgramLangAppID);
  // With a 100-character argument the 300000 repetitions would give 30,000,000 characters, so the
  // built-in text is used instead.
  const QString longName(100, u'k');
  EXPECT_EQ(LangStringFmt(S_TASK_STARTED, longName),
            QStringLiteral("Started task «%1»").arg(longName));

  // A built-in text that does not fit is the caller's mistake and is reported.
  SetLanguageFile(QString(), ProgramLangAppID);
  // The integer does not fit the built-in text's argument, and with no translation to drop,
  // formatting raises.
  EXPECT_THROW(LangStringFmt(S_TASK_STARTED, 42), EFormatError);
}

TEST(LangManager, TextsCanBeReadFromManyThreads) {
  TBuiltInTextsGuard guard;
  SetLanguageFile(GermanFile(), ProgramLangAppID);
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> wrong{0};
  // Four threads each read 2000 times; any mismatch counts as wrong, including S_BTN_OK, which
  // must fall back from its empty file text to the built-in one.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 2000; ++i)
        if (LoadString(S_UNTITLED) != QStringLiteral("Unbenannt") ||
            LangStringFmt(S_TASK_STARTED, QStringLiteral("x")) !=
                QStringLiteral("Aufgabe «x» gestartet") ||
            LoadString(S_BTN_OK) != QStringLiteral("&OK"))
          ++wrong;
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Globals, LanguageFileSettingPlacesBareNamesInTheProgramFolder) {
  const QString valueName = QStringLiteral("LangFileName");
  // Removing the value first makes the setting absent, which gives an empty name.
  RegRemoveValue(HKEY_CURRENT_USER, EditorRegistryKey, valueName);
  EXPECT_EQ(LoadLanguageFileSetting(), QString());
  // A bare name is placed in the program folder; an absolute path and a relative path with a
  // folder are kept as given; an empty value stays empty.
  const struct {
    QString Value;
    QString Expected;
  } cases[] = {
      {QStringLiteral("ZentavoDEU.lang"), GetProgramDir() + QStringLiteral("/ZentavoDEU.lang")},
      {QStringLiteral("/opt/lang/ZentavoDEU.lang"), QStringLiteral("/opt/lang/ZentavoDEU.lang")},
      {QStringLiteral("lang/ZentavoDEU.lang"), QStringLiteral("lang/ZentavoDEU.lang")},
      {QString(), QString()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, valueName, c.Value));
    EXPECT_EQ(LoadLanguageFileSetting(), c.Expected) << c.Value.toStdString();
  }
  // Removed again, so the setting does not carry into later runs.
  RegRemoveValue(HKEY_CURRENT_USER, EditorRegistryKey, valueName);
}

TEST(Globals, ProgramDirIsTheExecutablesFolder) {
  // The test programs are built into the helper folder.
  const QString dir = GetProgramDir();
  EXPECT_FALSE(dir.endsWith(QLatin1Char('/')));
  // Compared with the canonical path, so links along the helper folder's path do not matter.
  EXPECT_EQ(dir, QDir(TestEnv::HelperDir()).canonicalPath());
}

TEST(Globals, ProgramTitleShapes) {
  // Without the version only the name is shown, and the platform flag then has no effect.
  EXPECT_EQ(GetProgramTitle(false, false), QStringLiteral("Zentavo"));
  EXPECT_EQ(GetProgramTitle(false, true), QStringLiteral("Zentavo"));
  // The version alone keeps a trailing space.
  EXPECT_EQ(GetProgramTitle(true, false), QStringLiteral("Zentavo 2.3.5 "));
  EXPECT_EQ(GetProgramTitle(true, true), QStringLiteral("Zentavo 2.3.5 (Linux64\\GUI)"));
  // The platform part names the program mode; the mode is set back to GUI for the tests that
  // follow.
  SetProgramMode(pmConsole);
  EXPECT_EQ(GetProgramTitle(true, true), QStringLiteral("Zentavo 2.3.5 (Linux64\\console)"));
  SetProgramMode(pmGUI);
}

TEST(Globals, ExtractFileNameNoExtRemovesOnlyTheLastExtension) {
  // Only the text after the last dot of the file name is removed: dots in folder names are
  // ignored, a trailing dot leaves the name, and a leading-dot name or a path ending in a slash
  // gives an empty name.
  const struct {
    const char* Path;
    const char* Name;
  } cases[] = {{"/home/u/backup.tar.gz", "backup.tar"},
               {"/a.b/script", "script"},
               {"script.zts", "script"},
               {"/a/name.", "name"},
               {"/a/.hidden", ""},
               {"/a/dir/", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(ExtractFileNameNoExt(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Name)) << c.Path;
}
