/*
 * Builds the progress window's icons. DrawnIcon renders a drawing callback into transparent
 * antialiased pixmaps at five sizes and collects them into one QIcon; the local drawings and
 * ProgramIcon all use it. ProgressImages places style icons and drawings in the order of the
 * TProgressImage indexes. BadgedProgramIcon paints a state badge over each size of the program
 * icon. Every drawing works on a 16-unit grid scaled by the pixmap side, so one set of coordinates
 * serves all sizes.
 */
#include "widgets/ProgressImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace {

constexpr int cImageSize = 16;

// Three bars: a menu of settings.
QIcon OptionsImage() {
  return DrawnIcon([](QPainter& _painter, int _size) {
    // unit is one sixteenth of the side: 1.5 at 24 pixels, 4 at 64.
    const qreal unit = _size / 16.0;
    _painter.setPen(Qt::NoPen);
    _painter.setBrush(QColor(0x40, 0x40, 0x40));
    // Three 12-by-2 bars sit at rows 3, 7 and 11, leaving 2 units between bars.
    for (const int row : {3, 7, 11})
      _painter.drawRoundedRect(QRectF(2 * unit, row * unit, 12 * unit, 2 * unit), unit, unit);
  });
}

// A triangle pointing down (log hidden: click to show) or up.
QIcon ArrowImage(bool _up) {
  return DrawnIcon([_up](QPainter& _painter, int _size) {
    const qreal unit = _size / 16.0;
    QPainterPath path;
    // Both triangles are 8 units wide and 5 high, mirrored about the middle: the up one spans y 5
    // to 10, the down one y 6 to 11.
    if (_up) {
      path.moveTo(4 * unit, 10 * unit);
      path.lineTo(12 * unit, 10 * unit);
      path.lineTo(8 * unit, 5 * unit);
    } else {
      path.moveTo(4 * unit, 6 * unit);
      path.lineTo(12 * unit, 6 * unit);
      path.lineTo(8 * unit, 11 * unit);
    }
    path.closeSubpath();
    _painter.fillPath(path, QColor(0x40, 0x40, 0x40));
  });
}

QIcon OkBadge() {
  return DrawnIcon([](QPainter& _painter, int _size) {
    const qreal unit = _size / 16.0;
    // The green disc is 14 units across with a one-unit white rim.
    _painter.setPen(QPen(Qt::white, unit));
    _painter.setBrush(QColor(0x2e, 0x9d, 0x3a));
    _painter.drawEllipse(QRectF(unit, unit, 14 * unit, 14 * unit));
    QPainterPath tick;
    tick.moveTo(4.5 * unit, 8.5 * unit);
    tick.lineTo(7 * unit, 11 * unit);
    tick.lineTo(11.5 * unit, 5.5 * unit);
    // The tick is only stroked, with a two-unit round-capped pen and no fill.
    _painter.setBrush(Qt::NoBrush);
    _painter.setPen(QPen(Qt::white, 2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    _painter.drawPath(tick);
  });
}

} // namespace

QIcon DrawnIcon(const std::function<void(QPainter& _painter, int _size)>& _draw) {
  QIcon icon;
  // Each size is drawn at its own resolution rather than scaled from one pixmap.
  for (const int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    // A new QPixmap's content is undefined, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    _draw(painter, size);
    // The painter is ended before the pixmap is added, so the drawing is finished when the icon
    // takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

TImageList ProgressImages(const QStyle& _style) {
  // The order must match TProgressImage: piResume is index 0 and piError is index 7.
  return {_style.standardIcon(QStyle::SP_MediaPlay),
          _style.standardIcon(QStyle::SP_MediaPause),
          _style.standardIcon(QStyle::SP_MediaStop),
          OptionsImage(),
          ArrowImage(false),
          ArrowImage(true),
          _style.standardIcon(QStyle::SP_MessageBoxWarning),
          _style.standardIcon(QStyle::SP_MessageBoxCritical)};
}

QIcon ProgramIcon() {
  // A blue disc with a white arrow going down into a tray: files going to safety.
  return DrawnIcon([](QPainter& _painter, int _size) {
    const qreal unit = _size / 16.0;
    _painter.setPen(Qt::NoPen);
    _painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    // The rounded square fills all but half a unit on each side, with corners of radius 3 units.
    _painter.drawRoundedRect(QRectF(0.5 * unit, 0.5 * unit, 15 * unit, 15 * unit), 3 * unit,
                             3 * unit);
    _painter.setBrush(Qt::white);
    QPainterPath arrow;
    arrow.moveTo(6.5 * unit, 2.5 * unit);
    arrow.lineTo(9.5 * unit, 2.5 * unit);
    arrow.lineTo(9.5 * unit, 7 * unit);
    arrow.lineTo(12 * unit, 7 * unit);
    arrow.lineTo(8 * unit, 11 * unit);
    arrow.lineTo(4 * unit, 7 * unit);
    arrow.lineTo(6.5 * unit, 7 * unit);
    arrow.closeSubpath();
    _painter.drawPath(arrow);
    // The tray is a 10-unit bar under the arrow's point, which ends at 11 units.
    _painter.drawRect(QRectF(3 * unit, 12 * unit, 10 * unit, 1.5 * unit));
  });
}

QIcon BadgedProgramIcon(TTaskbarIconOverlay _overlay, const QStyle& _style) {
  QIcon base = ProgramIcon();
  QIcon badge;
  // ovNone returns the plain icon before any badge is drawn.
  switch (_overlay) {
  case ovNone:
    return base;
  case ovWarning:
    badge = _style.standardIcon(QStyle::SP_MessageBoxWarning);
    break;
  case ovError:
    badge = _style.standardIcon(QStyle::SP_MessageBoxCritical);
    break;
  case ovOK:
    badge = OkBadge();
    break;
  }
  QIcon icon;
  // Four sizes are drawn here, without the 24 that DrawnIcon uses.
  for (const int size : {16, 32, 48, 64}) {
    QPixmap pixmap = base.pixmap(size, size);
    QPainter painter(&pixmap);
    // The badge is five eighths of the side and at least half of cImageSize: 16 gives max(8, 10) =
    // 10, 32 gives 20, and 64 gives 40.
    const int badgeSize = std::max(cImageSize / 2, size * 5 / 8);
    // The badge sits flush with the lower right corner of each pixmap.
    badge.paint(&painter, QRect(size - badgeSize, size - badgeSize, badgeSize, badgeSize));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
