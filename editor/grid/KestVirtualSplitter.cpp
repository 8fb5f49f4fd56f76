/*
 * Keeps the user's clamped choice apart from the position in use. Width changes work out the
 * position in use from that choice, and Apply tells OnMoved only when the value really changes.
 */
#include "editor/grid/KestVirtualSplitter.h"

#include <algorithm>

int TkVirtualSplitter::Clamp(int _value) const {
  if (_value < FMinLeft)
    return FMinLeft;
  if (_value > FParentWidth - FMinRight)
    return FParentWidth - FMinRight;
  return _value;
}

void TkVirtualSplitter::SetPosition(int _value) {
  UserPosition = Clamp(_value);
  Apply(UserPosition);
}

void TkVirtualSplitter::SetParentWidth(int _value) {
  if (_value == FParentWidth)
    return;
  FParentWidth = _value;
  // Example with MinRight 50: at position 300, shrinking the width to 320 gives 270 < 300, so the
  // divider goes to 270. Growing the width to 600 then restores Clamp(300), which is 300.
  if (_value - FMinRight < EffectivePosition)
    Apply(_value - FMinRight);
  else
    Apply(Clamp(UserPosition));
}

void TkVirtualSplitter::SetInitialPosition(int _value) {
  FInitialPosition = _value;
  UserPosition = _value;
  EffectivePosition = _value;
}

void TkVirtualSplitter::Apply(int _position) {
  // A grid narrower than MinRight would put the divider left of the grid.
  _position = std::max(_position, 0);
  if (_position == EffectivePosition)
    return;
  EffectivePosition = _position;
  if (OnMoved)
    OnMoved();
}
