/*
 * Drives the variable-editing dialog through its widgets and keys, with message boxes, the folder
 * browser and desktop calls caught by hook scopes so no test waits for a person. RecordMessages
 * installs a hook that answers each message box and keeps its text in FMessageTexts, which the
 * tests then count and compare. TRecordingDesktop, put in place by a TDesktopActionsScope, keeps
 * the paths it is asked to open. Tests that go through EditOptionValue set an EditVariablesTesting
 * hook first: that call shows the dialog itself, so the hook is where the test acts as the user
 * before the call returns.
 */
#include "editor/dialogs/EditorFormVars.h"

#include "editor/EditorOptions.h"
#include "editor/dialogs/EditorHelp.h"
#include "editor/dialogs/LongTextEdit.h"
#include "editor/grid/TextListBox.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/gui/BrowseForFolder.h"
#include "foundation/gui/KestDialogs.h"
#include "platform/KestUtilsRegistry.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "widgets/DesktopActions.h"
#include "widgets/EllipsisLabel.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Fixture for the dialog tests; message boxes are only caught after RecordMessages has been
// called.
class EditorFormVarsGuiTest : public TGuiTest {
protected:
  // Answers every message box with OK and records its text.
  void RecordMessages() {
    // emplace destroys any earlier hook scope before making the new one, so calling RecordMessages
    // again still leaves exactly one hook, and the scope lasts until the fixture is destroyed.
    FMessages.emplace([this](TMessageForm& _form) {
      FMessageTexts.append(_form.Text());
      // Only boxes that carry a check box get it set, to FTickCheckBox;
      // PanelToggleAndTheOneTimeHint relies on this to turn a one-time hint off.
      if (_form.Checkbox != nullptr)
        _form.Checkbox->setChecked(FTickCheckBox);
      // Ending the box with mrOk lets the code that showed it go on as if the user had pressed OK.
      _form.done(mrOk);
    });
  }

  // Texts in the order the boxes appeared; tests use its size to prove how many boxes were shown.
  QStringList FMessageTexts;
  // Must be set before the box appears; left false, any check box stays unticked.
  bool FTickCheckBox = false;
  // Empty until RecordMessages runs; while it holds a scope, message boxes go to the hook.
  std::optional<MessageDialogTesting::TDialogHookScope> FMessages;
};

// Records documents instead of opening them; ShowInFileManager does nothing at all.
class TRecordingDesktop final : public TDesktopActions {
public:
  void ShowInFileManager(const QString&) override {}
  // Reports success, so the caller goes on as if the document had opened.
  bool OpenDocument(const QString& _path) override {
    Opened.append(_path);
    return true;
  }
  QStringList Opened;
};

// A variable the mode does not allow is marked unavailable in the list and refused with one
// message, leaving the text as it was; an allowed one goes in at the caret.
TEST_F(EditorFormVarsGuiTest, StruckOutVariableIsRefusedAndTheValueStays) {
  RecordMessages();
  TfrmEditVariables dialog(nullptr, vmSourceDirs, QStringLiteral("Source directories"), nullptr);
  dialog.SetValue(QStringLiteral("/data"));
  ASSERT_TRUE(dialog.SelectVariable(vaSourceDir));
  EXPECT_TRUE(dialog.lbVars->Row(dialog.lbVars->ItemIndex()).Unavailable);
  dialog.InsertSelectedVariable();
  ASSERT_EQ(FMessageTexts.size(), 1);
  EXPECT_EQ(FMessageTexts[0],
            QStringLiteral("Variable <SourceDir> is not allowed in \"Source directories\"."));
  EXPECT_EQ(dialog.Value(), QStringLiteral("/data"));

  // An allowed one replaces the selection at the caret, as one step of undo.
  ASSERT_TRUE(dialog.SelectVariable(vaDate));
  EXPECT_FALSE(dialog.lbVars->Row(dialog.lbVars->ItemIndex()).Unavailable);
  // "/data" is five characters long, so caret 5 is its end and <Date> is appended there.
  dialog.SetCaret(5);
  dialog.InsertSelectedVariable();
  EXPECT_EQ(dialog.Value(), QStringLiteral("/data<Date>"));
  EXPECT_EQ(dialog.HelpLine(), VariableHelpLine(vaDate));
  // A single Undo takes away the whole "<Date>", not only its last character, which shows that the
  // insertion was recorded as one step.
  dialog.txtValue->Undo();
  EXPECT_EQ(dialog.Value(), QStringLiteral("/data"));
  // Still one message: the allowed insertion showed no box.
  EXPECT_EQ(FMessageTexts.size(), 1);
}

// With vmAll every variable record is visible; choosing a group narrows the list to that group's
// members.
TEST_F(EditorFormVarsGuiTest, GroupsListTheirVariablesSortedByName) {
  TfrmEditVariables dialog(nullptr, vmAll, QStringLiteral("Value"), nullptr);
  // The cast gives both sides of the comparison the same type.
  EXPECT_EQ(dialog.VisibleVariables().size(), size_t(VariableRecordCount));
  dialog.SelectGroup(7); // "File"
  QStringList names;
  for (const TVariableRecord& record : dialog.VisibleVariables())
    names.append(QLatin1String(record.Name));
  EXPECT_EQ(names, (QStringList{QStringLiteral("FileDate"), QStringLiteral("FileExt"),
                                QStringLiteral("FileName"), QStringLiteral("FileTime")}));
  // Rows show a name inside angle brackets, which is the form that gets inserted.
  EXPECT_EQ(dialog.lbVars->Row(0).Text, QStringLiteral("<FileDate>"));

  // Keys: Right into the variables (first row chosen), Left back to the groups.
  dialog.show();
  // Focus starts on the groups list so that Right has a place to move from.
  dialog.lbVarGroups->setFocus();
  QTest::keyClick(dialog.lbVarGroups, Qt::Key_Right);
  EXPECT_EQ(dialog.focusWidget(), dialog.lbVars);
  EXPECT_EQ(dialog.lbVars->ItemIndex(), 0);
  QTest::keyClick(dialog.lbVars, Qt::Key_Space); // inserts, the key is consumed
  // The value was empty before, so after Space it holds only the one reference.
  EXPECT_EQ(dialog.Value(), QStringLiteral("<FileDate>"));
  QTest::keyClick(dialog.lbVars, Qt::Key_Left);
  EXPECT_EQ(dialog.focusWidget(), dialog.lbVarGroups);
}

// The help line follows the reference that the caret is in; an unknown name leaves the last line
// in place.
TEST_F(EditorFormVarsGuiTest, CaretInsideAReferenceShowsItsHelp) {
  TfrmEditVariables dialog(nullptr, vmDestDir, QStringLiteral("Destination"), nullptr);
  dialog.SetValue(QStringLiteral("/backup/<Year>/<MyVar>"));
  // "/backup/" takes characters 0 to 7 and "<Year>" takes 8 to 13, so caret 10 falls inside it;
  // caret 18 below falls inside "<MyVar>", which runs from 15 to 21.
  dialog.SetCaret(10);
  EXPECT_EQ(dialog.HelpLine(), VariableHelpLine(vaYearLong));
  dialog.SetCaret(18); // a user variable has no help: the line stays
  EXPECT_EQ(dialog.HelpLine(), VariableHelpLine(vaYearLong));

  // Far into a long value, as near its start.
  TfrmEditVariables message(nullptr, vmShowMsgText, QStringLiteral("Message"), nullptr);
  // Three million characters before the reference make sure the lookup still finds it far from the
  // start.
  const QString words(3'000'000, u'w');
  message.SetValue(words + QStringLiteral("<nl>on <Date>"));
  // In this text mode "<nl>" is a single line break in the field, so after the words come "\n",
  // "on " and then "<Date>" at offset 4; offset 6 lies between its 'D' and 'a'.
  message.SetCaret(int(words.size()) + 6);
  EXPECT_EQ(message.HelpLine(), VariableHelpLine(vaDate));
}

// The test message adds the pseudo source note only for a value that uses <SourceDir>; the same
// mode without it gets only the expanded value.
TEST_F(EditorFormVarsGuiTest, TestMessageNotesThePseudoSourceOnlyWhenItWasUsed) {
  struct TCase {
    TVariableMode Mode;
    QString Value;
    bool Ok;
    QString Message;
  };
  // The expected texts are the fixed test data that expansion uses for source paths and file
  // names.
  const TCase cases[] = {
      {vmDestDir, QStringLiteral("/backup/<SourceDir>"), true,
       QStringLiteral("Value after expanding variables:\n\n/backup/Test source dir\n\nNote: Pseudo "
                      "source directory \"/Test source base path/Test subdir/Test source dir\" "
                      "was used as source directory in this test.")},
      {vmDestDir, QStringLiteral("/backup/plain"), true,
       QStringLiteral("Value after expanding variables:\n\n/backup/plain")},
      {vmFileNamingTemplate, QStringLiteral("<FileName>-copy.<FileExt>"), true,
       QStringLiteral("Value after expanding variables:\n\nTestSourceFileName-copy.ext")},
  };
  for (const TCase& c : cases) {
    TfrmEditVariables dialog(nullptr, c.Mode, QStringLiteral("Option"), nullptr);
    dialog.SetValue(c.Value);
    QString message;
    // Every case here expects success; the value is printed if the result differs.
    EXPECT_EQ(dialog.TestVariablesMessage(message), c.Ok) << c.Value.toStdString();
    EXPECT_EQ(message, c.Message);
  }

  TfrmEditVariables dialog(nullptr, vmDestDir, QStringLiteral("Option"), nullptr);
  dialog.SetValue(QStringLiteral("/backup/<NoSuchVariable>"));
  // From here on boxes are caught, because the button shows its result in a message box instead of
  // returning it.
  RecordMessages();
  // An unknown variable makes the box an error message, while the text in the field stays as
  // typed.
  dialog.butTestVars->click();
  ASSERT_EQ(FMessageTexts.size(), 1);
  EXPECT_TRUE(FMessageTexts[0].startsWith(QStringLiteral("Error: ")))
      << FMessageTexts[0].toStdString();
  EXPECT_TRUE(FMessageTexts[0].endsWith(
      QStringLiteral("any user variable causes error message about \"unknown variable\" to be "
                     "displayed.")));
  EXPECT_EQ(dialog.Value(), QStringLiteral("/backup/<NoSuchVariable>"));
}

// The inherited value is put before the dialog's own value when testing, and it is left out once
// it is hidden.
TEST_F(EditorFormVarsGuiTest, InheritedValueIsTestedInFrontOfTheValue) {
  TfrmEditVariables dialog(nullptr, vmExcludeFiles, QStringLiteral("Exclude"), nullptr);
  dialog.SetInheritedValue(QStringLiteral("*.tmp;*.bak"));
  // The inherited list is stored with ';' between items but shown one item per line.
  EXPECT_EQ(dialog.txtInherited->Text(), QStringLiteral("*.tmp\n*.bak"));
  dialog.SetValue(QStringLiteral("*.log"));
  dialog.show();
  QString message;
  ASSERT_TRUE(dialog.TestVariablesMessage(message));
  EXPECT_EQ(message, QStringLiteral("Value after expanding variables:\n\n*.tmp\n*.bak\n*.log"));
  // After this only the dialog's own value is expanded.
  dialog.HideInheritedValue();
  ASSERT_TRUE(dialog.TestVariablesMessage(message));
  EXPECT_EQ(message, QStringLiteral("Value after expanding variables:\n\n*.log"));
}

// The browse button's caption follows the mode: files, directories, or no button at all for free
// text.
TEST_F(EditorFormVarsGuiTest, BrowseButtonFollowsTheMode) {
  TfrmEditVariables files(nullptr, vmExcludeFiles, QStringLiteral("Files"), nullptr);
  EXPECT_EQ(files.butBrowse->text(), QStringLiteral("Insert &file..."));
  TfrmEditVariables text(nullptr, vmShowMsgText, QStringLiteral("Text"), nullptr);
  EXPECT_TRUE(text.butBrowse->isHidden());

  // A folder: started at the last browsed one, which the choice then becomes.
  const QString folder = TestEnv::MakeTempDir();
  QDir().mkpath(folder + QStringLiteral("/one/two"));
  // The browser starts at the folder stored in this user setting, so writing it first gives a
  // known starting point.
  RegWriteString(HKEY_CURRENT_USER, QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Editor"),
                 QStringLiteral("LastBrowsedDir"), folder + QStringLiteral("/one"));
  QString preselected;
  // The hook acts as the user: it records where the browser opened, picks a folder one level
  // deeper and confirms.
  BrowseForFolderTesting::TDialogHookScope user([&](TBrowseForFolderDialog& _dialog) {
    preselected = _dialog.SelectedPath();
    _dialog.SelectPath(folder + QStringLiteral("/one/two"));
    _dialog.ClickOk();
  });
  TfrmEditVariables dirs(nullptr, vmSourceDirs, QStringLiteral("Dirs"), nullptr);
  EXPECT_EQ(dirs.butBrowse->text(), QStringLiteral("Insert &directory..."));
  dirs.SetValue(QStringLiteral("/a"));
  // Caret 2 is the end of "/a", so the chosen path is added right after it with no separator.
  dirs.SetCaret(2);
  dirs.butBrowse->click();
  EXPECT_EQ(preselected, folder + QStringLiteral("/one"));
  EXPECT_EQ(dirs.Value(), QStringLiteral("/a") + folder + QStringLiteral("/one/two"));
  // The choice is written back to the setting, so the next browse starts from it.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER,
                          QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Editor"),
                          QStringLiteral("LastBrowsedDir"), QString()),
            folder + QStringLiteral("/one/two"));
}

// The variables panel starts hidden; the first time it is shown a hint box appears, and a ticked
// check box in it turns the hint off in the options.
TEST_F(EditorFormVarsGuiTest, PanelToggleAndTheOneTimeHint) {
  RecordMessages();
  FTickCheckBox = true;
  // The options live under a test key, and the hint flag reads true before anything has been
  // shown.
  TEditorOptions options(QStringLiteral("Software\\Zentavo test\\Editor"));
  ASSERT_TRUE(options.InsertVarHelpMsgShown());
  TfrmEditVariables dialog(nullptr, vmDestDir, QStringLiteral("Destination"), nullptr);
  dialog.SetEditorOptions(&options);
  dialog.show();
  EXPECT_FALSE(dialog.VariablesPanelShown());
  EXPECT_EQ(dialog.butShowVars->text(), QStringLiteral("Show list of &variables"));
  dialog.butShowVars->click();
  EXPECT_TRUE(dialog.VariablesPanelShown());
  EXPECT_EQ(dialog.butShowVars->text(), QStringLiteral("Hide list of &variables"));
  ASSERT_EQ(FMessageTexts.size(), 1);
  EXPECT_FALSE(options.InsertVarHelpMsgShown()); // ticked: never again
  // Hiding the panel and showing it again brings no second box, because the flag is now false.
  dialog.butShowVars->click();
  dialog.butShowVars->click();
  EXPECT_EQ(FMessageTexts.size(), 1);
}

// A list shows its scroll bar only when its rows do not fit; processEvents lets layout finish
// first.
TEST_F(EditorFormVarsGuiTest, ListsScrollOnlyWhenTheirRowsDoNotFit) {
  TfrmEditVariables dialog(nullptr, vmDestDir, QStringLiteral("Destination"), nullptr);
  dialog.show();
  dialog.ShowVariablesPanel(true);
  QApplication::processEvents();
  EXPECT_EQ(dialog.lbVarGroups->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(dialog.lbVarGroups->verticalScrollBar()->isVisible());
  EXPECT_GT(dialog.lbVars->verticalScrollBar()->maximum(), 0); // all 79 variables
  EXPECT_TRUE(dialog.lbVars->verticalScrollBar()->isVisible());
  // Group 7 holds four variables (see GroupsListTheirVariablesSortedByName), which fit without
  // scrolling.
  dialog.SelectGroup(7);
  QApplication::processEvents();
  EXPECT_FALSE(dialog.lbVars->verticalScrollBar()->isVisible());
}

// F1 and the Help button each open the same help page once, through the recording desktop.
TEST_F(EditorFormVarsGuiTest, F1AndHelpOpenTheHelpPage) {
  TRecordingDesktop desktop;
  TDesktopActionsScope scope(desktop);
  TfrmEditVariables dialog(nullptr, vmDestDir, QStringLiteral("Destination"), nullptr);
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_F1);
  dialog.butHelp->click();
  // Two equal entries, one for each trigger.
  EXPECT_EQ(desktop.Opened, QStringList(2, HelpTopicFile(50)));
  // The page has to exist on disk, not merely be named.
  EXPECT_TRUE(FileExists(HelpTopicFile(50))) << HelpTopicFile(50).toStdString();
}

// EditOptionValue opens the dialog on the option's own value with the inherited one beside it,
// stores the edit only on OK, and for a secret option uses the masked field.
TEST_F(EditorFormVarsGuiTest, EditOptionValueStoresOkAndHidesSecrets) {
  TStringOption parent(QStringLiteral("/etc"), QStringLiteral("Parent"), QStringLiteral("P"), 0);
  // Its parent supplies the inherited "/etc", and items are joined with ';'.
  TCombiningStringOption sources(&parent, QString(), QStringLiteral("SourceDir"),
                                 QStringLiteral("Source directories"), u';', 0);
  sources.SetValue(QStringLiteral("/home;/srv"));
  std::optional<EditVariablesTesting::TDialogHookScope> user;
  user.emplace([](TfrmEditVariables& _dialog) {
    EXPECT_EQ(_dialog.windowTitle(), QStringLiteral("Source directories"));
    EXPECT_EQ(_dialog.txtValue->Text(), QStringLiteral("/home\n/srv"));
    EXPECT_FALSE(_dialog.txtInherited->isHidden());
    EXPECT_EQ(_dialog.txtInherited->Text(), QStringLiteral("/etc"));
    // Blank lines are dropped and spaces around items trimmed, so this reads back as "/home;/opt".
    _dialog.txtValue->SetText(QStringLiteral("/home\n\n /opt \n"));
    _dialog.butOK->click();
  });
  EXPECT_TRUE(EditOptionValue(sources, vmSourceDirs, nullptr, 0, nullptr));
  EXPECT_EQ(sources.OwnValue(), QStringLiteral("/home;/opt"));

  user.emplace([](TfrmEditVariables& _dialog) {
    _dialog.txtValue->SetText(QStringLiteral("/changed"));
    _dialog.butCancel->click();
  });
  // Cancel makes the call return false and keeps the value stored before.
  EXPECT_FALSE(EditOptionValue(sources, vmSourceDirs, nullptr, 0, nullptr));
  EXPECT_EQ(sources.OwnValue(), QStringLiteral("/home;/opt"));

  TStringOption password(QString(), QStringLiteral("ZipPwd"), QStringLiteral("Password"), 0);
  password.SetSecret(true);
  password.SetValue(QStringLiteral("s3cret<Year>"));
  QString testMessage;
  user.emplace([&](TfrmEditVariables& _dialog) {
    EXPECT_TRUE(_dialog.txtValue->isHidden());
    EXPECT_TRUE(_dialog.txtInherited->isHidden());
    EXPECT_EQ(_dialog.txtSecretValue->echoMode(), QLineEdit::Password);
    EXPECT_EQ(_dialog.txtSecretValue->text(), QStringLiteral("s3cret<Year>"));
    // The test message does not show the secret's expansion, even though it contains a variable.
    _dialog.TestVariablesMessage(testMessage);
    _dialog.butOK->click();
  });
  EXPECT_TRUE(EditOptionValue(password, vmZipPassword, nullptr, 0, nullptr));
  EXPECT_EQ(testMessage, QStringLiteral("Value after expanding variables:\n\n*****"));
  EXPECT_EQ(password.OwnValue(), QStringLiteral("s3cret<Year>"));
}

// A value longer than the grid's field is edited whole here: what was not changed comes back as
// it was, characters a text document takes for line breaks (a carriage return, a paragraph
// separator) among them, and a key costs what the field shows.
TEST_F(EditorFormVarsGuiTest, ALongValueComesBackWithTheEditsAndNothingElseChanged) {
  // Blocks holding a carriage return, a tab, a paragraph separator and "<nl>" are repeated until
  // the value reaches two million characters.
  QString value;
  while (value.size() < 2'000'000)
    value += QStringLiteral("Backup of <Date>\r done\t") + QChar(QChar::ParagraphSeparator) +
             QStringLiteral("ok<nl>");
  value += QString(300'000, u'z'); // one long line
  // vmShowMsgText is a text mode, so "<nl>" becomes a line break for editing and turns back into
  // "<nl>" on the way out.
  TStringOption message(QString(), QStringLiteral("Text"), QStringLiteral("Message text"), 0);
  message.SetValue(value);
  qsizetype laidOut = 0;
  std::optional<EditVariablesTesting::TDialogHookScope> user;
  user.emplace([&](TfrmEditVariables& _dialog) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&_dialog, TestEnv::ScaledMs(5000)));
    // Ctrl+End and then typing appends "x"; Ctrl+Home and then typing puts "y" in front.
    QTest::keyClick(_dialog.txtValue, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(_dialog.txtValue, "x");
    QTest::keyClick(_dialog.txtValue, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(_dialog.txtValue, "y");
    // Read while the dialog is still open: the number of characters the field has laid out, which
    // must stay under a tenth of the value.
    laidOut = _dialog.txtValue->LaidOutCharacters();
    _dialog.butOK->click();
  });
  EXPECT_TRUE(EditOptionValue(message, vmShowMsgText, nullptr, 0, nullptr));
  // Compared with == instead of EXPECT_EQ, so a failure prints only the size and not two million
  // characters.
  EXPECT_TRUE(message.Value() == u'y' + value + u'x') << message.Value().size();
  EXPECT_LT(laidOut, value.size() / 10);

  // A secret is not cut at the 32767 characters a line edit holds by default.
  TStringOption password(QString(), QStringLiteral("ZipPwd"), QStringLiteral("Password"), 0);
  password.SetSecret(true);
  // 40,000 characters is more than the 32,767 limit.
  const QString secret(40'000, u's');
  password.SetValue(secret);
  user.emplace([](TfrmEditVariables& _dialog) { _dialog.butOK->click(); });
  EXPECT_TRUE(EditOptionValue(password, vmZipPassword, nullptr, 0, nullptr));
  EXPECT_EQ(password.Value().size(), secret.size());
}

// Typing at once must replace the value: with the focus anywhere else the first word is lost and
// a space presses a button.
TEST_F(EditorFormVarsGuiTest, TheDialogOpensWithTheValueSelectedInItsField) {
  // In each mode the dialog must open with focus in its value field and the old value selected, so
  // that typing replaces it.
  struct TCase {
    TVariableMode Mode;
    bool Secret;
    const char* Typed;
    const char* Stored;
  };
  const TCase cases[] = {
      {vmShowMsgText, false, "new words", "new words"},
      {vmDestDir, false, "/new dest", "/new dest"},
      {vmSourceDirs, false, "/a b", "/a b"},
      {vmZipPassword, true, "pass word", "pass word"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Mode));
    TStringOption option(QStringLiteral("old value"), QStringLiteral("Opt"),
                         QStringLiteral("Option"), 0);
    option.SetSecret(c.Secret);
    const EditVariablesTesting::TDialogHookScope user([&](TfrmEditVariables& _dialog) {
      ASSERT_TRUE(QTest::qWaitForWindowActive(&_dialog, TestEnv::ScaledMs(5000)));
      // Secret options are edited in the single-line masked field, all others in the multi-line
      // field.
      QWidget* field = c.Secret ? static_cast<QWidget*>(_dialog.txtSecretValue) : _dialog.txtValue;
      ASSERT_EQ(QApplication::focusWidget(), field);
      const QString selected =
          c.Secret ? _dialog.txtSecretValue->selectedText() : _dialog.txtValue->SelectedText();
      EXPECT_EQ(selected, QStringLiteral("old value"));
      QTest::keyClicks(field, c.Typed);
      if (_dialog.isVisible())
        _dialog.butOK->click();
    });
    // The stored value must be exactly what was typed, with nothing left of "old value".
    EXPECT_TRUE(EditOptionValue(option, c.Mode, nullptr, 0, nullptr));
    EXPECT_EQ(option.Value(), QString::fromUtf8(c.Stored));
  }
}

} // namespace
