#pragma once

// The selected row of a list whose length its host gives: an index that wraps when stepped past
// either end, and that is never left pointing beyond the list.

class ISelectionHost {
public:
  virtual int StringCount() const = 0;

protected:
  ~ISelectionHost() = default;
};

class TSelection final {
public:
  // Nothing selected. The host is not owned and must outlive the selection.
  explicit TSelection(const ISelectionHost& _host) : FHost(_host) {}

  int Index() const { return FIndex; }
  bool Valid() const { return IsValidIndex(FIndex); }

  // An index outside the list selects nothing.
  void Select(int _index);
  void SelectNone() { FIndex = -1; }
  void SelectFirst() { Select(0); }
  void SelectLast() { Select(FHost.StringCount() - 1); }
  // From the last item, or from nothing, to the first; nothing happens in an empty list.
  void SelectNext();
  // From the first item, or from nothing, to the last; nothing happens in an empty list.
  void SelectPrevious();
  // After the list shrank: an index beyond the end becomes the last item.
  void Validate();

private:
  bool IsValidIndex(int _index) const { return _index >= 0 && _index < FHost.StringCount(); }

  int FIndex = -1;
  const ISelectionHost& FHost;
};
