/*
 * Checks how the option store moves option values to and from the registry, an in-memory INI image
 * and a settings file on disk, which keys it writes, deletes or leaves alone, and how it relays
 * change notifications and orders its groups. Each test uses a fixture store that already points
 * at cStoreTestKey, plus an empty INI image, so keys seen afterwards come only from the test
 * itself. WithKey seeds or inspects registry values without going through the store. The
 * INI-medium tests compare the saved settings file byte for byte and check the backup copy, a
 * failed write and refused line breaks.
 */
#include "foundation/KestOptionStore.h"

#include "foundation/KestProgramOptions.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/IniFile.h"
#include "platform/FileOps.h"
#include "platform/Registry.h"
#include "tests/common/TestEnv.h"
#include "tests/platform/RegistryFixture.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <sys/stat.h>

namespace {

// Registry key shared by the fixture's store and WithKey, so values seeded by a test are exactly
// those the store loads, and values the store saves are exactly those the test inspects.
const QString cStoreTestKey = QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\StoreTest");
// The only section that Keys and Key look at, so each test's FIni expectations concern this
// section alone.
const QString Section = QStringLiteral("Task");

// Every test gets empty registry hives and a fresh INI image.
class KestOptionStoreTest : public RegistryFixture {
protected:
  // The base setup runs first, so the registry hives are empty before the store gets its key.
  void SetUp() override {
    RegistryFixture::SetUp();
    FStore.SetRegistryKey(cStoreTestKey);
  }

  // Writes values straight into the test key, bypassing the store.
  template <typename TWrite> static void WithKey(TWrite&& _write) {
    TRegistry registry;
    // ASSERT_TRUE returns only from WithKey, so if the key cannot be opened the write lambda is
    // skipped and the test goes on with a recorded failure.
    ASSERT_TRUE(registry.OpenKey(cStoreTestKey, true));
    _write(registry);
  }

  QStringList Keys() const { return FIni.ReadSection(Section); }
  QString Key(const QString& _name) const { return FIni.ReadString(Section, _name, "<none>"); }

  TOptionStore FStore;
  // Starts with no sections, so Keys() lists only what this test or the store put there.
  TMemIniFile FIni = TMemIniFile::FromBytes({});
};

// UTF-16 LE with byte-order mark, built character by character from the literal.
QByteArray Utf16LeFile(std::u16string_view _text) {
  // The FF FE mark comes first, then each UTF-16 unit is appended low byte first; for example 'A'
  // (0x0041) gives 41 00 and 'ü' (0x00FC) gives FC 00.
  QByteArray bytes("\xFF\xFE", 2);
  for (char16_t c : _text) {
    bytes.append(static_cast<char>(c & 0xFF));
    bytes.append(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST_F(KestOptionStoreTest, InheritByDefaultOptionWritesOnlyItsChanges) {
  // The parent lives in another store, so saving FStore writes only the child's key.
  TOptionStore scriptStore;
  auto* parent = scriptStore.CreateStringOption("parent", "Dest", "", 0);
  // The child starts out inheriting, and its own default is "own".
  auto* child = FStore.CreateInheritingStringOption(parent, true, "own", "Dest", "", 0);

  FStore.SaveToFile(FIni, Section);
  EXPECT_TRUE(Keys().isEmpty()) << "inheriting with its default value";

  child->SetInheritValue(false);
  FStore.SaveToFile(FIni, Section);
  EXPECT_EQ(Key("Dest"), "own") << "not inheriting: the own value, although it is the default";

  child->SetInheritValue(true);
  FStore.SaveToFile(FIni, Section);
  EXPECT_TRUE(Keys().isEmpty()) << "back to inheriting with the default value";

  child->SetValue("other");
  child->SetInheritValue(true);
  FStore.SaveToFile(FIni, Section);
  EXPECT_EQ(Key("Dest"), "@inherit@") << "inheriting, own value changed";

  // Reading it back: a key with a value ends inheritance.
  FIni.WriteString(Section, "Dest", "loaded");
  FStore.LoadFromFile(FIni, Section);
  EXPECT_FALSE(child->InheritValue());
  EXPECT_EQ(child->Value(), "loaded");
}

// Every key is seeded with "old" first, so the test can see which keys saving deletes, overwrites
// or leaves alone.
TEST_F(KestOptionStoreTest, SavingDeletesKeysOfDefaultsAndKeepsOthers) {
  auto* number = FStore.CreateIntegerOption(3, "Number", "", 0);
  FStore.CreateBooleanOption(true, "Flag", "", 0);
  auto* loadOnly = FStore.CreateStringOption("", "LoadOnly", "", 0);
  // Without sfSave the option is still loaded, but saving neither writes nor deletes its key, so
  // "old" survives although the value changed.
  loadOnly->SetStorageFlags({sfLoad});
  loadOnly->SetValue("changed");
  for (const char* key : {"Number", "Flag", "LoadOnly", "Foreign"})
    FIni.WriteString(Section, key, "old");

  FStore.SaveToFile(FIni, Section);
  EXPECT_EQ(Keys(), QStringList({"LoadOnly", "Foreign"}))
      << "options at their defaults lose their keys; an option without sfSave and keys of "
         "no option stay untouched";
  EXPECT_EQ(Key("LoadOnly"), "old");

  number->SetValue(4);
  // With this on, Flag is written at its default true as "1", next to the changed Number.
  FStore.SetStoreDefaultValues(true);
  FStore.SaveToFile(FIni, Section);
  EXPECT_EQ(Key("Number"), "4");
  EXPECT_EQ(Key("Flag"), "1") << "StoreDefaultValues writes options at their defaults too";
}

TEST_F(KestOptionStoreTest, MissingRegistryValueKeepsStateMissingIniKeyResets) {
  auto* number = FStore.CreateIntegerOption(1, "Number", "", 0);
  auto* text = FStore.CreateStringOption("default", "Text", "", 0);
  auto* flag = FStore.CreateBooleanOption(false, "Flag", "", 0);
  const auto change = [&] {
    number->SetValue(5);
    text->SetValue("changed");
    flag->SetValue(true);
  };

  change();
  // The key has no values yet, so every option keeps the value that change() set.
  FStore.LoadRegistry();
  EXPECT_EQ(number->Value(), 5) << "a missing key loads nothing";
  EXPECT_EQ(text->Value(), "changed");

  WithKey([](TRegistry& _registry) {
    _registry.WriteInteger("Number", 9);
    // A string that does not parse as a boolean: the test expects Flag back at its default false
    // while Number still loads 9.
    _registry.WriteString("Flag", "not a number"); // unreadable: that option alone fails
  });
  FStore.LoadRegistry();
  EXPECT_EQ(number->Value(), 9);
  EXPECT_EQ(text->Value(), "changed") << "a missing value leaves the option as it was";
  EXPECT_FALSE(flag->Value()) << "a failing option stays reset, the others go on";

  change();
  // Loading from INI resets every option missing from the section to its default, unlike loading
  // from the registry.
  FIni.WriteString(Section, "Number", "9");
  FStore.LoadFromFile(FIni, Section);
  EXPECT_EQ(number->Value(), 9);
  EXPECT_EQ(text->Value(), "default") << "a missing key in an INI section means the default";
  EXPECT_FALSE(flag->Value());
}

TEST_F(KestOptionStoreTest, RegistryRoundTripWritesFamilyTypes) {
  auto* text = FStore.CreateStringOption("", "Text", "", 0);
  auto* number = FStore.CreateIntegerOption(0, "Number", "", 0);
  auto* members = FStore.CreateSetOption({}, "Members", "", 0);
  FStore.CreateBooleanOption(false, "Untouched", "", 0);
  text->SetValue("a b");
  number->SetValue(-7);
  members->SetValue({2, 1});
  // Seeded while Untouched sits at its default false, so Save must delete this value.
  WithKey([](TRegistry& _registry) { _registry.WriteInteger("Untouched", 1); });

  // No storage medium is set, and the checks that follow find the values in the registry.
  FStore.Save();
  WithKey([](TRegistry& _registry) {
    EXPECT_EQ(_registry.GetDataType("Text"), TRegDataType::rdString);
    EXPECT_EQ(_registry.GetDataType("Number"), TRegDataType::rdInteger);
    EXPECT_EQ(_registry.ReadBinaryData("Members"), QByteArray("\2\0\0\0\1\0\0\0", 8));
    EXPECT_FALSE(_registry.ValueExists("Untouched")) << "saving deletes values of defaults";
  });

  // A fresh store with new options on the same key shows that the values come back from the
  // registry alone.
  TOptionStore reloaded;
  reloaded.SetRegistryKey(cStoreTestKey);
  auto* text2 = reloaded.CreateStringOption("", "Text", "", 0);
  auto* number2 = reloaded.CreateIntegerOption(0, "Number", "", 0);
  auto* members2 = reloaded.CreateSetOption({}, "Members", "", 0);
  reloaded.Load();
  EXPECT_EQ(text2->Value(), "a b");
  EXPECT_EQ(number2->Value(), -7);
  EXPECT_EQ(members2->Value(), TSetOptionValue({2, 1}));
}

TEST_F(KestOptionStoreTest, ChangesAreRelayedOnceAndNeverDuringLoadSaveOrReset) {
  auto* number = FStore.CreateIntegerOption(1, "Number", "", 0);
  auto* text = FStore.CreateInheritingStringOption(nullptr, true, "x", "Text", "", 0);
  QStringList calls;
  // The store-wide handler runs before the per-option handler, matching the expected order
  // "store", "option Number".
  FStore.InstallValueModifiedHandler([&](TCustomOptionStore& _sender) {
    EXPECT_EQ(&_sender, &FStore);
    calls.append("store");
  });
  FStore.SetOnValueModified(
      [&](TCustomInheritingOption& _option) { calls.append("option " + _option.Name()); });

  WithKey([](TRegistry& _registry) {
    _registry.WriteInteger("Number", 2);
    _registry.WriteString("Text", "y");
  });
  // None of these loads, saves or resets may reach either handler, and afterwards relaying must be
  // switched back on.
  FStore.LoadRegistry();
  FStore.SaveRegistry();
  FIni.WriteString(Section, "Number", "3");
  FStore.LoadFromFile(FIni, Section);
  FStore.SaveToFile(FIni, Section);
  FStore.LoadDefaultValues();
  EXPECT_TRUE(calls.isEmpty()) << calls.join(", ").toStdString();
  EXPECT_TRUE(number->ValueModified()) << "options still mark themselves while loading";
  EXPECT_FALSE(FStore.IgnoreOptionModifiedEvent);

  number->SetValue(5);
  EXPECT_EQ(calls, QStringList({"store", "option Number"}));
  number->SetValue(5);
  EXPECT_EQ(calls.size(), 2) << "an equal value is no change";
  // Text inherits with no parent and own value "x", so setting "x" only ends inheritance, and each
  // handler fires once: two calls become four.
  text->SetValue("x");
  EXPECT_EQ(calls.size(), 4) << "ending inheritance with an equal value notifies once";

  // A caller that suppresses relaying around a load keeps it suppressed afterwards.
  FStore.IgnoreOptionModifiedEvent = true;
  FStore.LoadFromFile(FIni, Section);
  FStore.LoadDefaultValues();
  EXPECT_TRUE(FStore.IgnoreOptionModifiedEvent);
  // Relaying is still switched off, so this change adds no calls.
  number->SetValue(6);
  EXPECT_EQ(calls.size(), 4);
}

TEST_F(KestOptionStoreTest, GroupsOrderEnableAndLookup) {
  auto* ungrouped = FStore.CreateBooleanOption(false, "Loose", "", 0);
  // Creating a group makes it current, so A joins first, B joins second and C joins third; the
  // fourth argument orders GetGroup, and the higher value comes first.
  TOptionGroup* first = FStore.NewGroup("General", "General", 0, 10);
  auto* a = FStore.CreateStringOption("", "A", "", 0);
  TOptionGroup* second = FStore.NewGroup("Advanced", "Advanced", 1, 40);
  auto* b = FStore.CreateStringOption("", "B", "", 0);
  TOptionGroup* third = FStore.NewGroup("Other", "Other", 0, 10);
  second->SetEnabled(false);
  auto* c = FStore.CreateStringOption("", "C", "", 0);

  // An option created before any group gets group ID -1 and is enabled.
  EXPECT_EQ(ungrouped->GroupID(), -1);
  EXPECT_TRUE(ungrouped->Enabled());
  // IDs follow creation order, while GetGroup indexes the ranked order, and an index past the end
  // gives nullptr.
  EXPECT_EQ((std::vector<int32_t>{first->ID(), second->ID(), third->ID()}),
            (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ((std::vector<TOptionGroup*>{FStore.GetGroup(0), FStore.GetGroup(1), FStore.GetGroup(2),
                                        FStore.GetGroup(3)}),
            (std::vector<TOptionGroup*>{second, first, third, nullptr}))
      << "rank descending, equal ranks in creation order";
  EXPECT_EQ(FStore.CurrentGroup(), third);

  EXPECT_FALSE(b->Enabled()) << "disabling a group disables its options";
  EXPECT_TRUE(a->Enabled());
  EXPECT_TRUE(c->Enabled());
  // Places D in the disabled group although third is still current.
  FStore.SetCurrentGroup(second);
  auto* d = FStore.CreateStringOption("", "D", "", 0);
  EXPECT_FALSE(d->Enabled()) << "an option created in a disabled group starts disabled";
  second->SetEnabled(true);
  EXPECT_TRUE(b->Enabled());
  EXPECT_TRUE(d->Enabled());

  EXPECT_EQ(FStore.GroupByName("Advanced"), second);
  EXPECT_EQ(FStore.GroupByName("advanced"), nullptr) << "group names are case-sensitive";
  EXPECT_EQ(FStore.FindByName("loose"), ungrouped) << "option names are not";
  EXPECT_EQ(FStore.FindByName("missing"), nullptr);
  // The lowercase name finds no group, so the caption is left unchanged.
  FStore.SetGroupCaption("advanced", "ignored");
  EXPECT_EQ(second->Caption(), "Advanced");

  EXPECT_FALSE(first->AnyValueOrInheritChangedFromDefaultUI());
  a->SetValue("changed");
  EXPECT_TRUE(first->AnyValueOrInheritChangedFromDefaultUI());
  // Option lookup by name ignores case, so "a" hides option A.
  FStore.SetOptionVisible("a", false);
  EXPECT_FALSE(first->AnyValueOrInheritChangedFromDefaultUI()) << "hidden options do not count";
}

TEST_F(KestOptionStoreTest, SortByCaptionAndHelpTextHandler) {
  FStore.CreateStringOption("", "N1", "beta", 0);
  FStore.CreateStringOption("", "N2", "Alpha", 0);
  // Installed after N1 and N2 but before N0, so the test checks that the handler reaches options
  // created before it and after it.
  FStore.SetOnHelpText(
      [](TCustomInheritingOption& _option, QString& _text) { _text = "help " + _option.Name(); });
  FStore.CreateStringOption("", "N0", "gamma", 0);
  // The order comes from the captions, ignoring case: N2 "Alpha", N1 "beta", N0 "gamma", so item 1
  // is N1 and item 2 is N0.
  FStore.SortByName();

  QStringList captions;
  // EnumOptions returns true here because there are options to visit, and false once the store is
  // empty.
  EXPECT_TRUE(FStore.EnumOptions(
      [&](TCustomInheritingOption& _option, bool&) { captions.append(_option.Caption()); }));
  EXPECT_EQ(captions, QStringList({"Alpha", "beta", "gamma"})) << "by caption, ignoring case";
  EXPECT_EQ(FStore.GetItem(1)->HelpText(), "help N1") << "the handler reaches earlier options";
  EXPECT_EQ(FStore.GetItem(2)->HelpText(), "help N0") << "and later ones";

  FStore.Clear();
  EXPECT_EQ(FStore.OptionCount(), 0);
  EXPECT_FALSE(FStore.EnumOptions([](TCustomInheritingOption&, bool&) {}));
}

// The settings file of the INI medium: every family away from its default, inheriting and not,
// in the forms the options and the store define, byte for byte.
TEST_F(KestOptionStoreTest, IniMediumWritesGoldenFile) {
  // Builds the same layout in the saving store and the reloading store, with every parent in a
  // separate script store left at its defaults.
  const auto build = [](TOptionStore& _store, TOptionStore& _script, TRecentlyUsedList& _list) {
    auto* pStr = _script.CreateStringOption("", "Str", "", 0);
    auto* pInt = _script.CreateIntegerOption(0, "Int", "", 0);
    auto* pBool = _script.CreateBooleanOption(false, "Bool", "", 0);
    auto* pSet = _script.CreateSetOption({}, "Set", "", 0);
    auto* pCol = _script.CreateColorOption(0, "Col", "", 0);
    auto* pSize = _script.CreateSizeOption("", "Size", "", 0);
    auto* pAge = _script.CreateAgeOption("", "Age", "", 0);
    _store.CreateStringOption("", "Str", "", 0);
    _store.CreateIntegerOption(0, "Int", "", 0);
    _store.CreateBooleanOption(false, "Bool", "", 0);
    _store.CreateSetOption({}, "Set", "", 0);
    _store.CreateColorOption(0, "Col", "", 0);
    _store.CreateSizeOption("", "Size", "", 0);
    _store.CreateAgeOption("", "Age", "", 0);
    // The default is {1}, and the value is later set to empty, so the file holds "SetEmpty="
    // rather than no line at all.
    _store.CreateSetOption({1}, "SetEmpty", "", 0);
    _store.CreateInheritingStringOption(pStr, false, "def", "IStr", "", 0);
    _store.CreateInheritingIntegerOption(pInt, false, 7, "IInt", "", 0);
    _store.CreateInheritingBooleanOption(pBool, true, true, "IBool", "", 0);
    _store.CreateInheritingSetOption(pSet, false, {2}, "ISet", "", 0);
    _store.CreateInheritingColorOption(pCol, false, 0xFF, "ICol", "", 0);
    // ISize inherits, and both its parent and its own value stay at their defaults, so the file
    // has no ISize line.
    _store.CreateInheritingSizeOption(pSize, true, "5MB", "ISize", "", 0);
    // Inherits by default, but the SetValue below ends inheritance, so the file gets "IAge=2wk".
    _store.CreateInheritingAgeOption(pAge, true, "", "IAge", "", 0);
    _store.CreateCombiningStringOption(pStr, "", "Comb", "", QLatin1Char('/'), 0);
    // Stays at "keep", so the golden file has no AtDefault line.
    _store.CreateStringOption("keep", "AtDefault", "", 0);
    // The linked list adds its own [RecentFiles] section after the store's section.
    _store.LinkRecentlyUsedList(&_list);
  };
  TOptionStore script;
  TRecentlyUsedList recent("RecentFiles");
  build(FStore, script, recent);
  const auto opt = [&](const char* _name) { return FStore.FindByName(_name); };
  // The double space and the non-ASCII letters must come through unchanged in the UTF-16 file.
  static_cast<TStringOption*>(opt("Str"))->SetValue(QStringLiteral("Grüße  from here"));
  static_cast<TIntegerOption*>(opt("Int"))->SetValue(-5);
  static_cast<TBooleanOption*>(opt("Bool"))->SetValue(true);
  static_cast<TSetOption*>(opt("Set"))->SetValue({1, 4});
  // 0xFF00000F read as a signed 32-bit value is 4278190095 - 4294967296 = -16777201, which is the
  // decimal text in the file.
  static_cast<TColorOption*>(opt("Col"))->SetValue(static_cast<int32_t>(0xFF00000Fu));
  static_cast<TSizeOption*>(opt("Size"))->SetValue("0010kib");
  static_cast<TAgeOption*>(opt("Age"))->SetValue("3D");
  static_cast<TSetOption*>(opt("SetEmpty"))->SetValue(TSetOptionValue{});
  // IStr does not inherit by default, so turning inheritance on writes the "@inherit@" marker.
  opt("IStr")->SetInheritValue(true);
  opt("IInt")->SetInheritValue(true);
  // IBool inherits by default, and SetValue ends that, so the file gets "IBool=1" even though the
  // value equals the default.
  static_cast<TInheritingBooleanOption*>(opt("IBool"))->SetValue(true);
  opt("ISet")->SetInheritValue(true);
  opt("ICol")->SetInheritValue(true);
  static_cast<TInheritingAgeOption*>(opt("IAge"))->SetValue("2WK");
  static_cast<TCombiningStringOption*>(opt("Comb"))->SetValue("sub");
  // The most recent entry is listed first, so b.zent becomes RecentFiles0.
  recent.Add("/home/u/a.zent");
  recent.Add("/home/u/b.zent");

  // A temporary file, so the program's own settings file stays untouched.
  const QString file = TestEnv::MakeTempDir() + "/golden.ini";
  FStore.SetIniFileName(file);
  // Makes Save write the INI file set above instead of the registry.
  FStore.SetStorageMedium(smIniFile);
  FStore.Save();

  // The expected file is UTF-16 LE with a byte-order mark, CRLF line ends, a [General] section and
  // a blank line after each section.
  const QByteArray golden = Utf16LeFile(u"[General]\r\n"
                                        u"Str=Grüße  from here\r\n"
                                        u"Int=-5\r\n"
                                        u"Bool=1\r\n"
                                        u"Set=0100000004000000\r\n"
                                        u"Col=-16777201\r\n"
                                        u"Size=10KiB\r\n"
                                        u"Age=3d\r\n"
                                        u"SetEmpty=\r\n"
                                        u"IStr=@inherit@\r\n"
                                        u"IInt=-2147483648\r\n"
                                        u"IBool=1\r\n"
                                        u"ISet=FFFFFFFF\r\n"
                                        u"ICol=-2147483648\r\n"
                                        u"IAge=2wk\r\n"
                                        u"Comb=sub\r\n"
                                        u"\r\n"
                                        u"[RecentFiles]\r\n"
                                        u"RecentFilesCount=2\r\n"
                                        u"RecentFiles0=/home/u/b.zent\r\n"
                                        u"RecentFiles1=/home/u/a.zent\r\n"
                                        u"\r\n");
  EXPECT_EQ(TestEnv::ReadFile(file), golden);

  // The file reads back into the same state: saving that gives the same bytes again.
  TOptionStore reloaded;
  TOptionStore script2;
  TRecentlyUsedList recent2("RecentFiles");
  build(reloaded, script2, recent2);
  reloaded.SetIniFileName(file);
  reloaded.SetStorageMedium(smIniFile);
  // Loading must restore every value and inherit state, because saving again has to reproduce the
  // same bytes.
  reloaded.Load();
  EXPECT_EQ(recent2.MostRecentFile(), "/home/u/b.zent");
  reloaded.Save();
  EXPECT_EQ(TestEnv::ReadFile(file), golden);
}

TEST_F(KestOptionStoreTest, IniMediumFileBackupAndWriteFailure) {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString file = FStore.IniFileName();
  // Named after the program that runs the test.
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  // The default file sits in a folder under XDG_CONFIG_HOME and is named after the test executable
  // without its last suffix.
  EXPECT_EQ(file, config + "/zentavo/" + QFileInfo(program).completeBaseName() + ".ini");
  auto* number = FStore.CreateIntegerOption(0, "Number", "", 0);

  FStore.LoadIniFile();
  EXPECT_FALSE(QFileInfo::exists(file)) << "loading a missing file creates nothing";

  number->SetValue(1);
  // The first save creates the folder with mode 0700, and it makes no .bak file because there was
  // no earlier file.
  FStore.SaveIniFile();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(config + "/zentavo").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the settings folder is private";
  const QByteArray first = TestEnv::ReadFile(file);
  EXPECT_FALSE(QFileInfo::exists(file + ".bak"));

  number->SetValue(2);
  // This save copies the previous file to .bak before writing the new one.
  FStore.SaveIniFile();
  EXPECT_EQ(TestEnv::ReadFile(file + ".bak"), first);
  const QByteArray second = TestEnv::ReadFile(file);
  EXPECT_NE(second, first);

  number->SetValue(3);
  {
    // The guard is held only inside this block, so the injected ENOSPC affects this save alone.
    const auto diskFull = FileOps::InjectFailure(
        {FileOps::TOp::Write, QFileInfo(file).fileName().toStdString(), 1, ENOSPC, 0});
    EXPECT_THROW(FStore.SaveIniFile(), Exception);
  }
  EXPECT_EQ(TestEnv::ReadFile(file), second) << "a failed write leaves the settings in place";

  number->SetValue(4);
  // Loading gives 2, so the failed save of 3 replaced nothing.
  FStore.LoadIniFile();
  EXPECT_EQ(number->Value(), 2);
}

TEST_F(KestOptionStoreTest, IniMediumRefusesLineBreaks) {
  const QString file = FStore.IniFileName();
  auto* text = FStore.CreateStringOption(QString(), "Text", "", 0);
  auto* dest = FStore.CreateStringOption(QString(), "Dest", "", 0);
  text->SetValue("one");
  // Saves a valid baseline file to compare against after the refused save.
  FStore.SaveIniFile();
  const QByteArray saved = TestEnv::ReadFile(file);

  // Written as it stands, the rest of the value would set another key on the next load.
  text->SetValue("first line\r\nDest=/injected");
  // A value containing CR LF makes SaveIniFile throw, and the earlier file stays in place.
  EXPECT_THROW(FStore.SaveIniFile(), Exception);
  EXPECT_EQ(TestEnv::ReadFile(file), saved);
  // Loading confirms that Text kept "one" and that no Dest key was written.
  FStore.LoadIniFile();
  EXPECT_EQ(text->Value(), "one");
  EXPECT_EQ(dest->Value(), QString());
}

} // namespace
