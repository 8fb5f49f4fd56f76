#pragma once

// The task list control: a script's rows (TTaskManager) drawn as an indented list with check
// boxes bound to each task's Enabled option, reordered by dragging. The drag is done by hand in
// the mouse handlers, so the placement rules of copy sources apply while the pointer moves and
// tests can drive it. The control changes only the script object in memory. A title is drawn on
// one line, shortened when long; a row too narrow for its title shows it as its tooltip.

#include "widgets/VirtualListBox.h"

#include <QFont>

#include <functional>

class TTaskManager;
class TTaskInfo;

class TkTaskListBox final : public TVirtualListBox {
  Q_OBJECT

public:
  // Called after a drag and drop that moved something, with the moved task's (new) ID.
  using TDragDropEvent = std::function<void(int _selectedID)>;
  // Called when a drop is about to change the script: moving a copy source to another task
  // frees the source's options, which an owner showing them must let go of first.
  using TBeforeDropEvent = std::function<void()>;

  explicit TkTaskListBox(QWidget* _parent = nullptr);

  TTaskManager* TaskManager() const { return FTaskManager; }
  // Not owned. Sets the row height from the font.
  void SetTaskManager(TTaskManager* _taskManager);
  // Row count := the manager's count (the caller rebuilds the manager first).
  void Rebuild();
  void SetOnDragDrop(TDragDropEvent _event) { FOnDragDrop = std::move(_event); }
  void SetOnBeforeDrop(TBeforeDropEvent _event) { FOnBeforeDrop = std::move(_event); }
  int IndentStepWidth() const { return FIndentStepWidth; }

  // Inverts the Enabled option of a row that has a check box and an enabled parent.
  void ToggleEnabled(int _index);
  // The check box of a row, in viewport coordinates.
  QRect CheckBoxRect(int _index) const;
  // The row under which the drop line is drawn; -1 when none.
  int DropLineIndex() const { return FCurrentDropLineIndex; }
  bool Dragging() const { return FDragging; }

signals:
  // A click on a row (also the end of a drag that dropped or moved nothing).
  void Clicked();

protected:
  void DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) override;
  void DrawOverlay(QPainter& _painter) override;
  // A title cut by the row's width is the row's tooltip.
  bool viewportEvent(QEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;

private:
  QRect CheckBoxRectAt(const QRect& _row, int _level) const;
  // Where the title of the row at _row is drawn, right of its check box or indent.
  QRect TitleRect(int _index, const QRect& _row) const;
  QFont TitleFont(const TTaskInfo& _row) const;
  // The row a drag at _point aims at: the row under it, or the last row below every row.
  int DropTarget(const QPoint& _point) const;
  bool AcceptDrop(int _target) const;
  void DragOver(const QPoint& _point);
  void Drop(const QPoint& _point);
  void EndDrag();

  TTaskManager* FTaskManager = nullptr;
  int FCurrentDropLineIndex = -1;
  int FDragSourceIndex = -1;
  QPoint FPressPoint;
  bool FDragPending = false;
  bool FDragging = false;
  TDragDropEvent FOnDragDrop;
  TBeforeDropEvent FOnBeforeDrop;
  int FIndentStepWidth = 12;
};
