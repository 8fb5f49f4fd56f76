/*
 * Builds the About box on a fixed report and checks its title, version and credits, that its copy
 * button puts exactly the shown report on the clipboard, that the credit line follows the language
 * file in use, and that Escape closes it.
 */
#include "editor/dialogs/FormAbout.h"

#include "foundation/Globals.h"
#include "foundation/LangFile.h"
#include "foundation/LangString.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class FormAboutGuiTest : public TGuiTest {};

// The tag-like line has to come back unchanged from the read-only field and from the clipboard.
const QString cReport = QStringLiteral("[Operating system]\nTest Linux (64-bit)\n\n[Hardware]\n"
                                       "Processor architecture: x64\n<b>not markup</b>\n\n");

TEST_F(FormAboutGuiTest, ShowsTitleCreditsAndTheReportAndCopiesWhatItShows) {
  TfrmAbout box(nullptr, cReport);
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(box.lblVersion->text(), GetProgramTitle(true, false).trimmed());
  EXPECT_EQ(box.lblTranslatedBy->text(),
            QStringLiteral("Current translation by ") + BuiltInTranslationCredits);
  // Plain text, so markup in a translator's credit, as in the next test, is shown literally.
  EXPECT_EQ(box.lblTranslatedBy->textFormat(), Qt::PlainText);
  EXPECT_TRUE(box.txtSysInfo->isReadOnly());
  EXPECT_EQ(box.butCopySysInfo->text(), QStringLiteral("Copy system info"));

  // Cleared first, so a match can only come from the button.
  QApplication::clipboard()->clear();
  box.butCopySysInfo->click();
  EXPECT_EQ(QApplication::clipboard()->text(), box.txtSysInfo->toPlainText());
  EXPECT_EQ(QApplication::clipboard()->text(), cReport);
}

TEST_F(FormAboutGuiTest, CreditsComeFromTheLanguageFileInUse) {
  const QString file = TestEnv::MakeTempDir() + QStringLiteral("/Deutsch.lang");
  TTranslatedStringList list;
  list.SetLocaleID(1031);
  list.SetAppID(ProgramLangAppID);
  list.SetCredits(QStringLiteral("Anna <b>Beispiel</b>"));
  list.NewTranslation(760, QStringLiteral("Aktuelle Übersetzung von %s"));
  list.SaveToFile(file);
  SetLanguageFile(file, ProgramLangAppID);
  // The guard runs at scope exit and puts the built-in strings back for later tests.
  const auto restore = qScopeGuard([] { SetLanguageFile(QString(), ProgramLangAppID); });
  TfrmAbout box(nullptr, cReport);
  // "%s" is replaced by the credits as given, tags included.
  EXPECT_EQ(box.lblTranslatedBy->text(),
            QStringLiteral("Aktuelle Übersetzung von Anna <b>Beispiel</b>"));
}

TEST_F(FormAboutGuiTest, EscapeClosesTheBox) {
  bool visibleBefore = false;
  bool visibleAfter = true;
  const AboutBoxTesting::TDialogHookScope user([&](TfrmAbout& _box) {
    visibleBefore = _box.isVisible();
    QTest::keyClick(&_box, Qt::Key_Escape);
    visibleAfter = _box.isVisible();
  });
  TfrmAbout box(nullptr, cReport);
  // Exec runs the hook while the box is shown; Escape rejects it, and the box is hidden at once.
  EXPECT_EQ(TDialogHookSeam<TfrmAbout>::Exec(box), int(QDialog::Rejected));
  EXPECT_TRUE(visibleBefore);
  EXPECT_FALSE(visibleAfter);
}

} // namespace
