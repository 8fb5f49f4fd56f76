/*
 * Shows the task manager's tasks as a virtual list of indented rows with optional check boxes,
 * dotted tree lines and bold titles. The user can toggle tasks by click or space and reorder them
 * by dragging. The box keeps no copy of the rows: every paint, hit test and drop asks FTaskManager
 * by index, so Rebuild must follow any change in the manager's row count. A drag is armed in
 * mousePressEvent, started past a threshold and tracked in mouseMoveEvent, and dropped or
 * cancelled in mouseReleaseEvent. These steps share FDragSourceIndex, FDragPending, FDragging and
 * FCurrentDropLineIndex.
 */
#include "widgets/TaskListBox.h"

#include "foundation/KestUtilsText.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "widgets/TaskManager.h"
#include "widgets/ToolTips.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QToolTip>

namespace {

// Moves before a press turns into a drag.
constexpr int DragThreshold = 3;
// Width of a title's tooltip, in average characters.
constexpr int cToolTipColumns = 80;

} // namespace

TkTaskListBox::TkTaskListBox(QWidget* _parent) : TVirtualListBox(_parent) {
  SetItemHeight(CalcLineHeight(*this));
  // The indent per level is three quarters of the row height, with the quarter rounded down:
  // height 20 gives 15, and height 18 gives 12.
  FIndentStepWidth = ItemHeight() / 4 * 3;
}

void TkTaskListBox::SetTaskManager(TTaskManager* _taskManager) {
  FTaskManager = _taskManager;
  SetItemHeight(CalcLineHeight(*this));
  Rebuild();
}

void TkTaskListBox::Rebuild() {
  SetCount(FTaskManager ? FTaskManager->Count() : 0);
  viewport()->update();
}

void TkTaskListBox::ToggleEnabled(int _index) {
  const TTaskInfo* row = FTaskManager ? FTaskManager->GetTask(_index) : nullptr;
  // Row 0 never toggles. Neither do rows without a check box, nor a row whose parent is disabled,
  // which DrawItem draws greyed.
  if (_index <= 0 || row == nullptr || !row->HasCheckBox() || !row->ParentEnabled())
    return;
  // Only a repaint follows, because the row count is unchanged.
  row->UserOptions->SetEnabled(!row->Enabled());
  viewport()->update();
}

QRect TkTaskListBox::CheckBoxRectAt(const QRect& _row, int _level) const {
  // The box starts 4 pixels past the level's indent. It is the row height less 5 wide and less 2
  // high. Row height 20 at level 2 with step 15 gives left 34 and a box 15 by 18.
  const int left = _row.left() + _level * FIndentStepWidth + 4;
  return QRect(QPoint(left, _row.top() + 1),
               QPoint(left + _row.height() - 5 - 1, _row.bottom() - 1));
}

QRect TkTaskListBox::CheckBoxRect(int _index) const {
  if (!FTaskManager)
    return {};
  return CheckBoxRectAt(ItemRect(_index), FTaskManager->GetEffectiveIndent(_index));
}

void TkTaskListBox::DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) {
  const TTaskInfo* row = FTaskManager ? FTaskManager->GetTask(_index) : nullptr;
  const QPalette& colors = palette();
  const bool focused = hasFocus();
  _painter.fillRect(_rect, RowBackground(_selected));
  if (row == nullptr)
    return;

  const int level = FTaskManager->GetEffectiveIndent(_index);
  // Only rows deeper than one level draw tree lines, in the check box column one level up.
  if (row->Indent() > 1) {
    // Dotted tree lines in the column of the copy task's check box.
    const QRect column = CheckBoxRectAt(_rect, level - 1);
    const int x = column.center().x();
    const int middle = _rect.top() + _rect.height() / 2;
    const int bottom = row->IsLastCopySource() ? middle : _rect.bottom();
    _painter.save();
    _painter.setPen(colors.color(QPalette::Dark));
    // Dots start on an even y so they line up across adjacent rows. For the last copy source, the
    // vertical line stops at the middle, forming an L.
    for (int y = _rect.top() + (_rect.top() & 1); y <= bottom; y += 2)
      _painter.drawPoint(x, y);
    // The start keeps px + middle even, so horizontal dots skip x itself and land on every other
    // pixel up to the column's right edge.
    for (int px = x + ((x ^ middle) & 1 ? 1 : 2); px <= column.right(); px += 2)
      _painter.drawPoint(px, middle);
    _painter.restore();
  }

  const bool enabled = row->Enabled() && row->ParentEnabled();
  if (row->HasCheckBox()) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = CheckBoxRectAt(_rect, level);
    option.state = QStyle::State_None;
    // A disabled parent greys the box, while its own checked state still shows.
    if (row->ParentEnabled())
      option.state |= QStyle::State_Enabled;
    option.state |= row->Enabled() ? QStyle::State_On : QStyle::State_Off;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &_painter, this);
  }

  // Text uses the disabled colour when the task or its parent is off. It uses the highlighted
  // colour only when the selected row also has focus.
  QColor text = colors.color(QPalette::Text);
  if (!enabled)
    text = colors.color(QPalette::Disabled, QPalette::Text);
  else if (_selected && focused)
    text = colors.color(QPalette::HighlightedText);
  _painter.setFont(TitleFont(*row));
  _painter.setPen(text);
  _painter.drawText(TitleRect(_index, _rect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    OneLineText(row->Title()));
}

QRect TkTaskListBox::TitleRect(int _index, const QRect& _row) const {
  const TTaskInfo* row = FTaskManager ? FTaskManager->GetTask(_index) : nullptr;
  if (row == nullptr)
    return {};
  const int level = FTaskManager->GetEffectiveIndent(_index);
  // The title starts 3 pixels after the box, or after the indent when the row has no box.
  const int left = row->HasCheckBox() ? CheckBoxRectAt(_row, level).right() + 1 + 3
                                      : _row.left() + level * FIndentStepWidth + 3;
  // Width is right minus left, so the rect ends one pixel short of the row's right edge.
  return {left, _row.top(), _row.right() - left, _row.height()};
}

QFont TkTaskListBox::TitleFont(const TTaskInfo& _row) const {
  QFont font = this->font();
  font.setBold(_row.IsStatement());
  return font;
}

bool TkTaskListBox::viewportEvent(QEvent* _event) {
  if (_event->type() != QEvent::ToolTip)
    return TVirtualListBox::viewportEvent(_event);
  // The whole title of a row too narrow for it.
  const auto* help = static_cast<QHelpEvent*>(_event);
  const int index = ItemAtPos(help->pos());
  const TTaskInfo* row = FTaskManager ? FTaskManager->GetTask(index) : nullptr;
  const QString title = row != nullptr ? OneLineText(row->Title()) : QString();
  const QRect rect = TitleRect(index, ItemRect(index));
  // No tip is shown when no row is under the pointer or the title fits. Returning true marks the
  // event handled either way.
  if (row == nullptr ||
      QFontMetrics(TitleFont(*row), this).horizontalAdvance(title) <= rect.width()) {
    QToolTip::hideText();
    return true;
  }
  // Wrapped: a title may hold a long text of the task, and paths.
  const QFontMetrics tipMetrics(QToolTip::font());
  QToolTip::showText(
      help->globalPos(),
      WrappedToolTip(title, tipMetrics, tipMetrics.averageCharWidth() * cToolTipColumns),
      viewport(), ItemRect(index));
  return true;
}

void TkTaskListBox::DrawOverlay(QPainter& _painter) {
  if (!FDragging || FCurrentDropLineIndex < 0)
    return;
  // The drop line runs along the bottom of the target row, since the task is moved after it.
  const QRect row = ItemRect(FCurrentDropLineIndex);
  _painter.setPen(QPen(Qt::black, 1));
  _painter.drawLine(row.left() + 2, row.bottom(), row.right() - 2, row.bottom());
}

void TkTaskListBox::keyPressEvent(QKeyEvent* _event) {
  if (_event->key() == Qt::Key_Space && _event->modifiers() == Qt::NoModifier)
    ToggleEnabled(ItemIndex());
  TVirtualListBox::keyPressEvent(_event);
}

void TkTaskListBox::mousePressEvent(QMouseEvent* _event) {
  const QPoint point = _event->position().toPoint();
  const int index = ItemAtPos(point);
  // Any left press on a row emits Clicked first, then either toggles the box under the pointer or
  // arms a possible drag.
  if (_event->button() == Qt::LeftButton && index >= 0) {
    emit Clicked();
    const TTaskInfo* row = FTaskManager ? FTaskManager->GetTask(index) : nullptr;
    if (row && row->HasCheckBox() && CheckBoxRect(index).contains(point)) {
      ToggleEnabled(index);
    } else {
      FDragSourceIndex = index;
      FPressPoint = point;
      FDragPending = true;
    }
  }
  TVirtualListBox::mousePressEvent(_event);
}

void TkTaskListBox::mouseMoveEvent(QMouseEvent* _event) {
  const QPoint point = _event->position().toPoint();
  // The distance is Manhattan: moving 2 right and 1 down reaches 3 and starts the drag.
  if (FDragPending && (_event->buttons() & Qt::LeftButton) &&
      (point - FPressPoint).manhattanLength() >= DragThreshold) {
    FDragPending = false;
    FDragging = true;
    // The drop line starts at the current item; DragOver right after moves it to the row under the
    // pointer.
    FCurrentDropLineIndex = ItemIndex();
  }
  if (FDragging)
    DragOver(point);
}

void TkTaskListBox::mouseReleaseEvent(QMouseEvent* _event) {
  // Clearing this first means a press released without movement never leaves a drag armed.
  FDragPending = false;
  if (FDragging && _event->button() == Qt::LeftButton) {
    const QPoint point = _event->position().toPoint();
    if (AcceptDrop(DropTarget(point)))
      Drop(point);
    else
      EndDrag();
  }
  TVirtualListBox::mouseReleaseEvent(_event);
}

int TkTaskListBox::DropTarget(const QPoint& _point) const {
  if (Count() == 0)
    return -1;
  const int index = ItemAtPos(_point);
  // A point below the last row targets the last row.
  return index >= 0 ? index : Count() - 1;
}

bool TkTaskListBox::AcceptDrop(int _target) const {
  const TTaskInfo* source = FTaskManager ? FTaskManager->GetTask(FDragSourceIndex) : nullptr;
  const TTaskInfo* target = FTaskManager ? FTaskManager->GetTask(_target) : nullptr;
  // Dropping after the row just above the source would leave the task where it is, so that target
  // is refused.
  if (source == nullptr || target == nullptr || _target == FDragSourceIndex - 1)
    return false;
  // The last row has its own rule, because the drop goes to the end of the list.
  if (_target == Count() - 1)
    return FTaskManager->AllowDropAsLastItem(*source);
  return target->AllowDrop(*source);
}

void TkTaskListBox::DragOver(const QPoint& _point) {
  const int target = DropTarget(_point);
  if (target != FCurrentDropLineIndex) {
    // No line is shown on the source or the row above it, the two targets that move nothing. The
    // cursor still follows AcceptDrop.
    FCurrentDropLineIndex =
        target != FDragSourceIndex && target != FDragSourceIndex - 1 ? target : -1;
    viewport()->update();
  }
  setCursor(AcceptDrop(target) ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

void TkTaskListBox::Drop(const QPoint& _point) {
  const int source = FDragSourceIndex;
  const int target = DropTarget(_point);
  FDragging = false;
  FCurrentDropLineIndex = -1;
  unsetCursor();
  // Ids are kept because Rebuild renumbers rows; afterwards the task's new index is looked up from
  // its id.
  int16_t id = static_cast<int16_t>(FTaskManager->GetIdFromIndex(source));
  const auto moveAfter = static_cast<int16_t>(FTaskManager->GetIdFromIndex(target));
  // The callback runs before the move, while the old order is still in place.
  if (FOnBeforeDrop)
    FOnBeforeDrop();
  // The last argument tells the manager whether the target lies above the source.
  const bool moved = FTaskManager->MoveTaskByID(id, moveAfter, target < source);
  Rebuild();
  SetItemIndex(FTaskManager->GetIndexFromID(id));
  // A refused move emits Clicked; a successful one is reported to FOnDragDrop when it is set.
  if (moved && FOnDragDrop)
    FOnDragDrop(id);
  else if (!moved)
    emit Clicked();
}

void TkTaskListBox::EndDrag() {
  FDragging = false;
  FCurrentDropLineIndex = -1;
  unsetCursor();
  // Cancelling reselects the source row and repaints to clear the drop line.
  SetItemIndex(FDragSourceIndex);
  viewport()->update();
  emit Clicked();
}
