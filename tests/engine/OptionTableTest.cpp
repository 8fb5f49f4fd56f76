// The option stores of every task type, made from option tables: an option is made when it is
// first used, and the store behaves as one with every option made.

#include "foundation/OptionTable.h"
#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSet.h"
#include "foundation/KestOptionStore.h"
#include "foundation/runtime/IniFile.h"
#include "tests/common/PrintQString.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Everything a store shows of its groups and options, making every option.
QStringList Dump(TCustomOptionStore& _store) {
  // Groups come first, then the current group, then every option, so two stores dump equal only if
  // they agree on all of these in index order.
  QStringList lines;
  for (int i = 0; i < _store.GroupCount(); ++i) {
    const TOptionGroup* group = _store.GetGroup(i);
    lines << QStringLiteral("group %1 %2 '%3' rank %4 visible %5 collapse %6/%7")
                 .arg(group->ID())
                 .arg(group->Name(), group->Caption())
                 .arg(group->SortRank())
                 .arg(group->Visible())
                 .arg(group->CanCollapse())
                 .arg(group->Collapsed());
  }
  // -1 stands for no current group, so two stores without one still give equal lines.
  lines
      << QStringLiteral("current %1").arg(_store.CurrentGroup() ? _store.CurrentGroup()->ID() : -1);
  for (int i = 0; i < _store.OptionCount(); ++i) {
    const TCustomInheritingOption* option = _store.GetItem(i);
    // Flags are printed as raw bits, and both the inherit state and the modified state are shown,
    // so a difference in any of them breaks the comparison.
    lines << QStringLiteral("%1 '%2' group %3 enabled %4 visible %5 flags %6 '%7' inherit %8/%9")
                 .arg(option->Name(), option->Caption())
                 .arg(option->GroupID())
                 .arg(option->Enabled())
                 .arg(option->Visible())
                 .arg(option->Flags().Bits())
                 .arg(option->ValueAsTextWithInherit())
                 .arg(option->InheritValue())
                 .arg(option->ValueModified());
  }
  return lines;
}

// Moves every option away from its default.
void ChangeEveryOption(TCustomOptionStore& _store) {
  // An inheritable option only has its inherit state flipped and keeps its value. Any other option
  // gets a type-specific change: an integer goes 1 to 2 and anything else to 1, so a default of 0
  // becomes 1.
  _store.EnumOptions([](TCustomInheritingOption& _option, bool&) {
    if (_option.CanInherit())
      _option.SetInheritValue(!_option.InheritValue());
    else if (auto* flag = dynamic_cast<TCustomInheritingBooleanOption*>(&_option))
      flag->SetValue(!flag->Value());
    else if (auto* number = dynamic_cast<TCustomInheritingIntegerOption*>(&_option))
      number->SetValue(number->Value() == 1 ? 2 : 1);
    else if (auto* set = dynamic_cast<TCustomInheritingSetOption*>(&_option))
      set->SetValue({1u});
    else if (auto* text = dynamic_cast<TCustomInheritingStringOption*>(&_option))
      text->SetValueAsText(QStringLiteral("7"));
  });
}

// _ini is taken by value, so each call saves into its own file. The default is an empty file, and
// a caller can pass a filled one to see what saving over existing keys leaves.
QStringList Saved(TCustomOptionStore& _store, TMemIniFile _ini = TMemIniFile::FromBytes({})) {
  _store.SaveToFile(_ini, QStringLiteral("S"));
  return _ini.GetStrings();
}

// Only options already made are counted. Test StoresShowWhatTheyWouldWithEveryOptionMade expects
// EnumOptions to make all of them.
int MadeCount(const TCustomOptionStore& _store) {
  int made = 0;
  _store.EnumMadeOptions([&](TCustomInheritingOption&) { ++made; });
  return made;
}

// The store of every kind of task and of a copy source, each made by _make.
void ForEveryStore(
    const std::function<void(TBackupSet&, const std::function<TOptionStore&()>&)>& _check) {
  // Every task type from btaCopyFiles to btaRegistry is covered except btaCopySource, which is
  // reached through a copy task's first source below. Each call of _make adds a new task to the
  // same script, so each call gives a store with nothing made yet.
  for (int type = btaCopyFiles; type <= btaRegistry; ++type) {
    if (type == btaCopySource)
      continue;
    TBackupSet set;
    // The numeric task type appears in any failure message from _check.
    SCOPED_TRACE(type);
    _check(set, [&]() -> TOptionStore& {
      return set.NewTask(static_cast<TTaskType>(type), -1)->UserOptions().OptionStore();
    });
  }
  TBackupSet set;
  SCOPED_TRACE("copy source");
  _check(set, [&]() -> TOptionStore& {
    // The cast relies on NewTask(btaCopyFiles) returning a TCopyTask.
    return static_cast<TCopyTask*>(set.NewTask(btaCopyFiles, -1))
        ->Source(0)
        ->UserOptions()
        .OptionStore();
  });
}

TEST(OptionTable, StoresShowWhatTheyWouldWithEveryOptionMade) {
  ForEveryStore([](TBackupSet&, const std::function<TOptionStore&()>& _make) {
    // Both stores come from separate new tasks, so making every option in one leaves the other
    // untouched.
    TOptionStore& lazy = _make();
    TOptionStore& made = _make();
    made.EnumOptions([](TCustomInheritingOption&, bool&) {});
    EXPECT_EQ(MadeCount(made), made.OptionCount());
    // Groups first: making them must not make the options, nor the options the groups.
    for (int i = 0; i < lazy.GroupCount(); ++i)
      static_cast<void>(lazy.GetGroup(i)->Caption());
    // The groups have been read in lazy but its options have not. The dump then makes them, and
    // the result must match the fully made store.
    EXPECT_EQ(Dump(lazy), Dump(made));
  });
}

TEST(OptionTable, LoadingAndSavingGiveTheSameSectionAsWithEveryOptionMade) {
  ForEveryStore([](TBackupSet&, const std::function<TOptionStore&()>& _make) {
    TOptionStore& changed = _make();
    ChangeEveryOption(changed);
    TMemIniFile section = TMemIniFile::FromBytes({});
    changed.SaveToFile(section, QStringLiteral("S"));
    // Without this section the comparisons below would only compare empty results.
    ASSERT_TRUE(section.SectionExists(QStringLiteral("S")));

    TOptionStore& lazy = _make();
    TOptionStore& made = _make();
    made.EnumOptions([](TCustomInheritingOption&, bool&) {});
    lazy.LoadFromFile(section, QStringLiteral("S"));
    made.LoadFromFile(section, QStringLiteral("S"));
    // Loading the same section must leave a lazy store and a fully made one saving identical
    // lines, and both must match the store that wrote it.
    EXPECT_EQ(Saved(lazy), Saved(made));
    EXPECT_EQ(Saved(lazy), Saved(changed));

    // Saving a store of defaults over that section leaves none of its keys, and makes nothing.
    TOptionStore& fresh = _make();
    // Each store saves over its own copy of the section rebuilt from bytes, so the first save
    // cannot change what the second one starts from.
    TOptionStore& freshMade = _make();
    freshMade.EnumOptions([](TCustomInheritingOption&, bool&) {});
    const int madeBefore = MadeCount(fresh);
    EXPECT_EQ(Saved(fresh, TMemIniFile::FromBytes(section.ToBytes())),
              Saved(freshMade, TMemIniFile::FromBytes(section.ToBytes())));
    // Saving must not make options that were never used.
    EXPECT_EQ(MadeCount(fresh), madeBefore);
    EXPECT_EQ(Dump(lazy), Dump(made));
  });
}

// Every option with a length limit keeps the value its setter leaves through a save and a
// reopen: the cut is trimmed as reading the saved text would trim it, and never splits a
// character.
TEST(OptionTable, LengthLimitedValuesSurviveSaveAndReopen) {
  // Counts the limited options across every store; the final check keeps the test from passing
  // with nothing tested.
  int limited = 0;
  const auto check = [&](const std::function<TOptionStore&()>& _make) {
    // This store only supplies the names of limited options; each case below uses a fresh store
    // from _make.
    _make().EnumOptions([&](TCustomInheritingOption& _option, bool&) {
      const auto* text = dynamic_cast<TCustomInheritingStringOption*>(&_option);
      if (text == nullptr || text->MaxLength() <= 0)
        return;
      ++limited;
      const QString name = _option.Name();
      const qsizetype limit = text->MaxLength();
      const QString full(limit, u'x');
      // The expected values show that leading blanks are dropped before the cut. With limit 10,
      // three blanks plus nine x plus " z" is 14 units; cutting first would keep only seven x, but
      // nine are expected. The emoji is two UTF-16 units, so nine x plus the emoji would be cut at
      // unit 10, inside the pair, and only the nine x are kept.
      const struct {
        const char* What;
        QString Given;
        QString Kept;
      } cases[] = {
          {"cut ends in blanks", full.left(limit - 2) + QStringLiteral("  yz"),
           full.left(limit - 2)},
          {"cut ends in one blank", full.left(limit - 1) + QStringLiteral(" z"),
           full.left(limit - 1)},
          {"leading blanks", QStringLiteral("   ") + full.left(limit - 1) + QStringLiteral(" z"),
           full.left(limit - 1)},
          {"exactly at the limit", QStringLiteral(" ") + full + QStringLiteral(" "), full},
          {"cut inside a character", full.left(limit - 1) + QStringLiteral("\U0001F600"),
           full.left(limit - 1)},
      };
      for (const auto& item : cases) {
        SCOPED_TRACE(name.toStdString() + ": " + item.What);
        TOptionStore& store = _make();
        auto* option = dynamic_cast<TCustomInheritingStringOption*>(store.FindByName(name));
        ASSERT_NE(option, nullptr);
        option->SetValue(item.Given);
        EXPECT_EQ(option->Value(), item.Kept);
        TMemIniFile saved = TMemIniFile::FromBytes({});
        store.SaveToFile(saved, QStringLiteral("S"));
        // Rebuilding from bytes makes the value come back through the saved text rather than the
        // in-memory file.
        TMemIniFile reopened = TMemIniFile::FromBytes(saved.ToBytes());
        TOptionStore& again = _make();
        again.LoadFromFile(reopened, QStringLiteral("S"));
        const auto* read = dynamic_cast<TCustomInheritingStringOption*>(again.FindByName(name));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->Value(), item.Kept);
      }
    });
  };
  ForEveryStore([&](TBackupSet&, const std::function<TOptionStore&()>& _make) { check(_make); });
  // The vector keeps each script alive while the reference to its store is in use; each call
  // checks the script-level options of a new script.
  std::vector<std::unique_ptr<TBackupSet>> sets;
  check([&]() -> TOptionStore& {
    return sets.emplace_back(std::make_unique<TBackupSet>())->UserOptions().OptionStore();
  });
  EXPECT_GT(limited, 0) << "no option has a length limit";
}

TEST(OptionTable, ASectionMakesOnlyTheOptionsItSets) {
  TBackupSet set;
  auto* task = static_cast<TCopyTask*>(set.NewTask(btaCopyFiles, -1));
  const TMemIniFile ini = TMemIniFile::FromBytes("[S]\n"
                                                 "DestDir=/backup\n"
                                                 "versions=3\n"
                                                 "Unknown=1\n");
  TOptionStore& store = task->UserOptions().OptionStore();
  // LoadFromFile takes a non-const file.
  store.LoadFromFile(const_cast<TMemIniFile&>(ini), QStringLiteral("S"));
  // Only two options are made, so the Unknown key makes nothing.
  EXPECT_EQ(MadeCount(store), 2);
  EXPECT_EQ(task->DestOptions().VersionCount(), 3);

  // A source's option inherits from its task's, made for it; the script's holds the value.
  set.UserOptions().SetExcludeFilesMask(QStringLiteral("*.tmp"));
  TCopySourceOptions& source = task->Source(0)->Options();
  // Getting the source's options makes none of the options in the source's store.
  EXPECT_EQ(MadeCount(task->Source(0)->UserOptions().OptionStore()), 0);
  EXPECT_EQ(source.ExcludeFilesMask(), QStringLiteral("*.tmp"));
  // Reading the source's mask made exactly one more option in the task's store. The value itself
  // came from the script.
  EXPECT_EQ(MadeCount(store), 3);
  EXPECT_NE(store.FindByName(QStringLiteral("EXCLFILEMASK")), nullptr);
}

} // namespace
