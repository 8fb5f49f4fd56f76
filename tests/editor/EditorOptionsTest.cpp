/*
 * Checks that the editor's options go to and from the registry under EditorRegistryKey in the
 * current user's hive. That hive is a private file for each test process. Before each test, SetUp
 * deletes the key, so Load sees a first start. One test reads the defaults, saves them and checks
 * each stored value's name and type. The other saves changed values, reads them back through a new
 * object and checks that clearing the language name stores an empty string rather than removing
 * the value.
 */
#include "editor/EditorOptions.h"

#include "foundation/Globals.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

namespace {

class EditorOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TRegistry registry;
    registry.DeleteKey(EditorRegistryKey);
  }
};

TEST_F(EditorOptionsTest, AFirstStartGivesTheDefaultsAndSavingWritesEveryValue) {
  TEditorOptions options(EditorRegistryKey);
  // With the key gone, every accessor below must give its built-in default.
  options.Load();
  EXPECT_TRUE(options.AutoUpdateCheck());
  EXPECT_EQ(options.LangFileLessPath(), QString());
  EXPECT_EQ(options.SplitterPos(), 200);
  EXPECT_FALSE(options.ShowOptionCmdLineSyntax());
  EXPECT_TRUE(options.InsertVarHelpMsgShown());
  EXPECT_TRUE(options.SaveBeforeRunMsgShown());
  EXPECT_FALSE(options.SelectLanguageFormShown());

  options.Save();
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly(EditorRegistryKey));
  // The stored names differ from the accessor names (LangFileLessPath is LangFileName,
  // ShowOptionCmdLineSyntax is ShowOptionSyntax), and RecentFiles is written though no accessor is
  // used here.
  const struct {
    const char* Name;
    TRegDataType Type;
  } expected[] = {{"AutoUpdateCheck", TRegDataType::rdInteger},
                  {"LangFileName", TRegDataType::rdString},
                  {"SplitterPos", TRegDataType::rdInteger},
                  {"ShowOptionSyntax", TRegDataType::rdInteger},
                  {"ShowOnceInsertVarHelp", TRegDataType::rdInteger},
                  {"ShowOnceSaveBeforeRun", TRegDataType::rdInteger},
                  {"LangSelected", TRegDataType::rdInteger},
                  {"RecentFiles", TRegDataType::rdString}};
  for (const auto& value : expected) {
    SCOPED_TRACE(value.Name);
    EXPECT_EQ(registry.GetDataType(QString::fromLatin1(value.Name)), value.Type);
  }
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("SplitterPos")), 200);
  // The flag is stored as an integer, so true reads back as 1.
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("AutoUpdateCheck")), 1);
  EXPECT_EQ(registry.ReadString(QStringLiteral("RecentFiles")), QString());
}

TEST_F(EditorOptionsTest, ChangedValuesReadBackAndTheBuiltInLanguageStoresAnEmptyName) {
  {
    // The inner block ends this object before the reread, so the second object sees only what Save
    // put in the registry.
    TEditorOptions options(EditorRegistryKey);
    options.SetLangFileLessPath(QStringLiteral("German.lang"));
    options.SetSplitterPos(321);
    options.SetSaveBeforeRunMsgShown(false);
    options.SetSelectLanguageFormShown(true);
    options.Save();
  }
  TEditorOptions reread(EditorRegistryKey);
  reread.Load();
  EXPECT_EQ(reread.LangFileLessPath(), QStringLiteral("German.lang"));
  EXPECT_EQ(reread.SplitterPos(), 321);
  EXPECT_FALSE(reread.SaveBeforeRunMsgShown());
  EXPECT_TRUE(reread.SelectLanguageFormShown());

  reread.SetLangFileLessPath(QString());
  reread.Save();
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly(EditorRegistryKey));
  // An empty name must be written as a value, not left out: the value has to exist and be empty.
  ASSERT_TRUE(registry.ValueExists(QStringLiteral("LangFileName")));
  EXPECT_EQ(registry.ReadString(QStringLiteral("LangFileName")), QString());
}

} // namespace
