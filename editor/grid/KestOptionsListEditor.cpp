/*
 * The row editor that covers the grid's selected option row, its line-edit value field, and the
 * value list that drops down from it. The grid places the row editor with Show. It then loads the
 * option into the field, which reads the option's text and stores typed text through the grid's
 * RunGuarded on Enter, focus loss or a change of row. TkPopupListBox builds its entries from the
 * option's value strings followed by fixed inherit, edit and load-default entries, and applies a
 * chosen entry the same guarded way. After any change the row editor's RefreshValue reloads the
 * field and repaints the row. While the list is open it takes over as the row editor's focus
 * proxy, and gives that role back to the field when it hides.
 */
#include "editor/grid/KestOptionsListEditor.h"

#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestOptionsListRows.h"
#include "foundation/KestOptions.h"
#include "foundation/KestOptionsTyped.h"
#include "foundation/KestUtilsText.h"
#include "foundation/runtime/Exception.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <array>

namespace {

// Qt's "no limit" of a line edit (a limit of 0 would block all typing), and the longest text the
// field edits in place.
constexpr int cNoLengthLimit = 32767;
// The value list shows at most this many items without scrolling.
constexpr int cPopupVisibleItems = 20;
// Extra height above each non-value entry of the list after the first, where its separator line is
// drawn; with a row height of 16 such an entry is 19 high.
constexpr int cSeparatorHeight = 3;
// A line edit keeps this much room between its left edge and its text.
constexpr int cFieldTextInset = 2;

// A key with Ctrl, Alt or Meta that is not the field's own editing key: it belongs to the
// window's shortcuts (expand and collapse groups, run), which a line edit would otherwise take.
bool BelongsToWindow(const QKeyEvent& _event) {
  // Without Ctrl, Alt or Meta the key is plain typing and always stays with the field.
  if ((_event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0)
    return false;
  // Matched against the platform's own bindings, so copy, paste, undo and the others stay with the
  // field however the platform maps them.
  static constexpr std::array cEditingKeys{QKeySequence::Copy,  QKeySequence::Cut,
                                           QKeySequence::Paste, QKeySequence::Undo,
                                           QKeySequence::Redo,  QKeySequence::SelectAll};
  for (const QKeySequence::StandardKey key : cEditingKeys)
    if (_event.matches(key))
      return false;
  // Modified cursor and deletion keys, such as Ctrl+Left or Ctrl+Backspace, still edit text in the
  // field; any other modified key goes to the window.
  switch (_event.key()) {
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_Home:
  case Qt::Key_End:
  case Qt::Key_Backspace:
  case Qt::Key_Delete:
  case Qt::Key_Insert:
    return false;
  default:
    return true;
  }
}

// A 10 x 10 glyph in _color, drawn at the screen's pixel ratio.
QIcon MakeGlyph(const QColor& _color, qreal _ratio, bool _ellipsis) {
  // Sized in device pixels; with the ratio set it still paints as 10 x 10 logical units, so at a
  // ratio of 2 the pixmap is 20 x 20 and the drawing coordinates below stay within 0 to 10.
  QPixmap pixmap(QSize(10, 10) * _ratio);
  pixmap.setDevicePixelRatio(_ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(_color);
  if (_ellipsis) {
    // Three 2 x 2 dots near the bottom make the edit button's ellipsis.
    for (const int x : {1, 4, 7})
      painter.drawRect(x, 6, 2, 2);
  } else {
    painter.setRenderHint(QPainter::Antialiasing);
    // A downward triangle for the drop-down arrow, antialiased because its edges are slanted.
    const std::array points{QPointF(1, 4), QPointF(8, 4), QPointF(4.5, 7.5)};
    painter.drawPolygon(points.data(), static_cast<int>(points.size()));
  }
  return QIcon(pixmap);
}

} // namespace

// ---- TValueEditor ----

TValueEditor::TValueEditor(TRowEditor& _rowEditor)
    : QLineEdit(&_rowEditor), FRowEditor(_rowEditor) {
  // Frameless, so the field blends into the row painted beneath it by the row editor.
  setFrame(false);
}

// Reloads even when the option is the same one, which RefreshValue relies on to show a value
// changed elsewhere.
void TValueEditor::SetOption(TCustomInheritingOption* _option) {
  FOption = _option;
  LoadFromOption();
}

bool TValueEditor::ReadOnlyEdit() const {
  return FOption != nullptr && FOption->HasFlag(flReadOnlyEdit);
}

void TValueEditor::LoadFromOption() {
  // No option: a plain, empty, editable field without a length limit.
  if (FOption == nullptr) {
    FShortened = false;
    setEchoMode(Normal);
    setReadOnly(false);
    setMaxLength(cNoLengthLimit);
    setText(QString());
  } else {
    // Null for an option that is not a string option; the length limit below then falls back to
    // none.
    const auto* text = dynamic_cast<const TCustomInheritingStringOption*>(FOption);
    // A secret's real value, so typing changes it and not its mask; it shows only as a reference.
    const bool secret = IsSecretOption(*FOption) && !FOption->InheritValue();
    const QString value = secret ? text->Value() : OptionDisplayText(*FOption);
    // A text longer than a field holds is shown shortened and edited in the option's editor: the
    // field would cut it, and each key would take longer the longer it is.
    FShortened = value.size() > cNoLengthLimit;
    // A disabled option, a flReadOnlyEdit option or a shortened text gives a read-only field;
    // Space, double clicks and the list still work on it.
    const bool readOnly = !FOption->Enabled() || ReadOnlyEdit() || FShortened;
    setReadOnly(readOnly);
    // The string option's own maximum applies only while the field can be typed into, and a
    // maximum of 0 or less means none: a MaxLength of 0 gives 32767.
    const int limit = text != nullptr && !readOnly ? text->MaxLength() : 0;
    setMaxLength(limit > 0 ? limit : cNoLengthLimit);
    // A secret that is only a variable reference is shown in clear; any other secret is masked.
    setEchoMode(secret && !IsOnlyVariableReference(value) ? Password : Normal);
    setText(FShortened ? OneLineText(value) : value);
    if (FShortened)
      setCursorPosition(0); // its beginning, as the row shows it
  }
  // Loaded text is not a user edit: CommitEdit ignores the field until it is typed into.
  setModified(false);
  ApplyLook();
}

void TValueEditor::ApplyLook() {
  const TRowPainter& painter = FRowEditor.OptionList().Painter();
  QFont font = painter.Font();
  // Bold marks a value changed from the default, as the painted rows show it.
  font.setBold(FOption != nullptr && FOption->ValueOrInheritChangedFromDefaultUI());
  setFont(font);
  QPalette colors = palette();
  const bool enabled = FOption == nullptr || FOption->Enabled();
  const QColor text = painter.Color(enabled ? TRowColor::Value : TRowColor::DisabledText);
  // One text colour for every colour group, so the field looks the same whether it has the focus
  // or the window is inactive.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    colors.setColor(group, QPalette::Text, text);
  colors.setColor(QPalette::Base, painter.Color(TRowColor::Base));
  setPalette(colors);
}

bool TValueEditor::CommitEdit() {
  // Nothing to store counts as success. FCommitting blocks re-entry: an error dialog shown by
  // RunGuarded can take the focus, and focusOutEvent then calls CommitEdit again.
  if (FCommitting || FOption == nullptr || !isModified() || !FOption->Enabled())
    return true;
  FCommitting = true;
  // The option and the text are copied before the guarded call, which runs the store's handlers
  // and may change the field.
  TCustomInheritingOption* option = FOption;
  const QString typed = text();
  // False when storing raised an error, so the caller knows the typed text was not taken.
  const bool stored = FRowEditor.OptionList().RunGuarded(
      [option, &typed] { SetEnteredValueAsText(*option, typed); });
  // Shows what the option made of the text, or its old value after an error.
  LoadFromOption();
  FRowEditor.update();
  FCommitting = false;
  return stored;
}

// RefreshValue reloads the field and repaints the row, even after an error, so both show the
// option's real value.
void TValueEditor::Toggle() {
  if (FOption == nullptr)
    return;
  TCustomInheritingOption* option = FOption;
  FRowEditor.OptionList().RunGuarded([option] { option->ToggleValue(true); });
  FRowEditor.RefreshValue();
}

// An option with an edit button opens its editor on a double click; any other option toggles its
// value.
void TValueEditor::DoubleClick() {
  if (FOption == nullptr || !FOption->Enabled())
    return;
  if (FOption->HasFlag(flShowEditButton)) {
    deselect();
    FRowEditor.EditButtonClick();
  } else {
    Toggle();
  }
}

bool TValueEditor::event(QEvent* _event) {
  // Ignoring the override lets the window's shortcut have the key; returning true keeps the line
  // edit from claiming it.
  if (_event->type() == QEvent::ShortcutOverride &&
      BelongsToWindow(*static_cast<QKeyEvent*>(_event))) {
    _event->ignore(); // the window's shortcut runs
    return true;
  }
  return QLineEdit::event(_event);
}

void TValueEditor::keyPressEvent(QKeyEvent* _event) {
  const bool enabled = FOption != nullptr && FOption->Enabled();
  switch (_event->key()) {
  // Stores the text and selects it all, so the next typing replaces it; the focus stays in the
  // field.
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (enabled) {
      CommitEdit();
      selectAll();
    }
    return;
  // Escape drops typed text by reloading the option. For a flReadOnlyEdit option it is left to the
  // line edit instead.
  case Qt::Key_Escape:
    if (FOption != nullptr && !ReadOnlyEdit()) {
      LoadFromOption();
      return;
    }
    break;
  // Space opens the list or toggles only in a field that cannot be typed into; in an editable
  // field it types a space.
  case Qt::Key_Space:
    if (enabled && ReadOnlyEdit()) {
      if (FOption->HasFlag(flSpaceShowsPopup))
        FRowEditor.ShowPopupIfEnabled();
      else
        Toggle();
      return;
    }
    break;
  // Up and Down leave the field for the neighbouring row; Ctrl+Down opens the value list instead.
  case Qt::Key_Up:
    FRowEditor.OptionList().SelectPrevious();
    return;
  case Qt::Key_Down:
    if (_event->modifiers() & Qt::ControlModifier)
      FRowEditor.ShowPopupIfEnabled();
    else
      FRowEditor.OptionList().SelectNext();
    return;
  default:
    break;
  }
  QLineEdit::keyPressEvent(_event);
}

// Replaces the line edit's own double click, including its word selection, for every button.
void TValueEditor::mouseDoubleClickEvent(QMouseEvent* _event) {
  if (_event->button() == Qt::LeftButton)
    DoubleClick();
}

// Commits before the base handler, so leaving the field by any route stores the typed value.
void TValueEditor::focusOutEvent(QFocusEvent* _event) {
  CommitEdit();
  deselect();
  QLineEdit::focusOutEvent(_event);
}

// Right click opens the value list instead of the line edit's context menu.
void TValueEditor::contextMenuEvent(QContextMenuEvent* _event) {
  FRowEditor.ShowPopupIfEnabled();
  _event->accept();
}

// ---- TRowEditor ----

TRowEditor::TRowEditor(TkOptionList& _optionList, QWidget* _parent)
    : QWidget(_parent), OptionListLink(_optionList) {
  // Stays hidden until Show places it over a row.
  hide();
  // Tracking passes moves without a button to the grid through mouseMoveEvent, so the hover and
  // divider handling go on over the row editor.
  setMouseTracking(true);
  setAutoFillBackground(false);
  // Neither button takes the focus, so a click on one leaves it in the field or the list.
  const auto makeButton = [this](void (TRowEditor::*_click)()) {
    auto* button = new QToolButton(this); // owned by the row editor
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    button->setIconSize(QSize(10, 10));
    connect(button, &QToolButton::clicked, this, _click);
    return button;
  };
  FBtnEditValue = makeButton(&TRowEditor::EditButtonClick);
  FBtnDropDown = makeButton(&TRowEditor::DropDownClick);
  FValueEditBox = new TValueEditor(*this); // owned by the row editor
  // Focus given to the row editor goes to the field; TkPopupListBox swaps this while it is shown.
  setFocusProxy(FValueEditBox);
}

// Glyphs use the palette's button-text colour and are rebuilt on a palette change.
void TRowEditor::BuildGlyphs() {
  const QColor color = palette().color(QPalette::ButtonText);
  const qreal ratio = devicePixelRatioF();
  FBtnEditValue->setIcon(MakeGlyph(color, ratio, true));
  FBtnDropDown->setIcon(MakeGlyph(color, ratio, false));
}

// The old option's pending text is stored first; otherwise loading the new option would discard
// it.
void TRowEditor::SetSelectedOption(TCustomInheritingOption* _option) {
  FValueEditBox->CommitEdit();
  FSelectedOption = _option;
  ArrangeControls();
  FValueEditBox->SetOption(_option);
}

void TRowEditor::SetSplitterPosition(int _value) {
  if (_value == FSplitterPosition)
    return;
  FSplitterPosition = _value;
  ArrangeControls();
  update();
}

// Skips the layout when neither the divider nor the width changed, as during most resizes.
void TRowEditor::SetSplitterAndWidth(int _splitterPos, int _width) {
  if (_splitterPos == FSplitterPosition && _width == width())
    return;
  FSplitterPosition = _splitterPos;
  resize(_width, height());
  ArrangeControls();
  update();
}

// The divider and indent are set before SetSelectedOption because ArrangeControls and the painting
// use them; raise keeps the editor above the painted rows.
void TRowEditor::Show(const QRect& _rowRect, TCustomInheritingOption* _option, int _indent,
                      int _splitterPos) {
  FSplitterPosition = _splitterPos;
  FIndent = _indent;
  setGeometry(_rowRect);
  SetSelectedOption(_option);
  show();
  raise();
  FocusEditControl();
}

// A hidden or disabled field never takes the focus. _force is for clicks on the row editor itself,
// which should focus it regardless.
void TRowEditor::FocusEditControl(bool _force) {
  if (!FValueEditBox->isVisible() || !FValueEditBox->isEnabled())
    return;
  // Selecting a row from elsewhere (the task list) must not pull the focus into the grid.
  if (_force || OptionListLink.MayTakeFocus())
    FValueEditBox->setFocus(Qt::OtherFocusReason);
}

void TRowEditor::ArrangeControls() {
  if (FSelectedOption == nullptr) {
    FCaption.clear();
    return;
  }
  const int w = width();
  const int h = height();
  const int p = FSplitterPosition;
  const bool enabled = FSelectedOption->Enabled();
  FCaption = FSelectedOption->Caption();

  // A square of the row's height plus one at the right edge, one pixel short of the row's bottom.
  // For a 300 x 18 row it sits at x 281, 19 wide and 17 high, and it is hidden when its left edge
  // is not right of the divider.
  FBtnDropDown->setGeometry(w - h - 1, 0, h + 1, std::max(h - 1, 0));
  FBtnDropDown->setEnabled(enabled);
  FBtnDropDown->setVisible(FBtnDropDown->x() > p);
  // With the example above, used is 18.
  int used = FBtnDropDown->isVisibleTo(this) ? FBtnDropDown->width() - 1 : 0;

  // The edit button sits just left of the arrow at the same size, and is likewise hidden when it
  // would reach the divider.
  if (FSelectedOption->HasFlag(flShowEditButton)) {
    FBtnEditValue->setGeometry(FBtnDropDown->x() - FBtnDropDown->width(), 0, FBtnDropDown->width(),
                               FBtnDropDown->height());
    FBtnEditValue->setEnabled(enabled);
    FBtnEditValue->setVisible(FBtnEditValue->x() > p);
    if (FBtnEditValue->isVisibleTo(this))
      used += FBtnEditValue->width();
  } else {
    FBtnEditValue->hide();
  }

  // The field's text begins where the other rows' value texts do; the field never covers the
  // divider line.
  const int left =
      std::max(OptionValueLeft(*FSelectedOption, Geometry()) - cFieldTextInset, std::max(p, 0) + 1);
  // The field fills what the buttons leave, with a pixel above and below: width 300, left 120 and
  // used 36 give a field 143 wide.
  FValueEditBox->setGeometry(left, 1, std::max(w - left - used - 1, 0), std::max(h - 2, 0));
}

TRowGeometry TRowEditor::Geometry() const {
  // The grid's row geometry at top 0, with the row editor's own divider, since that is what this
  // row is laid out against.
  TRowGeometry geometry = OptionListLink.RowGeometry(0, width());
  geometry.Divider = FSplitterPosition;
  return geometry;
}

QRect TRowEditor::ControlBox() const {
  return OptionControlBox(Geometry());
}

// Typed text is stored first, so the edit action sees it; the refresh runs even after an error.
void TRowEditor::EditButtonClick() {
  FValueEditBox->CommitEdit();
  TCustomInheritingOption* option = FSelectedOption;
  OptionListLink.RunGuarded([this, option] { OptionListLink.DoEditButtonClick(option); });
  RefreshValue();
  FocusEditControl();
}

void TRowEditor::DropDownClick() {
  // A click on the arrow while the list is open closes it and forces the focus back into the
  // field, which the list had held.
  if (OptionListLink.PopupVisible()) {
    OptionListLink.HidePopup();
    FocusEditControl(true);
  } else {
    ShowPopupIfEnabled();
  }
}

void TRowEditor::ShowPopupIfEnabled() {
  if (FSelectedOption != nullptr && FSelectedOption->Enabled())
    OptionListLink.ShowPopup();
}

// A colour box runs the edit button's action instead of the control's own click.
void TRowEditor::VisualControlClick() {
  if (FSelectedOption == nullptr || !FSelectedOption->Enabled())
    return;
  if (FSelectedOption->VisualControlType() == vcColorBox) {
    EditButtonClick();
    return;
  }
  TCustomInheritingOption* option = FSelectedOption;
  OptionListLink.RunGuarded([option] { option->VisualControlClicked(); });
  update();
  // The control's click changes the value, so the field is reloaded.
  FValueEditBox->LoadFromOption();
  FocusEditControl(true);
}

void TRowEditor::RefreshValue() {
  update();
  FValueEditBox->SetOption(FSelectedOption);
}

// The point is in row editor coordinates; adding x() gives the grid's coordinates for the divider
// test. The divider is tested first, so a press there drags even over a control box.
void TRowEditor::HandleMousePress(const QPoint& _point, Qt::MouseButton _button) {
  if (_button != Qt::LeftButton)
    return;
  if (OptionListLink.IsOnDivider(_point.x() + x())) {
    OptionListLink.StartDividerDrag();
    return;
  }
  if (FSelectedOption != nullptr && FSelectedOption->HasVisualControl() &&
      ControlBox().contains(_point)) {
    VisualControlClick();
    return;
  }
  FocusEditControl(true);
}

// Draws the covered row with the same planning and painter as the grid's rows, so the row looks
// the same beneath the field and buttons.
void TRowEditor::paintEvent(QPaintEvent* /*_event*/) {
  if (FSelectedOption == nullptr)
    return;
  QPainter painter(this);
  TOptionRowPlan plan;
  PlanOptionRow(*FSelectedOption, FIndent, FTexts, Geometry(), true, plan);
  OptionListLink.Painter().DrawOptionRow(painter, OptionListLink, plan, rect());
}

void TRowEditor::resizeEvent(QResizeEvent* /*_event*/) {
  ArrangeControls();
}

void TRowEditor::mousePressEvent(QMouseEvent* _event) {
  HandleMousePress(_event->position().toPoint(), _event->button());
}

void TRowEditor::mouseDoubleClickEvent(QMouseEvent* _event) {
  if (_event->button() == Qt::LeftButton)
    FValueEditBox->DoubleClick();
}

void TRowEditor::mouseMoveEvent(QMouseEvent* _event) {
  // Adding pos() turns the point into the parent's coordinates, which ViewportMouseMove expects.
  OptionListLink.ViewportMouseMove(_event->position().toPoint() + pos());
}

void TRowEditor::mouseReleaseEvent(QMouseEvent* _event) {
  // Ends a divider drag that a press on the row editor started, since the release comes here too.
  if (_event->button() == Qt::LeftButton && OptionListLink.DraggingDivider())
    OptionListLink.EndDividerDrag();
}

void TRowEditor::contextMenuEvent(QContextMenuEvent* _event) {
  ShowPopupIfEnabled();
  _event->accept();
}

// The glyphs follow the new palette.
void TRowEditor::changeEvent(QEvent* _event) {
  QWidget::changeEvent(_event);
  if (_event->type() == QEvent::PaletteChange)
    BuildGlyphs();
}

// ---- TkPopupListBox ----

TkPopupListBox::TkPopupListBox(TkOptionList& _optionList, QWidget* _parent)
    : QAbstractScrollArea(_parent), FOptionList(_optionList) {
  // Stays hidden until PopupAtPos; the scroll bar policy set below is replaced by UpdateScrollBar.
  hide();
  setFocusPolicy(Qt::StrongFocus);
  // A plain line in the text colour: over rows of the same background it must stand out.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Entries come in a fixed order: the value strings first, so an entry's index is its value string
// index (VisualControlChecked and Choose rely on this), then inherit, edit and load default. Two
// value strings, inheritance and no edit button give 4 entries, with separators above the last
// two.
void TkPopupListBox::SetOption(TCustomInheritingOption* _option) {
  FItems.clear();
  FItemIndex = -1;
  FOption = _option;
  if (_option != nullptr) {
    const auto add = [this](TListItemType _type, const QString& _text,
                            TVisualControlType _control) {
      FItems.push_back({static_cast<int>(FItems.size()), _control, _type, _text});
    };
    for (int i = 0; i < _option->ValueStringsCount(); ++i)
      add(pliValueString, _option->ValueString(i, QStringLiteral("*")),
          _option->ValueStringVisualControlType());
    if (_option->CanInherit() && !_option->HasFlag(flHideInheritInPopup))
      add(pliInherit,
          FOptionList.LangStrValueInherit() +
              (_option->InheritByDefault() ? QStringLiteral("*") : QString()),
          vcCheckBox);
    if (_option->HasFlag(flShowEditButton))
      add(pliEdit, FOptionList.LangStrValueEdit(), vcNone);
    add(pliLoadDefault, FOptionList.LangStrValueLoadDefault(), vcNone);
  }
  // A new option's list starts scrolled to the top.
  verticalScrollBar()->setValue(0);
  UpdateScrollBar();
  viewport()->update();
}

// -1 clears the highlight; an out-of-range index or the current one changes nothing.
void TkPopupListBox::SetItemIndex(int _index) {
  if (_index < -1 || _index >= Count() || _index == FItemIndex)
    return;
  FItemIndex = _index;
  MakeVisible(_index);
  viewport()->update();
}

// For a set option only the inherit entry can be the current one, so the result is that entry or
// -1.
int TkPopupListBox::CurrentValueItem() const {
  // The row whose mark is ticked; a set's members are ticked one by one, and none of them is the
  // value.
  const bool set = dynamic_cast<const TCustomInheritingSetOption*>(FOption) != nullptr;
  for (int i = 0; i < Count(); ++i)
    if ((!set || Item(i).ItemType != pliValueString) && VisualControlChecked(i))
      return i;
  return -1;
}

// Every non-value entry except the first has a separator above it.
bool TkPopupListBox::HasSeparator(int _index) const {
  return _index > 0 && Item(_index).ItemType != pliValueString;
}

int TkPopupListBox::ItemHeight(int _index) const {
  return FOptionList.RowHeight() + (HasSeparator(_index) ? cSeparatorHeight : 0);
}

int TkPopupListBox::ContentHeight() const {
  int height = 0;
  for (int i = 0; i < Count(); ++i)
    height += ItemHeight(i);
  return height;
}

// Heights differ per entry, so the top is summed over the entries above it, offset by the scroll
// position.
int TkPopupListBox::ItemTop(int _index) const {
  int top = -verticalScrollBar()->value();
  for (int i = 0; i < _index; ++i)
    top += ItemHeight(i);
  return top;
}

QRect TkPopupListBox::ItemRect(int _index) const {
  return {0, ItemTop(_index), viewport()->width(), ItemHeight(_index)};
}

// Points outside the viewport hit nothing, so dragging beyond the list does not pick a partly
// hidden entry.
int TkPopupListBox::ItemAt(const QPoint& _point) const {
  if (!viewport()->rect().contains(_point))
    return -1;
  for (int i = 0; i < Count(); ++i)
    if (ItemRect(i).contains(_point))
      return i;
  return -1;
}

// Five value strings plus inherit and load default at row height 16: 5 x 16 + 2 x 19 = 118, plus 2
// for a one-pixel frame, giving 120.
int TkPopupListBox::DesiredHeight() const {
  int height = 0;
  for (int i = 0; i < std::min(Count(), cPopupVisibleItems); ++i)
    height += ItemHeight(i);
  return height + 2 * frameWidth();
}

// The box side and text left mirror paintEvent; 10 pixels of margin are added, and the scroll
// bar's width once the list has more than 20 entries.
int TkPopupListBox::DesiredWidth() const {
  const QFontMetrics metrics(FOptionList.Painter().Font());
  const int box = FOptionList.RowHeight() - 5;
  int widest = 0;
  for (const TListItem& item : FItems) {
    const int textLeft = item.VisualControlType != vcNone ? 1 + box + 4 : 2;
    widest = std::max(widest, textLeft + metrics.horizontalAdvance(item.Text));
  }
  int width = widest + 10 + 2 * frameWidth();
  if (Count() > cPopupVisibleItems)
    width += verticalScrollBar()->sizeHint().width();
  return width;
}

// The list needs an option, as SetOption gives it.
void TkPopupListBox::PopupAtPos(const QRect& _rect) {
  if (FOption == nullptr)
    throw Exception(QStringLiteral("Option must be assigned before calling PopupAtPos"));
  setGeometry(_rect);
  UpdateScrollBar();
  show();
  raise();
  SetItemIndex(CurrentValueItem()); // once shown, so that it scrolls into a laid-out view
  setFocus(Qt::PopupFocusReason);
}

// FClosing blocks re-entry: moving the focus to the field makes the list lose it, and
// focusOutEvent calls Hide again.
void TkPopupListBox::Hide() {
  if (FClosing || !isVisible())
    return;
  FClosing = true;
  // The field takes the focus before the list goes, so it never wanders to another widget.
  if (hasFocus() && FRowEditor != nullptr)
    FRowEditor->FocusEditControl(true);
  hide();
  FClosing = false;
}

// While the option inherits, no value string is ticked. For a set each value string is ticked by
// membership; otherwise only the selected one is.
bool TkPopupListBox::VisualControlChecked(int _index) const {
  if (FOption == nullptr || _index < 0 || _index >= Count())
    return false;
  switch (Item(_index).ItemType) {
  case pliValueString:
    if (FOption->InheritValue())
      return false;
    if (const auto* set = dynamic_cast<const TCustomInheritingSetOption*>(FOption))
      return set->Contains(set->ValueFromValueString(_index));
    return FOption->ValueStringsSupported() && _index == FOption->ValueStringSelectedIndex();
  case pliInherit:
    return FOption->InheritValue();
  default:
    return false;
  }
}

void TkPopupListBox::ChooseItem() {
  Choose(FItemIndex);
}

// An invalid index or no option only closes the list.
void TkPopupListBox::Choose(int _index) {
  if (_index < 0 || _index >= Count() || FOption == nullptr) {
    Hide();
    return;
  }
  bool close = true;
  TCustomInheritingOption* option = FOption;
  const TListItemType type = Item(_index).ItemType;
  // The lambda sets close by reference; a raised error leaves it true, so the list closes.
  FOptionList.RunGuarded([&] {
    if (FRowEditor == nullptr)
      throw Exception(QStringLiteral("RowEditor not assigned"));
    switch (type) {
    case pliValueString:
      option->SetValueFromValueString(_index);
      // The option decides whether the list stays open for more picks.
      close = !option->ValueStringClickKeepsPopupOpen();
      break;
    case pliInherit:
      option->SetInheritValue(!option->InheritValue());
      // Turning inheritance on closes the list; turning it off keeps it open so a value can be
      // picked, unless the option has no value strings.
      close = option->InheritValue() || !option->ValueStringsSupported();
      break;
    case pliEdit:
      FRowEditor->EditButtonClick();
      break;
    case pliLoadDefault:
      option->LoadDefaultValue();
      break;
    }
  });
  // Refreshed even after an error, so the field shows the option's real value.
  if (FRowEditor != nullptr)
    FRowEditor->RefreshValue();
  // FOption is checked again because the action may have cleared it.
  if (close || FOption == nullptr)
    Hide();
  else
    viewport()->update(); // the ticks follow the new value
}

// Tab is caught here because the widget's own event handling uses it for focus moves before
// keyPressEvent sees it.
bool TkPopupListBox::event(QEvent* _event) {
  // Tab chooses, as Enter does; the widget would otherwise move the focus on.
  if (_event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(_event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      ChooseItem();
      return true;
    }
  }
  return QAbstractScrollArea::event(_event);
}

void TkPopupListBox::keyPressEvent(QKeyEvent* _event) {
  const int last = Count() - 1;
  // Whole rows that fit, less one, and at least 1: a viewport 160 high with rows of 16 gives 9.
  const int page = std::max(viewport()->height() / std::max(FOptionList.RowHeight(), 1) - 1, 1);
  switch (_event->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    ChooseItem();
    return;
  case Qt::Key_Escape:
    Hide();
    return;
  case Qt::Key_Up:
    // With nothing highlighted (-1), both Up and Down highlight the first entry.
    SetItemIndex(std::max(FItemIndex - 1, 0));
    return;
  case Qt::Key_Down:
    SetItemIndex(std::min(FItemIndex + 1, last));
    return;
  case Qt::Key_Home:
    SetItemIndex(0);
    return;
  case Qt::Key_End:
    SetItemIndex(last);
    return;
  case Qt::Key_PageUp:
    SetItemIndex(std::max(FItemIndex - page, 0));
    return;
  case Qt::Key_PageDown:
    SetItemIndex(std::min(FItemIndex + page, last));
    return;
  default:
    QAbstractScrollArea::keyPressEvent(_event);
  }
}

// A press only highlights; the release chooses, so a drag can move across the entries first.
void TkPopupListBox::mousePressEvent(QMouseEvent* _event) {
  if (_event->button() == Qt::LeftButton)
    SetItemIndex(ItemAt(_event->position().toPoint()));
}

void TkPopupListBox::mouseMoveEvent(QMouseEvent* _event) {
  if (_event->buttons() & Qt::LeftButton) {
    const int index = ItemAt(_event->position().toPoint());
    if (index >= 0)
      SetItemIndex(index);
  }
}

// Chooses the highlighted entry even when the button is released outside the list.
void TkPopupListBox::mouseReleaseEvent(QMouseEvent* _event) {
  if (_event->button() == Qt::LeftButton)
    ChooseItem();
}

// Losing the focus, as on a click elsewhere, closes the list.
void TkPopupListBox::focusOutEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusOutEvent(_event);
  Hide();
}

void TkPopupListBox::contextMenuEvent(QContextMenuEvent* _event) {
  Hide();
  _event->accept();
}

// While the list is open it stands in for the row editor's field as the row editor's focus: a
// press on the row editor (on its arrow too) then finds the focus already there and leaves it
// with the list, instead of handing it to the grid, which would close the list before the
// arrow's click could.
void TkPopupListBox::showEvent(QShowEvent* _event) {
  QAbstractScrollArea::showEvent(_event);
  if (FRowEditor != nullptr)
    FRowEditor->setFocusProxy(this);
}

// The field becomes the focus proxy again once the list hides.
void TkPopupListBox::hideEvent(QHideEvent* _event) {
  if (FRowEditor != nullptr)
    FRowEditor->setFocusProxy(FRowEditor->ValueEditBox());
  QAbstractScrollArea::hideEvent(_event);
}

void TkPopupListBox::resizeEvent(QResizeEvent* _event) {
  QAbstractScrollArea::resizeEvent(_event);
  UpdateScrollBar();
}

// Content 150 in a view 100 high gives a range of 0 to 50 with a page step of 100, and a scroll
// bar that is always shown.
void TkPopupListBox::UpdateScrollBar() {
  // The list's own height, not the viewport's: the viewport follows a new size only when the
  // list is laid out again, which for a hidden list happens when it is shown.
  const int view = contentsRect().height();
  const int content = ContentHeight();
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(view);
  bar->setSingleStep(std::max(FOptionList.RowHeight(), 1));
  bar->setRange(0, std::max(content - view, 0));
  // Decided here rather than left to "as needed", which lays the list out only on a later event:
  // the list would first show with a scroll bar it does not need. A new policy lays it out at once.
  setVerticalScrollBarPolicy(content > view ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// Scrolls only as far as needed: an entry whose top is at -10 lowers the scroll value by 10.
void TkPopupListBox::MakeVisible(int _index) {
  if (_index < 0)
    return;
  const QRect rect = ItemRect(_index);
  QScrollBar* bar = verticalScrollBar();
  if (rect.top() < 0)
    bar->setValue(bar->value() + rect.top());
  else if (rect.bottom() >= viewport()->height())
    bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1);
}

// Entries above the view are skipped and painting stops at the first one below it.
void TkPopupListBox::paintEvent(QPaintEvent* /*_event*/) {
  QPainter painter(viewport());
  const TRowPainter& colors = FOptionList.Painter();
  painter.fillRect(viewport()->rect(), colors.Color(TRowColor::Base));
  painter.setFont(colors.Font());
  const auto* colorOption = dynamic_cast<const TCustomInheritingColorOption*>(FOption);
  for (int i = 0; i < Count(); ++i) {
    const QRect rect = ItemRect(i);
    if (rect.bottom() < 0)
      continue;
    if (rect.top() >= viewport()->height())
      break;
    const TListItem& item = Item(i);
    QRect text = rect;
    if (HasSeparator(i)) {
      text.setTop(rect.top() + cSeparatorHeight);
      painter.setPen(colors.LineColor());
      painter.drawLine(rect.left() + 1, rect.top() + 1, rect.right() - 1, rect.top() + 1);
    }
    const bool selected = i == FItemIndex;
    if (selected)
      painter.fillRect(text, colors.Color(TRowColor::Highlight));
    int textLeft = 2;
    if (item.VisualControlType != vcNone) {
      const int side = std::max(text.height() - 5, 0);
      const QRect box(1, text.top() + 2, side, side);
      // Only the value strings of a colour option carry a colour into the box.
      TColor color = 0;
      if (colorOption != nullptr && item.ItemType == pliValueString)
        color = colorOption->ValueFromValueStringIndex(i);
      colors.DrawControlBox(painter, *this, box, item.VisualControlType, color, true,
                            VisualControlChecked(i));
      textLeft = box.left() + box.width() + 4;
    }
    painter.setPen(colors.Color(selected ? TRowColor::HighlightedText : TRowColor::Text));
    // TextDontClip lets a long text run on to the list's edge.
    painter.drawText(QRect(textLeft, text.top(), rect.width() - textLeft, text.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     item.Text);
  }
}
