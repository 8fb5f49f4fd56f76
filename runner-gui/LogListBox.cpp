/*
 * Shows a TLogBuffer as a virtual list that copies no texts: each visible row is drawn straight
 * from the buffer by DrawItem. Rows arrive only when the owner calls UpdateView, which sets the
 * row count to the buffer's count and then either keeps the user's top row or jumps to the end.
 * FFollowingEnd is kept by the scroll bar's value changes and read by UpdateView and resizeEvent,
 * so the view stays on the last row until the user scrolls away. Text and CopyToClipboard read the
 * same buffer, limited to the rows already taken in.
 */
#include "runner-gui/LogListBox.h"

#include "foundation/LogBuffer.h"
#include "foundation/gui/KestUtilsDisplay.h"

#include <QApplication>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>

namespace {

// Icons are square; they are centred in the text margin, so with the margin of 25 an icon starts
// (25 - 16) / 2 = 4 pixels in.
constexpr int ImageSize = 16;

} // namespace

TLogListBox::TLogListBox(QWidget* _parent) : TVirtualListBox(_parent) {
  // Several rows can be selected, so Text(true) and the copy commands work on a set of rows.
  SetMultiSelect(true);
  SetItemHeight(CalcLineHeight(*this));
  // Every move of the view, by the user or by the list itself, says whether it now stands at the
  // end. A range that grows under it (new rows, a smaller viewport) moves nothing and keeps it.
  QScrollBar* vertical = verticalScrollBar();
  connect(vertical, &QScrollBar::valueChanged, this,
          [this, vertical](int _value) { FFollowingEnd = _value >= vertical->maximum(); });
}

// The count drops to 0 first, so UpdateView then takes in every event of the new buffer as new
// rows; a null buffer leaves the list empty.
void TLogListBox::SetLog(TLogBuffer* _log) {
  FLogBuffer = _log;
  SetCount(0);
  UpdateView();
}

void TLogListBox::SetTextMargin(int _value) {
  FTextMargin = _value;
  // The margin moves the text and the icon of every visible row, so the whole viewport is
  // repainted.
  viewport()->update();
}

void TLogListBox::UpdateView() {
  if (FLogBuffer == nullptr)
    return;
  // Rows are only ever taken in by matching the buffer's count; an unchanged count returns without
  // repainting anything.
  const int count = FLogBuffer->Count();
  if (count == Count())
    return;
  // Rows painted while the count changes show only their background; the guard turns drawing back
  // on and repaints on every way out of this method.
  FEnableDraw = false;
  const auto drawAgain = qScopeGuard([this] {
    FEnableDraw = true;
    viewport()->update();
  });
  // Both values are read before SetCount, which can move the view. Example: top row 40, count 100
  // grows to 130, view not following: the top row stays 40.
  const int top = TopIndex();
  const bool follow = FAutoScroll && FFollowingEnd;
  SetCount(count);
  if (follow)
    MakeLastItemVisible();
  else
    SetTopIndex(top);
}

void TLogListBox::MakeLastItemVisible() {
  // Example: 130 rows and 20 visible rows give top row 110, so row 129 is the bottom row.
  SetTopIndex(Count() - VisibleRows());
}

void TLogListBox::SelectNextWarningOrError() {
  if (FLogBuffer == nullptr)
    return;
  // The search starts at the row after the current one. A hit equal to the current row changes
  // nothing, and a hit at or past Count() (an event not yet taken in by UpdateView) is not
  // selected.
  const int found = FLogBuffer->FindNextWarningOrError(ItemIndex() + 1);
  if (found < 0 || found == ItemIndex() || found >= Count())
    return;
  SetItemIndex(found);
}

QString TLogListBox::Text(bool _selectedOnly) const {
  QString text;
  if (FLogBuffer == nullptr)
    return text;
  // Only the Count() rows already taken in are copied, not events added to the buffer since. Each
  // line ends with a newline, and an event the buffer does not return is skipped.
  for (int i = 0; i < Count(); ++i) {
    if (_selectedOnly && !Selected(i))
      continue;
    if (const auto event = FLogBuffer->GetEvent(i)) {
      text += event->AsText();
      text += QLatin1Char('\n');
    }
  }
  return text;
}

void TLogListBox::CopyToClipboard(bool _selectedOnly) const {
  // The wait cursor covers the time spent building a long text; the guard restores it even if
  // building or copying throws.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
  SetClipboardText(Text(_selectedOnly), false);
}

void TLogListBox::resizeEvent(QResizeEvent* _event) {
  // Fewer rows fit (a horizontal scroll bar appeared, the pane was opened or made lower): the
  // last row would slip below the fold while the view is meant to follow it.
  const bool follow = FAutoScroll && FFollowingEnd;
  TVirtualListBox::resizeEvent(_event);
  if (follow)
    MakeLastItemVisible();
  viewport()->update();
}

void TLogListBox::DrawItem(QPainter& _painter, int _index, const QRect& _rect, bool _selected) {
  const QPalette& colors = palette();
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  // The background is filled before the early returns, so a row with drawing turned off or without
  // an event never keeps stale pixels.
  _painter.fillRect(_rect, _selected ? colors.color(group, QPalette::Highlight)
                                     : colors.color(QPalette::Base));
  if (!FEnableDraw || FLogBuffer == nullptr)
    return;
  const auto event = FLogBuffer->GetEvent(_index);
  if (!event)
    return;

  // In a right-to-left layout the margin is cut from the right side of the row and the icon goes
  // there, just past the text rectangle.
  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  QRect textRect = _rect;
  if (rightToLeft)
    textRect.setRight(_rect.right() - FTextMargin);
  else
    textRect.setLeft(_rect.left() + FTextMargin);

  // Only warnings and errors get an icon; an index of -1 or one outside the image list draws none.
  const int imageIndex = event->EventType() == ltWarning ? FImageIndexWarning
                         : event->EventType() == ltError ? FImageIndexError
                                                         : -1;
  if (FImageList != nullptr && imageIndex >= 0 && imageIndex < FImageList->size()) {
    const int offset = (FTextMargin - ImageSize) / 2;
    const int x = rightToLeft ? textRect.right() + 1 + offset : _rect.left() + offset;
    const int y = _rect.top() + (_rect.height() - ImageSize) / 2;
    (*FImageList)[imageIndex].paint(&_painter, QRect(x, y, ImageSize, ImageSize));
  }

  const QString text = event->AsTextWithoutEventType();
  _painter.setPen(_selected ? colors.color(group, QPalette::HighlightedText)
                            : colors.color(QPalette::Text));
  _painter.drawText(textRect,
                    static_cast<int>((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                                     Qt::AlignVCenter | Qt::TextSingleLine),
                    text);

  // The width counts the margin plus 2 pixels. The horizontal extent only grows, so the widest row
  // ever drawn sets it even after it has scrolled out of view; rows never drawn do not count.
  const int width = _painter.fontMetrics().horizontalAdvance(text) + FTextMargin + 2;
  if (width > FCurrentLongestTextWidth) {
    FCurrentLongestTextWidth = width;
    SetHorizontalExtent(width); // only grows
  }
}
