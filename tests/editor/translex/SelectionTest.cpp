// The selected row of the language editor's list: stepping wraps at both ends, and the index
// never stays beyond a list that shrank.

#include "editor/translex/Selection.h"

#include <gtest/gtest.h>

namespace {

struct TCountHost final : ISelectionHost {
  int Count = 0;
  int StringCount() const override { return Count; }
};

TEST(TSelection, SteppingWrapsAtBothEnds) {
  TCountHost host;
  host.Count = 3;
  const struct {
    int From;
    bool Next;
    int To;
  } cases[] = {
      {-1, true, 0},  {0, true, 1},  {2, true, 0},  // next from nothing or the last: the first
      {-1, false, 2}, {0, false, 2}, {2, false, 1}, // previous from nothing or the first: the last
  };
  for (const auto& c : cases) {
    TSelection selection(host);
    selection.Select(c.From);
    c.Next ? selection.SelectNext() : selection.SelectPrevious();
    EXPECT_EQ(selection.Index(), c.To) << c.From << (c.Next ? " next" : " previous");
  }
}

TEST(TSelection, EmptyListAndInvalidIndexesSelectNothing) {
  TCountHost host;
  TSelection selection(host);
  selection.SelectNext();
  selection.SelectPrevious();
  selection.SelectLast();
  EXPECT_EQ(selection.Index(), -1);
  EXPECT_FALSE(selection.Valid());

  host.Count = 2;
  selection.Select(2);
  EXPECT_EQ(selection.Index(), -1);
  selection.SelectLast();
  EXPECT_EQ(selection.Index(), 1);
  EXPECT_TRUE(selection.Valid());
}

TEST(TSelection, ValidateMovesAnIndexBeyondTheEndToTheLastItem) {
  TCountHost host;
  host.Count = 5;
  TSelection selection(host);
  selection.Select(4);
  host.Count = 4; // the last string was deleted
  selection.Validate();
  EXPECT_EQ(selection.Index(), 3);
  selection.Select(1);
  selection.Validate();
  EXPECT_EQ(selection.Index(), 1);
  host.Count = 0; // the only string was deleted
  selection.Validate();
  EXPECT_EQ(selection.Index(), -1);
}

} // namespace
