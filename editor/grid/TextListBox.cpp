/*
 * Draws each row of the virtual list box from a caller-supplied provider. It turns presses and
 * double clicks on rows into the OnMouseDown and OnDoubleClick callbacks. Row asks the provider
 * for an index each time DrawItem paints it, so a new provider or changed data needs only a
 * repaint.
 */
#include "editor/grid/TextListBox.h"

#include "foundation/gui/KestUtilsDisplay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {

// Gap between a row's text and the edge it starts from.
constexpr int TextIndent = 2;

} // namespace

TTextListBox::TTextListBox(QWidget* _parent) : TVirtualListBox(_parent) {
  // Each row is one line high, as CalcLineHeight computes for this widget.
  SetItemHeight(CalcLineHeight(*this));
}

void TTextListBox::SetRowProvider(TRowProvider _provider) {
  FRowProvider = std::move(_provider);
  // Repaints because rows are fetched only while drawing.
  viewport()->update();
}

TTextListBox::TRow TTextListBox::Row(int _index) const {
  // With no provider, or an index outside 0 to Count() - 1, an empty available row is returned, so
  // DrawItem can paint any index.
  if (!FRowProvider || _index < 0 || _index >= Count())
    return {};
  return FRowProvider(_index);
}

void TTextListBox::DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) {
  const QPalette& colors = palette();
  const bool focused = hasFocus();
  _painter.fillRect(_rect, RowBackground(_selected));

  const TRow row = Row(_index);
  QColor text = colors.color(QPalette::Text);
  // Unavailable takes precedence over selection: a selected, focused unavailable row still uses
  // the disabled text colour.
  if (row.Unavailable)
    text = colors.color(QPalette::Disabled, QPalette::Text);
  else if (_selected && focused)
    text = colors.color(QPalette::HighlightedText);
  // A copy of the widget font, so strike-out applies only to this row.
  QFont font = this->font();
  font.setStrikeOut(row.Unavailable);
  _painter.setFont(font);
  _painter.setPen(text);
  // The text is inset by TextIndent on both sides, e.g. a 200-pixel-wide row gets a 196-pixel text
  // box.
  const QRect textRect = _rect.adjusted(TextIndent, 0, -TextIndent, 0);
  // Plain drawText never reads "&" as a mnemonic; the layout direction picks the start edge.
  _painter.drawText(textRect,
                    int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft)) |
                        Qt::AlignVCenter | Qt::TextSingleLine,
                    row.Text);
}

void TTextListBox::mousePressEvent(QMouseEvent* _event) {
  TVirtualListBox::mousePressEvent(_event);
  // The base class handles the press first; a press below the last row calls nothing.
  if (ItemAtPos(_event->position().toPoint()) >= 0 && OnMouseDown)
    OnMouseDown();
}

void TTextListBox::mouseDoubleClickEvent(QMouseEvent* _event) {
  const int index = ItemAtPos(_event->position().toPoint());
  // Other buttons, and double clicks off the rows, go to the base class unchanged.
  if (_event->button() != Qt::LeftButton || index < 0) {
    TVirtualListBox::mouseDoubleClickEvent(_event);
    return;
  }
  // The clicked row becomes current before OnDoubleClick runs.
  SetItemIndex(index);
  if (OnDoubleClick)
    OnDoubleClick();
}
