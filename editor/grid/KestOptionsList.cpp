/*
 * The option grid is a scroll area whose viewport paints one row for each entry of FDisplayList,
 * group or option, with the vertical scroll bar's value as the top row's index. Selecting an
 * option row lays the single row editor over it; the popup value list opens below or above that
 * editor, and group rows toggle instead of editing. SetOptionStore drops everything tied to the
 * old store, measures rows once through InitOnce, hooks the store's value and help-text callbacks
 * through a shared TStoreLink, and reloads the rows. The link lets either side go first: detaching
 * nulls its Grid, and the store's destruction reaches StoreDestroyed. Splitter holds the divider
 * between caption and value, dragged with the mouse.
 */
#include "editor/grid/KestOptionsList.h"

#include "editor/grid/KestOptionsListEditor.h"
#include "foundation/KestOptionStore.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "foundation/runtime/Exception.h"
#include "widgets/ToolTips.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

namespace {

// How far from the divider a press still grabs it.
constexpr int cDividerGrip = 2;

} // namespace

// Lives in the handlers the shown store keeps (and copies into its options): when the store is
// destroyed, the last copy goes and tells the grid.
struct TkOptionList::TStoreLink {
  explicit TStoreLink(TkOptionList* _grid) : Grid(_grid) {}
  // Not copyable: the handlers share one link through a shared_ptr, so its destructor runs once,
  // when the last handler goes.
  TStoreLink(const TStoreLink&) = delete;
  TStoreLink& operator=(const TStoreLink&) = delete;
  // A null Grid means the grid detached first, and nothing is told.
  ~TStoreLink() {
    if (Grid != nullptr)
      Grid->StoreDestroyed();
  }
  // Null once the grid detached itself.
  TkOptionList* Grid;
};

TkOptionList::TkOptionList(QWidget* _parent)
    : QAbstractScrollArea(_parent), FLangStrValueInherit(LoadString(S_INHERIT)),
      FLangStrValueLoadDefault(LoadString(S_LOAD_DEFAULT_VALUE)),
      FLangStrValueEdit(LoadString(S_EDIT_VALUE)) {
  // The grid takes the focus by Tab and by click, for its arrow and space keys.
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::StyledPanel);
  // Rows always fill the width, so there is nothing to scroll sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Moves without a pressed button reach mouseMoveEvent too, so the cursor can change over the
  // divider.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  // One step is one row, because the scroll value is a row index.
  verticalScrollBar()->setSingleStep(1);
  Splitter.OnMoved = [this] { SplitterMoved(); };
  FRowEditor = new TRowEditor(*this, viewport()); // owned by the viewport
  // The popup list writes its choice through the same row editor.
  FPopupListBox = new TkPopupListBox(*this, viewport());
  FPopupListBox->SetRowEditor(FRowEditor);
  UpdateLook();
}

TkOptionList::~TkOptionList() {
  // Detaching first keeps the store from calling into a grid that is going away.
  DetachStore();
  // The field must not store anything while the grid goes: its option may be gone already.
  FPopupListBox->SetOption(nullptr);
  FPopupListBox->hide();
  FRowEditor->ValueEditBox()->SetOption(nullptr);
  FRowEditor->SetSelectedOption(nullptr);
}

// ---- The store ----

void TkOptionList::SetOptionStore(TCustomOptionStore* _store) {
  // The popup, the editor and the selection all point into the old store's options, so they are
  // dropped before the store changes.
  HidePopup();
  FPopupListBox->SetOption(nullptr);
  FRowEditor->SetSelectedOption(nullptr); // stores pending typing in the old store first
  FRowEditor->hide();
  FSelectedIndex = -1;
  FSelectedOption = nullptr;
  InitOnce();
  // Only a different store is hooked again; the same store keeps its link and only reloads its
  // rows.
  if (_store != FOptionStore) {
    DetachStore();
    AttachStore(_store);
  }
  FOptionStore = _store;
  FDisplayList.PopulateFromOptionStore(_store);
  // -1 matches no top row, so the next scroll counts as a change even when the top stays at 0.
  LastTopIndex = -1;
  UpdateRowCount();
  SetTopIndex(0);
  // Row 0 is selected whether it is a group or an option.
  if (FDisplayList.Count() > 0)
    Select(0, false);
  viewport()->update();
}

void TkOptionList::InitOnce() {
  if (InitFinished)
    return;
  InitFinished = true;
  FRowHeight = CalcLineHeight(*this);
  FTextHeight = fontMetrics().height();
  // The editor's divider starts where Splitter places it at first.
  FRowEditor->SetSplitterPosition(Splitter.InitialPosition());
}

void TkOptionList::AttachStore(TCustomOptionStore* _store) {
  // A null store gets no hooks, and FStoreLink stays empty.
  if (_store == nullptr)
    return;
  // The lambdas hold the shared_ptr while the grid keeps only a weak_ptr, so the link lives
  // exactly as long as the store keeps a handler. Destroying the store destroys the handlers, then
  // the link, whose destructor calls StoreDestroyed.
  auto link = std::make_shared<TStoreLink>(this);
  FStoreLink = link;
  _store->SetOnValueModified([link](TCustomInheritingOption& _option) {
    if (link->Grid != nullptr)
      link->Grid->StoreValueModified(_option);
  });
  _store->SetOnHelpText([link](TCustomInheritingOption& _option, QString& _helpText) {
    if (link->Grid != nullptr)
      link->Grid->StoreHelpText(_option, _helpText);
  });
}

void TkOptionList::DetachStore() {
  // An expired link means the store is gone, and none of its methods may be called.
  const std::shared_ptr<TStoreLink> link = FStoreLink.lock();
  FStoreLink.reset();
  if (link == nullptr || FOptionStore == nullptr)
    return;
  // Grid is nulled before the handlers are cleared: clearing them and leaving this scope drop the
  // last copies, and the destructor must then not call StoreDestroyed.
  link->Grid = nullptr;
  FOptionStore->SetOnValueModified({});
  FOptionStore->SetOnHelpText({});
}

void TkOptionList::StoreDestroyed() {
  // Called from inside the store's destructor: nothing of the store may be touched.
  FStoreLink.reset();
  FOptionStore = nullptr;
  // A null store empties the rows.
  FDisplayList.PopulateFromOptionStore(nullptr);
  FPopupListBox->SetOption(nullptr);
  FPopupListBox->hide();
  FRowEditor->ValueEditBox()->SetOption(nullptr);
  FRowEditor->SetSelectedOption(nullptr);
  FRowEditor->hide();
  FSelectedIndex = -1;
  FSelectedOption = nullptr;
  UpdateRowCount();
  viewport()->update();
}

void TkOptionList::StoreValueModified(TCustomInheritingOption& _option) {
  // The texts of every row are invalidated, not only this option's, and both the grid and the
  // editor repaint.
  FDisplayList.InvalidateTexts();
  viewport()->update();
  FRowEditor->update();
  if (OnValueModified)
    OnValueModified(*this, &_option);
}

void TkOptionList::StoreHelpText(TCustomInheritingOption& _option, QString& _helpText) {
  // Cleared first, so with no OnHelpText handler the store gets an empty help text and not what it
  // passed in.
  _helpText.clear();
  if (OnHelpText)
    OnHelpText(*this, _option, _helpText);
}

// ---- Rows and selection ----

int TkOptionList::TopIndex() const {
  // The scroll value is the index of the top row.
  return verticalScrollBar()->value();
}

void TkOptionList::SetTopIndex(int _index) {
  verticalScrollBar()->setValue(_index);
}

int TkOptionList::VisibleRows() const {
  // Whole rows only. For example, a height of 100 with rows of 18 gives 5; the partly shown sixth
  // row is not counted.
  return FRowHeight > 0 ? viewport()->height() / FRowHeight : 0;
}

int TkOptionList::ItemAtPos(const QPoint& _point) const {
  // Without this check, a y of -5 would divide to 0 and hit the top row.
  if (_point.y() < 0 || FRowHeight <= 0)
    return -1;
  const int row = TopIndex() + _point.y() / FRowHeight;
  // Points below the last row give -1.
  return FDisplayList.ValidIndex(row) ? row : -1;
}

QRect TkOptionList::ItemRect(int _index) const {
  // Rows above the top get a negative y.
  return {0, (_index - TopIndex()) * FRowHeight, viewport()->width(), FRowHeight};
}

TRowGeometry TkOptionList::RowGeometry(int _top, int _width) const {
  // A negative width is clamped to 0.
  return {QRect(0, _top, std::max(_width, 0), FRowHeight), SplitterPosition(), FTextHeight};
}

void TkOptionList::UpdateRowCount() {
  // At least 1, so the page step is never 0 while the viewport is shorter than a row.
  const int visible = std::max(VisibleRows(), 1);
  verticalScrollBar()->setPageStep(visible);
  // The top can go only so far that the last row sits at the bottom: 30 rows with 10 visible give
  // a range of 0 to 20.
  verticalScrollBar()->setRange(0, std::max(FDisplayList.Count() - visible, 0));
}

void TkOptionList::Select(int _index, bool _focusList) {
  // Kept even for a group row or -1, so the arrow keys move on from it.
  FSelectedIndex = _index;
  if (FDisplayList.IsOption(_index)) {
    FSelectedOption = FDisplayList.Items(_index).Option();
    PlaceRowEditor(_index);
    viewport()->update();
    if (OnSelectionChange)
      OnSelectionChange(*this, FSelectedOption);
    return;
  }
  // For a group, or for no row at all, the popup and the editor go away.
  HidePopup();
  // Focus inside the editor is moved to the list whatever _focusList says, before the editor
  // hides.
  if (RowEditorHasFocus())
    _focusList = true;
  if (_focusList && isVisible() && isEnabled()) {
    FKeepFocusHere = true; // the field loses the focus (and stores its text) before it hides
    // FKeepFocusHere stops focusInEvent from giving the focus straight back to the editor.
    setFocus(Qt::OtherFocusReason);
    FKeepFocusHere = false;
  }
  FRowEditor->hide();
  FSelectedOption = nullptr;
  viewport()->update();
}

void TkOptionList::PlaceRowEditor(int _index) {
  const TDisplayItem& item = FDisplayList.Items(_index);
  // The editor covers the row's full rect.
  FRowEditor->Show(ItemRect(_index), item.Option(), item.Indent(), SplitterPosition());
}

bool TkOptionList::RowEditorHasFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && FRowEditor->isAncestorOf(focus);
}

// True when no widget has the focus, or when the list or one of its children has it.
bool TkOptionList::MayTakeFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus == nullptr || focus == this || isAncestorOf(focus);
}

void TkOptionList::SelectNext() {
  // At the last row nothing happens; with nothing selected (-1) and rows present, row 0 is
  // selected.
  if (FSelectedIndex + 1 > FDisplayList.Count() - 1)
    return;
  Select(FSelectedIndex + 1, true);
  ScrollIntoView(FSelectedIndex, true);
}

void TkOptionList::SelectPrevious() {
  // At row 0, or with nothing selected, nothing happens.
  if (FSelectedIndex - 1 < 0)
    return;
  Select(FSelectedIndex - 1, true);
  ScrollIntoView(FSelectedIndex, false);
}

void TkOptionList::ScrollIntoView(int _index, bool _down) {
  const int rows = VisibleRows();
  // Moving down puts the row at the bottom: 10 visible rows, index 12 and top 0 give a top of 3.
  // Moving up puts the row at the top.
  if (_down && _index >= TopIndex() + rows)
    SetTopIndex(_index - rows + 1);
  else if (!_down && _index < TopIndex())
    SetTopIndex(_index);
}

void TkOptionList::ToggleGroup(int _index) {
  // When the display list toggles nothing, nothing else changes.
  if (!FDisplayList.ToggleGroupCollapsed(_index))
    return;
  UpdateRowCount();
  // The selection stays on the group row; the row count and the scroll range follow the rows that
  // appeared or went.
  FSelectedIndex = _index;
  viewport()->update();
}

void TkOptionList::ExpandGroups(bool _expand) {
  // Expanding or collapsing shifts indexes, so the selection is followed by the row's name.
  RememberSelection();
  FDisplayList.SetExpandGroups(_expand);
  UpdateRowCount();
  RestoreSelection();
  viewport()->update();
}

void TkOptionList::RememberSelection() {
  RememberSelectionName = FDisplayList.ValidIndex(FSelectedIndex)
                              ? FDisplayList.Items(FSelectedIndex).Name()
                              : QString();
}

void TkOptionList::RestoreSelection() {
  // With no remembered name, FSelectedIndex keeps its old number.
  if (!RememberSelectionName.isEmpty())
    Select(FDisplayList.FindByName(RememberSelectionName), false);
}

void TkOptionList::SavePendingEdit() {
  // Stores what is typed in the field now instead of waiting for it to lose the focus.
  FRowEditor->ValueEditBox()->CommitEdit();
}

// ---- Divider ----

void TkOptionList::SetSplitterPosition(int _value) {
  Splitter.SetPosition(_value);
}

void TkOptionList::SplitterMoved() {
  viewport()->update();
  FRowEditor->SetSplitterPosition(SplitterPosition());
}

bool TkOptionList::IsOnDivider(int _x) const {
  // Within cDividerGrip pixels on either side: with the divider at 200, x from 198 to 202 grabs
  // it.
  return std::abs(_x - SplitterPosition()) <= cDividerGrip;
}

void TkOptionList::StartDividerDrag() {
  FDraggingDivider = true;
}

void TkOptionList::EndDividerDrag() {
  FDraggingDivider = false;
  // Reset on both, because ViewportMouseMove sets the cursor on both.
  viewport()->unsetCursor();
  FRowEditor->unsetCursor();
}

void TkOptionList::ViewportMouseMove(const QPoint& _point) {
  if (FDraggingDivider)
    SetSplitterPosition(_point.x());
  // The editor covers the selected row, so it gets the cursor too, or the divider would show no
  // cursor there.
  if (FDraggingDivider || IsOnDivider(_point.x())) {
    viewport()->setCursor(Qt::SplitHCursor);
    FRowEditor->setCursor(Qt::SplitHCursor);
  } else {
    viewport()->unsetCursor();
    FRowEditor->unsetCursor();
  }
}

// ---- Value list and edit button ----

void TkOptionList::ShowPopup() {
  // Anything thrown while filling or placing the list is shown as an error message instead of
  // leaving the event.
  RunGuarded([this] {
    FPopupListBox->SetOption(FSelectedOption);
    const int desiredHeight = FPopupListBox->DesiredHeight();
    const int desiredWidth = FPopupListBox->DesiredWidth();
    const int clientHeight = viewport()->height();
    const int clientWidth = viewport()->width();
    const QRect editor = FRowEditor->geometry();
    const int below = clientHeight - editor.top() - editor.height();
    const int above = editor.top();
    int height = 0;
    int top = 0;
    // The list opens above only when the space below is too short and the space above is larger;
    // otherwise it opens below, cut to the space left. For example, a client of 300 and an editor
    // at 250 with height 20 leave 30 below and 250 above, so a wanted 100 gives height 100 at top
    // 150.
    if (below < desiredHeight && below < above) {
      height = std::min(desiredHeight, above);
      top = editor.top() - height;
    } else {
      height = std::min(desiredHeight, std::max(below, 0));
      // -1 overlaps the editor's bottom pixel.
      top = editor.top() + editor.height() - 1;
    }
    // As wide as the value column (right of the divider, less 2) or the wanted width, whichever is
    // larger, and aligned to the right edge, so a wider list reaches leftwards.
    const int width = std::max(clientWidth - SplitterPosition() - 2, desiredWidth);
    FPopupListBox->PopupAtPos(QRect(clientWidth - width, top, width, height));
  });
}

void TkOptionList::HidePopup() {
  if (FPopupListBox->isVisible())
    FPopupListBox->Hide();
}

bool TkOptionList::PopupVisible() const {
  return FPopupListBox->isVisible();
}

void TkOptionList::DoEditButtonClick(TCustomInheritingOption* _option) {
  if (OnEditButtonClick)
    OnEditButtonClick(*this, _option);
}

bool TkOptionList::RunGuarded(const std::function<void()>& _action) {
  try {
    // Returns true only when _action throws nothing.
    _action();
    return true;
  } catch (...) {
    const QString message = ExceptionMessage(std::current_exception());
    // One error box at a time: an error raised while a box is open is not shown, and the call
    // still returns false.
    if (!FShowingError) {
      FShowingError = true;
      ShowMessageDlg(message, mtError, {mbOK}, 0);
      FShowingError = false;
    }
    return false;
  }
}

// ---- Texts ----

QString TkOptionList::LangStrInherited() {
  // These forward to the free functions of the same name.
  return ::LangStrInherited();
}

void TkOptionList::SetLangStrInherited(const QString& _value) {
  ::SetLangStrInherited(_value);
}

QString TkOptionList::LangStrBoolTrue() {
  return ::LangStrBoolTrue();
}

void TkOptionList::SetLangStrBoolTrue(const QString& _value) {
  ::SetLangStrBoolTrue(_value);
}

QString TkOptionList::LangStrBoolFalse() {
  return ::LangStrBoolFalse();
}

void TkOptionList::SetLangStrBoolFalse(const QString& _value) {
  ::SetLangStrBoolFalse(_value);
}

QString TkOptionList::LangStrValueNotSpecified() {
  return ::LangStrValueNotSpecified();
}

void TkOptionList::SetLangStrValueNotSpecified(const QString& _value) {
  ::SetLangStrValueNotSpecified(_value);
}

// ---- Events ----

void TkOptionList::paintEvent(QPaintEvent* /*_event*/) {
  QPainter painter(viewport());
  const int width = viewport()->width();
  const bool focused = hasFocus();
  // Rows are drawn from the top one until the viewport is full; the last one may show only in
  // part.
  int y = 0;
  for (int row = TopIndex(); row < FDisplayList.Count() && y < viewport()->height(); ++row) {
    const TDisplayItem& item = FDisplayList.Items(row);
    const TRowGeometry geometry = RowGeometry(y, width);
    const bool selected = row == FSelectedIndex;
    if (item.ItemType() == diGroup) {
      // The plans are member fields reused for every row.
      PlanGroupRow(*item.Group(), item.Indent(), item.Texts(), geometry, selected, focused,
                   FGroupPlan);
      FPainter.DrawGroupRow(painter, *this, FGroupPlan, geometry.Row);
    } else {
      PlanOptionRow(*item.Option(), item.Indent(), item.Texts(), geometry, selected, FOptionPlan);
      FPainter.DrawOptionRow(painter, *this, FOptionPlan, geometry.Row);
    }
    y += FRowHeight;
  }
  // Only the part below the last row gets the background: rows are never erased first.
  if (y < viewport()->height())
    painter.fillRect(QRect(0, y, width, viewport()->height() - y), FPainter.Color(TRowColor::Base));
}

bool TkOptionList::viewportEvent(QEvent* _event) {
  // Tooltips are handled here; every other viewport event goes to the base class.
  if (_event->type() != QEvent::ToolTip)
    return QAbstractScrollArea::viewportEvent(_event);
  // Also what the row editor passes on: it shows the same caption over the selected row.
  ShowCaptionToolTip(*static_cast<QHelpEvent*>(_event));
  return true;
}

void TkOptionList::ShowCaptionToolTip(const QHelpEvent& _help) {
  // The rect stays empty for a point below the rows, so the tooltip is hidden.
  const int row = ItemAtPos(_help.pos());
  QString caption;
  QRect rect;
  const QFont* font = &FPainter.Font();
  if (FDisplayList.ValidIndex(row)) {
    const TDisplayItem& item = FDisplayList.Items(row);
    const TRowGeometry geometry = RowGeometry(ItemRect(row).top(), viewport()->width());
    if (item.ItemType() == diOption) {
      TOptionRowPlan plan;
      PlanOptionRow(*item.Option(), item.Indent(), item.Texts(), geometry, false, plan);
      caption = plan.Caption;
      rect = plan.CaptionRect;
    } else {
      TGroupRowPlan plan;
      PlanGroupRow(*item.Group(), item.Indent(), item.Texts(), geometry, false, false, plan);
      caption = plan.Caption;
      rect = plan.TextRect;
      // Group captions are measured with the painter's bold font.
      font = &FPainter.BoldFont();
    }
  }
  // The caption shows as a tooltip only when the point is on it and the text is wider than its
  // rect.
  if (rect.contains(_help.pos()) &&
      QFontMetrics(*font, viewport()).horizontalAdvance(caption) > rect.width())
    QToolTip::showText(_help.globalPos(), PlainToolTip(caption), viewport(), rect);
  else
    QToolTip::hideText();
}

void TkOptionList::resizeEvent(QResizeEvent* _event) {
  QAbstractScrollArea::resizeEvent(_event);
  // Splitter learns the new width before the editor is fitted to the divider and the width.
  Splitter.SetParentWidth(viewport()->width());
  UpdateRowCount();
  FRowEditor->SetSplitterAndWidth(SplitterPosition(), viewport()->width());
  viewport()->update();
}

void TkOptionList::keyPressEvent(QKeyEvent* _event) {
  switch (_event->key()) {
  // On a group row, Space, Left and Right toggle it; on any other row they go to the base class.
  case Qt::Key_Space:
  case Qt::Key_Left:
  case Qt::Key_Right:
    if (FDisplayList.IsGroup(FSelectedIndex)) {
      ToggleGroup(FSelectedIndex);
      return;
    }
    break;
  case Qt::Key_Up:
    SelectPrevious();
    return;
  case Qt::Key_Down:
    SelectNext();
    return;
  default:
    break;
  }
  QAbstractScrollArea::keyPressEvent(_event);
}

void TkOptionList::mouseDoubleClickEvent(QMouseEvent* _event) {
  // The press before the double-click has already selected the row, so the selected group is the
  // one clicked.
  if (FDisplayList.IsGroup(FSelectedIndex))
    ToggleGroup(FSelectedIndex);
  _event->accept();
}

void TkOptionList::mousePressEvent(QMouseEvent* _event) {
  const QPoint point = _event->position().toPoint();
  if (_event->button() == Qt::LeftButton) {
    // A press on the divider starts a drag and selects nothing.
    if (IsOnDivider(point.x())) {
      StartDividerDrag();
      return;
    }
    const int row = ItemAtPos(point);
    Select(row, false);
    if (FDisplayList.IsGroup(row)) {
      const TDisplayItem& item = FDisplayList.Items(row);
      // Only a press inside the group's glyph area toggles the group; elsewhere on the row it only
      // selects it.
      const QRect area =
          GroupGlyphArea(*item.Group(), item.Indent(), RowGeometry(ItemRect(row).top(), 0));
      if (area.contains(point))
        ToggleGroup(row);
    } else if (FDisplayList.IsOption(row)) {
      // The point is moved into editor coordinates, so the editor handles the press as if it had
      // got it.
      FRowEditor->HandleMousePress(point - FRowEditor->pos(), Qt::LeftButton);
    }
  } else if (_event->button() == Qt::RightButton) {
    // The right button ends a divider drag; otherwise it only selects.
    if (FDraggingDivider)
      EndDividerDrag();
    else
      Select(ItemAtPos(point), false);
  }
}

void TkOptionList::mouseMoveEvent(QMouseEvent* _event) {
  ViewportMouseMove(_event->position().toPoint());
}

void TkOptionList::mouseReleaseEvent(QMouseEvent* _event) {
  if (_event->button() == Qt::LeftButton && FDraggingDivider)
    EndDividerDrag();
  // After any release, the editor's field takes the focus when the editor is shown.
  if (FRowEditor->isVisible())
    FRowEditor->FocusEditControl(true);
}

void TkOptionList::focusInEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusInEvent(_event);
  viewport()->update();
  // Select sets FKeepFocusHere while it moves the focus here, so the editor is not focused again.
  if (!FKeepFocusHere && FRowEditor->isVisible())
    FRowEditor->FocusEditControl(true);
}

void TkOptionList::focusOutEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusOutEvent(_event);
  viewport()->update();
}

void TkOptionList::scrollContentsBy(int /*_dx*/, int /*_dy*/) {
  viewport()->update();
  const int top = TopIndex();
  // The viewport repaints on every scroll; the rest runs only when the top row changed.
  if (top == LastTopIndex)
    return;
  // The editor moves to its row's offset from the new top, out of view when the row is scrolled
  // away.
  LastTopIndex = top;
  HidePopup();
  // The row editor follows its row; moving it stores nothing.
  if (FDisplayList.IsOption(FSelectedIndex))
    FRowEditor->move(0, (FSelectedIndex - top) * FRowHeight);
}

void TkOptionList::changeEvent(QEvent* _event) {
  QAbstractScrollArea::changeEvent(_event);
  switch (_event->type()) {
  case QEvent::FontChange:
    // Before InitOnce nothing has been measured, and InitOnce then measures with the current font.
    if (InitFinished) {
      FRowHeight = CalcLineHeight(*this);
      FTextHeight = fontMetrics().height();
      UpdateRowCount();
    }
    UpdateLook();
    break;
  case QEvent::PaletteChange:
  case QEvent::StyleChange:
    UpdateLook();
    break;
  default:
    break;
  }
}

void TkOptionList::UpdateLook() {
  // The painter, the editor's glyphs and the value field all take the new palette and font.
  FPainter.Update(palette(), font());
  FRowEditor->BuildGlyphs();
  FRowEditor->ValueEditBox()->ApplyLook();
  viewport()->update();
}
