/*
 * Draws the tool bar pictures as vector paths, so no bitmaps are scaled. EditorToolbarImage hands
 * DrawnIcon a lambda taking a painter and a pixel size. The lambda scales the painter from the
 * 24-unit design grid to that size, then calls the one drawing function for the image. DrawAdd and
 * DrawDelete share DrawBadge and differ only in colours and symbol.
 */
#include "editor/window/EditorToolbarImages.h"

#include "widgets/ProgressImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The pictures are designed on a grid of 24 units; each is drawn scaled to its size.
constexpr qreal cGrid = 24.0;

const QColor cOutline(0x3c, 0x3c, 0x3c);

// Every later coordinate is in grid units. At 16 pixels the factor is 16/24 ≈ 0.667, so the
// sheet's corner (18.5, 21.5) lands at about (12.33, 14.33); at 48 pixels the factor is 2.
void Scale(QPainter& _painter, int _size) {
  _painter.scale(_size / cGrid, _size / cGrid);
}

// A sheet with its upper right corner folded over, and a spark beside it.
void DrawNew(QPainter& _painter) {
  // Outline coordinates end in .5 so that a 1-unit pen is centred on a unit: at 24 pixels each
  // edge covers exactly one pixel row instead of blurring across two.
  QPainterPath sheet;
  sheet.moveTo(4.5, 2.5);
  sheet.lineTo(13.5, 2.5);
  sheet.lineTo(18.5, 7.5);
  sheet.lineTo(18.5, 21.5);
  sheet.lineTo(4.5, 21.5);
  sheet.closeSubpath();
  _painter.setPen(QPen(cOutline, 1));
  _painter.setBrush(Qt::white);
  _painter.drawPath(sheet);
  // The fold path is left open. The brush still fills it as a closed triangle, but the pen strokes
  // only its two inner edges, since the sheet's outline already draws the third.
  QPainterPath fold;
  fold.moveTo(13.5, 2.5);
  fold.lineTo(13.5, 7.5);
  fold.lineTo(18.5, 7.5);
  _painter.setBrush(QColor(0xdd, 0xdd, 0xdd));
  _painter.drawPath(fold);
  // The spark is two 4-unit strokes crossing at (19, 3.5), with round caps so their ends do not
  // look cut.
  _painter.setPen(QPen(QColor(0xe8, 0xa3, 0x17), 1.6, Qt::SolidLine, Qt::RoundCap));
  _painter.drawLine(QPointF(19, 1.5), QPointF(19, 5.5));
  _painter.drawLine(QPointF(17, 3.5), QPointF(21, 3.5));
}

// A folder: its back with the tab, and the open front leaning forward.
void DrawOpen(QPainter& _painter) {
  QPainterPath back;
  back.moveTo(2.5, 5.5);
  back.lineTo(9, 5.5);
  back.lineTo(11, 7.5);
  back.lineTo(19.5, 7.5);
  back.lineTo(19.5, 19.5);
  back.lineTo(2.5, 19.5);
  back.closeSubpath();
  _painter.setPen(QPen(QColor(0x9c, 0x6b, 0x0e), 1));
  _painter.setBrush(QColor(0xe0, 0xa8, 0x2e));
  _painter.drawPath(back);
  // The front is painted after the back, so it covers the back's lower part and only the tab and
  // top edge stay visible.
  QPainterPath front;
  front.moveTo(5.5, 10.5);
  front.lineTo(22.5, 10.5);
  front.lineTo(19.5, 19.5);
  front.lineTo(2.5, 19.5);
  front.closeSubpath();
  _painter.setBrush(QColor(0xf7, 0xcf, 0x5c));
  _painter.drawPath(front);
}

// A disk: the body, the label and the shutter.
void DrawSave(QPainter& _painter) {
  _painter.setPen(QPen(QColor(0x1d, 0x3f, 0x73), 1));
  _painter.setBrush(QColor(0x2f, 0x6c, 0xc4));
  _painter.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
  // The label and shutter have no outline. The shutter is drawn last so it sits on top of the
  // white label.
  _painter.setPen(Qt::NoPen);
  _painter.setBrush(Qt::white);
  _painter.drawRect(QRectF(6.5, 4, 11, 6.5));
  _painter.setBrush(QColor(0xcf, 0xd8, 0xe6));
  _painter.drawRect(QRectF(7, 14, 10, 6));
  _painter.setBrush(QColor(0x1d, 0x3f, 0x73));
  _painter.drawRect(QRectF(13.5, 5, 2, 4));
}

// A disc with a symbol cut out of it in white.
void DrawBadge(QPainter& _painter, const QColor& _fill, const QColor& _edge,
               const QPainterPath& _symbol) {
  _painter.setPen(QPen(_edge, 1));
  _painter.setBrush(_fill);
  _painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
  // A 3-unit round-capped white pen with no brush, so the symbol's open strokes are drawn as thick
  // lines and never filled.
  _painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  _painter.setBrush(Qt::NoBrush);
  _painter.drawPath(_symbol);
}

void DrawAdd(QPainter& _painter) {
  QPainterPath plus;
  plus.moveTo(12, 7.5);
  plus.lineTo(12, 16.5);
  plus.moveTo(7.5, 12);
  plus.lineTo(16.5, 12);
  DrawBadge(_painter, QColor(0x2e, 0x9d, 0x3a), QColor(0x1c, 0x6b, 0x26), plus);
}

void DrawDelete(QPainter& _painter) {
  QPainterPath cross;
  cross.moveTo(8.5, 8.5);
  cross.lineTo(15.5, 15.5);
  cross.moveTo(15.5, 8.5);
  cross.lineTo(8.5, 15.5);
  DrawBadge(_painter, QColor(0xd0, 0x3b, 0x2f), QColor(0x8e, 0x22, 0x1a), cross);
}

// A triangle pointing right: start.
void DrawRun(QPainter& _painter) {
  QPainterPath triangle;
  triangle.moveTo(6.5, 3.5);
  triangle.lineTo(20.5, 12);
  triangle.lineTo(6.5, 20.5);
  triangle.closeSubpath();
  // Round joins soften the triangle's three corners.
  _painter.setPen(QPen(QColor(0x1c, 0x6b, 0x26), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  _painter.setBrush(QColor(0x2e, 0x9d, 0x3a));
  _painter.drawPath(triangle);
}

} // namespace

QIcon EditorToolbarImage(TEditorToolbarImage _image) {
  return DrawnIcon([_image](QPainter& _painter, int _size) {
    Scale(_painter, _size);
    // Each of the six enumerators has a case here.
    switch (_image) {
    case tiFileNew:
      DrawNew(_painter);
      break;
    case tiFileOpen:
      DrawOpen(_painter);
      break;
    case tiFileSave:
      DrawSave(_painter);
      break;
    case tiTaskAdd:
      DrawAdd(_painter);
      break;
    case tiTaskDelete:
      DrawDelete(_painter);
      break;
    case tiRun:
      DrawRun(_painter);
      break;
    }
  });
}
