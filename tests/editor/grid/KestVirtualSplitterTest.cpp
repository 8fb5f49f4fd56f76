/*
 * Drives the splitter through parent widths and asked positions, checking where the divider lands
 * and how often OnMoved fires. Positions stay 50 from either side. A narrowing parent pushes the
 * divider left while the user's position is kept and restored on widening. An initial position
 * becomes the user's without a notification.
 */
#include "editor/grid/KestVirtualSplitter.h"

#include <gtest/gtest.h>

namespace {

TEST(TkVirtualSplitter, NarrowingPushesTheDividerLeftAndWideningBringsTheUsersPositionBack) {
  TkVirtualSplitter splitter;
  int moves = 0;
  splitter.OnMoved = [&] { ++moves; };
  splitter.SetParentWidth(400);
  splitter.SetPosition(100);
  const struct {
    int Width;
    int Position;
  } steps[] = {{120, 70}, {300, 100}, {130, 80}, {30, 0}, {10, 0}, {400, 100}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Width);
    splitter.SetParentWidth(step.Width);
    EXPECT_EQ(splitter.Position(), step.Position);
  }
  EXPECT_EQ(moves, 5); // 70, 100, 80, 0, 100: the two narrowest widths give 0 once
}

TEST(TkVirtualSplitter, PositionsAreClampedBetweenMinLeftAndMinRight) {
  TkVirtualSplitter splitter;
  splitter.SetParentWidth(300);
  const struct {
    int Asked;
    int Position;
  } cases[] = {{10, 50}, {120, 120}, {290, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    splitter.SetPosition(c.Asked);
    EXPECT_EQ(splitter.Position(), c.Position);
  }
}

TEST(TkVirtualSplitter, TheInitialPositionIsSetWithoutTellingAnyone) {
  TkVirtualSplitter splitter;
  int moves = 0;
  splitter.OnMoved = [&] { ++moves; };
  splitter.SetInitialPosition(150);
  EXPECT_EQ(splitter.Position(), 150);
  EXPECT_EQ(moves, 0);
  splitter.SetParentWidth(500); // the user's position is the initial one
  EXPECT_EQ(splitter.Position(), 150);
}

} // namespace
