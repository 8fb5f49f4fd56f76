#pragma once

// A list box whose rows live elsewhere: it knows only their count and height and asks DrawItem
// to draw each visible row, so a list of a million log events costs no more than a list of ten.
// Rows have one height; the list scrolls by whole rows vertically and by pixels horizontally up to
// the extent its owner sets. Single or extended multi-selection with the usual keys and clicks.

#include <QAbstractScrollArea>

#include <vector>

class QColor;

class TVirtualListBox : public QAbstractScrollArea {
  Q_OBJECT

public:
  explicit TVirtualListBox(QWidget* _parent = nullptr);

  int Count() const { return FCount; }
  // Keeps the selection of rows that still exist; a current row beyond the end becomes -1.
  void SetCount(int _count);
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int _height);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool _value);

  // The row at the top of the view.
  int TopIndex() const;
  void SetTopIndex(int _index);
  // Whole rows that fit in the view.
  int VisibleRows() const;
  // Scrolls as little as possible so the row is fully visible.
  void MakeVisible(int _index);

  // The current (focused) row; -1 when none. Setting it selects only that row.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int _index);
  bool Selected(int _index) const;
  void SetSelected(int _index, bool _value);
  int SelCount() const;
  void ClearSelection();
  void SelectAll();

  // The row under a point of the viewport; -1 below the last row.
  int ItemAtPos(const QPoint& _point) const;
  // The row's rectangle in viewport coordinates, shifted by the horizontal scroll position.
  QRect ItemRect(int _index) const;

  // The scrollable width of the rows; the horizontal scroll bar appears when it exceeds the view.
  int HorizontalExtent() const { return FHorizontalExtent; }
  void SetHorizontalExtent(int _extent);

signals:
  void CurrentRowChanged(int _index);

protected:
  // Draws one row into _rect (viewport coordinates); the painter clips to the row.
  virtual void DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) = 0;
  // Paints the view below the last row and anything drawn over the rows.
  virtual void DrawBackground(QPainter& _painter, const QRect& _rect);
  virtual void DrawOverlay(QPainter& /*_painter*/) {}
  // A row's background: the highlight while the list has the focus, the button colour (a
  // selection that still shows) while it has not, the base colour when the row is not selected.
  QColor RowBackground(bool _selected) const;

  void paintEvent(QPaintEvent* _event) override;
  void resizeEvent(QResizeEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;
  void focusInEvent(QFocusEvent* _event) override;
  void focusOutEvent(QFocusEvent* _event) override;
  void scrollContentsBy(int _dx, int _dy) override;

  // Moves the current row as a key or click would: alone, extending from the anchor (Shift), or
  // toggling (Ctrl) in a multi-select list.
  void MoveCurrent(int _index, Qt::KeyboardModifiers _modifiers);

private:
  void UpdateScrollBars();
  void SetCurrent(int _index);

  int FCount = 0;
  int FItemHeight = 16;
  bool FMultiSelect = false;
  int FItemIndex = -1;
  int FAnchor = -1;
  std::vector<bool> FSelected;
  int FSelCount = 0;
  int FHorizontalExtent = 0;
  bool FSelectingByMouse = false;
};
