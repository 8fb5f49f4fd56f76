/*
 * Drives a TkSplitter bar with synthetic mouse events inside a shown window. The fixture places a
 * 7 px wide bar at x 250 in a 500 by 300 window and records the bar's left edge at each OnEndMove,
 * so tests compare final positions and how many end events fired. The cases cover the drag bounds,
 * a refused start, position adjustment in OnMove, cancelling with a right click, the ghost bar
 * used without live update, and vertical direction.
 */
#include "editor/grid/KestSplitter.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QRubberBand>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

class KestSplitterGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    FWindow.resize(500, 300);
    FSplitter.setGeometry(250, 0, 7, 300);
    FSplitter.OnEndMove = [this](TkSplitter& _sender) { FEndMoves.push_back(_sender.x()); };
    FWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow, TestEnv::ScaledMs(5000)));
  }

  // Presses at the bar's middle, moves by _dx in two steps and releases there.
  void Drag(int _dx) {
    const QPoint start(3, 150);
    QTest::mousePress(&FSplitter, Qt::LeftButton, {}, start);
    QTest::mouseMove(&FSplitter, start + QPoint(_dx / 2, 0));
    // Event positions are local to the bar, so if the bar already moved during the first step that
    // shift is subtracted to keep the total travel at _dx; with _dx 40 and a 20 px live move the
    // end is 3 + 40 - 20 = 23.
    const QPoint end = start + QPoint(_dx - (FSplitter.x() - FStartLeft), 0);
    QTest::mouseMove(&FSplitter, end);
    QTest::mouseRelease(&FSplitter, Qt::LeftButton, {}, end);
  }

  QWidget FWindow;
  TkSplitter FSplitter{&FWindow};
  std::vector<int> FEndMoves;
  int FStartLeft = 250;
};

// Min bounds the left edge from the window's left and Max from its right: 500 - 200 - 7 = 293, so
// -200 stops at 200, 300 stops at 293, and 20 lands freely at 270.
TEST_F(KestSplitterGuiTest, MinAndMaxBoundTheDragOnBothSides) {
  FSplitter.SetMin(200);
  FSplitter.SetMax(200);
  const struct {
    int Dx;
    int Left;
  } cases[] = {{-200, 200}, {300, 293}, {20, 270}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dx);
    // The bar and the drag origin are reset so each case starts from 250.
    FSplitter.move(250, 0);
    FStartLeft = 250;
    Drag(c.Dx);
    EXPECT_EQ(FSplitter.x(), c.Left);
    EXPECT_FALSE(FSplitter.Dragging());
  }
}

TEST_F(KestSplitterGuiTest, ARefusedStartLeavesTheBarIdle) {
  int asked = 0;
  // Refusing in OnStartMove leaves the bar where it was and fires no end event.
  FSplitter.OnStartMove = [&](TkSplitter&, bool& _canMove) {
    ++asked;
    _canMove = false;
  };
  Drag(40);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(FSplitter.x(), 250);
  EXPECT_TRUE(FEndMoves.empty());
}

TEST_F(KestSplitterGuiTest, OnMoveMayChangeEachPosition) {
  // The handler rounds each proposed left edge down to a multiple of 10, and the bar ends on such
  // a position.
  FSplitter.OnMove = [](TkSplitter&, int& _left, int&) { _left -= _left % 10; };
  Drag(27);
  EXPECT_EQ(FSplitter.x() % 10, 0);
}

TEST_F(KestSplitterGuiTest, AReleaseWithoutAMoveKeepsThePositionAndCallsNothing) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live);
    FSplitter.SetLiveUpdate(live);
    QTest::mousePress(&FSplitter, Qt::LeftButton, {}, QPoint(3, 150));
    QTest::mouseRelease(&FSplitter, Qt::LeftButton, {}, QPoint(3, 150));
    // A release elsewhere without any move event recorded does not jump to 0 either.
    QTest::mousePress(&FSplitter, Qt::LeftButton, {}, QPoint(3, 150));
    QTest::mouseRelease(&FSplitter, Qt::LeftButton, {}, QPoint(5, 150));
    EXPECT_EQ(FSplitter.x(), 250);
  }
  // A release without a move may either fire no end event or one at the unchanged 250; both are
  // accepted.
  EXPECT_TRUE(FEndMoves.empty() || FEndMoves == std::vector<int>{250});
}

TEST_F(KestSplitterGuiTest, ARightClickCancelsTheDragWithOneEndEvent) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live);
    FEndMoves.clear();
    FSplitter.SetLiveUpdate(live);
    QTest::mousePress(&FSplitter, Qt::LeftButton, {}, QPoint(3, 150));
    QTest::mouseMove(&FSplitter, QPoint(40, 150));
    // End events fired before the cancel are counted, so only the cancel's own event is checked.
    const size_t duringDrag = FEndMoves.size();
    // The right click puts the bar back at 250 in both modes, fires exactly one end event and
    // removes the ghost; the later left release adds nothing.
    QTest::mousePress(&FSplitter, Qt::RightButton, {}, QPoint(40, 150));
    EXPECT_FALSE(FSplitter.Dragging());
    EXPECT_EQ(FSplitter.x(), 250);
    ASSERT_EQ(FEndMoves.size(), duringDrag + 1);
    EXPECT_EQ(FEndMoves.back(), 250);
    EXPECT_EQ(FSplitter.GhostBar(), nullptr);
    QTest::mouseRelease(&FSplitter, Qt::LeftButton, {}, QPoint(40, 150));
    EXPECT_EQ(FEndMoves.size(), duringDrag + 1);
  }
}

TEST_F(KestSplitterGuiTest, WithoutLiveUpdateAGhostBarFollowsAndTheBarMovesOnlyAtTheRelease) {
  FSplitter.SetLiveUpdate(false);
  QTest::mousePress(&FSplitter, Qt::LeftButton, {}, QPoint(3, 150));
  QTest::mouseMove(&FSplitter, QPoint(33, 150));
  ASSERT_NE(FSplitter.GhostBar(), nullptr);
  // The ghost moved 33 - 3 = 30 px to x 280; it is 4 px wide rather than 7 and spans the full 300
  // height.
  EXPECT_EQ(FSplitter.GhostBar()->geometry(), QRect(280, 0, 4, 300));
  EXPECT_EQ(FSplitter.x(), 250);
  EXPECT_TRUE(FEndMoves.empty());
  QTest::mouseRelease(&FSplitter, Qt::LeftButton, {}, QPoint(33, 150));
  EXPECT_EQ(FSplitter.x(), 280);
  EXPECT_EQ(FEndMoves, std::vector<int>{280});
  EXPECT_EQ(FSplitter.GhostBar(), nullptr);
}

TEST_F(KestSplitterGuiTest, AVerticalSplitterMovesUpAndDown) {
  // The geometry is set after the direction, as a 7 px high bar; a 20 px drag down moves it from y
  // 100 to 120 and leaves x at 0.
  FSplitter.SetDirection(sdVertical);
  FSplitter.setGeometry(0, 100, 500, 7);
  EXPECT_EQ(FSplitter.cursor().shape(), Qt::SplitVCursor);
  QTest::mousePress(&FSplitter, Qt::LeftButton, {}, QPoint(100, 3));
  QTest::mouseMove(&FSplitter, QPoint(100, 23));
  QTest::mouseRelease(&FSplitter, Qt::LeftButton, {}, QPoint(100, 23));
  EXPECT_EQ(FSplitter.y(), 120);
  EXPECT_EQ(FSplitter.x(), 0);
}

} // namespace
