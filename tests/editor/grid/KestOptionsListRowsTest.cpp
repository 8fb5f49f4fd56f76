/*
 * Tests the display list that turns an option store into rows, and the planners that compute each
 * row's texts, colours and rectangles without painting. TGridStore, built over TGridParentStore so
 * options can inherit parent values, gives a fixed tree: with everything expanded it yields 14
 * rows, [Copy] at indent 0 holding the indent-1 groups [Filters] and [Zip], and [Zip] unable to
 * collapse. Plans are checked against one row geometry, and the two colour helpers are checked
 * with literal colours.
 */
#include "editor/grid/KestOptionsListRows.h"

#include "foundation/KestUtilsText.h"
#include "tests/common/PrintQString.h"
#include "tests/editor/grid/OptionGridFixture.h"

#include <QPalette>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Brackets mark group rows, so one list states both the order and the kind of every row.
QStringList RowNames(const TDisplayList& _list) {
  QStringList names;
  for (int i = 0; i < _list.Count(); ++i) {
    const TDisplayItem& item = _list.Items(i);
    names << (item.ItemType() == diGroup ? "[" + item.Name() + "]" : item.Name());
  }
  return names;
}

// FGrid is built over FParent so inheriting options can read parent values; FList stays empty
// until a test populates it.
class DisplayListTest : public ::testing::Test {
protected:
  TGridParentStore FParent;
  TGridStore FGrid{FParent};
  TDisplayList FList;
};

TEST_F(DisplayListTest, RebuildShowsWhatIsVisibleAndNotUnderACollapsedGroup) {
  const struct {
    const char* Name;
    std::function<void(TGridStore&)> Change;
    QStringList Rows;
  } cases[] = {
      {"everything expanded",
       [](TGridStore&) {},
       {"[General]", "Name", "Enabled", "[Copy]", "Folder", "Verify", "Mode", "[Filters]", "Masks",
        "Attributes", "[Zip]", "Password", "Colour", "Note"}},
      {"a collapsed indent-0 group hides the indent-1 groups after it",
       [](TGridStore& _g) { _g.Copy->SetCollapsed(true); },
       {"[General]", "Name", "Enabled", "[Copy]", "Note"}},
      {"a collapsed indent-1 group hides only its own options",
       [](TGridStore& _g) { _g.Filters->SetCollapsed(true); },
       {"[General]", "Name", "Enabled", "[Copy]", "Folder", "Verify", "Mode", "[Filters]", "[Zip]",
        "Password", "Colour", "Note"}},
      {"the next indent-0 group ends the collapse",
       [](TGridStore& _g) { _g.General->SetCollapsed(true); },
       {"[General]", "[Copy]", "Folder", "Verify", "Mode", "[Filters]", "Masks", "Attributes",
        "[Zip]", "Password", "Colour", "Note"}},
      {"invisible options and groups are skipped",
       [](TGridStore& _g) {
         // Hiding the [Zip] group also drops its Password and Colour rows, while Note stays.
         _g.Verify->SetVisible(false);
         _g.Zip->SetVisible(false);
       },
       {"[General]", "Name", "Enabled", "[Copy]", "Folder", "Mode", "[Filters]", "Masks",
        "Attributes", "Note"}},
  };
  // Each case builds fresh stores, so one case's collapse or hiding never leaks into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGridParentStore parent;
    TGridStore grid(parent);
    c.Change(grid);
    TDisplayList list;
    list.PopulateFromOptionStore(&grid.Store);
    EXPECT_EQ(RowNames(list), c.Rows);
  }
}

// With no groups every option sits at indent 0, and populating from nullptr empties the list.
TEST_F(DisplayListTest, AStoreWithoutGroupsShowsItsOptionsAtIndentZero) {
  TOptionStore store;
  store.CreateStringOption(QString(), QStringLiteral("A"), QStringLiteral("A"), 0);
  store.CreateBooleanOption(false, QStringLiteral("B"), QStringLiteral("B"), 0);
  FList.PopulateFromOptionStore(&store);
  EXPECT_EQ(RowNames(FList), (QStringList{"A", "B"}));
  EXPECT_EQ(FList.Items(1).Indent(), 0);
  FList.PopulateFromOptionStore(nullptr);
  EXPECT_EQ(FList.Count(), 0);
}

// Collapsing all hides [Filters] and [Zip] under the collapsed [Copy]; [Zip] itself stays
// expanded, and expanding again restores all 14 rows.
TEST_F(DisplayListTest, CollapsingAllLeavesGroupsThatCannotCollapseOpen) {
  FList.PopulateFromOptionStore(&FGrid.Store);
  FList.SetExpandGroups(false);
  EXPECT_EQ(RowNames(FList), (QStringList{"[General]", "[Copy]", "Note"}));
  EXPECT_FALSE(FGrid.Zip->Collapsed());
  FList.SetExpandGroups(true);
  EXPECT_EQ(FList.Count(), 14);
}

// In the full list Masks is row 8, [Filters] row 7 and [Zip] row 10; toggling returns true only
// when a collapsible group row changed, and the rows are rebuilt, so after collapsing [Filters],
// [Zip] moves up to 8 and Password to 9.
TEST_F(DisplayListTest, TogglingAndFindingRows) {
  FList.PopulateFromOptionStore(&FGrid.Store);
  EXPECT_EQ(FList.FindByName(QStringLiteral("Masks")), 8);
  EXPECT_EQ(FList.FindByName(QStringLiteral("masks")), -1); // names compare exactly
  EXPECT_FALSE(FList.ToggleGroupCollapsed(1));              // an option row
  EXPECT_FALSE(FList.ToggleGroupCollapsed(10));             // Zip cannot collapse
  EXPECT_TRUE(FList.ToggleGroupCollapsed(7));
  EXPECT_EQ(FList.FindByName(QStringLiteral("Masks")), -1);
  EXPECT_TRUE(FList.IsGroup(8)); // [Zip] follows the collapsed [Filters]
  EXPECT_TRUE(FList.IsOption(9));
  EXPECT_FALSE(FList.ValidIndex(FList.Count()));
  EXPECT_FALSE(FList.IsOption(-1));
}

// ---- Plans ----

class RowPlanTest : public DisplayListTest {
protected:
  // Every plan test starts from the fully expanded list of the fixture's store.
  void SetUp() override { FList.PopulateFromOptionStore(&FGrid.Store); }

  // Texts are dropped before planning, so values changed after the list was built are shown.
  const TOptionRowPlan& Plan(const TCustomInheritingOption& _option, bool _selected = false) {
    const int row = FList.FindByName(_option.Name());
    const TDisplayItem& item = FList.Items(row);
    item.InvalidateTexts();
    PlanOptionRow(_option, item.Indent(), item.Texts(), FGeometry, _selected, FPlan);
    return FPlan;
  }

  const TGroupRowPlan& GroupPlan(const TOptionGroup& _group, bool _selected, bool _focused) {
    const TDisplayItem& item = FList.Items(FList.FindByName(_group.Name()));
    item.InvalidateTexts();
    PlanGroupRow(_group, item.Indent(), item.Texts(), FGeometry, _selected, _focused, FGroupPlan);
    return FGroupPlan;
  }

  // A row at y 40, 300 wide and 20 high, divider at 100; the last value acts as the text height,
  // since indent 1 shifts by half of it, 7.
  TRowGeometry FGeometry{QRect(0, 40, 300, 20), 100, 14};
  TOptionRowPlan FPlan;
  TGroupRowPlan FGroupPlan;
};

TEST_F(RowPlanTest, AnOptionRowShowsCaptionDividerAndValue) {
  FGrid.Name->SetValue(QStringLiteral("Daily"));
  const TOptionRowPlan& plan = Plan(*FGrid.Name);
  EXPECT_EQ(plan.Caption, "Name");
  // The caption runs from 4 px padding to the divider at 100, and the value from divider + 4 = 104
  // to the right edge at 300.
  EXPECT_EQ(plan.CaptionRect, QRect(4, 40, 96, 20));
  EXPECT_EQ(plan.NameCell, TRowColor::Base);
  EXPECT_EQ(plan.CaptionColor, TRowColor::Text);
  EXPECT_EQ(plan.Divider, 100);
  EXPECT_TRUE(plan.ShowValue);
  EXPECT_EQ(plan.Value, "Daily");
  EXPECT_TRUE(plan.ValueBold); // differs from its default
  EXPECT_EQ(plan.ValueColor, TRowColor::Value);
  EXPECT_EQ(plan.ValueRect, QRect(104, 40, 196, 20));
  EXPECT_EQ(plan.Control, vcNone);

  // Indent 1 moves the caption by half the text height.
  EXPECT_EQ(Plan(*FGrid.Masks).CaptionRect.left(), 4 + 7);
}

TEST_F(RowPlanTest, TheSelectedRowShowsNoValueAndAGreyNameCell) {
  const TOptionRowPlan& plan = Plan(*FGrid.Name, true);
  EXPECT_FALSE(plan.ShowValue);
  EXPECT_EQ(plan.NameCell, TRowColor::Button);
}

TEST_F(RowPlanTest, ABooleanRowHasItsCheckBoxBeforeTheValue) {
  const TOptionRowPlan& plan = Plan(*FGrid.Enabled);
  EXPECT_EQ(plan.Control, vcCheckBox);
  // The 15 px box starts at divider + 4 = 104 and is centred in the 20 px row: 40 + (20 - 15) / 2
  // = 42.
  EXPECT_EQ(plan.ControlBox, QRect(104, 42, 15, 15));
  EXPECT_TRUE(plan.ControlChecked);
  EXPECT_EQ(plan.ValueRect.left(), 104 + 15 + 4);
  EXPECT_FALSE(plan.ValueBold);

  FGeometry.Divider = 0; // the box moves to 1 when the divider is at the left edge
  EXPECT_EQ(Plan(*FGrid.Enabled).ControlBox.left(), 1);
}

TEST_F(RowPlanTest, ADisabledOptionIsGrey) {
  FGrid.Name->SetEnabled(false);
  const TOptionRowPlan& plan = Plan(*FGrid.Name);
  EXPECT_EQ(plan.CaptionColor, TRowColor::DisabledText);
  EXPECT_EQ(plan.ValueColor, TRowColor::DisabledText);
  FGrid.Enabled->SetEnabled(false);
  EXPECT_FALSE(Plan(*FGrid.Enabled).ControlEnabled);
}

// An empty required value reads "(not specified)" in the Required colour; inheriting wraps the
// parent's value in "Inherit (...)", and the colour returns to Value once the parent has one.
TEST_F(RowPlanTest, AMissingRequiredValueIsRedAndSaysSo) {
  const TOptionRowPlan& own = Plan(*FGrid.Masks);
  EXPECT_EQ(own.Value, "(not specified)");
  EXPECT_EQ(own.ValueColor, TRowColor::Required);
  FGrid.Masks->SetInheritValue(true);
  EXPECT_EQ(Plan(*FGrid.Masks).Value, "Inherit (not specified)");
  FParent.Masks->SetValue(QStringLiteral("*.txt"));
  EXPECT_EQ(Plan(*FGrid.Masks).Value, "Inherit (*.txt)");
  EXPECT_EQ(FPlan.ValueColor, TRowColor::Value);
}

// Any non-empty value shows a fixed five-star mask whatever its length; only a value that is,
// after trimming, exactly one <...> reference is shown as written.
TEST_F(RowPlanTest, ASecretShowsItsMaskUnlessItIsOnlyAVariableReference) {
  const struct {
    const char* Value;
    const char* Shown;
  } cases[] = {{"", ""},
               {"hunter2", "*****"},
               {"<ZipPassword>", "<ZipPassword>"},
               {" <ZipPassword> ", "<ZipPassword>"},
               {"<a>b<c>", "*****"},
               {"x<ZipPassword>", "*****"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    FGrid.Password->SetValue(QString::fromLatin1(c.Value));
    EXPECT_EQ(Plan(*FGrid.Password).Value, QString::fromLatin1(c.Shown));
  }
  // An inherited secret that is a single reference is shown through the inherit wrapper.
  FParent.Password->SetSecret(true);
  FParent.Password->SetValue(QStringLiteral("<Pw>"));
  FGrid.Password->SetInheritValue(true);
  EXPECT_EQ(Plan(*FGrid.Password).Value, "Inherit (<Pw>)");
}

// A row keeps and lays out only what it can show: a message of megabytes froze the window.
TEST_F(RowPlanTest, ALongOrMultiLineTextShowsAsOneBoundedLine) {
  // 1 << 20 is 1,048,576 characters, far beyond what one row can show.
  const QString line(1 << 20, u'x');
  // Each line break, "\r\n" as well as "\n", becomes one space, and the cut text ends in an
  // ellipsis.
  FGrid.Name->SetValue(QStringLiteral("first\r\nsecond\n") + line);
  const QString shown = Plan(*FGrid.Name).Value;
  EXPECT_LE(shown.size(), cOneLineMaxChars);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("first second x")));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_FALSE(shown.contains(u'\n') || shown.contains(u'\r'));
  // 14 is the length of "first\r\nsecond\n": 5 + 2 + 6 + 1.
  EXPECT_EQ(FGrid.Name->Value().size(), 14 + line.size()) << "the option keeps it all";

  // A long path keeps its end, the file name.
  FGrid.Folder->SetInheritValue(false);
  // Here the middle is cut instead, so the result is exactly cOneLineMaxChars long and keeps both
  // the start and the file name.
  FGrid.Folder->SetValue(QStringLiteral("/srv/") + line + QStringLiteral("/report.txt"));
  const QString path = Plan(*FGrid.Folder).Value;
  EXPECT_EQ(path.size(), cOneLineMaxChars);
  EXPECT_TRUE(path.startsWith(QStringLiteral("/srv/")));
  EXPECT_TRUE(path.endsWith(QStringLiteral("/report.txt")));
}

TEST_F(RowPlanTest, AGroupCaptionCarriesAStarWhileAnOptionDiffersFromItsDefault) {
  EXPECT_EQ(GroupPlan(*FGrid.General, false, false).Caption, "General");
  FGrid.Name->SetValue(QStringLiteral("x"));
  EXPECT_EQ(GroupPlan(*FGrid.General, false, false).Caption, "General*");
  FGrid.Name->LoadDefaultValue();
  EXPECT_EQ(GroupPlan(*FGrid.General, false, false).Caption, "General");
}

// Selection alone gives the Button background; only selection with focus gives Highlight, and
// focus alone changes nothing.
TEST_F(RowPlanTest, GroupColoursAndGlyphFollowSelectionFocusAndCollapse) {
  const struct {
    bool Selected;
    bool Focused;
    TRowColor Background;
    TRowColor Text;
  } cases[] = {{false, false, TRowColor::Base, TRowColor::Text},
               {true, false, TRowColor::Button, TRowColor::Text},
               {true, true, TRowColor::Highlight, TRowColor::HighlightedText},
               {false, true, TRowColor::Base, TRowColor::Text}};
  for (const auto& c : cases) {
    // The trace shows the case as 0 to 3, selected times two plus focused.
    SCOPED_TRACE(c.Selected * 2 + c.Focused);
    const TGroupRowPlan& plan = GroupPlan(*FGrid.Copy, c.Selected, c.Focused);
    EXPECT_EQ(plan.Background, c.Background);
    EXPECT_EQ(plan.TextColor, c.Text);
  }
  const TGroupRowPlan& plan = GroupPlan(*FGrid.Filters, false, false);
  // [Filters] is at indent 1, so the glyph area starts at 7 + 2 = 9 and is a square the row's
  // height, 20.
  EXPECT_EQ(plan.GlyphArea, QRect(7 + 2, 40, 20, 20));
  // The 11 px box is centred on the area: centre 9 + 10 = 19, left 19 - 5 - 1 = 13; top 40 + 10 -
  // 5 - 1 = 44.
  EXPECT_EQ(plan.GlyphBox, QRect(9 + 10 - 5 - 1, 40 + 10 - 5 - 1, 11, 11));
  EXPECT_EQ(plan.TextRect.left(), 9 + 20 + 1);
  // A group that cannot collapse has no glyph; its text starts at 1.
  const TGroupRowPlan& zip = GroupPlan(*FGrid.Zip, false, false);
  EXPECT_TRUE(zip.GlyphArea.isEmpty());
  EXPECT_EQ(zip.TextRect.left(), 1);
  FGrid.Copy->SetEnabled(false);
  // A disabled group stays grey even when selected and focused.
  EXPECT_EQ(GroupPlan(*FGrid.Copy, true, true).TextColor, TRowColor::DisabledText);
}

// Navy comes back when the first argument is white; with a dark first argument the second colour
// is returned unchanged.
TEST(ValueTextColor, NavyOnlyWhereItStandsOutAgainstTheBackground) {
  EXPECT_EQ(ValueTextColor(Qt::white, Qt::black), QColor(0, 0, 128));
  EXPECT_EQ(ValueTextColor(QColor(42, 42, 42), QColor(230, 230, 230)), QColor(230, 230, 230));
}

// The low byte is red and the third byte blue, so 0x800000 is navy; 0xFF000005 is read as a system
// colour and resolved through the palette, here to Base.
TEST(ColorOfTColor, ColourValuesAreBlueGreenRedAndSystemColoursComeFromThePalette) {
  QPalette palette;
  palette.setColor(QPalette::Base, QColor(1, 2, 3));
  EXPECT_EQ(ColorOfTColor(0x800000, palette), QColor(0, 0, 128));
  EXPECT_EQ(ColorOfTColor(0x0000FF, palette), QColor(255, 0, 0));
  EXPECT_EQ(ColorOfTColor(static_cast<TColor>(0xFF000005u), palette), QColor(1, 2, 3));
}

} // namespace
