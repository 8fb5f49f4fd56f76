#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestOptionsListEditor.h"
#include "editor/grid/KestOptionsListRows.h"

#include "foundation/KestUtilsText.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/runtime/Exception.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/grid/OptionGridFixture.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Row indices of the fixture store with every group open.
enum : int {
  rowGeneral,
  rowName,
  rowEnabled,
  rowCopy,
  rowFolder,
  rowVerify,
  rowMode,
  rowFilters,
  rowMasks,
  rowAttributes,
  rowZip,
  rowPassword,
  rowColour,
  rowNote
};

// A text option whose setter refuses anything but digits, as a checked option would.
class TDigitsOption final : public TStringOption {
public:
  TDigitsOption() : TStringOption(QStringLiteral("1"), "Digits", "Digits", 0) {}
  void SetValueAsText(const QString& _text) override {
    bool ok = false;
    _text.toInt(&ok);
    if (!ok)
      throw Exception(QStringLiteral("Not a number: ") + _text);
    TStringOption::SetValueAsText(_text);
  }
};

class TDigitsStore final : public TOptionStore {
public:
  TDigitsStore() { Digits = AddOption(std::make_unique<TDigitsOption>()); }
  TDigitsOption* Digits = nullptr;
};

// The first column and the first line within _area of _image where a pixel stands out from
// _background: where a text's ink begins.
QPoint FirstInk(const QImage& _image, const QRect& _area, const QColor& _background) {
  QPoint first(-1, -1);
  for (int y = _area.top(); y <= _area.bottom(); ++y)
    for (int x = _area.left(); x <= _area.right(); ++x) {
      const QColor pixel = _image.pixelColor(x, y);
      const int difference = std::abs(pixel.red() - _background.red()) +
                             std::abs(pixel.green() - _background.green()) +
                             std::abs(pixel.blue() - _background.blue());
      if (difference < 120)
        continue;
      if (first.x() < 0 || x < first.x())
        first.setX(x);
      if (first.y() < 0)
        first.setY(y);
    }
  return first;
}

class KestOptionsListGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    FGridWidget.resize(420, 600);
    FGridWidget.show();
    FGridWidget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FGridWidget, TestEnv::ScaledMs(5000)));
    FGridWidget.SetSplitterPosition(150); // once the grid has its width
    FGridWidget.setFocus();
    FGridWidget.SetOptionStore(&FGrid->Store);
  }

  QWidget* Viewport() const { return FGridWidget.viewport(); }
  TRowEditor& Editor() const { return *FGridWidget.RowEditor(); }
  TValueEditor& Field() const { return *Editor().ValueEditBox(); }
  TkPopupListBox& Popup() const { return *FGridWidget.PopupListBox(); }
  QPoint RowPoint(int _row, int _x) const { return {_x, FGridWidget.ItemRect(_row).center().y()}; }
  void Click(int _row, int _x = 30) {
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, RowPoint(_row, _x));
  }
  void SelectRow(int _row) {
    Click(_row);
    ASSERT_EQ(FGridWidget.SelectedIndex(), _row);
  }
  void Key(Qt::Key _key, Qt::KeyboardModifiers _modifiers = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, _key, _modifiers);
  }
  // The item of the open value list whose text begins with _text.
  int PopupItem(const QString& _text) const {
    for (int i = 0; i < Popup().Count(); ++i)
      if (Popup().Item(i).Text.startsWith(_text))
        return i;
    return -1;
  }
  void ClickPopupItem(const QString& _text) {
    const int item = PopupItem(_text);
    ASSERT_GE(item, 0) << _text.toStdString();
    QTest::mouseClick(Popup().viewport(), Qt::LeftButton, {}, Popup().ItemRect(item).center());
  }

  TGridParentStore FParent;
  std::optional<TGridStore> FGrid{std::in_place, FParent};
  TkOptionList FGridWidget;
};

TEST_F(KestOptionsListGuiTest, AStoreShowsItsRowsAndSelectsTheFirst) {
  EXPECT_EQ(FGridWidget.DisplayList().Count(), 14);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowGeneral);
  EXPECT_EQ(FGridWidget.SelectedOption(), nullptr);
  EXPECT_FALSE(Editor().isVisible());
  FGridWidget.SetOptionStore(nullptr);
  EXPECT_EQ(FGridWidget.DisplayList().Count(), 0);
  EXPECT_EQ(FGridWidget.SelectedIndex(), -1);
}

TEST_F(KestOptionsListGuiTest, UpAndDownMoveBetweenRowsAndStopAtTheEnds) {
  std::vector<TCustomInheritingOption*> selected;
  FGridWidget.OnSelectionChange = [&](TkOptionList&, TCustomInheritingOption* _option) {
    selected.push_back(_option);
  };
  Key(Qt::Key_Up); // the first row: nothing happens
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowGeneral);
  Key(Qt::Key_Down);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowName);
  EXPECT_TRUE(Editor().isVisible());
  EXPECT_TRUE(Field().hasFocus());
  EXPECT_EQ(selected, std::vector<TCustomInheritingOption*>{FGrid->Name});
  Key(Qt::Key_Down);
  Key(Qt::Key_Down); // onto the Copy group: the grid itself takes the keys
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowCopy);
  EXPECT_TRUE(FGridWidget.hasFocus());
  EXPECT_FALSE(Editor().isVisible());
  for (int i = 0; i < 20; ++i)
    Key(Qt::Key_Down);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowNote);
  EXPECT_EQ(Editor().SelectedOption(), FGrid->Note);
  Key(Qt::Key_Up);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowColour);
}

TEST_F(KestOptionsListGuiTest, DownScrollsTheSelectedRowIntoView) {
  FGridWidget.resize(420, FGridWidget.RowHeight() * 4 + 2 * FGridWidget.frameWidth());
  QApplication::processEvents();
  ASSERT_EQ(FGridWidget.VisibleRows(), 4);
  for (int i = 0; i < 6; ++i)
    Key(Qt::Key_Down);
  EXPECT_EQ(FGridWidget.SelectedIndex(), 6);
  EXPECT_EQ(FGridWidget.TopIndex(), 3);
  EXPECT_EQ(Editor().y(), 3 * FGridWidget.RowHeight()); // the editor follows its row
  for (int i = 0; i < 5; ++i)
    Key(Qt::Key_Up);
  EXPECT_EQ(FGridWidget.TopIndex(), 1);
  EXPECT_EQ(Editor().y(), 0);
}

TEST_F(KestOptionsListGuiTest, LeftRightAndSpaceToggleASelectedGroup) {
  for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    Key(key);
    EXPECT_TRUE(FGrid->General->Collapsed());
    EXPECT_EQ(FGridWidget.DisplayList().Count(), 12);
    Key(key); // Left on a collapsed group expands it too
    EXPECT_FALSE(FGrid->General->Collapsed());
    EXPECT_EQ(FGridWidget.SelectedIndex(), rowGeneral);
  }
}

TEST_F(KestOptionsListGuiTest, GroupRowsToggleOnTheirGlyphOrADoubleClickOnly) {
  Click(rowCopy, 100); // beside the glyph: only selects
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowCopy);
  EXPECT_FALSE(FGrid->Copy->Collapsed());
  Click(rowCopy, 8); // on the glyph
  EXPECT_TRUE(FGrid->Copy->Collapsed());
  QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, RowPoint(rowCopy, 100));
  EXPECT_FALSE(FGrid->Copy->Collapsed());
}

TEST_F(KestOptionsListGuiTest, AClickOnTheBoxOfAnUnselectedBooleanRowTogglesIt) {
  ASSERT_TRUE(FGrid->Enabled->Value());
  int modified = 0;
  FGridWidget.OnValueModified = [&](TkOptionList&, TCustomInheritingOption*) { ++modified; };
  const QRect box = OptionControlBox(FGridWidget.RowGeometry(0, 400));
  Click(rowEnabled, FGridWidget.SplitterPosition() + 4 + box.width() / 2);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowEnabled);
  EXPECT_FALSE(FGrid->Enabled->Value());
  EXPECT_EQ(modified, 1);
  EXPECT_EQ(Field().text(), "No");
  // Space in its read-only field steps through its values without opening the list.
  Key(Qt::Key_Space);
  EXPECT_TRUE(FGrid->Enabled->Value());
  EXPECT_FALSE(FGridWidget.PopupVisible());
}

TEST_F(KestOptionsListGuiTest, TypingIsStoredByEnterOrByLeavingAndDiscardedByEscape) {
  SelectRow(rowName);
  QTest::keyClicks(&Field(), "Nightly");
  Key(Qt::Key_Escape);
  EXPECT_EQ(Field().text(), "");
  EXPECT_EQ(FGrid->Name->Value(), "");

  QTest::keyClicks(&Field(), "Nightly");
  Key(Qt::Key_Return);
  EXPECT_EQ(FGrid->Name->Value(), "Nightly");
  EXPECT_TRUE(Field().font().bold());

  Key(Qt::Key_End); // Enter selected the whole text
  QTest::keyClicks(&Field(), " run");
  Click(rowNote); // another row: the typing is stored first
  EXPECT_EQ(FGrid->Name->Value(), "Nightly run");
  EXPECT_EQ(Editor().SelectedOption(), FGrid->Note);

  QTest::keyClicks(&Field(), "text");
  FGridWidget.SavePendingEdit();
  EXPECT_EQ(FGrid->Note->Value(), "text");
}

TEST_F(KestOptionsListGuiTest, ASetOptionKeepsItsListOpenWhileMembersAreTicked) {
  SelectRow(rowAttributes);
  Key(Qt::Key_Space);
  ASSERT_TRUE(FGridWidget.PopupVisible());
  EXPECT_EQ(Popup().ItemIndex(), -1);
  ClickPopupItem("Hidden");
  EXPECT_TRUE(FGridWidget.PopupVisible());
  EXPECT_TRUE(FGrid->Attributes->Contains(2));
  EXPECT_TRUE(Popup().VisualControlChecked(PopupItem("Hidden")));
  Key(Qt::Key_Home);
  Key(Qt::Key_Space);
  EXPECT_TRUE(FGrid->Attributes->Contains(1));
  EXPECT_TRUE(FGridWidget.PopupVisible());
  Key(Qt::Key_Escape);
  EXPECT_FALSE(FGridWidget.PopupVisible());
  EXPECT_TRUE(Field().hasFocus());
  EXPECT_EQ(Field().text(), "[Read-only, Hidden]");
}

// The list opens on the current value: Enter keeps it, one Down goes on to the next.
TEST_F(KestOptionsListGuiTest, TheListOpensOnTheCurrentValue) {
  SelectRow(rowMode);
  Key(Qt::Key_Down, Qt::ControlModifier);
  ASSERT_TRUE(FGridWidget.PopupVisible());
  EXPECT_TRUE(Popup().hasFocus());
  EXPECT_EQ(Popup().ItemIndex(), 0);
  Key(Qt::Key_Return);
  EXPECT_FALSE(FGridWidget.PopupVisible());
  EXPECT_EQ(FGrid->Mode->Value(), 0);
  EXPECT_FALSE(FGrid->Mode->ValueModified());
  // Down then Tab picks the next value string.
  Key(Qt::Key_Down, Qt::ControlModifier);
  Key(Qt::Key_Down);
  Key(Qt::Key_Tab);
  EXPECT_FALSE(FGridWidget.PopupVisible());
  EXPECT_EQ(FGrid->Mode->Value(), 1);
  EXPECT_EQ(Field().text(), "Mirror");
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Popup().ItemIndex(), 1);
  Key(Qt::Key_Escape);

  // An inheriting option's list stands on Inherit: Down goes on to "Edit..." or the next entry.
  FGrid->Mode->SetInheritValue(true);
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Popup().ItemIndex(), PopupItem("Inherit"));
  Key(Qt::Key_Escape);
  EXPECT_TRUE(FGrid->Mode->InheritValue());
}

TEST_F(KestOptionsListGuiTest, InheritSwitchesOnAndClosesOrSwitchesOffAndStaysOpen) {
  SelectRow(rowMode);
  FParent.Mode->SetValue(2);
  QTest::mouseClick(Editor().BtnDropDown(), Qt::LeftButton);
  ASSERT_TRUE(FGridWidget.PopupVisible());
  EXPECT_EQ(Popup().Item(PopupItem("Inherit")).Text, "Inherit"); // no "*": not the default
  ClickPopupItem("Inherit");
  EXPECT_TRUE(FGrid->Mode->InheritValue());
  EXPECT_FALSE(FGridWidget.PopupVisible());
  EXPECT_EQ(Field().text(), "Inherit (Zip archive)");
  EXPECT_TRUE(Field().isReadOnly());

  QTest::mouseClick(Editor().BtnDropDown(), Qt::LeftButton);
  ClickPopupItem("Inherit");
  EXPECT_FALSE(FGrid->Mode->InheritValue());
  EXPECT_TRUE(FGridWidget.PopupVisible()); // so a value can be picked
  ClickPopupItem("Load default value");
  EXPECT_FALSE(FGridWidget.PopupVisible());
  EXPECT_FALSE(FGrid->Mode->InheritValue());
  EXPECT_EQ(FGrid->Mode->Value(), 0);
}

TEST_F(KestOptionsListGuiTest, TheEditButtonAndEditEntryRaiseTheEditEvent) {
  SelectRow(rowFolder);
  std::vector<TCustomInheritingOption*> asked;
  FGridWidget.OnEditButtonClick = [&](TkOptionList&, TCustomInheritingOption* _option) {
    asked.push_back(_option);
  };
  ASSERT_TRUE(Editor().BtnEditValue()->isVisible());
  QTest::mouseClick(Editor().BtnEditValue(), Qt::LeftButton);
  QTest::mouseClick(Editor().BtnDropDown(), Qt::LeftButton);
  ClickPopupItem("Edit...");
  EXPECT_FALSE(FGridWidget.PopupVisible());
  EXPECT_EQ(asked, (std::vector<TCustomInheritingOption*>{FGrid->Folder, FGrid->Folder}));
}

TEST_F(KestOptionsListGuiTest, ADisabledOptionCannotBeChanged) {
  FGrid->Enabled->SetEnabled(false);
  FGrid->Name->SetEnabled(false);
  SelectRow(rowName);
  EXPECT_TRUE(Field().isReadOnly());
  EXPECT_FALSE(Editor().BtnDropDown()->isEnabled());
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_FALSE(FGridWidget.PopupVisible());
  const QRect box = OptionControlBox(FGridWidget.RowGeometry(0, 400));
  Click(rowEnabled, FGridWidget.SplitterPosition() + 4 + box.width() / 2);
  EXPECT_TRUE(FGrid->Enabled->Value());
  EXPECT_EQ(Field().palette().color(QPalette::Text),
            FGridWidget.Painter().Color(TRowColor::DisabledText));
}

TEST_F(KestOptionsListGuiTest, ASecretIsEditedBehindPasswordEchoUnlessItIsAReference) {
  FGrid->Password->SetValue(QStringLiteral("hunter2"));
  SelectRow(rowPassword);
  EXPECT_EQ(Field().echoMode(), QLineEdit::Password);
  EXPECT_EQ(Field().text(), "hunter2"); // the real value, so typing never edits the mask
  Field().selectAll();
  QTest::keyClicks(&Field(), "<ZipPassword>");
  Key(Qt::Key_Return);
  EXPECT_EQ(FGrid->Password->Value(), "<ZipPassword>");
  EXPECT_EQ(Field().echoMode(), QLineEdit::Normal);
}

TEST_F(KestOptionsListGuiTest, AnErrorOfTheSetterIsShownOnceAndTheFieldReloaded) {
  TDigitsStore store;
  FGridWidget.SetOptionStore(&store);
  FGridWidget.setFocus();
  ASSERT_TRUE(Field().hasFocus());
  QStringList shown;
  const MessageDialogTesting::TDialogHookScope answer([&](TMessageForm& _form) {
    shown << _form.Text();
    _form.Button(mbOK)->click();
  });
  Field().selectAll();
  QTest::keyClicks(&Field(), "abc");
  Key(Qt::Key_Return);
  EXPECT_EQ(shown, QStringList{"Not a number: abc"});
  EXPECT_EQ(Field().text(), "1");
  EXPECT_EQ(store.Digits->Value(), "1");
  FGridWidget.SetOptionStore(nullptr);
}

TEST_F(KestOptionsListGuiTest, AModalQuestionDuringACommitDoesNotCommitAgain) {
  SelectRow(rowName);
  int commits = 0;
  FGridWidget.OnValueModified = [&](TkOptionList&, TCustomInheritingOption*) {
    ++commits;
    // The owner asks something: the field loses the focus meanwhile.
    const MessageDialogTesting::TDialogHookScope answer(
        [](TMessageForm& _form) { _form.Button(mbYes)->click(); });
    ShowMessageDlg(QStringLiteral("Sure?"), mtConfirmation, {mbYes, mbNo}, 0);
  };
  QTest::keyClicks(&Field(), "x");
  Key(Qt::Key_Return);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(FGrid->Name->Value(), "x");
}

TEST_F(KestOptionsListGuiTest, AReplacedOrDestroyedStoreKeepsNothingOfTheGrid) {
  SelectRow(rowMode);
  FGridWidget.ShowPopup();
  SelectRow(rowName);
  QTest::keyClicks(&Field(), "typed");
  TGridParentStore otherParent;
  TGridStore other(otherParent);
  FGridWidget.SetOptionStore(&other.Store);
  EXPECT_EQ(FGrid->Name->Value(), "typed"); // stored before the store went
  EXPECT_FALSE(static_cast<bool>(FGrid->Store.OnValueModified()));
  EXPECT_FALSE(static_cast<bool>(FGrid->Store.OnHelpText()));
  EXPECT_TRUE(static_cast<bool>(other.Store.OnValueModified()));
  EXPECT_EQ(Popup().Option(), nullptr);

  FGridWidget.SetOptionStore(&FGrid->Store);
  SelectRow(rowName);
  FGrid.reset(); // freed while shown
  EXPECT_EQ(FGridWidget.OptionStore(), nullptr);
  EXPECT_EQ(FGridWidget.DisplayList().Count(), 0);
  EXPECT_EQ(Editor().SelectedOption(), nullptr);
  EXPECT_EQ(Field().Option(), nullptr);
  FGridWidget.grab(); // paints without touching the freed store
}

TEST_F(KestOptionsListGuiTest, HelpTextsComeFromTheOwnersHandler) {
  FGridWidget.OnHelpText = [](TkOptionList&, TCustomInheritingOption& _option, QString& _text) {
    _text = _option.Caption() + " - help";
  };
  EXPECT_EQ(FGrid->Mode->HelpText(), "Copy mode - help");
  FGridWidget.OnHelpText = nullptr;
  EXPECT_EQ(FGrid->Mode->HelpText(), "");
}

TEST_F(KestOptionsListGuiTest, ExpandGroupsKeepsTheSelectionWhereItIsStillShown) {
  SelectRow(rowVerify);
  FGridWidget.ExpandGroups(false);
  EXPECT_EQ(FGridWidget.SelectedIndex(), -1);
  EXPECT_FALSE(Editor().isVisible());
  EXPECT_FALSE(FGrid->Zip->Collapsed()); // cannot collapse
  SelectRow(1);                          // [Copy]
  FGridWidget.ExpandGroups(true);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowCopy);
  SelectRow(rowMasks);
  FGridWidget.ExpandGroups(true);
  EXPECT_EQ(FGridWidget.SelectedIndex(), rowMasks);
  EXPECT_EQ(Editor().SelectedOption(), FGrid->Masks);
}

TEST_F(KestOptionsListGuiTest, TheDividerIsDraggedOverRowsAndTheRowEditor) {
  SelectRow(rowName);
  const int divider = FGridWidget.SplitterPosition();
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, RowPoint(rowNote, divider + 1));
  EXPECT_TRUE(FGridWidget.DraggingDivider());
  QTest::mouseMove(Viewport(), RowPoint(rowNote, 220));
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, RowPoint(rowNote, 220));
  EXPECT_FALSE(FGridWidget.DraggingDivider());
  EXPECT_EQ(FGridWidget.SplitterPosition(), 220);
  EXPECT_EQ(Editor().SplitterPosition(), 220);
  EXPECT_EQ(Field().x(), 222); // its text, 2 inside its edge, 4 right of the divider
  // From the row editor, which passes its moves on to the grid.
  QTest::mousePress(&Editor(), Qt::LeftButton, {}, QPoint(221, 5));
  EXPECT_TRUE(FGridWidget.DraggingDivider());
  QTest::mouseMove(&Editor(), QPoint(180, 5));
  QTest::mouseRelease(&Editor(), Qt::LeftButton, {}, QPoint(180, 5));
  EXPECT_EQ(FGridWidget.SplitterPosition(), 180);
}

TEST_F(KestOptionsListGuiTest, ANarrowGridHidesTheButtonsAndGivesNoNegativeGeometry) {
  SelectRow(rowFolder);
  FGridWidget.resize(16, 600); // narrower than the drop-down button
  QApplication::processEvents();
  EXPECT_GE(FGridWidget.SplitterPosition(), 0);
  EXPECT_FALSE(Editor().BtnDropDown()->isVisible());
  EXPECT_FALSE(Editor().BtnEditValue()->isVisible());
  EXPECT_GE(Field().x(), 0);
  EXPECT_GE(Field().width(), 0);
  FGridWidget.resize(420, 600);
  QApplication::processEvents();
  EXPECT_EQ(FGridWidget.SplitterPosition(), 150);
  EXPECT_TRUE(Editor().BtnDropDown()->isVisible());
}

TEST_F(KestOptionsListGuiTest, TheListOpensUpwardsWhenThereIsMoreRoomAbove) {
  FGridWidget.resize(420, FGridWidget.RowHeight() * 8 + 2 * FGridWidget.frameWidth());
  QApplication::processEvents();
  SelectRow(rowMode);
  FGridWidget.ShowPopup();
  ASSERT_TRUE(FGridWidget.PopupVisible());
  const int editorTop = Editor().y();
  EXPECT_LE(Popup().height(), editorTop);
  EXPECT_EQ(Popup().y() + Popup().height(), editorTop);
  EXPECT_EQ(Popup().x() + Popup().width(), FGridWidget.viewport()->width());
}

// The scroll bar is checked right after opening: the list must not first show one it does not
// need and drop it on a later event.
TEST_F(KestOptionsListGuiTest, TheValueListShowsAScrollBarOnlyWhenItsEntriesDoNotFit) {
  TOptionStore many;
  TIntegerOption* choice =
      many.CreateIntegerOption(0, QStringLiteral("Choice"), QStringLiteral("Choice"), 0);
  for (int i = 0; i < 30; ++i)
    choice->AddValueString(i, QStringLiteral("Value %1").arg(i), QString::number(i));
  const QScrollBar* bar = Popup().verticalScrollBar();
  const auto open = [this](TCustomOptionStore& _store, int _row) {
    FGridWidget.SetOptionStore(&_store);
    SelectRow(_row);
    FGridWidget.ShowPopup();
    ASSERT_TRUE(FGridWidget.PopupVisible());
  };

  open(FGrid->Store, rowMode); // the first list of the grid, sized from nothing
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(Popup().viewport()->width(), Popup().contentsRect().width());
  EXPECT_EQ(Popup().ItemRect(Popup().Count() - 1).bottom(), Popup().viewport()->height() - 1);
  Key(Qt::Key_Escape);

  open(many, 0); // more than the 20 entries the list shows
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(Popup().viewport()->height(), 20 * FGridWidget.RowHeight());
  EXPECT_EQ(bar->maximum(), Popup().ItemRect(30).bottom() + 1 - Popup().viewport()->height());
  Key(Qt::Key_Escape);

  open(FGrid->Store, rowAttributes); // after a long list
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(Popup().viewport()->width(), Popup().contentsRect().width());
  Key(Qt::Key_Escape);

  FGridWidget.resize(420, 3 * FGridWidget.RowHeight() + 2 * FGridWidget.frameWidth());
  open(FGrid->Store, rowEnabled); // less room than entries
  EXPECT_LT(Popup().height(), Popup().DesiredHeight());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_GT(bar->maximum(), 0);
}

// A row text is laid out once and kept; it must follow a new width for a path that loses its
// middle, and show a line break as a space.
TEST_F(KestOptionsListGuiTest, ARowTextIsLaidOutAgainForANewWidthAndKeepsToOneLine) {
  const QFont& font = FGridWidget.Painter().Font();
  const QFontMetrics metrics(font, &FGridWidget);
  const QString path = QStringLiteral("/home/someone/a/long/path/to/a/folder/of/files/report.txt");
  TRowText text;
  text.Prepare(path, font, FGridWidget, 120);
  EXPECT_LE(text.Width(), 120);
  EXPECT_GT(text.Width(), 60);
  text.Prepare(path, font, FGridWidget, 2000);
  EXPECT_NEAR(text.Width(), metrics.horizontalAdvance(path), 1);
  text.Prepare(path, font, FGridWidget);
  EXPECT_NEAR(text.Width(), metrics.horizontalAdvance(path), 1);

  text.Prepare(QStringLiteral("first\nsecond"), font, FGridWidget);
  EXPECT_NEAR(text.Width(), metrics.horizontalAdvance(QStringLiteral("first second")), 1);
}

// Read-only fields, so no text cursor stands in the picture.
TEST_F(KestOptionsListGuiTest, TheFieldsTextLinesUpWithTheValueTextsOfTheOtherRows) {
  for (const int row : {rowMode, rowVerify}) { // without and with a control box
    SCOPED_TRACE(row);
    const QRect rect = FGridWidget.ItemRect(row);
    // From just right of the divider or the box to just left of the row editor's buttons.
    const int left =
        FGridWidget.SplitterPosition() + (row == rowVerify ? FGridWidget.RowHeight() : 1);
    const QRect area(left, rect.top() + 1, rect.width() - 2 * rect.height() - 4 - left,
                     rect.height() - 3);
    const QColor base = FGridWidget.Painter().Color(TRowColor::Base);
    SelectRow(rowName);
    const QPoint shown = FirstInk(Viewport()->grab().toImage(), area, base);
    SelectRow(row);
    ASSERT_TRUE(Field().isReadOnly());
    const QPoint edited = FirstInk(Viewport()->grab().toImage(), area, base);
    ASSERT_GE(shown.x(), 0);
    EXPECT_EQ(edited.x(), shown.x());
    EXPECT_EQ(edited.y(), shown.y());
  }
}

TEST_F(KestOptionsListGuiTest, TheLengthLimitGoesWithTheOptionThatHasOne) {
  FGrid->Folder->SetMaxLength(5);
  FGrid->Folder->SetInheritValue(false);
  SelectRow(rowFolder);
  EXPECT_EQ(Field().maxLength(), 5);
  SelectRow(rowMode);
  QTest::keyClicks(&Field(), "x"); // the field takes typing at all
  EXPECT_GT(Field().maxLength(), 5);
  SelectRow(rowNote);
  QTest::keyClicks(&Field(), "longer than five");
  EXPECT_EQ(Field().text(), "longer than five");
}

TEST_F(KestOptionsListGuiTest, TheGridPaints) {
  FGrid->Masks->SetValue(QString());
  SelectRow(rowEnabled);
  const QImage image = FGridWidget.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), FGridWidget.size() * image.devicePixelRatio());
}

// The arrow is pressed while the list has the focus: the press must not close the list first, or
// its release opens it again.
TEST_F(KestOptionsListGuiTest, TheArrowClosesTheOpenListAndTheFocusGoesToTheField) {
  SelectRow(rowMode);
  QToolButton* arrow = Editor().BtnDropDown();
  QTest::mouseClick(arrow, Qt::LeftButton);
  ASSERT_TRUE(Popup().isVisible());
  ASSERT_TRUE(Popup().hasFocus());
  QTest::mouseClick(arrow, Qt::LeftButton);
  EXPECT_FALSE(Popup().isVisible());
  EXPECT_TRUE(Field().hasFocus());
  QTest::mouseClick(arrow, Qt::LeftButton);
  EXPECT_TRUE(Popup().isVisible());
  // A press on the arrow released away from it is no click: the list stays as it was.
  QTest::mousePress(arrow, Qt::LeftButton);
  QTest::mouseRelease(arrow, Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_TRUE(Popup().isVisible());
  EXPECT_TRUE(Popup().hasFocus());
  // A press on the row editor's name cell still closes it, as a press beside the list does.
  QTest::mouseClick(&Editor(), Qt::LeftButton, {}, QPoint(20, Editor().height() / 2));
  EXPECT_FALSE(Popup().isVisible());
  EXPECT_TRUE(Field().hasFocus());
}

// The field holds a text whole or not at all: it once cut a text longer than its limit, and
// typing then stored the cut text.
TEST_F(KestOptionsListGuiTest, ALongTextIsShownShortenedAndKeptWholeThroughTheField) {
  const QString tooLong = QString(40000, u'a') + QStringLiteral("\nend");
  FGrid->Note->SetValue(tooLong);
  SelectRow(rowNote);
  EXPECT_TRUE(Field().isReadOnly()) << "edited in the option's editor";
  EXPECT_LE(Field().text().size(), cOneLineMaxChars);
  EXPECT_TRUE(Field().text().startsWith(QStringLiteral("aaa")));
  EXPECT_EQ(Field().cursorPosition(), 0) << "its beginning in view";
  QTest::keyClicks(&Field(), "typed");
  Key(Qt::Key_Return);
  SelectRow(rowName);
  EXPECT_EQ(FGrid->Note->Value(), tooLong);

  // A text the field holds is edited in place, line breaks and all.
  const QString held = QString(30000, u'b') + QStringLiteral("\nend");
  FGrid->Note->SetValue(held);
  SelectRow(rowNote);
  EXPECT_FALSE(Field().isReadOnly());
  QTest::keyClick(&Field(), Qt::Key_End);
  QTest::keyClicks(&Field(), "!");
  SelectRow(rowName);
  EXPECT_EQ(FGrid->Note->Value(), held + QStringLiteral("!"));
}

TEST_F(KestOptionsListGuiTest, ACaptionCutByTheDividerIsItsRowsToolTip) {
  const auto toolTipAt = [](QWidget* _widget, const QPoint& _point) {
    QHelpEvent help(QEvent::ToolTip, _point, _widget->mapToGlobal(_point));
    QApplication::sendEvent(_widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // A tooltip hides only after a while: the probes that show none come first.
  FGridWidget.SetSplitterPosition(300);
  EXPECT_EQ(toolTipAt(Viewport(), RowPoint(rowVerify, 30)), QString());
  FGridWidget.SetSplitterPosition(60);
  EXPECT_EQ(toolTipAt(Viewport(), RowPoint(rowVerify, 200)), QString()) << "over the value";
  EXPECT_EQ(toolTipAt(Viewport(), RowPoint(rowNote, 30)), QString()) << "\"Note\" fits";
  EXPECT_TRUE(toolTipAt(Viewport(), RowPoint(rowVerify, 30)).contains("Verify copies"));
  // The selected row's caption is the row editor's.
  SelectRow(rowFolder);
  EXPECT_TRUE(
      toolTipAt(&Editor(), QPoint(30, Editor().height() / 2)).contains("Destination folder"));
}

} // namespace
