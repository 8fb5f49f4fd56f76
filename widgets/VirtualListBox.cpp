/*
 * Keeps the state of the list: a row count, one row height, a selection flag for each row with a
 * running count in FSelCount, the current row, and an anchor for Shift ranges. The vertical scroll
 * bar's value is the top row index, so vertical scrolling moves by whole rows. The horizontal bar
 * counts pixels against FHorizontalExtent. Painting asks the subclass to draw each visible row,
 * fills the rest of the view with the base colour and then draws the overlay. Keys and clicks go
 * through MoveCurrent, which applies the Shift and Ctrl rules, sets the current row and scrolls it
 * into view.
 */
#include "widgets/VirtualListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TVirtualListBox::TVirtualListBox(QWidget* _parent) : QAbstractScrollArea(_parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The scroll value is a row index, so one step moves one row.
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(8);
}

void TVirtualListBox::SetCount(int _count) {
  _count = std::max(0, _count);
  if (_count == FCount)
    return;
  // Selected rows that are dropped are taken off FSelCount, so the count keeps matching the flags.
  // Example: shrinking from 10 rows to 5 with rows 3 and 7 selected changes FSelCount from 2 to 1.
  if (_count < FCount) {
    for (int i = _count; i < FCount; ++i)
      if (FSelected[size_t(i)])
        --FSelCount;
  }
  FSelected.resize(size_t(_count), false);
  FCount = _count;
  if (FItemIndex >= FCount) {
    FItemIndex = -1;
    emit CurrentRowChanged(-1);
  }
  if (FAnchor >= FCount)
    FAnchor = -1;
  UpdateScrollBars();
  viewport()->update();
}

void TVirtualListBox::SetItemHeight(int _height) {
  // A height of at least 1 keeps the divisions in VisibleRows, ItemAtPos and paintEvent away from
  // zero.
  _height = std::max(1, _height);
  if (_height == FItemHeight)
    return;
  FItemHeight = _height;
  UpdateScrollBars();
  viewport()->update();
}

void TVirtualListBox::SetMultiSelect(bool _value) {
  FMultiSelect = _value;
  // When switching to single selection with several rows selected, only the current row stays
  // selected. If there is no current row, nothing stays selected.
  if (!FMultiSelect && FSelCount > 1)
    SetItemIndex(FItemIndex);
}

int TVirtualListBox::TopIndex() const {
  return verticalScrollBar()->value();
}

void TVirtualListBox::SetTopIndex(int _index) {
  verticalScrollBar()->setValue(std::max(0, _index));
}

// Example: a viewport 100 pixels high with 16-pixel rows holds 6 whole rows. The result is at
// least 1, so paging and MakeVisible still move even in a very short view.
int TVirtualListBox::VisibleRows() const {
  return std::max(1, viewport()->height() / FItemHeight);
}

// Example: with the top at row 10 and 6 visible rows, row 20 sets the top to 15, so row 20 becomes
// the bottom row.
void TVirtualListBox::MakeVisible(int _index) {
  if (_index < 0 || _index >= FCount)
    return;
  if (_index < TopIndex())
    SetTopIndex(_index);
  else if (_index >= TopIndex() + VisibleRows())
    SetTopIndex(_index - VisibleRows() + 1);
}

void TVirtualListBox::SetCurrent(int _index) {
  if (_index == FItemIndex)
    return;
  FItemIndex = _index;
  emit CurrentRowChanged(_index);
}

void TVirtualListBox::SetItemIndex(int _index) {
  if (_index < -1 || _index >= FCount)
    _index = -1;
  ClearSelection();
  if (_index >= 0)
    SetSelected(_index, true);
  FAnchor = _index;
  SetCurrent(_index);
  MakeVisible(_index);
  viewport()->update();
}

bool TVirtualListBox::Selected(int _index) const {
  return _index >= 0 && _index < FCount && FSelected[size_t(_index)];
}

void TVirtualListBox::SetSelected(int _index, bool _value) {
  if (_index < 0 || _index >= FCount || FSelected[size_t(_index)] == _value)
    return;
  // In single selection, selecting a row clears the others first, so at most one row is ever
  // selected.
  if (_value && !FMultiSelect)
    ClearSelection();
  FSelected[size_t(_index)] = _value;
  FSelCount += _value ? 1 : -1;
  viewport()->update();
}

int TVirtualListBox::SelCount() const {
  return FSelCount;
}

void TVirtualListBox::ClearSelection() {
  if (FSelCount == 0)
    return;
  std::fill(FSelected.begin(), FSelected.end(), false);
  FSelCount = 0;
  viewport()->update();
}

void TVirtualListBox::SelectAll() {
  if (!FMultiSelect)
    return;
  std::fill(FSelected.begin(), FSelected.end(), true);
  FSelCount = FCount;
  viewport()->update();
}

int TVirtualListBox::ItemAtPos(const QPoint& _point) const {
  if (_point.y() < 0)
    return -1;
  // Example: with the top at row 5 and 16-pixel rows, y = 40 gives row 5 + 2 = 7. The x coordinate
  // is not checked.
  const int index = TopIndex() + _point.y() / FItemHeight;
  return index < FCount ? index : -1;
}

QRect TVirtualListBox::ItemRect(int _index) const {
  const int width = std::max(viewport()->width(), FHorizontalExtent);
  // Rows above the top row get a negative y. x moves left by the horizontal scroll position.
  return {-horizontalScrollBar()->value(), (_index - TopIndex()) * FItemHeight, width, FItemHeight};
}

void TVirtualListBox::SetHorizontalExtent(int _extent) {
  if (_extent == FHorizontalExtent)
    return;
  FHorizontalExtent = std::max(0, _extent);
  UpdateScrollBars();
}

void TVirtualListBox::UpdateScrollBars() {
  QScrollBar* vertical = verticalScrollBar();
  // The largest top row leaves the last row at the bottom of the view. Example: 100 rows with 6
  // visible gives the range 0 to 94.
  vertical->setRange(0, std::max(0, FCount - VisibleRows()));
  vertical->setPageStep(VisibleRows());
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, std::max(0, FHorizontalExtent - viewport()->width()));
  horizontal->setPageStep(viewport()->width());
}

QColor TVirtualListBox::RowBackground(bool _selected) const {
  if (!_selected)
    return palette().color(QPalette::Base);
  return palette().color(hasFocus() ? QPalette::Highlight : QPalette::Button);
}

void TVirtualListBox::DrawBackground(QPainter& _painter, const QRect& _rect) {
  _painter.fillRect(_rect, palette().color(QPalette::Base));
}

void TVirtualListBox::paintEvent(QPaintEvent* /*_event*/) {
  QPainter painter(viewport());
  const int top = TopIndex();
  // Includes the partly visible row at the bottom. With no rows, last is -1, nothing is drawn, and
  // the whole view gets the background.
  const int last = std::min(FCount - 1, top + viewport()->height() / FItemHeight + 1);
  int bottom = 0;
  for (int index = top; index <= last; ++index) {
    const QRect rect = ItemRect(index);
    // The clip and the save/restore keep each DrawItem call from drawing on, or changing the
    // painter for, other rows.
    painter.save();
    painter.setClipRect(rect);
    DrawItem(painter, index, rect, Selected(index));
    painter.restore();
    bottom = rect.bottom() + 1;
  }
  if (bottom < viewport()->height())
    DrawBackground(painter, QRect(0, bottom, viewport()->width(), viewport()->height() - bottom));
  DrawOverlay(painter);
}

void TVirtualListBox::resizeEvent(QResizeEvent* _event) {
  QAbstractScrollArea::resizeEvent(_event);
  UpdateScrollBars();
}

void TVirtualListBox::scrollContentsBy(int /*_dx*/, int /*_dy*/) {
  // Rows are placed from TopIndex when painting, so a scroll repaints the whole view instead of
  // shifting pixels.
  viewport()->update();
}

void TVirtualListBox::focusInEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusInEvent(_event);
  viewport()->update();
}

void TVirtualListBox::focusOutEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusOutEvent(_event);
  viewport()->update();
}

void TVirtualListBox::MoveCurrent(int _index, Qt::KeyboardModifiers _modifiers) {
  if (FCount == 0)
    return;
  _index = std::clamp(_index, 0, FCount - 1);
  // Shift makes the selection exactly the range from the anchor to _index and leaves the anchor
  // where it is. Example: anchor 3, Shift to 7 selects rows 3 to 7. Ctrl toggles one row and
  // leaves the others as they are.
  if (FMultiSelect && (_modifiers & Qt::ShiftModifier) && FAnchor >= 0) {
    ClearSelection();
    for (int i = std::min(FAnchor, _index); i <= std::max(FAnchor, _index); ++i)
      SetSelected(i, true);
  } else if (FMultiSelect && (_modifiers & Qt::ControlModifier)) {
    SetSelected(_index, !Selected(_index));
    FAnchor = _index;
  } else {
    ClearSelection();
    SetSelected(_index, true);
    FAnchor = _index;
  }
  SetCurrent(_index);
  MakeVisible(_index);
  viewport()->update();
}

void TVirtualListBox::keyPressEvent(QKeyEvent* _event) {
  const Qt::KeyboardModifiers modifiers = _event->modifiers();
  // With no current row, Up and Down go to row 0. Paging moves VisibleRows - 1 rows, so one row
  // stays in view, and MoveCurrent clamps the result. Example: 6 visible rows, current row 10,
  // PageDown goes to 15.
  const int current = std::max(FItemIndex, 0);
  switch (_event->key()) {
  case Qt::Key_Up:
    MoveCurrent(FItemIndex < 0 ? 0 : current - 1, modifiers);
    break;
  case Qt::Key_Down:
    MoveCurrent(FItemIndex < 0 ? 0 : current + 1, modifiers);
    break;
  case Qt::Key_PageUp:
    MoveCurrent(current - VisibleRows() + 1, modifiers);
    break;
  case Qt::Key_PageDown:
    MoveCurrent(current + VisibleRows() - 1, modifiers);
    break;
  case Qt::Key_Home:
    MoveCurrent(0, modifiers);
    break;
  case Qt::Key_End:
    MoveCurrent(FCount - 1, modifiers);
    break;
  case Qt::Key_A:
    if (modifiers == Qt::ControlModifier && FMultiSelect) {
      SelectAll();
      break;
    }
    QAbstractScrollArea::keyPressEvent(_event);
    return;
  default:
    QAbstractScrollArea::keyPressEvent(_event);
    return;
  }
  _event->accept();
}

void TVirtualListBox::mousePressEvent(QMouseEvent* _event) {
  if (_event->button() != Qt::LeftButton && _event->button() != Qt::RightButton) {
    QAbstractScrollArea::mousePressEvent(_event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  // A click below the last row only takes the focus.
  const int index = ItemAtPos(_event->position().toPoint());
  if (index < 0)
    return;
  // A right click on a selected row keeps the selection (for the context menu).
  if (_event->button() == Qt::RightButton && Selected(index)) {
    SetCurrent(index);
    viewport()->update();
    return;
  }
  MoveCurrent(index, _event->modifiers());
  // Dragging to extend the selection is allowed only for a left press in a multi-select list.
  FSelectingByMouse = FMultiSelect && _event->button() == Qt::LeftButton;
}

void TVirtualListBox::mouseMoveEvent(QMouseEvent* _event) {
  if (!FSelectingByMouse || !(_event->buttons() & Qt::LeftButton))
    return;
  const QPoint point = _event->position().toPoint();
  int index = ItemAtPos(point);
  if (index < 0)
    index = point.y() < 0 ? std::max(TopIndex() - 1, 0) : FCount - 1;
  if (index != FItemIndex)
    MoveCurrent(index, Qt::ShiftModifier);
}

void TVirtualListBox::mouseReleaseEvent(QMouseEvent* _event) {
  FSelectingByMouse = false;
  _event->accept();
}
