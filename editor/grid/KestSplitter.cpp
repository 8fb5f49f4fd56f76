/*
 * Runs the drag of a splitter bar. A left press starts a drag unless OnStartMove refuses it. Each
 * mouse move shifts the bar's geometry by the mouse offset from the press point, clamps it to the
 * limits and lets OnMove adjust the result. With LiveUpdate the bar moves at every step; without
 * it a rubber-band ghost follows the mouse and the bar moves once, on release. LastSplitterRect
 * carries the latest position between these steps, and a right press during a drag puts the bar
 * back at StartRect.
 */
#include "editor/grid/KestSplitter.h"

#include <QMouseEvent>
#include <QRubberBand>

namespace {

// The ghost bar is as wide as the two 2-pixel focus rectangles the bar was drawn with.
constexpr int cGhostThickness = 4;

} // namespace

TkSplitter::TkSplitter(QWidget* _parent) : QWidget(_parent) {
  resize(3, 200);
  UpdateCursor();
}

TkSplitter::~TkSplitter() = default;

void TkSplitter::SetDirection(TSplitDirection _value) {
  if (_value == FDirection)
    return;
  FDirection = _value;
  UpdateCursor();
}

const QRubberBand* TkSplitter::GhostBar() const {
  return FGhostBar != nullptr && FGhostBar->isVisible() ? FGhostBar : nullptr;
}

void TkSplitter::UpdateCursor() {
  setCursor(FDirection == sdHorizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void TkSplitter::paintEvent(QPaintEvent* /*_event*/) {
  if (OnPaint)
    OnPaint(*this);
}

// FMin is checked first, so in a parent too narrow for both limits the bar stays at FMin. Example:
// parent width 500, FMax 50 and bar width 3 give a limit of 450, so a left edge of 460 becomes
// 447.
QRect TkSplitter::Clamp(QRect _rect) const {
  const QWidget* parent = parentWidget();
  if (parent == nullptr)
    return _rect;
  if (FDirection == sdHorizontal) {
    const int limit = parent->width() - FMax;
    if (_rect.left() < FMin)
      _rect.moveLeft(FMin);
    else if (_rect.left() + _rect.width() > limit)
      _rect.moveLeft(limit - _rect.width());
  } else {
    const int limit = parent->height() - FMax;
    if (_rect.top() < FMin)
      _rect.moveTop(FMin);
    else if (_rect.top() + _rect.height() > limit)
      _rect.moveTop(limit - _rect.height());
  }
  return _rect;
}

void TkSplitter::mousePressEvent(QMouseEvent* _event) {
  // A right press while dragging cancels the drag and is not passed to QWidget.
  if (FDragging && _event->button() == Qt::RightButton) {
    CancelDrag();
    return;
  }
  if (_event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(_event);
    return;
  }
  bool canMove = true;
  if (OnStartMove)
    OnStartMove(*this, canMove);
  if (!canMove) {
    _event->accept(); // a refused drag is not passed on either
    return;
  }
  FDragging = true;
  // The drag starts with a null rectangle, so a release with no recorded move applies nothing.
  LastSplitterRect = QRect();
  StartRect = geometry();
  MouseDownPos = _event->position().toPoint();
  if (!FLiveUpdate)
    MoveGhostBar(StartRect);
  _event->accept();
}

void TkSplitter::mouseMoveEvent(QMouseEvent* _event) {
  if (!FDragging) {
    QWidget::mouseMoveEvent(_event);
    return;
  }
  // The event position is local to the bar, so the offset from the press point keeps the grabbed
  // spot under the mouse. This holds whether or not a live drag has already moved the bar.
  const QPoint point = _event->position().toPoint();
  QRect moved = geometry();
  if (FDirection == sdHorizontal)
    moved.translate(point.x() - MouseDownPos.x(), 0);
  else
    moved.translate(0, point.y() - MouseDownPos.y());
  moved = Clamp(moved);
  int left = moved.left();
  int top = moved.top();
  if (OnMove)
    OnMove(*this, left, top);
  const QRect rect(left, top, width(), height());
  if (FLiveUpdate) {
    LastSplitterRect = rect;
    ApplyRect(rect);
  } else {
    MoveGhostBar(rect);
  }
}

void TkSplitter::mouseReleaseEvent(QMouseEvent* _event) {
  if (!FDragging || _event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(_event);
    return;
  }
  FDragging = false;
  HideGhostBar();
  // Without a recorded move there is nothing to apply: an empty rectangle would put the bar at 0.
  if (_event->position().toPoint() != MouseDownPos && !LastSplitterRect.isNull())
    ApplyRect(LastSplitterRect);
}

// ApplyRect also fires OnEndMove, so the owner lays out again after a cancel.
void TkSplitter::CancelDrag() {
  FDragging = false;
  HideGhostBar();
  LastSplitterRect = StartRect;
  ApplyRect(StartRect);
}

// An unchanged rectangle is skipped. Storing the rectangle here gives the release a position to
// apply.
void TkSplitter::MoveGhostBar(const QRect& _rect) {
  if (_rect == LastSplitterRect || parentWidget() == nullptr)
    return;
  if (FGhostBar == nullptr)
    FGhostBar = new QRubberBand(QRubberBand::Line, parentWidget()); // owned by the parent
  if (FDirection == sdHorizontal)
    FGhostBar->setGeometry(_rect.left(), _rect.top(), cGhostThickness, _rect.height());
  else
    FGhostBar->setGeometry(_rect.left(), _rect.top(), _rect.width(), cGhostThickness);
  FGhostBar->show();
  FGhostBar->raise();
  LastSplitterRect = _rect;
}

void TkSplitter::HideGhostBar() {
  if (FGhostBar != nullptr)
    FGhostBar->hide();
}

// Only the coordinate along the direction changes; the other keeps the bar's current value.
void TkSplitter::ApplyRect(const QRect& _rect) {
  if (FDirection == sdHorizontal)
    move(_rect.left(), y());
  else
    move(x(), _rect.top());
  if (OnEndMove)
    OnEndMove(*this);
}
