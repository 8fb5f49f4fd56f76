// The language editor's window offscreen: its two modes, the refresh after commands, selection,
// the save and close questions, and searching.

#include "editor/translex/TranslexForm.h"
#include "foundation/Globals.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/StringIds.h"
#include "tests/editor/translex/TranslexWindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

using TfrmTranslexGuiTest = TTranslexWindowTest;

// A project file of strings S_A, S_B, ... with "Text of <name>".
QString WriteProject(const QString& _dir, const QStringList& _names) {
  TTranslexProject project(false, QString(), QStringLiteral("ZT2"));
  QString file = _dir + QStringLiteral("/Demo.tlx");
  // New names the project file Demo.tlx in _dir with application id ZT2, the name later tests
  // expect in captions and on disk.
  project.New(file, QStringLiteral("ZT2"));
  for (const QString& name : _names) {
    // NewString(-1) appends, so the names keep their order: the tests count on S_A at index 0, S_B
    // at 1 and so on.
    TLangString& string = project.NewString(-1);
    string.SetName(name);
    string.SetText(QStringLiteral("Text of ") + name);
  }
  // false writes only the project file without the generated source files, so the folder holds
  // just Demo.tlx.
  project.SaveToFile(false);
  return file;
}

// The embedded window loads the program's own strings and hides project editing: only Exit stays
// in the project menu, the options menu is hidden and saving the project is disabled.
TEST_F(TfrmTranslexGuiTest, EmbeddedWindowOffersOnlyTranslationWork) {
  TfrmTranslex& window = OpenEmbedded();
  EXPECT_TRUE(window.Embedded());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Translex"));
  EXPECT_EQ(VisibleItems("mnuProject"), QStringList{QStringLiteral("E&xit")});
  EXPECT_EQ(VisibleItems("mnuString"),
            (QStringList{QStringLiteral("C&opy name"), QStringLiteral("&Find..."),
                         QStringLiteral("Find &next"), QStringLiteral("Select pre&vious"),
                         QStringLiteral("Select ne&xt")}));
  EXPECT_FALSE(Control<QMenu>("mnuOptions").menuAction()->isVisible());
  EXPECT_FALSE(Action("mnuFileSave").isEnabled());
  EXPECT_TRUE(Action("mnuTranslationNew").isEnabled());
  EXPECT_FALSE(Action("mnuTranslationSave").isEnabled());
  EXPECT_TRUE(Control<QCheckBox>("chkGroup").isHidden());
  EXPECT_TRUE(Control<QCheckBox>("chkDisabled").isHidden());

  // The first string (a group heading) is selected; every field but the translation is read-only,
  // and the translation too while none is open.
  EXPECT_EQ(window.GetSelectedItem().Index(), 0);
  EXPECT_TRUE(Control<QLineEdit>("txtName").isReadOnly());
  EXPECT_TRUE(Control<QLineEdit>("txtID").isReadOnly());
  EXPECT_TRUE(Control<QPlainTextEdit>("txtNativeText").isReadOnly());
  EXPECT_TRUE(Control<QPlainTextEdit>("txtComments").isReadOnly());
  EXPECT_TRUE(Control<QPlainTextEdit>("txtTranslation").isReadOnly());
  EXPECT_EQ(Control<QPlainTextEdit>("txtNativeText").toPlainText(), QStringLiteral("Log writers"));
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(TfrmTranslexGuiTest, TranslationShowsInTheCaptionWithItsPercentage) {
  TfrmTranslex& window = OpenEmbedded();
  auto& menu = Control<QMenu>("mnuTranslation");
  // The menu refreshes its items when about to show, so the test emits that signal itself before
  // reading the Reopen item's visibility.
  Q_EMIT menu.aboutToShow();
  EXPECT_FALSE(Action("mnuTranslationReOpenLast").isVisible()); // no translation used yet
  // The fixture's queues answer the next dialogs: 1031 for the language, which the caption shows
  // as German (Germany), then FDir for the folder, where the new file is ZentavoDEU.lang.
  FLanguages.push_back(1031);
  FDialogs.Folders.push_back(FDir);
  Action("mnuTranslationNew").trigger();
  const QString file = FDir + QStringLiteral("/ZentavoDEU.lang");
  EXPECT_EQ(window.windowTitle(),
            QStringLiteral("Translex | %1 <German (Germany)>, 0% translated").arg(file));
  EXPECT_FALSE(QFile::exists(file)); // nothing is written until it is saved

  // Filling the panel changes nothing, however the text is shaped.
  window.FindAndSelect(QStringLiteral("S_LOG_TRUNCATED"));
  auto& translation = Control<QPlainTextEdit>("txtTranslation");
  EXPECT_FALSE(translation.isReadOnly());
  EXPECT_FALSE(window.GetProject().TranslationIsModified());

  // Typing into the translation marks the translation modified at once, with no separate commit
  // step.
  translation.setPlainText(QStringLiteral("Protokoll bei %s gekürzt, wie '%s' es verlangt"));
  EXPECT_TRUE(window.GetProject().TranslationIsModified());
  // Moving to another string refreshes the caption, which then shows the asterisk and the
  // percentage the project reports.
  Action("mnuItemNext").trigger();
  EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Translex | %1* <").arg(file)));
  EXPECT_TRUE(window.windowTitle().endsWith(
      QStringLiteral("%1% translated").arg(window.GetProject().PercentTranslated())));

  Action("mnuTranslationSave").trigger();
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('|').toStdString();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_FALSE(window.windowTitle().contains(QLatin1Char('*')));
  // Saving records the file as the last used language file, which is what makes the Reopen item
  // visible with its path.
  EXPECT_EQ(window.GetEditorOptions().LastUsedLangFile->Value(), file);
  Q_EMIT menu.aboutToShow();
  EXPECT_TRUE(Action("mnuTranslationReOpenLast").isVisible());
  EXPECT_EQ(Action("mnuTranslationReOpenLast").text(), QStringLiteral("&Reopen ") + file);

  // Another new translation of that language in the folder only informs.
  FLanguages.push_back(1031);
  FDialogs.Folders.push_back(FDir);
  // Close asks nothing because the translation was just saved, so the queued language and folder
  // still serve the following New.
  Action("mnuTranslationClose").trigger();
  Action("mnuTranslationNew").trigger();
  // The file now exists, so New stops at one information message and leaves no translation open.
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_EQ(FMessages[0], QStringLiteral("Translation file \"%1\" for this language already "
                                         "exists. You can open it for editing.")
                              .arg(file));
  EXPECT_FALSE(window.GetProject().TranslationIsOpen());
}

TEST_F(TfrmTranslexGuiTest, SaveAndCloseSwapTheirShortcutsWithTheTranslation) {
  // While a translation is open, Ctrl+S and Ctrl+W belong to its Save and Close; closing it hands
  // them back to the project's items.
  const QKeySequence save(Qt::CTRL | Qt::Key_S);
  const QKeySequence close(Qt::CTRL | Qt::Key_W);
  OpenStandAlone(WriteProject(FDir, {QStringLiteral("S_A")}));
  EXPECT_EQ(Action("mnuFileSave").shortcut(), save);
  EXPECT_EQ(Action("mnuFileClose").shortcut(), close);
  EXPECT_TRUE(Action("mnuTranslationSave").shortcut().isEmpty());

  FLanguages.push_back(1036);
  FDialogs.Folders.push_back(FDir);
  Action("mnuTranslationNew").trigger();
  EXPECT_EQ(Action("mnuTranslationSave").shortcut(), save);
  EXPECT_EQ(Action("mnuTranslationClose").shortcut(), close);
  EXPECT_TRUE(Action("mnuFileSave").shortcut().isEmpty());
  EXPECT_TRUE(Action("mnuFileClose").shortcut().isEmpty());
  // Asked logs each dialog in order; the folder dialog starts at FDir with a trailing slash.
  EXPECT_EQ(FDialogs.Asked, (QStringList{QStringLiteral("language"),
                                         QStringLiteral("folder ") + FDir + QLatin1Char('/')}));

  Action("mnuTranslationClose").trigger();
  EXPECT_EQ(Action("mnuFileSave").shortcut(), save);
  EXPECT_TRUE(Action("mnuTranslationSave").shortcut().isEmpty());
}

TEST_F(TfrmTranslexGuiTest, SelectNextAndPreviousWrap) {
  TfrmTranslex& window = OpenStandAlone(WriteProject(FDir, {"S_A", "S_B", "S_C"}));
  EXPECT_EQ(window.GetSelectedItem().Index(), 0);
  Action("mnuItemPrevious").trigger();
  EXPECT_EQ(window.GetSelectedItem().Index(), 2);
  Action("mnuItemNext").trigger();
  EXPECT_EQ(window.GetSelectedItem().Index(), 0);
  // keyNext is a separate action bound to Alt+Right that steps like Select next, and the list's
  // current row follows the selection.
  Action("keyNext").trigger(); // Alt+Right
  EXPECT_EQ(window.GetSelectedItem().Index(), 1);
  EXPECT_EQ(Control<QListView>("lbStrings").currentIndex().row(), 1);
  EXPECT_EQ(Control<QLineEdit>("txtName").text(), QStringLiteral("S_B"));

  // A click in the list selects as well.
  auto& list = Control<QListView>("lbStrings");
  // Changing the list's current row drives the selection the other way, and the name field follows
  // it.
  list.setCurrentIndex(list.model()->index(2, 0));
  EXPECT_EQ(window.GetSelectedItem().Index(), 2);
  EXPECT_EQ(Control<QLineEdit>("txtName").text(), QStringLiteral("S_C"));
}

TEST_F(TfrmTranslexGuiTest, DeletingTheLastStringSelectsTheNewLastAndTheOnlyOneNothing) {
  TfrmTranslex& window = OpenStandAlone(WriteProject(FDir, {"S_A", "S_B"}));
  Action("mnuItemNext").trigger();
  // Answer queues one reply for the next question; this first delete is confirmed and removes S_B,
  // the selected last string.
  Answer(mbYes);
  Action("mnuItemDelete").trigger();
  EXPECT_EQ(FMessages.value(0), QStringLiteral("Are you sure you want to delete item \"S_B\"?"));
  EXPECT_EQ(window.GetProject().StringCount(), 1);
  EXPECT_EQ(window.GetSelectedItem().Index(), 0);
  EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral("Demo.tlx*")));

  // With no queued answer the question counts as cancelled, so this delete keeps the string.
  Action("mnuItemDelete").trigger(); // cancelled
  EXPECT_EQ(window.GetProject().StringCount(), 1);
  Answer(mbYes);
  Action("mnuItemDelete").trigger();
  EXPECT_EQ(window.GetProject().StringCount(), 0);
  // Deleting the only string leaves index -1, and the delete action and the edit fields turn off
  // with it.
  EXPECT_EQ(window.GetSelectedItem().Index(), -1);
  EXPECT_FALSE(Action("mnuItemDelete").isEnabled());
  EXPECT_TRUE(Control<QLineEdit>("txtName").isReadOnly());
  EXPECT_FALSE(Control<QCheckBox>("chkGroup").isEnabled());
}

TEST_F(TfrmTranslexGuiTest, SaveWithADuplicateNameSelectsTheFailingStringAndSaveAsDoesNot) {
  const QString file = WriteProject(FDir, {"S_A", "S_B", "S_C"});
  TfrmTranslex& window = OpenStandAlone(file);
  const QByteArray saved = TestEnv::ReadFile(file);
  // Renaming the third string to s_b clashes with S_B although only the case differs, so the name
  // check ignores case.
  window.GetProject().Get(2).SetName(QStringLiteral("s_b"));
  const QString expected = QStringLiteral(
      "File can't be saved until you correct the following issue(s):\n\nName S_B is already in "
      "use.");

  Action("mnuFileSave").trigger();
  EXPECT_EQ(FMessages.value(0), expected);
  // Save selects S_B at index 1, the string the message names, in the window and in the list, and
  // leaves the file's bytes as they were.
  EXPECT_EQ(window.GetSelectedItem().Index(), 1);
  EXPECT_EQ(Control<QListView>("lbStrings").currentIndex().row(), 1);
  EXPECT_EQ(TestEnv::ReadFile(file), saved);

  // Moving to index 0 first shows that Save as reports the same issue but does not move the
  // selection; its file dialog is offered Demo.tlx.
  Action("mnuItemPrevious").trigger();
  FDialogs.Files.push_back(FDir + QStringLiteral("/Other.tlx"));
  Action("mnuFileSaveAs").trigger();
  EXPECT_EQ(FDialogs.Asked.value(0), QStringLiteral("save Demo.tlx"));
  EXPECT_EQ(FMessages.value(1), expected);
  EXPECT_EQ(window.GetSelectedItem().Index(), 0);
}

TEST_F(TfrmTranslexGuiTest, EditsGoStraightIntoTheStringAndFillingChangesNothing) {
  TfrmTranslex& window = OpenStandAlone(WriteProject(FDir, {"S_A", "S_B"}));
  TTranslexProject& project = window.GetProject();
  // SetNotModified after the setup means any modification seen later comes from the window, not
  // from the test's own SetText.
  project.Get(1).SetText(QStringLiteral("Two\r\nlines"));
  project.SetNotModified();
  Action("mnuItemNext").trigger();
  // The project stores CR LF and the panel shows LF; filling the panel on selection does not mark
  // the project modified.
  EXPECT_EQ(Control<QPlainTextEdit>("txtNativeText").toPlainText(), QStringLiteral("Two\nlines"));
  EXPECT_FALSE(project.IsModified());

  Control<QPlainTextEdit>("txtNativeText").setPlainText(QStringLiteral("Three\nshort\nlines"));
  // Edits go back with their line breaks converted to CR LF.
  EXPECT_EQ(project.Get(1).Text(), QStringLiteral("Three\r\nshort\r\nlines"));
  Control<QLineEdit>("txtName").setText(QStringLiteral("  S_NEW "));
  EXPECT_EQ(project.Get(1).Name(), QStringLiteral("S_NEW"));
  Control<QCheckBox>("chkDisabled").setChecked(true);
  EXPECT_FALSE(project.Get(1).Enabled());
  Control<QCheckBox>("chkGroup").setChecked(true);
  EXPECT_TRUE(project.Get(1).IsGroupHeading());
  EXPECT_TRUE(project.IsModified());
  // The ID field is shown, never stored.
  Control<QLineEdit>("txtID").setText(QStringLiteral("77"));
  // IDs follow creation order from 1, so the second string keeps 2 whatever the field shows.
  EXPECT_EQ(project.Get(1).ID(), 2u);
}

TEST_F(TfrmTranslexGuiTest, CancellingFindSearchesAgainForTheLastText) {
  TfrmTranslex& window = OpenStandAlone(WriteProject(FDir, {"S_A", "S_MATCH1", "S_B", "S_MATCH2"}));
  // Find next stays disabled until a first search has given it a text.
  EXPECT_FALSE(Action("mnuItemFindNext").isEnabled());
  FDialogs.Inputs.emplace_back(QStringLiteral("match"));
  Action("mnuItemFind").trigger();
  // The search for match finds S_MATCH1, so it ignores case.
  EXPECT_EQ(window.GetSelectedItem().Index(), 1);
  EXPECT_TRUE(Action("mnuItemFindNext").isEnabled());
  // nullopt answers the input dialog as cancelled; the window then searches again for match from
  // the current string and finds S_MATCH2.
  FDialogs.Inputs.emplace_back(std::nullopt);
  Action("mnuItemFind").trigger();
  EXPECT_EQ(window.GetSelectedItem().Index(), 3);
  Action("mnuItemFindNext").trigger(); // wraps
  EXPECT_EQ(window.GetSelectedItem().Index(), 1);
}

TEST_F(TfrmTranslexGuiTest, ClosingAsksToSaveAndCancelKeepsTheWindowOpen) {
  TfrmTranslex& window = OpenStandAlone(WriteProject(FDir, {"S_A"}));
  window.show();
  window.GetProject().Get(0).SetComment(QStringLiteral("changed"));
  // No answer is queued, so the save question is cancelled and the window stays open.
  window.reject(); // no answer: cancelled
  EXPECT_EQ(FMessages.value(0), QStringLiteral("Save changes to project file?"));
  EXPECT_TRUE(window.isVisible());

  Answer(mbYes);
  window.reject();
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.GetProject().IsModified());
  // Settings are saved on close: the next window opens the last project.
  TfrmTranslex& next = OpenStandAlone();
  EXPECT_EQ(next.GetProject().FileName(), FDir + QStringLiteral("/Demo.tlx"));
  EXPECT_EQ(next.GetProject().Get(0).Comment(), QStringLiteral("changed"));
}

TEST_F(TfrmTranslexGuiTest, NewProjectAsksForFileAndApplicationID) {
  TfrmTranslex& window = OpenStandAlone();
  EXPECT_FALSE(Control<QListView>("lbStrings").isVisibleTo(&window));
  const QString file = FDir + QStringLiteral("/New.tlx");
  FDialogs.Files.push_back(file);
  // The application id input is trimmed and cut to its first three characters, as abcdef becoming
  // abc shows.
  FDialogs.Inputs.emplace_back(QStringLiteral("  abcdef "));
  Action("mnuFileNew").trigger();
  EXPECT_EQ(window.GetProject().FileName(), file);
  EXPECT_EQ(window.GetProject().AppID(), QStringLiteral("abc"));
  EXPECT_TRUE(Control<QListView>("lbStrings").isVisibleTo(&window));
  Action("mnuItemInsertLast").trigger();
  EXPECT_EQ(window.GetSelectedItem().Index(), 0);
  EXPECT_EQ(window.GetEditorOptions().RecentlyUsedFiles().MostRecentFile(), file);

  // Turning the source files off writes the project file only.
  Action("mnuOptionsGenerateSourceFilesOnSave").trigger();
  window.GetProject().Get(0).SetName(QStringLiteral("S_ONE"));
  window.GetProject().Get(0).SetText(QStringLiteral("One"));
  Action("mnuFileSave").trigger();
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('|').toStdString();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_FALSE(QFile::exists(FDir + QStringLiteral("/NewRes.rc")));
}

TEST_F(TfrmTranslexGuiTest, InstructionsOpenFromTheProgramsDataFolder) {
  OpenEmbedded();
  Action("mnuInstructions").trigger();
  // The path is built from the program folder and cleaned, and the fixture's desktop records it
  // instead of opening it.
  EXPECT_EQ(FDesktop.Opened,
            QStringList{QDir::cleanPath(GetProgramDir() +
                                        QStringLiteral("/../share/zentavo/Translex.txt"))});
  EXPECT_TRUE(FMessages.isEmpty());
}

} // namespace
