#include "widgets/ToolTips.h"

#include <QFontMetrics>
#include <QStringList>

QString PlainToolTip(const QString& _text) {
  if (_text.isEmpty())
    return {};
  // Tooltips guess their format; markup of our own makes the guess certain.
  return QStringLiteral("<p style='white-space:pre'>") + _text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

QString WrappedToolTip(const QString& _text, const QFontMetrics& _metrics, int _width) {
  if (_text.isEmpty())
    return {};
  // Pieces end after a run of blanks or after a "/"; lines are filled with whole pieces.
  QStringList lines;
  QString line;
  qsizetype start = 0;
  while (start < _text.size()) {
    qsizetype end = start;
    while (end < _text.size() && _text[end] != u' ' && _text[end] != u'/')
      ++end;
    if (end < _text.size() && _text[end] == u'/')
      ++end;
    else
      while (end < _text.size() && _text[end] == u' ')
        ++end;
    const QString piece = _text.mid(start, end - start);
    start = end;
    if (!line.isEmpty() && _metrics.horizontalAdvance(line + piece.trimmed()) > _width) {
      lines.append(line);
      line.clear();
    }
    line += piece;
  }
  lines.append(line);
  for (QString& each : lines)
    each = each.toHtmlEscaped();
  return QStringLiteral("<p style='white-space:pre'>") + lines.join(QStringLiteral("<br>")) +
         QStringLiteral("</p>");
}
