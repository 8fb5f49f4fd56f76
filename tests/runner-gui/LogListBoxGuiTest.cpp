/*
 * Checks TLogListBox, a view over a TLogBuffer. The fixture sizes the view for about ten rows,
 * attaches the buffer and shows it; Add appends numbered events straight to the buffer. The view
 * takes in new events only when UpdateView is called, so each test adds events, updates the view,
 * then checks the scroll position, selection, clipboard text or horizontal extent. LastRowInView
 * is the test for following the end: the top row plus the visible rows reach the count.
 */
#include "runner-gui/LogListBox.h"

#include "foundation/LogBuffer.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class LogListBoxGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    // Room for ten rows, so 50 events overflow and the view must scroll.
    FView.resize(400, FView.ItemHeight() * 10 + 4);
    FView.SetLog(&FBuffer);
    FView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView, TestEnv::ScaledMs(5000)));
  }

  void Add(int _count, TLogEventType _type = ltInfo, const QString& _text = "line") {
    for (int i = 0; i < _count; ++i) {
      auto event = std::make_shared<TLogEvent>();
      event->SetEventType(_type);
      // Each text ends with the event's index in the buffer: the third event added with the text
      // "careful" reads "careful2".
      event->SetText(_text + QString::number(FBuffer.Count()));
      FBuffer.Add(std::move(event));
    }
  }

  // With 60 rows, 10 visible and the top at 50, 50 + 10 >= 60 holds.
  bool LastRowInView() const { return FView.TopIndex() + FView.VisibleRows() >= FView.Count(); }

  TLogBuffer FBuffer;
  TLogListBox FView;
};

TEST_F(LogListBoxGuiTest, FollowsTheEndOnlyWhileScrolledToIt) {
  Add(50);
  FView.UpdateView();
  EXPECT_EQ(FView.Count(), 50);
  EXPECT_TRUE(LastRowInView());

  Add(10);
  FView.UpdateView();
  EXPECT_TRUE(LastRowInView());

  // The user scrolls up to read: new events leave the view and the selection alone.
  FView.SetTopIndex(5);
  // Selecting may scroll to show row 7, so the top is set again after it, leaving the view away
  // from the end.
  FView.SetItemIndex(7);
  FView.SetTopIndex(5);
  Add(10);
  FView.UpdateView();
  // Ten new rows neither moved the top nor changed the selection.
  EXPECT_EQ(FView.TopIndex(), 5);
  EXPECT_EQ(FView.ItemIndex(), 7);
  EXPECT_TRUE(FView.Selected(7));

  // Back at the end it follows again; with AutoScroll off it never does.
  FView.MakeLastItemVisible();
  Add(3);
  FView.UpdateView();
  EXPECT_TRUE(LastRowInView());
  // With AutoScroll off the top stays put even though the view was at the end.
  FView.SetAutoScroll(false);
  const int top = FView.TopIndex();
  Add(20);
  FView.UpdateView();
  EXPECT_EQ(FView.TopIndex(), top);
}

// Fewer rows fit while the view follows the end: a wide line brings a horizontal scroll bar, or
// the view, hidden while rows came, is shown lower. The last row stays in view.
TEST_F(LogListBoxGuiTest, KeepsFollowingTheEndWhenFewerRowsFit) {
  Add(50);
  FView.UpdateView();
  Add(1, ltInfo, QString(300, 'x'));
  Add(2);
  FView.UpdateView();
  // The wait lets the scroll bar appear after painting; it takes height, so fewer rows fit.
  FView.grab(); // draws the wide row, which widens the scroll range
  QTest::qWait(50);
  ASSERT_TRUE(FView.horizontalScrollBar()->isVisible());
  EXPECT_TRUE(LastRowInView());
  Add(5);
  FView.UpdateView();
  EXPECT_TRUE(LastRowInView());

  // Rows arrive while the view is hidden, then it is shown at half its height; the last row must
  // still be in view.
  FView.hide();
  Add(30);
  FView.UpdateView();
  FView.resize(FView.width(), FView.ItemHeight() * 5);
  FView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView, TestEnv::ScaledMs(5000)));
  EXPECT_TRUE(LastRowInView()) << FView.TopIndex() << " " << FView.VisibleRows();
}

TEST_F(LogListBoxGuiTest, CopiesTheSelectedLinesAsTheLogFileShowsThem) {
  Add(2);
  Add(1, ltWarning, "careful");
  FView.UpdateView();
  QApplication::clipboard()->setText("old");
  // With nothing selected the clipboard is emptied: the old text is gone.
  FView.CopyToClipboard(true);
  EXPECT_EQ(QApplication::clipboard()->text(), "") << "nothing selected";

  FView.SetItemIndex(0);
  QTest::keyClick(&FView, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&FView, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(FView.SelCount(), 3);
  // Deselecting the middle row leaves rows 0 and 2 selected.
  FView.SetSelected(1, false);
  FView.CopyToClipboard(true);
  EXPECT_EQ(QApplication::clipboard()->text(),
            FBuffer.GetEvent(0)->AsText() + "\n" + FBuffer.GetEvent(2)->AsText() + "\n");
  EXPECT_TRUE(QApplication::clipboard()->text().contains("careful2"));
  FView.CopyToClipboard(false);
  // Copying all rows gives three lines.
  EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 3);
}

TEST_F(LogListBoxGuiTest, NextWarningOrErrorWrapsToTheFirst) {
  Add(2);
  Add(1, ltWarning);
  Add(3);
  Add(1, ltError);
  Add(2);
  FView.UpdateView();
  std::vector<int> visited;
  for (int i = 0; i < 3; ++i) {
    // Rows 2 (warning) and 6 (error) are found in turn, then the search wraps back to row 2.
    FView.SelectNextWarningOrError();
    visited.push_back(FView.ItemIndex());
  }
  EXPECT_EQ(visited, (std::vector<int>{2, 6, 2}));
  // Each jump leaves exactly one row selected.
  EXPECT_EQ(FView.SelCount(), 1);
}

TEST_F(LogListBoxGuiTest, HorizontalExtentGrowsAndNeverShrinks) {
  Add(1, ltInfo, QString(300, 'x'));
  FView.UpdateView();
  FView.grab(); // draws the rows
  // The extent is measured after the 300-character row was painted.
  const int extent = FView.HorizontalExtent();
  EXPECT_GT(extent, FView.viewport()->width());
  EXPECT_GT(FView.horizontalScrollBar()->maximum(), 0);
  // Clearing the buffer and attaching it again with one short row leaves the extent at its widest
  // value.
  FBuffer.Clear();
  Add(1);
  FView.SetLog(&FBuffer);
  FView.grab();
  EXPECT_EQ(FView.HorizontalExtent(), extent);
}

} // namespace
