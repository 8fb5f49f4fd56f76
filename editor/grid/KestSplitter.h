#pragma once

// A thin bar the user drags to divide a window between two neighbouring widgets. It moves itself
// within limits given as distances from its parent's edges and tells its owner through callbacks;
// the owner lays out the neighbours. It follows the mouse live, or shows a ghost bar during the
// drag and moves once at the end.

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class QRubberBand;

enum TSplitDirection : uint8_t { sdVertical, sdHorizontal };

class TkSplitter;
// May refuse a drag by clearing _canMove.
using TStartMoveEvent = std::function<void(TkSplitter& _sender, bool& _canMove)>;
// May change each new position.
using TMoveEvent = std::function<void(TkSplitter& _sender, int& _splitterLeft, int& _splitterTop)>;
using TSplitterNotifyEvent = std::function<void(TkSplitter& _sender)>;

class TkSplitter final : public QWidget {
  Q_OBJECT

public:
  explicit TkSplitter(QWidget* _parent = nullptr);
  ~TkSplitter() override;

  // Smallest left (or top) position.
  int Min() const { return FMin; }
  void SetMin(int _value) { FMin = _value; }
  // Smallest distance of the bar's right (or bottom) edge from the parent's width (or height).
  int Max() const { return FMax; }
  void SetMax(int _value) { FMax = _value; }
  // sdHorizontal moves sideways (a vertical bar between a left and a right part).
  TSplitDirection Direction() const { return FDirection; }
  void SetDirection(TSplitDirection _value);
  bool LiveUpdate() const { return FLiveUpdate; }
  void SetLiveUpdate(bool _value) { FLiveUpdate = _value; }
  bool Dragging() const { return FDragging; }
  int Right() const { return x() + width(); }
  int Bottom() const { return y() + height(); }

  TStartMoveEvent OnStartMove;
  TMoveEvent OnMove;
  // The bar has moved (with LiveUpdate at every step of a drag).
  TSplitterNotifyEvent OnEndMove;
  // The owner paints the bar; a QPainter may be opened on the splitter inside.
  TSplitterNotifyEvent OnPaint;

  // The ghost bar of a drag without LiveUpdate; null when none is shown.
  const QRubberBand* GhostBar() const;

protected:
  void paintEvent(QPaintEvent* _event) override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;

private:
  QRect Clamp(QRect _rect) const;
  void MoveGhostBar(const QRect& _rect);
  void HideGhostBar();
  void ApplyRect(const QRect& _rect);
  void CancelDrag();
  void UpdateCursor();

  bool FDragging = false;
  int FMin = 0;
  int FMax = 0;
  QPoint MouseDownPos;
  TSplitDirection FDirection = sdHorizontal;
  // The latest position of the drag; null until the mouse has moved.
  QRect LastSplitterRect;
  QRect StartRect;
  bool FLiveUpdate = true;
  // A child of the parent, made for the first drag without LiveUpdate.
  QRubberBand* FGhostBar = nullptr;
};
