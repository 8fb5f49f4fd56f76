/*
 * Tests the recently used file list and the program options object built on it: the list's order,
 * size limit and name filtering, its registry and INI forms, and how options save and load values
 * under one registry key. The fixture's WithKey opens the test key with its own TRegistry and
 * hands it to a lambda, so a test can seed or inspect raw values between calls to the code under
 * test. TTestOptions adds one integer option to the base options object, so one round trip covers
 * both an option value and the list.
 */
#include "foundation/KestProgramOptions.h"

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IniFile.h"
#include "platform/Registry.h"
#include "tests/common/TestEnv.h"
#include "tests/platform/RegistryFixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Registry key that TTestOptions reads and writes and that WithKey opens for direct inspection.
const QString TestKey = QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Test");

// Copies the items by index from 0 to Count()-1, most recent first, so a whole list can be
// compared in one EXPECT_EQ.
QStringList Entries(const TRecentlyUsedList& _list) {
  QStringList entries;
  for (int i = 0; i < _list.Count(); ++i)
    entries.append(_list.GetItem(i));
  return entries;
}

class KestProgramOptionsTest : public RegistryFixture {
protected:
  // ASSERT_TRUE in a void helper returns only from this helper, so on failure the action is
  // skipped but the calling test goes on and reports the failure.
  template <typename TAction> static void WithKey(TAction&& _action) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(TestKey, true));
    _action(registry);
  }
};

// A program's settings object as the programs derive it.
class TTestOptions : public TProgramOptions {
public:
  // Width starts at 100 under the value name "Width"; LoadDefaults brings it back to this 100, as
  // ProgramOptionsUseTheRegistryKey checks.
  TTestOptions() : TProgramOptions(TestKey) {
    Width = OptionStore().CreateIntegerOption(100, "Width", "", 0);
  }
  TIntegerOption* Width;
};

// The default limit is five: five adds fill the list, the sixth drops the oldest ("/a"), and
// re-adding an entry moves it to the front without dropping anything.
TEST(RecentlyUsedListTest, AddKeepsMostRecentFirstWithinMaxCount) {
  TRecentlyUsedList list("RecentFiles");
  for (const char* name : {"/a", "/b", "/c", "/d", "/e"})
    list.Add(name);
  EXPECT_EQ(Entries(list), QStringList({"/e", "/d", "/c", "/b", "/a"}));

  list.Add("/f");
  EXPECT_EQ(Entries(list), QStringList({"/f", "/e", "/d", "/c", "/b"})) << "oldest dropped";

  list.Add("/c");
  EXPECT_EQ(Entries(list), QStringList({"/c", "/f", "/e", "/d", "/b"}))
      << "an existing entry moves up, nothing is dropped";
  list.Add("/c");
  EXPECT_EQ(list.MostRecentFile(), "/c");
  EXPECT_EQ(list.Count(), 5);
  list.Add("/F");
  EXPECT_EQ(Entries(list), QStringList({"/F", "/c", "/f", "/e", "/d"}))
      << "a name in other letter case is another file";

  // Names that neither stored form can give back whole are not taken.
  for (const char* name : {"/x|y.zent", "/x\ny.zent", "/x\ry.zent"}) {
    // '|' separates entries in the registry string and the INI form keeps one entry per line, so
    // both Add and AddNoCheck refuse these names.
    list.Add(name);
    list.AddNoCheck(name);
  }
  EXPECT_EQ(Entries(list), QStringList({"/F", "/c", "/f", "/e", "/d"}));

  // A limit of 0 is refused; a smaller limit trims the list to its most recent entries, and
  // GetItem past the end gives an empty string instead of failing.
  list.SetMaxCount(0);
  EXPECT_EQ(list.MaxCount(), 5) << "ignored";
  list.SetMaxCount(2);
  EXPECT_EQ(Entries(list), QStringList({"/F", "/c"}));
  EXPECT_EQ(list.GetItem(2), "");
  list.Clear();
  EXPECT_EQ(list.MostRecentFile(), "");

  // ADD_FAILURE runs only if the constructor did not throw.
  try {
    TRecentlyUsedList unnamed("");
    ADD_FAILURE() << "an empty name raises";
  } catch (const Exception& _error) {
    EXPECT_EQ(_error.Message(),
              "Name paramenter passed to TRecentlyUsedList.Create can't be empty string!");
  }
}

// Kept are the plain file and the link to it; dropped are the missing file, the dangling link and
// the folder added with AddNoCheck, so a link counts through its target and a folder does not
// count as a file.
TEST(RecentlyUsedListTest, RemoveNonExistentFilesKeepsFilesOnly) {
  const QString dir = TestEnv::MakeTempDir();
  TestEnv::WriteFile(dir + "/here.zent", "x");
  ASSERT_TRUE(QFile::link(dir + "/here.zent", dir + "/link.zent"));
  ASSERT_TRUE(QFile::link(dir + "/gone.zent", dir + "/dangling.zent"));
  TRecentlyUsedList list("RecentFiles");
  for (const char* name : {"/here.zent", "/gone.zent", "/link.zent", "/dangling.zent"})
    list.AddNoCheck(dir + name);
  list.AddNoCheck(dir);

  list.RemoveNonExistentFiles();
  EXPECT_EQ(Entries(list), QStringList({dir + "/here.zent", dir + "/link.zent"}));
}

// Registry form: one string, most recent first, joined by '|'; loading trims each part, skips
// empty ones and replaces earlier contents such as "stale".
TEST_F(KestProgramOptionsTest, ListRegistryAndIniForms) {
  TRecentlyUsedList list("Recent");
  WithKey([&](TRegistry& _registry) {
    _registry.WriteString("Recent", " a.zent | | b.zent|");
    list.AddNoCheck("stale");
    list.LoadFromRegistry(_registry);
    EXPECT_EQ(Entries(list), QStringList({"a.zent", "b.zent"}));

    _registry.WriteString("Recent", "1|2|3|4|5|6|7");
    list.LoadFromRegistry(_registry);
    EXPECT_EQ(list.Count(), 7) << "loading is not limited to MaxCount";

    list.Clear();
    list.Add("/home/u/one.zent");
    list.Add("/home/u/two.zent");
    list.SaveToRegistry(_registry);
    EXPECT_EQ(_registry.ReadString("Recent"), "/home/u/two.zent|/home/u/one.zent");

    _registry.DeleteValue("Recent");
    list.LoadFromRegistry(_registry);
    EXPECT_EQ(list.Count(), 0) << "a missing value gives an empty list";
  });

  // INI form: a count key plus one numbered key per entry, numbered from 0 for the most recent.
  TMemIniFile ini = TMemIniFile::FromBytes({});
  list.SetIniSectionName("Files");
  list.Add("/b");
  list.Add("/a");
  list.SaveToIniFile(ini);
  EXPECT_EQ(ini.ReadSectionValues("Files"),
            QStringList({"RecentCount=2", "Recent0=/a", "Recent1=/b"}));

  // Raising the count to 3 makes loading read Recent0 to Recent2; Recent1 is now blank and is
  // skipped, " /c " is trimmed, so "/a" and "/c" remain.
  ini.WriteString("Files", "RecentCount", "3");
  ini.WriteString("Files", "Recent1", "  ");
  ini.WriteString("Files", "Recent2", " /c ");
  list.LoadFromIniFile(ini);
  EXPECT_EQ(Entries(list), QStringList({"/a", "/c"}));
}

// The inner block ends the first options object before a second one loads the same key, so the
// values come back only through the registry.
TEST_F(KestProgramOptionsTest, ProgramOptionsUseTheRegistryKey) {
  {
    TTestOptions options;
    options.OptionStore().SetStorageMedium(smIniFile); // Load and Save use the registry anyway
    options.Width->SetValue(640);
    options.RecentlyUsedFiles().Add("/home/u/a.zent");
    // Width is stored as an integer value and the list under the value name "RecentFiles", as
    // WithKey checks next.
    options.Save();
  }
  WithKey([](TRegistry& _registry) {
    EXPECT_EQ(_registry.ReadInteger("Width"), 640);
    EXPECT_EQ(_registry.ReadString("RecentFiles"), "/home/u/a.zent");
  });

  TTestOptions options;
  options.Load();
  EXPECT_EQ(options.Width->Value(), 640);
  EXPECT_EQ(options.RecentlyUsedFiles().MostRecentFile(), "/home/u/a.zent");
  // LoadDefaults resets Width to its default; the last check shows that a default-built options
  // object uses another key.
  options.LoadDefaults();
  EXPECT_EQ(options.Width->Value(), 100);
  EXPECT_EQ(TProgramOptions().RegistryKey(), "Software\\Kest Software\\Program Options");
}

// A placement is stored as four integers named by a prefix plus Left, Top, Right and Bottom, and a
// prefix plus Maximized when the last argument is true.
TEST_F(KestProgramOptionsTest, FormPlacementValues) {
  TTestOptions options;
  const TFormRect fallback{10, 20, 610, 420};
  EXPECT_EQ(options.ReadFormPlacement("Window", fallback, true).NormalPosition, fallback)
      << "without a key the default stays";

  options.WriteFormPlacement("Window", {{-5, 7, 795, 607}, true}, true);
  // Written with false, "Other" gets no Maximized value; reading with false likewise reports not
  // maximized whatever is stored.
  options.WriteFormPlacement("Other", {{1, 2, 3, 4}, true}, false);
  WithKey([](TRegistry& _registry) {
    EXPECT_EQ(_registry.ReadInteger("WindowLeft"), -5);
    EXPECT_EQ(_registry.ReadInteger("WindowBottom"), 607);
    EXPECT_EQ(_registry.ReadInteger("WindowMaximized"), 1);
    EXPECT_FALSE(_registry.ValueExists("OtherMaximized"));
  });
  TFormPlacement read = options.ReadFormPlacement("Window", fallback, true);
  EXPECT_EQ(read.NormalPosition, (TFormRect{-5, 7, 795, 607}));
  EXPECT_TRUE(read.Maximized);
  EXPECT_FALSE(options.ReadFormPlacement("Window", fallback, false).Maximized);

  // Unreadable values keep the default; the maximized flag is its lowest byte.
  WithKey([](TRegistry& _registry) {
    // Trace: Top now holds text and Right is gone, so they fall back to 20 and 610 while Left -5
    // and Bottom 607 stay; 0x100 has a zero lowest byte, so not maximized.
    _registry.WriteString("WindowTop", "high");
    _registry.DeleteValue("WindowRight");
    _registry.WriteInteger("WindowMaximized", 0x100);
  });
  read = options.ReadFormPlacement("Window", fallback, true);
  EXPECT_EQ(read.NormalPosition, (TFormRect{-5, 20, 610, 607}));
  EXPECT_FALSE(read.Maximized);
  // A text "1" is not read as an integer, so the flag stays false.
  WithKey([](TRegistry& _registry) { _registry.WriteString("WindowMaximized", "1"); });
  EXPECT_FALSE(options.ReadFormPlacement("Window", fallback, true).Maximized);
}

} // namespace
