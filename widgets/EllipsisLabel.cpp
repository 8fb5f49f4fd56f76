/*
 * Draws a progress text as lines fitted to the widget's current width. SetText stores the text and
 * its tooltip and schedules a repaint. paintEvent asks DisplayLines for the fitted lines and
 * centres them vertically. DisplayLines chooses path shortening, end shortening or word wrapping
 * by FMode.
 */
#include "widgets/EllipsisLabel.h"

#include "widgets/ToolTips.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

TEllipsisLabel::TEllipsisLabel(TMode _mode, QWidget* _parent) : QWidget(_parent), FMode(_mode) {}

void TEllipsisLabel::SetText(const QString& _text) {
  // Equal text skips the tooltip rebuild and the repaint.
  if (_text == FText)
    return;
  FText = _text;
  setToolTip(PlainToolTip(_text));
  update();
}

QSize TEllipsisLabel::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  // The width is twenty average characters whatever the text, so the hint never grows with a long
  // path.
  return {metrics.averageCharWidth() * 20, metrics.height() * (FMode == elWrapEnd ? 2 : 1)};
}

QString TEllipsisLabel::ElidePath(const QString& _text, const QFontMetrics& _metrics, int _width) {
  if (_metrics.horizontalAdvance(_text) <= _width)
    return _text;
  // This is the last separator of either kind. A separator at index 0 does not count, so "/file"
  // falls through to middle elision.
  const qsizetype slash =
      std::max(_text.lastIndexOf(QLatin1Char('/')), _text.lastIndexOf(QLatin1Char('\\')));
  if (slash > 0) {
    const QString tail = _text.mid(slash);
    // room is what the folder part may use once the file name, with its leading separator, is kept
    // whole. For example, width 200 and a tail of 120 give room 80; if an ellipsis is 10 wide, 80
    // exceeds 20, so the folders are cut at their right end.
    const int room = _width - _metrics.horizontalAdvance(tail);
    if (room > _metrics.horizontalAdvance(QStringLiteral("\u2026")) * 2)
      return _metrics.elidedText(_text.left(slash), Qt::ElideRight, room) + tail;
  }
  return _metrics.elidedText(_text, Qt::ElideMiddle, _width);
}

QStringList TEllipsisLabel::DisplayLines() const {
  const QFontMetrics metrics = fontMetrics();
  const int width = std::max(0, this->width());
  // Line breaks in a progress text are shown as blanks on one-line labels.
  QString text = FText;
  if (FMode != elWrapEnd)
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  switch (FMode) {
  case elPath:
    return {ElidePath(text, metrics, width)};
  case elEnd:
    return {metrics.elidedText(text, Qt::ElideRight, width)};
  case elWrapEnd:
    break;
  }
  // At least one line is allowed even when the label is shorter than a line; height 40 with
  // spacing 15 gives 2 lines.
  const int maxLines = std::max(1, height() / std::max(1, metrics.lineSpacing()));
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // Reaching maxLines - 1 lines means this line is the last allowed. With maxLines 1, the very
      // first line takes the whole remaining text.
      if (static_cast<int>(lines.size()) == maxLines - 1) {
        // The last line that fits takes the rest of the text, shortened.
        const QString rest = paragraph.mid(line.textStart());
        lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
        layout.endLayout();
        return lines;
      }
      // Trimming drops the blanks a word-boundary break leaves at the line's ends.
      lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (static_cast<int>(lines.size()) >= maxLines)
      break;
  }
  return lines;
}

void TEllipsisLabel::paintEvent(QPaintEvent* /*_event*/) {
  QPainter painter(this);
  // A disabled label draws in the disabled text colour.
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QStringList lines = DisplayLines();
  const int lineHeight = fontMetrics().lineSpacing();
  const int total = lineHeight * static_cast<int>(lines.size());
  // When a single line is taller than the widget, y goes negative and the line is clipped evenly
  // at top and bottom.
  int y = (height() - total) / 2;
  for (const QString& line : lines) {
    painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += lineHeight;
  }
}
