#pragma once

// The position of a column divider without a window of its own: the option grid's divider between
// the name and the value column. Shrinking the width pushes the divider left; growing it brings
// the divider back towards the position the user chose. The position is never below 0.

#include <functional>

class TkVirtualSplitter final {
public:
  // The position in use.
  int Position() const { return EffectivePosition; }
  // Clamps, remembers as the user's choice and applies.
  void SetPosition(int _value);
  int ParentWidth() const { return FParentWidth; }
  void SetParentWidth(int _value);
  int InitialPosition() const { return FInitialPosition; }
  // Sets the position outright, without telling OnMoved.
  void SetInitialPosition(int _value);
  int MinLeft() const { return FMinLeft; }
  void SetMinLeft(int _value) { FMinLeft = _value; }
  // Smallest distance of the position from ParentWidth.
  int MinRight() const { return FMinRight; }
  void SetMinRight(int _value) { FMinRight = _value; }
  int Width() const { return FWidth; }
  void SetWidth(int _value) { FWidth = _value; }

  // Told when the position in use changes.
  std::function<void()> OnMoved;

private:
  // MinLeft wins only below it: a parent narrower than MinLeft + MinRight may give less.
  int Clamp(int _value) const;
  void Apply(int _position);

  int EffectivePosition = 100;
  int UserPosition = 100;
  int FParentWidth = 0;
  int FMinLeft = 50;
  int FMinRight = 50;
  int FInitialPosition = 100;
  int FWidth = 4;
};
