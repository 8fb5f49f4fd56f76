// Option base behaviour: inheritance, notification, changed-from-default, command-line text and
// the value-string toggle cycle. String and integer options stand in for every family.
#include "foundation/KestOptions.h"
#include "foundation/KestOptionsTyped.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the notifications an option sends.
struct TNotifyCounter {
  int Count = 0;
  void Attach(TCustomInheritingOption& _option) {
    _option.SetOnValueModified([this](TCustomInheritingOption&) { ++Count; });
  }
  int Take() {
    const int count = Count;
    Count = 0;
    return count;
  }
};

TEST(KestOptionsTest, TextToBoolDefAndBoolToYN) {
  const struct {
    const char* text;
    bool def;
    bool expected;
  } cases[] = {
      {"Yes", false, true},   {"y", false, true},    {"1", false, true}, {"TRUE", false, true},
      {"FALSE", true, false}, {"no", true, false},   {"N", true, false}, {"0", true, false},
      {"off", true, true},    {"off", false, false}, {"", true, true},   {" yes", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextToBoolDef(QString::fromUtf8(c.text), c.def), c.expected) << c.text;
  EXPECT_EQ(BoolToYN(true), u"Y");
  EXPECT_EQ(BoolToYN(false), u"N");
}

TEST(KestOptionsTest, ThreeLevelInheritanceChain) {
  TStringOption root(QStringLiteral("root"), QStringLiteral("Dest"), QStringLiteral("Dest"), 0);
  TInheritingStringOption middle(&root, true, QStringLiteral("middle"), QStringLiteral("Dest"),
                                 QStringLiteral("Dest"), 0);
  TInheritingStringOption leaf(&middle, true, QStringLiteral("leaf"), QStringLiteral("Dest"),
                               QStringLiteral("Dest"), 0);

  // Inheritance goes up the whole chain while every link inherits.
  EXPECT_EQ(leaf.Value(), u"root");
  root.SetValue(QStringLiteral("changed"));
  EXPECT_EQ(leaf.Value(), u"changed");
  EXPECT_EQ(leaf.ValueAsTextWithInherit(), u"Inherit (changed)");

  // The middle option ends inheritance: the leaf now follows the middle's own value.
  middle.SetValue(QStringLiteral("mid"));
  EXPECT_FALSE(middle.InheritValue());
  EXPECT_EQ(leaf.Value(), u"mid");

  // The leaf's own value was kept while it inherited and shows again afterwards.
  leaf.SetInheritValue(false);
  EXPECT_EQ(leaf.Value(), u"leaf");
  EXPECT_EQ(leaf.ValueAsTextWithInherit(), u"leaf");
  leaf.SetInheritValue(true);
  EXPECT_EQ(leaf.Value(), u"mid");
  EXPECT_EQ(leaf.OwnValue(), u"leaf");
}

TEST(KestOptionsTest, InheritingWithoutParentUsesOwnValue) {
  // A file marker can switch inheritance on although there is no parent.
  TInheritingStringOption option(nullptr, true, QStringLiteral("own"), QStringLiteral("Name"),
                                 QStringLiteral("Name"), 0);
  EXPECT_TRUE(option.InheritValue());
  EXPECT_FALSE(option.CanInherit());
  EXPECT_EQ(option.Value(), u"own");
  EXPECT_EQ(option.GetCommandLineValue(), u"inherit");
  EXPECT_EQ(option.ValueAsTextWithInherit(), u"Inherit (own)");
}

TEST(KestOptionsTest, NotifiesExactlyOncePerChange) {
  TStringOption parent(QStringLiteral("p"), QStringLiteral("N"), QStringLiteral("N"), 0);
  TInheritingStringOption option(&parent, true, QStringLiteral("d"), QStringLiteral("N"),
                                 QStringLiteral("N"), 0);
  TNotifyCounter counter;
  counter.Attach(option);

  // Assigning the value it already holds ends inheritance: one notification, then none.
  option.SetValue(QStringLiteral("d"));
  EXPECT_FALSE(option.InheritValue());
  EXPECT_EQ(counter.Take(), 1);
  EXPECT_TRUE(option.ValueModified());
  option.SetValue(QStringLiteral("d"));
  EXPECT_EQ(counter.Take(), 0);

  // A new value while inheriting: ended inheritance and change together are one notification.
  option.SetInheritValue(true);
  EXPECT_EQ(counter.Take(), 1);
  option.SetValue(QStringLiteral("x"));
  EXPECT_EQ(counter.Take(), 1);

  // An equal inherit state does nothing.
  option.SetInheritValue(false);
  EXPECT_EQ(counter.Take(), 0);

  // Resetting value and inherit state together is one notification; at the defaults, none.
  option.LoadDefaultValue();
  EXPECT_EQ(counter.Take(), 1);
  EXPECT_EQ(option.OwnValue(), u"d");
  EXPECT_TRUE(option.InheritValue());
  option.LoadDefaultValue();
  EXPECT_EQ(counter.Take(), 0);
}

TEST(KestOptionsTest, SetValueAsTextInherit) {
  TStringOption parent(QStringLiteral("p"), QStringLiteral("N"), QStringLiteral("N"), 0);
  TInheritingStringOption withParent(&parent, false, QStringLiteral("d"), QStringLiteral("N"),
                                     QStringLiteral("N"), 0);
  withParent.SetValueAsText(QStringLiteral("INHERIT"));
  EXPECT_TRUE(withParent.InheritValue());
  EXPECT_EQ(withParent.Value(), u"p");

  TIntegerOption orphan(3, QStringLiteral("N"), QStringLiteral("N"), 0);
  TNotifyCounter counter;
  counter.Attach(orphan);
  orphan.SetValueAsText(QStringLiteral("Inherit"));
  EXPECT_FALSE(orphan.InheritValue());
  EXPECT_EQ(orphan.Value(), 3);
  EXPECT_FALSE(orphan.ValueModified());
  EXPECT_EQ(counter.Count, 0);
}

TEST(KestOptionsTest, OwnAndEffectiveChangeFromDefault) {
  TIntegerOption parent(5, QStringLiteral("N"), QStringLiteral("N"), 0);
  TInheritingIntegerOption child(&parent, true, 1, QStringLiteral("N"), QStringLiteral("N"), 0);

  // Inheriting a parent value other than the child's default: changed for the grid only.
  EXPECT_FALSE(child.ValueOrInheritChangedFromDefault());
  EXPECT_TRUE(child.ValueOrInheritChangedFromDefaultUI());
  EXPECT_FALSE(child.InheritChangedFromDefault());

  // A changed inherit state counts for both, even at the default value.
  child.SetValue(1);
  EXPECT_TRUE(child.InheritChangedFromDefault());
  EXPECT_TRUE(child.ValueOrInheritChangedFromDefault());
  EXPECT_TRUE(child.ValueOrInheritChangedFromDefaultUI());

  // A changed own value while inheriting counts for the store, not for the grid.
  child.SetValue(7);
  child.SetInheritValue(true);
  parent.SetValue(1);
  EXPECT_TRUE(child.ValueOrInheritChangedFromDefault());
  EXPECT_FALSE(child.ValueOrInheritChangedFromDefaultUI());
}

TEST(KestOptionsTest, CommandLineParamQuoting) {
  const struct {
    const char* value;
    const char* param;
  } cases[] = {
      {"plain", "Opt=plain"},
      {"two words", "Opt=\"two words\""},
      {"say \"hi\" now", "Opt=\"say /\"hi/\" now\""},
      {"a\"b\"", "Opt=a/\"b/\""},
      {"", "Opt="},
      // The command line splits at control characters too.
      {"tab\there", "Opt=\"tab\there\""},
      // A slash before the closing quote would escape it: trailing slashes follow the quote.
      {"/my dir/", "Opt=\"/my dir\"/"},
      // A text that reads as the inherit word unless quoted.
      {"Inherit", "Opt=\"Inherit\""},
  };
  for (const auto& c : cases) {
    TStringOption option(QString(), QStringLiteral("Opt"), QStringLiteral("Opt"), 0);
    option.SetValue(QString::fromUtf8(c.value));
    EXPECT_EQ(option.CommandLineParam(), QString::fromUtf8(c.param)) << c.value;
  }
}

// A string option offering "a", "b" (and "c") as value strings.
std::unique_ptr<TInheritingStringOption> MakeChoice(TCustomInheritingStringOption* _parent,
                                                    int _count) {
  auto option = std::make_unique<TInheritingStringOption>(
      _parent, false, QStringLiteral("a"), QStringLiteral("N"), QStringLiteral("N"), 0);
  const char* values[] = {"a", "b", "c"};
  for (int i = 0; i < _count; ++i)
    option->AddValueString(QString::fromLatin1(values[i]),
                           QString::fromLatin1(values[i]).toUpper());
  return option;
}

TEST(KestOptionsTest, ToggleValueCycles) {
  TStringOption parent(QStringLiteral("p"), QStringLiteral("N"), QStringLiteral("N"), 0);

  // With inheritance the cycle is a, b, inherit, a.
  auto option = MakeChoice(&parent, 2);
  option->SetValue(QStringLiteral("b"));
  option->ToggleValue(true);
  EXPECT_TRUE(option->InheritValue());
  option->ToggleValue(true);
  EXPECT_FALSE(option->InheritValue());
  EXPECT_EQ(option->Value(), u"a");
  option->ToggleValue(true);
  EXPECT_EQ(option->Value(), u"b");

  // Without it (or without a parent) the cycle wraps from the last to the first.
  option->ToggleValue(false);
  EXPECT_EQ(option->Value(), u"a");
  auto orphan = MakeChoice(nullptr, 2);
  orphan->SetValue(QStringLiteral("b"));
  orphan->ToggleValue(true);
  EXPECT_FALSE(orphan->InheritValue());
  EXPECT_EQ(orphan->Value(), u"a");

  // Nothing selected: value string 1, or 0 when there is only one.
  auto three = MakeChoice(nullptr, 3);
  three->SetValue(QStringLiteral("zzz"));
  three->ToggleValue(false);
  EXPECT_EQ(three->Value(), u"b");
  auto one = MakeChoice(nullptr, 1);
  one->SetValue(QStringLiteral("zzz"));
  one->ToggleValue(false);
  EXPECT_EQ(one->Value(), u"a");

  // No value strings: nothing happens.
  TStringOption free(QStringLiteral("x"), QStringLiteral("N"), QStringLiteral("N"), 0);
  free.ToggleValue(false);
  EXPECT_EQ(free.Value(), u"x");
  EXPECT_FALSE(free.ValueModified());
}

TEST(KestOptionsTest, FlagsAndHelpText) {
  TStringOption parent(QString(), QStringLiteral("N"), QStringLiteral("N"), 0);
  TInheritingStringOption option(&parent, true, QString(), QStringLiteral("Name"),
                                 QStringLiteral("Caption"), 42);
  // Inheriting makes the cell read-only.
  EXPECT_TRUE(option.HasFlag(flReadOnlyEdit));
  option.SetInheritValue(false);
  EXPECT_FALSE(option.HasFlag(flReadOnlyEdit));
  // flValueStringsOnly makes it read-only only when there are value strings to pick.
  option.AddOptionListFlags({flValueStringsOnly});
  EXPECT_FALSE(option.HasFlag(flReadOnlyEdit));
  option.AddValueString(QStringLiteral("v"), QStringLiteral("V"));
  EXPECT_TRUE(option.HasFlag(flReadOnlyEdit));
  option.RemoveOptionListFlags({flValueStringsOnly});
  EXPECT_TRUE(option.Flags().Empty());

  EXPECT_EQ(option.HelpText(), QString());
  option.SetOnHelpText([](TCustomInheritingOption& _option, QString& _text) {
    _text = QStringLiteral("help %1").arg(_option.HelpTextID());
  });
  EXPECT_EQ(option.HelpText(), u"help 42");
}

TEST(KestOptionsTest, ReplacedInheritText) {
  TStringOption parent(QStringLiteral("p"), QStringLiteral("N"), QStringLiteral("N"), 0);
  TInheritingStringOption option(&parent, true, QString(), QStringLiteral("N"), QStringLiteral("N"),
                                 0);
  SetLangStrInherited(QStringLiteral("Geerbt: %s"));
  EXPECT_EQ(option.ValueAsTextWithInherit(), u"Geerbt: p");
  // A replacement whose specifiers do not fit falls back to the built-in text.
  SetLangStrInherited(QStringLiteral("Broken %d"));
  EXPECT_EQ(option.ValueAsTextWithInherit(), u"Inherit (p)");
  SetLangStrInherited(QStringLiteral("Inherit (%s)"));
}

} // namespace
