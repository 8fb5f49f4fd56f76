/*
 * Steps the selected index through the host's list, reading StringCount on each call so the index
 * follows the list's current length; -1 means nothing.
 */
#include "editor/translex/Selection.h"

void TSelection::Select(int _index) {
  FIndex = IsValidIndex(_index) ? _index : -1;
}

void TSelection::SelectNext() {
  const int count = FHost.StringCount();
  if (count <= 0)
    return;
  // With 3 items: -1 or 2 go to 0, and 0 goes to 1.
  FIndex = (FIndex < 0 || FIndex >= count - 1) ? 0 : FIndex + 1;
}

void TSelection::SelectPrevious() {
  const int count = FHost.StringCount();
  if (count <= 0)
    return;
  // With 3 items: -1, 0 or an index past the end go to 2, and 2 goes to 1.
  FIndex = (FIndex <= 0 || FIndex >= count) ? count - 1 : FIndex - 1;
}

void TSelection::Validate() {
  const int count = FHost.StringCount();
  if (count <= 0)
    FIndex = -1;
  else if (FIndex >= count)
    FIndex = count - 1;
}
