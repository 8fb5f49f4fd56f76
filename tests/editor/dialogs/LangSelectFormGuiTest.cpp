/*
 * Tests the language selection dialog and the sorted language list behind it, in a temporary
 * folder of language files. SetUp writes two readable files for the application id "ZT2", one for
 * another id, a damaged .lang file and a text file. Some tests build TfrmSelectLang directly and
 * drive it through its test methods. Others install a hook with User, which plays the user
 * whenever SelectInstalledLanguage or SelectSystemLanguage opens the dialog. Outcomes are read
 * only after the call returns.
 */
#include "editor/dialogs/LangSelectForm.h"

#include "editor/grid/TextListBox.h"
#include "foundation/LangFile.h"
#include "foundation/LocaleInfo.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

class LangSelectFormGuiTest : public TGuiTest {
protected:
  // Several tests depend on this folder. Only German.lang and French.lang match "ZT2".
  // Damaged.lang has the right extension but is not a full list, and Readme.txt has another
  // extension.
  void SetUp() override {
    FFolder = TestEnv::MakeTempDir();
    WriteLangFile(QStringLiteral("German.lang"), 1031, QStringLiteral("ZT2"));
    WriteLangFile(QStringLiteral("French.lang"), 1036, QStringLiteral("ZT2"));
    WriteLangFile(QStringLiteral("Other.lang"), 1040, QStringLiteral("XY1")); // another program's
    TestEnv::WriteFile(FFolder + QStringLiteral("/Damaged.lang"), "LANGFILE but nothing more");
    TestEnv::WriteFile(FFolder + QStringLiteral("/Readme.txt"), "not a language file");
  }

  // Each file gets one translation and is saved through the real list class, so EnumLanguages can
  // read it back and filter on its locale and application id.
  void WriteLangFile(const QString& _name, uint32_t _localeID, const QString& _appID) {
    TTranslatedStringList list;
    list.SetLocaleID(_localeID);
    list.SetAppID(_appID);
    list.NewTranslation(1, QStringLiteral("x"));
    list.SaveToFile(FFolder + QStringLiteral("/") + _name);
  }

  // Plays the user in every language dialog from now on.
  void User(TDialogHookSeam<TfrmSelectLang>::THook _hook) { FHook.emplace(std::move(_hook)); }

  QString FFolder;
  // Held in an optional so that each User call destroys the previous hook scope (emplace) before
  // installing the new one. The last hook ends with the fixture.
  std::optional<LangSelectTesting::TDialogHookScope> FHook;
};

// Maps every row, in list order, to its file name or "(built-in)", so one comparison checks both
// the filtering and the sort order.
QStringList FileNames(const TSortedLangList& _list) {
  QStringList names;
  for (int i = 0; i < _list.Count(); ++i)
    names.append(_list.IsBuiltIn(i) ? QStringLiteral("(built-in)") : _list.FileName(i));
  return names;
}

TEST_F(LangSelectFormGuiTest, InstalledModeListsTheBuiltInLanguageAndReadableFilesOfTheProgram) {
  TSortedLangList list;
  list.EnumLanguages(mdSelectInstalledLangModule, FFolder, QStringLiteral("ZT2"));
  // Sorted by name: "English (United States)", "French (France) / français", "German ...".
  EXPECT_EQ(FileNames(list),
            (QStringList{QStringLiteral("(built-in)"), QStringLiteral("French.lang"),
                         QStringLiteral("German.lang")}));
  // Lookup is by exact file name and returns -1 when there is no match. The fields of the row
  // found come from the file's locale, for example 1031 gives the extension "DEU".
  const int german = list.GetIndexByFileName(QStringLiteral("German.lang"));
  ASSERT_GE(german, 0);
  EXPECT_EQ(list.LocaleID(german), 1031u);
  EXPECT_EQ(list.Name(german), TTranslationFileInfo::GetLanguageDisplayName(1031));
  EXPECT_EQ(list.Extension(german), QStringLiteral("DEU"));
  EXPECT_EQ(list.GetIndexByFileName(QStringLiteral("german.lang")), -1); // names are exact
  const int builtIn = list.GetIndexOfBuiltInLang();
  EXPECT_EQ(list.LocaleID(builtIn), BuiltInLangLocaleID);
  EXPECT_EQ(list.Name(builtIn), QStringLiteral("English (United States)"));

  // Without an application id every readable file counts; a damaged one never does.
  list.EnumLanguages(mdSelectInstalledLangModule, FFolder, QString());
  // Four rows: the built-in language plus German, French and Other. The damaged file is still left
  // out.
  EXPECT_EQ(list.Count(), 4);
  EXPECT_GE(list.GetIndexByFileName(QStringLiteral("Other.lang")), 0);
  EXPECT_EQ(list.GetIndexByFileName(QStringLiteral("Damaged.lang")), -1);

  // CountLanguageFiles reports 4, counting Damaged.lang but not Readme.txt, so it counts .lang
  // files rather than readable ones. A missing folder counts 0 and still enumerates the built-in
  // row.
  EXPECT_EQ(CountLanguageFiles(FFolder), 4);
  EXPECT_EQ(CountLanguageFiles(FFolder + QStringLiteral("/missing")), 0);
  list.EnumLanguages(mdSelectInstalledLangModule, FFolder + QStringLiteral("/missing"),
                     QStringLiteral("ZT2"));
  EXPECT_EQ(FileNames(list), QStringList{QStringLiteral("(built-in)")});
}

TEST_F(LangSelectFormGuiTest, BuiltInRowShowsTheCallersFormatAndOkFollowsTheSelection) {
  // UIText() is shared state changed below, so it is copied here and restored at the end.
  const TUITextRecord saved = UIText();
  // The folder does not exist, so row 0 is the built-in language and the only row.
  TfrmSelectLang dialog(nullptr, mdSelectInstalledLangModule, FFolder + QStringLiteral("/none"),
                        QStringLiteral("ZT2"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select language"));
  EXPECT_EQ(dialog.RowText(0), QStringLiteral("English (United States) - built-in"));
  // No row is selected on opening, so OK starts disabled.
  EXPECT_FALSE(dialog.IsOkEnabled());
  dialog.SelectRow(0);
  EXPECT_TRUE(dialog.IsOkEnabled());
  EXPECT_TRUE(dialog.BuiltInLangSelected());
  // Row -1 clears the selection. The selected id then reads 0 and the extension reads empty.
  dialog.SelectRow(-1);
  EXPECT_FALSE(dialog.IsOkEnabled());
  EXPECT_EQ(dialog.SelectedLangID(), 0u);
  EXPECT_EQ(dialog.SelectedExtension(), QString());

  UIText().BuiltInLangFormat = QStringLiteral("%s (eingebaut)");
  EXPECT_EQ(dialog.RowText(0), QStringLiteral("English (United States) (eingebaut)"));
  // A format that does not take the name in %s falls back to the default " - built-in" text.
  UIText().BuiltInLangFormat = QStringLiteral("%d broken"); // does not fit: the default form
  EXPECT_EQ(dialog.RowText(0), QStringLiteral("English (United States) - built-in"));
  UIText() = saved;
}

TEST_F(LangSelectFormGuiTest, SelectListBoxItemByLocaleAndByFileName) {
  TfrmSelectLang dialog(nullptr, mdSelectInstalledLangModule, FFolder, QStringLiteral("ZT2"));
  // BuiltInLangStoredID, a locale or a file name each select a row. A value not listed clears the
  // selection, and an empty name selects the built-in row.
  dialog.SelectListBoxItem(BuiltInLangStoredID);
  EXPECT_TRUE(dialog.BuiltInLangSelected());
  dialog.SelectListBoxItem(uint32_t{1036});
  EXPECT_EQ(dialog.SelectedFileName(), QStringLiteral("French.lang"));
  dialog.SelectListBoxItem(uint32_t{1040}); // the other program's file is not listed
  EXPECT_EQ(dialog.SelectedRow(), -1);
  dialog.SelectListBoxItem(QStringLiteral("German.lang"));
  EXPECT_EQ(dialog.SelectedLangID(), 1031u);
  dialog.SelectListBoxItem(QString());
  EXPECT_TRUE(dialog.BuiltInLangSelected());
  dialog.SelectListBoxItem(QStringLiteral("Missing.lang"));
  EXPECT_EQ(dialog.SelectedRow(), -1);
}

TEST_F(LangSelectFormGuiTest, SelectInstalledLanguageReportsOnlyAChange) {
  struct TCase {
    const char* Name;
    QString Current;               // the caller's language file
    std::optional<QString> Choose; // nullopt: Cancel; empty: the built-in language
    bool Result;
    uint32_t LocaleID;
    QString FileName;
  };
  // Result is true only when the chosen row differs from Current. Otherwise localeID keeps its
  // start value 7 and fileName keeps Current.
  const TCase cases[] = {
      {"active language", QStringLiteral("German.lang"), QStringLiteral("German.lang"), false, 7,
       QStringLiteral("German.lang")},
      {"active built-in", QString(), QString(), false, 7, QString()},
      {"cancel", QStringLiteral("German.lang"), std::nullopt, false, 7,
       QStringLiteral("German.lang")},
      {"another file", QStringLiteral("German.lang"), QStringLiteral("French.lang"), true, 1036,
       QStringLiteral("French.lang")},
      {"built-in over a file", QStringLiteral("German.lang"), QString(), true, BuiltInLangStoredID,
       QString()},
  };
  for (const TCase& c : cases) {
    QString preselected;
    // Runs while the dialog is open. Returning without ClickOk leaves the dialog to be cancelled.
    User([&](TfrmSelectLang& _dialog) {
      preselected = _dialog.SelectedFileName();
      if (!c.Choose)
        return;
      _dialog.SelectListBoxItem(*c.Choose);
      _dialog.ClickOk();
    });
    // 7 is not a locale of any listed file, so an unchanged value shows the outputs were left
    // alone.
    uint32_t localeID = 7;
    QString fileName = c.Current;
    EXPECT_EQ(SelectInstalledLanguage(FFolder, QStringLiteral("ZT2"), localeID, fileName), c.Result)
        << c.Name;
    EXPECT_EQ(preselected, c.Current) << c.Name;
    EXPECT_EQ(localeID, c.LocaleID) << c.Name;
    EXPECT_EQ(fileName, c.FileName) << c.Name;
  }
}

TEST_F(LangSelectFormGuiTest, DoubleClickChoosesTheRow) {
  // The double click alone must close the dialog with the French row chosen, with no ClickOk.
  User([](TfrmSelectLang& _dialog) {
    auto* list = _dialog.findChild<TTextListBox*>(QStringLiteral("lbLanguages"));
    ASSERT_NE(list, nullptr);
    // The row index from Languages() is used as the list box row for ItemRect, so the two orders
    // must agree.
    const int row = _dialog.Languages().GetIndexByFileName(QStringLiteral("French.lang"));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->ItemRect(row).center());
  });
  uint32_t localeID = 0;
  QString fileName;
  EXPECT_TRUE(SelectInstalledLanguage(FFolder, QStringLiteral("ZT2"), localeID, fileName));
  EXPECT_EQ(fileName, QStringLiteral("French.lang"));
}

TEST_F(LangSelectFormGuiTest, TypingInTheListFindsTheLanguage) {
  // A second file starting with "G" makes a one-letter search ambiguous. Sorted rows are then
  // English (built-in), French, German, Greek.
  WriteLangFile(QStringLiteral("Greek.lang"), 1032, QStringLiteral("ZT2"));
  const int interval = QApplication::keyboardInputInterval();
  // The keyboard interval is application-wide, so the guard restores it even when an ASSERT
  // returns early.
  const auto restore =
      qScopeGuard([interval] { QApplication::setKeyboardInputInterval(interval); });
  TfrmSelectLang dialog(nullptr, mdSelectInstalledLangModule, FFolder, QStringLiteral("ZT2"));
  dialog.show();
  auto* list = dialog.findChild<TTextListBox*>(QStringLiteral("lbLanguages"));
  ASSERT_NE(list, nullptr);
  const auto selected = [&] { return dialog.SelectedFileName(); };

  // Keys in one run (the interval never runs out) make one text; case does not matter.
  QApplication::setKeyboardInputInterval(std::numeric_limits<int>::max());
  // Starts with no selection, so "gr" must find Greek by prefix rather than by stepping from a
  // selected row.
  dialog.SelectRow(-1);
  QTest::keyClicks(list, QStringLiteral("gr"));
  EXPECT_EQ(selected(), QStringLiteral("Greek.lang"));
  EXPECT_TRUE(dialog.IsOkEnabled());
  QTest::keyClicks(list, QStringLiteral("x")); // "grx" matches nothing: the row stays
  EXPECT_EQ(selected(), QStringLiteral("Greek.lang"));

  // Each key a search of its own: the same letter again steps to the next row with it.
  QApplication::setKeyboardInputInterval(0);
  // The empty name selects the built-in row. From there "G" goes to German, "g" to Greek, "g"
  // wraps back to German, and "e" finds English. Key_Down then moves to the next sorted row,
  // French.
  dialog.SelectListBoxItem(QString());
  QTest::keyClicks(list, QStringLiteral("G"));
  EXPECT_EQ(selected(), QStringLiteral("German.lang"));
  QTest::keyClicks(list, QStringLiteral("g"));
  EXPECT_EQ(selected(), QStringLiteral("Greek.lang"));
  QTest::keyClicks(list, QStringLiteral("g"));
  EXPECT_EQ(selected(), QStringLiteral("German.lang"));
  QTest::keyClicks(list, QStringLiteral("e"));
  EXPECT_TRUE(dialog.BuiltInLangSelected()); // wrapped round to "English (United States)"
  // The list's own keys still move the selection.
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(selected(), QStringLiteral("French.lang"));
}

TEST_F(LangSelectFormGuiTest, SystemModePreselectsTheUsersLocale) {
  // The hook's findings are copied out and checked after the dialog closes.
  bool okEnabled = false;
  uint32_t preselected = 0;
  User([&](TfrmSelectLang& _dialog) {
    // System mode lists one row per system locale and has no built-in row.
    EXPECT_EQ(_dialog.Languages().Count(), int(SystemLocales().size()));
    EXPECT_EQ(_dialog.Languages().GetIndexOfBuiltInLang(), -1);
    okEnabled = _dialog.IsOkEnabled();
    preselected = _dialog.SelectedLangID();
    _dialog.SelectListBoxItem(uint32_t{1031});
    _dialog.ClickOk();
  });
  uint32_t localeID = 0;
  QString extension;
  // Choosing locale 1031 yields that locale and its extension "DEU".
  ASSERT_TRUE(SelectSystemLanguage(localeID, extension));
  ASSERT_NE(UserDefaultLocaleID(), 0u);
  EXPECT_EQ(preselected, UserDefaultLocaleID());
  EXPECT_TRUE(okEnabled);
  EXPECT_EQ(localeID, 1031u);
  EXPECT_EQ(extension, QStringLiteral("DEU"));

  // The hook never clicks OK, so the call returns false and clears the extension, as the "old"
  // value shows.
  User([](TfrmSelectLang&) {}); // leaves it open: cancelled
  extension = QStringLiteral("old");
  EXPECT_FALSE(SelectSystemLanguage(localeID, extension));
  EXPECT_EQ(extension, QString());
}

} // namespace
