// A translator's whole road: texts translated in the embedded language editor, the language file
// saved, and the console runner started with that language shows the translation.

#include "foundation/Globals.h"
#include "foundation/StringIds.h"
#include "platform/KestUtilsRegistry.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/translex/TranslexWindowFixture.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using TTranslexE2eTest = TTranslexWindowTest;

TEST_F(TTranslexE2eTest, TranslatedTextsReachTheConsoleRunner) {
  TfrmTranslex& window = OpenEmbedded();
  FLanguages.push_back(1031);
  FDialogs.Folders.push_back(FDir);
  Action("mnuTranslationNew").trigger();
  ASSERT_TRUE(window.GetProject().TranslationIsOpen());

  const struct {
    QString Name;
    QString Translation;
  } texts[] = {
      {QStringLiteral("S_NOTHING_TO_DO"),
       QStringLiteral("Nichts zu tun: weder Skriptdatei noch Parameter auf der Befehlszeile.")},
      {QStringLiteral("S_UNTITLED"), QStringLiteral("Unbenannt")},
      {QStringLiteral("S_BTN_OK"), QStringLiteral("&OK")},
  };
  auto& edit = Control<QPlainTextEdit>("txtTranslation");
  for (const auto& text : texts) {
    window.FindAndSelect(text.Name);
    // A name may be part of a longer one: search on until the name itself is selected.
    for (int tries = 0;
         tries < 5 && window.GetProject().Get(window.GetSelectedItem().Index()).Name() != text.Name;
         ++tries)
      Action("mnuItemFindNext").trigger();
    ASSERT_EQ(window.GetProject().Get(window.GetSelectedItem().Index()).Name(), text.Name);
    edit.setPlainText(text.Translation);
  }
  Action("mnuTranslationSave").trigger();
  ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join('|').toStdString();
  const QString file = FDir + QStringLiteral("/ZentavoDEU.lang");
  ASSERT_EQ(window.GetProject().TranslationFileName(), file);
  EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral(", 0% translated")));

  // Every program loads the language file the editor's settings name.
  ASSERT_TRUE(
      RegWriteString(HKEY_CURRENT_USER, EditorRegistryKey, QStringLiteral("LangFileName"), file));
  QProcess console;
  console.setProcessChannelMode(QProcess::MergedChannels);
  console.start(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"), {});
  ASSERT_TRUE(console.waitForFinished(TestEnv::ScaledMs(60000)));
  const QString output = QString::fromUtf8(console.readAll());
  EXPECT_TRUE(output.contains(texts[0].Translation)) << output.toStdString();
  EXPECT_EQ(console.exitCode(), 2);
}

} // namespace
