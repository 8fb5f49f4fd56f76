/*
 * A scrolling text field built for texts of millions of characters. The text is one string, and
 * FStarts cuts it into segments: one per line, or several pieces for a line longer than
 * cMaxSegmentChars, each piece ending at a grapheme boundary. Only segments that are painted or
 * asked about get a QTextLayout, cached by segment index. A row is a segment plus a line of its
 * layout, and rows drive scrolling, hit testing, caret moves and painting; the vertical bar counts
 * segments. Every change goes through Edit (which records undo) and ReplaceText, which re-cuts
 * only the touched segments and shifts the starts, row widths and layouts after them. The X11
 * selection, the input method and screen readers see only the stretch they ask about, so their
 * work does not grow with the text.
 */
#include "editor/dialogs/LongTextEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// Space between the frame and the text, as the toolkit's plain-text edit keeps it.
constexpr int cMargin = 4;
// The width of a row that does not wrap: the layout's fixed-point coordinates end near 2^25.
constexpr qreal cUnboundedWidth = 8'000'000;
// Layouts kept for segments no longer on the screen before all are made anew.
constexpr size_t cLayoutCacheSize = 512;
// How often DragTo repeats while a drag holds the mouse above or below the viewport.
constexpr int cDragScrollMs = 50;
// A selection the X11 selection keeps once the field's text changes: a longer one is withdrawn.
constexpr qsizetype cMaxKeptSelection = 1 << 20;
// Angle-delta units per wheel notch. wheelEvent divides its accumulated delta by this to get whole
// rows.
constexpr int cWheelStep = 120;
// Characters that can be typed into a text before it is copied to a larger block.
constexpr qsizetype cTypingRoom = 64 * 1024;
// Characters around a position that decide whether a grapheme (a letter with its marks, a
// surrogate pair, a joined emoji) ends there: the rules look back over marks and joiners.
constexpr qsizetype cGraphemeContext = 64;

// Looks only at cGraphemeContext characters on each side, so the cost stays fixed however long the
// text is. Example: with _position 10 the window is [0, 74) or up to the text's end, and the
// finder is placed at 10 - 0 = 10 inside it.
bool AtGraphemeBoundary(QStringView _text, qsizetype _position) {
  const qsizetype from = std::max<qsizetype>(0, _position - cGraphemeContext);
  const qsizetype to = std::min(_text.size(), _position + cGraphemeContext);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, _text.sliced(from, to - from));
  finder.setPosition(_position - from);
  return finder.isAtBoundary();
}

// The first grapheme boundary at or after _position, before _end (or _end itself): a letter with
// ever so many marks is looked at in ever longer stretches, so the work stays in proportion to it.
qsizetype NextGraphemeBoundary(QStringView _text, qsizetype _position, qsizetype _end) {
  // The common case, a position already at a boundary, costs one small window.
  if (AtGraphemeBoundary(_text, _position))
    return _position;
  // The window's start stays fixed while its end moves out, so positions the finder returns are
  // offsets from `from`.
  const qsizetype from = std::max<qsizetype>(0, _position - cGraphemeContext);
  // The reach grows 64, 256, 1024 and so on, so a very long run of joined characters is scanned in
  // a few windows whose total size stays proportional to the run.
  for (qsizetype reach = cGraphemeContext;; reach *= 4) {
    const qsizetype to = std::min(_end, _position + reach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, _text.sliced(from, to - from));
    finder.setPosition(_position - from);
    // toNextBoundary gives -1 when the window holds no boundary after the position.
    const qsizetype next = finder.toNextBoundary();
    // The end of the stretch looked at counts only where the text ends there too.
    if (next >= 0 && (from + next < to || to == _end))
      return from + next;
    // The window already reaches _end and found no boundary inside it, so the piece ends at _end.
    // This also ends the loop, because the reach keeps growing until `to` equals _end.
    if (to == _end)
      return _end;
  }
}

// Marks count as word characters, so a letter with combining marks stays one word; SelectWordAt
// uses this to find where a word ends.
bool IsWordCharacter(QChar _char) {
  return _char.isLetterOrNumber() || _char.isMark() || _char == u'_';
}

// Typed text the field takes: printable characters, never a Ctrl shortcut (AltGr, Ctrl+Alt on
// some keyboards, types).
bool IsTypedText(const QKeyEvent& _event) {
  // Keys such as arrows, and dead keys, carry no text and are never typed.
  const QString text = _event.text();
  if (text.isEmpty())
    return false;
  const QChar first = text.at(0);
  // Format characters such as joiners are taken before the modifier check, so one that arrives
  // with Ctrl still reaches the text.
  if (first.category() == QChar::Other_Format)
    return true;
  // Ctrl alone or Ctrl+Shift is a shortcut. Ctrl+Alt passes, because AltGr can arrive as that
  // combination.
  const Qt::KeyboardModifiers modifiers = _event.modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
    return false;
  if (first.isPrint() || first.category() == QChar::Other_PrivateUse)
    return true;
  // A character outside the basic plane arrives as a surrogate pair, and isPrint on its high half
  // alone is false, so the pair is checked here.
  return first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

// Pasted text with its line breaks as the field keeps them.
QString PastedText(QString _text) {
  // CR LF has to be replaced before a lone CR. Otherwise "a\r\nb" would become "a\n\nb" instead of
  // "a\nb".
  _text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  _text.replace(u'\r', u'\n');
  _text.replace(QChar::ParagraphSeparator, u'\n');
  _text.replace(QChar::LineSeparator, u'\n');
  return _text;
}

// A context menu entry in the toolkit's own words (and translations) for text fields.
QString MenuText(const char* _text, QKeySequence::StandardKey _key) {
  // Uses Qt's own "QWidgetTextControl" context, so the translations Qt ships for its text fields
  // apply to these entries.
  QString text = QCoreApplication::translate("QWidgetTextControl", _text);
  const QKeySequence sequence(_key);
  // QKeySequence::UnknownKey gives an empty sequence, so an entry such as "Delete" gets no
  // shortcut column. A tab character separates the text from the shortcut in a QMenu entry.
  if (!sequence.isEmpty())
    text += u'\t' + sequence.toString(QKeySequence::NativeText);
  return text;
}

// Rows are ordered by segment first and by line inside the segment second.
bool Before(qsizetype _segmentA, int _lineA, qsizetype _segmentB, int _lineB) {
  return _segmentA < _segmentB || (_segmentA == _segmentB && _lineA < _lineB);
}

QClipboard* Clipboard() {
  return QGuiApplication::clipboard();
}

} // namespace

// The X11 selection as this field offers it: the text is taken when another program asks for it,
// so selecting millions of characters copies none of them; before the field's text changes, a
// selection of a sensible size is taken (Keep) and a longer one withdrawn.
class TLongTextEdit::TSelectionOffer final : public QMimeData {
public:
  // Holds a range of the field's text, not the text itself. Nothing is copied until another
  // program asks for it or Keep is called.
  TSelectionOffer(const TLongTextEdit& _edit, qsizetype _from, qsizetype _to)
      : FEdit(&_edit), FFrom(_from), FTo(_to) {}

  qsizetype Length() const { return FTo - FFrom; }
  // Copies the range while the field's text still matches it, then detaches, so later reads return
  // the copy. WithdrawSelection calls this before each change to the text and from the destructor.
  void Keep() {
    FKept = Text();
    FEdit = nullptr;
  }
  QStringList formats() const override { return {QStringLiteral("text/plain")}; }
  bool hasFormat(const QString& _mimeType) const override {
    return _mimeType == QLatin1String("text/plain");
  }

protected:
  // Qt calls this only when the data is actually requested, so the text is built at that moment.
  QVariant retrieveData(const QString& _mimeType, QMetaType /*_type*/) const override {
    return hasFormat(_mimeType) ? QVariant(Text()) : QVariant();
  }

private:
  // While attached, reads the field's current text by the stored range. After Keep, returns the
  // copy.
  QString Text() const { return FEdit != nullptr ? FEdit->Text().mid(FFrom, FTo - FFrom) : FKept; }

  // Null once Keep has run.
  const TLongTextEdit* FEdit;
  qsizetype FFrom;
  qsizetype FTo;
  QString FKept;
};

namespace {

// A stretch of the text, to which the toolkit's rules for characters, words and sentences are
// applied as to a whole text: the field hands a screen reader those of the stretch around a
// position, never work in proportion to a text of millions of characters.
class TTextStretch final : public QAccessibleTextInterface {
public:
  // Owns a copy of one stretch of the field's text. QAccessibleTextInterface's default boundary
  // functions work on it through text() and characterCount().
  explicit TTextStretch(QString _text) : FText(std::move(_text)) {}

  QString text(int _start, int _end) const override { return FText.mid(_start, _end - _start); }
  int characterCount() const override { return int(FText.size()); }
  // The rules ask for nothing else.
  void selection(int /*_index*/, int* _start, int* _end) const override { *_start = *_end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int /*_start*/, int /*_end*/) override {}
  void removeSelection(int /*_index*/) override {}
  void setSelection(int /*_index*/, int /*_start*/, int /*_end*/) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int /*_position*/) override {}
  QRect characterRect(int /*_offset*/) const override { return {}; }
  int offsetAtPoint(const QPoint& /*_point*/) const override { return -1; }
  void scrollToSubstring(int /*_start*/, int /*_end*/) override {}
  QString attributes(int /*_offset*/, int* /*_start*/, int* /*_end*/) const override { return {}; }

private:
  QString FText;
};

} // namespace

// What a screen reader is told of the field: an editable multi-line text, its caret and
// selection, the text by characters, words, sentences, rows and lines, where each character is
// on the screen, and edits, as the toolkit's plain-text field tells them.
class TLongTextEdit::TAccessible final : public QAccessibleWidget,
                                         public QAccessibleTextInterface,
                                         public QAccessibleEditableTextInterface {
public:
  // Reports the field as editable text. The text and editable-text interfaces below come from
  // interface_cast.
  explicit TAccessible(TLongTextEdit* _field)
      : QAccessibleWidget(_field, QAccessible::EditableText) {}

  // Hands a screen reader this object for both the read and the edit interfaces. Other interface
  // types go to the widget defaults.
  void* interface_cast(QAccessible::InterfaceType _type) override {
    if (_type == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface*>(this);
    if (_type == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(_type);
  }
  // Editable and read-only are taken from FReadOnly on each query, so they follow SetReadOnly
  // without any event.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !Field().FReadOnly;
    state.readOnly = Field().FReadOnly;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }
  // The value is the whole text. Boundary queries below look only at stretches of it.
  QString text(QAccessible::Text _type) const override {
    return _type == QAccessible::Value ? Field().FText : QAccessibleWidget::text(_type);
  }
  // Goes through replaceText, so a read-only field ignores it and the change is recorded for undo.
  void setText(QAccessible::Text _type, const QString& _text) override {
    if (_type == QAccessible::Value)
      replaceText(0, characterCount(), _text);
    else
      QAccessibleWidget::setText(_type, _text);
  }

  // The field has at most one selection, index 0. Any other index, or an empty selection, reports
  // 0..0.
  void selection(int _index, int* _start, int* _end) const override {
    const TLongTextEdit& field = Field();
    const bool shown = _index == 0 && field.HasSelection();
    *_start = shown ? int(std::min(field.FCaret, field.FAnchor)) : 0;
    *_end = shown ? int(std::max(field.FCaret, field.FAnchor)) : 0;
  }
  int selectionCount() const override { return Field().HasSelection() ? 1 : 0; }
  // Adding a selection replaces the single one the field has.
  void addSelection(int _start, int _end) override { setSelection(0, _start, _end); }
  // Placing the caret at its own position without keeping the anchor collapses the selection.
  void removeSelection(int _index) override {
    if (_index == 0)
      Field().SetCaretPosition(Field().FCaret);
  }
  // The first call puts the anchor at _start, the second moves the caret to _end and keeps the
  // anchor. Example: setSelection(0, 5, 2) gives anchor 5 and caret 2, a backward selection of
  // 2..5.
  void setSelection(int _index, int _start, int _end) override {
    if (_index != 0)
      return;
    Field().SetCaretPosition(Clamped(_start));
    Field().SetCaretPosition(Clamped(_end), true);
  }
  int cursorPosition() const override { return int(Field().FCaret); }
  void setCursorPosition(int _position) override { Field().SetCaretPosition(Clamped(_position)); }
  // Offsets are clamped to the text, and an end before the start gives an empty string.
  QString text(int _start, int _end) const override {
    const qsizetype start = Clamped(_start);
    return Field().FText.mid(start, std::max<qsizetype>(0, Clamped(_end) - start));
  }
  QString textBeforeOffset(int _offset, QAccessible::TextBoundaryType _type, int* _start,
                           int* _end) const override {
    return Field().TextAround(_offset, _type, TAround::Before, _start, _end);
  }
  QString textAfterOffset(int _offset, QAccessible::TextBoundaryType _type, int* _start,
                          int* _end) const override {
    return Field().TextAround(_offset, _type, TAround::After, _start, _end);
  }
  QString textAtOffset(int _offset, QAccessible::TextBoundaryType _type, int* _start,
                       int* _end) const override {
    return Field().TextAround(_offset, _type, TAround::At, _start, _end);
  }
  int characterCount() const override { return int(Field().FText.size()); }
  // CharacterRect works in viewport coordinates; the result is moved to screen coordinates. A null
  // rect means the character's row is not on screen and is passed on as it is.
  QRect characterRect(int _offset) const override {
    TLongTextEdit& field = Field();
    const QRect rect = field.CharacterRect(Clamped(_offset));
    return rect.isNull() ? rect : rect.translated(field.viewport()->mapToGlobal(QPoint(0, 0)));
  }
  // Points outside the viewport give -1. Otherwise the hit test is the same one a mouse click
  // uses.
  int offsetAtPoint(const QPoint& _point) const override {
    TLongTextEdit& field = Field();
    const QPoint point = field.viewport()->mapFromGlobal(_point);
    if (!field.viewport()->rect().contains(point))
      return -1;
    bool atRowEnd = false;
    return int(field.PositionAt(point, atRowEnd));
  }
  // Only the start is brought into view, by its row.
  void scrollToSubstring(int _start, int /*_end*/) override {
    Field().EnsureRowVisible(Field().RowOf(Clamped(_start), false));
  }
  // The field has no formatting, so every offset reports an empty attribute run of zero length.
  QString attributes(int _offset, int* _start, int* _end) const override {
    *_start = *_end = _offset;
    return {};
  }

  void deleteText(int _start, int _end) override { replaceText(_start, _end, QString()); }
  void insertText(int _offset, const QString& _text) override {
    replaceText(_offset, _offset, _text);
  }
  // Any composition is committed first so the offsets refer to the text alone. The end is clamped
  // to at least the start, and the change is recorded as a plain edit that never joins typed text
  // in the undo history.
  void replaceText(int _start, int _end, const QString& _text) override {
    TLongTextEdit& field = Field();
    if (field.FReadOnly)
      return;
    field.FinishComposition();
    const qsizetype start = Clamped(_start);
    field.Edit(start, std::max(start, Clamped(_end)), _text, false);
  }

private:
  // widget() is the field passed to the constructor.
  TLongTextEdit& Field() const { return *static_cast<TLongTextEdit*>(widget()); }
  // Screen readers pass int offsets, which may lie outside the text; this clamps them to 0..text
  // length.
  qsizetype Clamped(int _offset) const {
    return std::clamp<qsizetype>(_offset, 0, Field().FText.size());
  }
};

// Qt's accessibility factory. It returns null for any object that is not one of these fields, so
// Qt keeps looking through its other factories.
QAccessibleInterface* TLongTextEdit::AccessibleFor(const QString& /*_className*/,
                                                   QObject* _object) {
  auto* field = dynamic_cast<TLongTextEdit*>(_object);
  return field != nullptr ? new TAccessible(field) : nullptr; // the toolkit owns it
}

TLongTextEdit::TLongTextEdit(QWidget* _parent) : QAbstractScrollArea(_parent) {
  // Installed once (a factory installed before is not added again), and again after an
  // application object ended, which clears the factories.
  QAccessible::installFactory(&TLongTextEdit::AccessibleFor);
  // Takes the focus by Tab and by click.
  setFocusPolicy(Qt::StrongFocus);
  // The input method is on from the start; SetReadOnly turns it off for a read-only field.
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // Sets the bars for the current text before anything is shown.
  UpdateScrollBars();
}

// Keeps a copy of a sensible-sized offered selection, or withdraws a longer one, because the offer
// must not read the field after it is gone.
TLongTextEdit::~TLongTextEdit() {
  WithdrawSelection();
}

// ---- Text and settings ----

void TLongTextEdit::SetText(QString _text) {
  // A composition in progress is committed into the old text first, then replaced along with it.
  FinishComposition();
  // The offer must keep its copy before the text it points into is replaced.
  WithdrawSelection();
  // A screen reader hears what the text was; otherwise the old text goes at once.
  const QString before = QAccessible::isActive() ? FText : QString();
  FText = std::move(_text);
  // The text is made the field's own here, with room to type in: else the first key would copy
  // the whole text (still shared with the caller, or without room for one more character), which
  // takes as long as the text is long. A text of its own only grows in place.
  if (!FReadOnly)
    FText.reserve(FText.size() + cTypingRoom);
  // toEnd is true, so a trailing empty line after a final '\n' gets a segment too. An empty text
  // gets one empty segment.
  FStarts.clear();
  AppendSegments(0, FText.size(), true, FStarts);
  // Layouts and row widths are indexed by segment and belong to the old text.
  ForgetLayouts();
  ForgetRowWidths();
  // Undo entries hold positions in the old text, so they are dropped.
  FUndo.clear();
  FRedo.clear();
  FJoinTyping = false;
  FCaret = FAnchor = 0;
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  // Back to the first row of the first segment.
  FTop = {};
  // FSettingBars keeps scrollContentsBy from treating this program-made change as a drag of the
  // bar.
  FSettingBars = true;
  horizontalScrollBar()->setValue(0);
  FSettingBars = false;
  // The new segment count sets the vertical range.
  UpdateScrollBars();
  ShowCaret();
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent event(this, 0, before, FText);
    QAccessible::updateAccessibility(&event);
  }
  TellCaret();
}

// A read-only field takes no input-method text. ShowCaret then stops the blink timer, because a
// read-only field draws no caret.
void TLongTextEdit::SetReadOnly(bool _readOnly) {
  FinishComposition();
  FReadOnly = _readOnly;
  setAttribute(Qt::WA_InputMethodEnabled, !FReadOnly);
  ShowCaret();
}

// Row counts and unwrapped widths change with wrapping, so every cached layout and width goes, and
// SetTop clamps the top row to the new row counts.
void TLongTextEdit::SetWrapping(bool _wrapping) {
  if (_wrapping == FWrapping)
    return;
  FWrapping = _wrapping;
  ForgetLayouts();
  ForgetRowWidths();
  UpdateScrollBars();
  SetTop(FTop);
}

int TLongTextEdit::DocumentMargin() {
  return cMargin;
}

// ---- Segments ----

qsizetype TLongTextEdit::SegmentOf(qsizetype _position) const {
  const auto after = std::upper_bound(FStarts.begin(), FStarts.end(), _position);
  return std::max<qsizetype>(0, (after - FStarts.begin()) - 1);
}

// A hard break is a '\n' just before the next segment's start. The last segment has no break after
// it.
bool TLongTextEdit::HardBreakAfter(qsizetype _segment) const {
  return _segment + 1 < SegmentCount() && FText.at(FStarts[size_t(_segment + 1)] - 1) == u'\n';
}

// A soft break is a cut inside a long line: the next segment starts with no '\n' before it.
bool TLongTextEdit::SoftBreakAfter(qsizetype _segment) const {
  return _segment + 1 < SegmentCount() && FText.at(FStarts[size_t(_segment + 1)] - 1) != u'\n';
}

// A segment is a piece when it was cut from a longer line, on either side.
bool TLongTextEdit::IsPiece(qsizetype _segment) const {
  return (_segment > 0 && SoftBreakAfter(_segment - 1)) || SoftBreakAfter(_segment);
}

// A segment's text excludes its '\n'. Example: "ab\ncd" with FStarts {0, 3} gives SegmentEnd(0) =
// 2 and SegmentEnd(1) = 5.
qsizetype TLongTextEdit::SegmentEnd(qsizetype _segment) const {
  if (_segment + 1 >= SegmentCount())
    return FText.size();
  const qsizetype next = FStarts[size_t(_segment + 1)];
  return FText.at(next - 1) == u'\n' ? next - 1 : next;
}

// The segments of the text from _from (a segment start) to _to: the start of a segment that
// stays, or with _toEnd the end of the text (where an empty last line is a segment too).
void TLongTextEdit::AppendSegments(qsizetype _from, qsizetype _to, bool _toEnd,
                                   std::vector<qsizetype>& _starts) const {
  // A view, so looking for breaks copies nothing.
  const QStringView text(FText);
  qsizetype from = _from;
  for (;;) {
    // Only [from, _to) is searched, so the cost is proportional to the region being re-cut.
    const qsizetype found = text.sliced(from, _to - from).indexOf(u'\n');
    const qsizetype lineEnd = found < 0 ? _to : from + found;
    // Each line is cut further into pieces when it is long.
    AppendPieces(from, lineEnd, _starts);
    if (lineEnd == _to)
      return;
    // Skips the '\n', which belongs to the line before it.
    from = lineEnd + 1;
    // Text that ends right after a '\n' at _to starts a kept segment, which is not added again.
    // With _toEnd that spot is the text's empty last line and gets a segment. Example: "ab\n" with
    // toEnd gives {0, 3}.
    if (from == _to && !_toEnd)
      return;
  }
}

// Adds the starts of one line's pieces to _starts. A line of at most cMaxSegmentChars is a single
// segment.
void TLongTextEdit::AppendPieces(qsizetype _from, qsizetype _to,
                                 std::vector<qsizetype>& _starts) const {
  // What is left of a line after a soft break may be nothing: no empty piece.
  if (_from == _to && _from > 0 && FText.at(_from - 1) != u'\n')
    return;
  // Short lines and empty lines, including an empty text at position 0, are one segment each.
  if (_to - _from <= cMaxSegmentChars) {
    _starts.push_back(_from);
    return;
  }
  // A piece ends where a grapheme does: a mark drawn apart from its letter, or typed text landing
  // between them, would change what the text shows.
  for (qsizetype start = _from; start < _to;) {
    // Every piece is at least cPieceChars long, stretched to the next grapheme boundary. The
    // remainder becomes the last piece, which may be shorter.
    _starts.push_back(start);
    start =
        start + cPieceChars >= _to ? _to : NextGraphemeBoundary(FText, start + cPieceChars, _to);
  }
}

// Walks back over soft breaks to the first piece of the line.
qsizetype TLongTextEdit::LineStart(qsizetype _segment) const {
  while (_segment > 0 && SoftBreakAfter(_segment - 1))
    --_segment;
  return FStarts[size_t(_segment)];
}

// Walks forward to the line's last piece. The result excludes the line's '\n'.
qsizetype TLongTextEdit::LineEnd(qsizetype _segment) const {
  while (SoftBreakAfter(_segment))
    ++_segment;
  return SegmentEnd(_segment);
}

// True for a piece boundary (not after a '\n') that an edit has joined into one grapheme, so the
// pieces on both sides have to be cut again.
bool TLongTextEdit::PieceBoundaryBroken(qsizetype _position) const {
  return _position > 0 && _position < FText.size() && FText.at(_position - 1) != u'\n' &&
         !AtGraphemeBoundary(FText, _position);
}

// Replaces [_from, _to) with _text and keeps segments, row widths, cached layouts, the top row and
// the offered selection in step with the new text.
void TLongTextEdit::ReplaceText(qsizetype _from, qsizetype _to, const QString& _text) {
  // The segments the change touches are made anew from the text around it; the boundaries before
  // and after them are characters the change keeps, so every other segment stays, unless the
  // change joined the characters on either side of a piece's boundary into one grapheme (a mark
  // typed at a piece's start): then that piece is made anew too.
  qsizetype first = SegmentOf(_from);
  // first and last are found on the old text and cover every segment the change touches.
  qsizetype last = SegmentOf(_to);
  // The offer has to take its copy while the old text is still there.
  WithdrawSelection();
  const bool tell = QAccessible::isActive();
  // The removed text is copied only when a screen reader will be told about it.
  const QString removed = tell ? FText.mid(_from, _to - _from) : QString();
  FText.replace(_from, _to - _from, _text);
  const qsizetype delta = _text.size() - (_to - _from);
  // Starts at or before _from are the same in the old and the new text.
  while (first > 0 && PieceBoundaryBroken(FStarts[size_t(first)]))
    --first;
  // Starts after the change are old positions, so delta turns them into new ones.
  while (last + 1 < SegmentCount() && PieceBoundaryBroken(FStarts[size_t(last + 1)] + delta))
    ++last;
  const bool toEnd = last + 1 >= SegmentCount();
  const qsizetype regionStart = FStarts[size_t(first)];
  // regionEnd is in old positions. When the change reaches the last segment, the region is the
  // rest of the text, and FText.size() - delta is the old length.
  const qsizetype regionEnd = toEnd ? FText.size() - delta : FStarts[size_t(last + 1)];
  std::vector<qsizetype> fresh;
  // Cuts the region again in new positions. Example: "abc\ndef\ngh" with FStarts {0, 4, 8} and
  // "XY" inserted at 5: first = last = 1, delta 2, region [4, 10) gives fresh {4}, and the start 8
  // becomes 10.
  AppendSegments(regionStart, regionEnd + delta, toEnd, fresh);
  for (auto start = FStarts.begin() + last + 1; start != FStarts.end(); ++start)
    *start += delta;
  FStarts.erase(FStarts.begin() + first, FStarts.begin() + last + 1);
  FStarts.insert(FStarts.begin() + first, fresh.begin(), fresh.end());
  // The rows of the touched segments are measured again when laid out; the widest of the others
  // is found again when one of them was the widest.
  const auto gone = FRowWidths.begin() + first;
  const auto goneEnd = FRowWidths.begin() + last + 1;
  // The widest width is searched for again only when one of the removed widths was the widest.
  const bool widestGone = FWidestRow > 0 && std::find(gone, goneEnd, FWidestRow) != goneEnd;
  FRowWidths.erase(gone, goneEnd);
  // A fresh segment counts as width 0 until Layout measures it.
  FRowWidths.insert(FRowWidths.begin() + first, fresh.size(), 0);
  if (widestGone)
    FWidestRow = *std::max_element(FRowWidths.begin(), FRowWidths.end());

  // Layouts of the touched segments (and the one before: it may have lost its last soft break)
  // go; the others follow their segments.
  const qsizetype shift = qsizetype(fresh.size()) - (last + 1 - first);
  // The map is rebuilt because segment numbers are the keys, and they move by `shift`.
  std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> kept;
  for (auto& [segment, layout] : FLayouts) {
    if (segment < first - 1)
      kept.emplace(segment, std::move(layout));
    else if (segment > last)
      kept.emplace(segment + shift, std::move(layout));
  }
  FLayouts.swap(kept);
  // A top row after the change follows its segment. A top row inside the changed range goes to the
  // first changed segment's first row, clamped to the segments that exist.
  if (FTop.Segment > last)
    FTop.Segment += shift;
  else if (FTop.Segment >= first)
    FTop = {std::min(first, SegmentCount() - 1), 0};
  if (tell) {
    QAccessibleTextUpdateEvent event(this, int(_from), removed, _text);
    QAccessible::updateAccessibility(&event);
  }
}

// ---- Layouts and rows ----

QTextLayout& TLongTextEdit::Layout(qsizetype _segment) {
  const auto found = FLayouts.find(_segment);
  if (found != FLayouts.end())
    return *found->second;
  const qsizetype start = FStarts[size_t(_segment)];
  const qsizetype length = SegmentEnd(_segment) - start;
  // Lays out the segment's text without its '\n', in the field's font.
  auto layout = std::make_unique<QTextLayout>(FText.mid(start, length), font());
  if (Composing() && _segment == FPreeditSegment) {
    // What the input method composes is shown at the caret in its own formats (underlined, as a
    // rule), and is not yet part of the text.
    const int position = int(FCaret - start);
    // The preedit offset is the caret's offset inside the segment. It is set before beginLayout,
    // so the composed text takes part in the line breaking.
    layout->setPreeditArea(position, FPreedit);
    QList<QTextLayout::FormatRange> formats = FPreeditFormats;
    for (QTextLayout::FormatRange& range : formats)
      range.start += position;
    layout->setFormats(formats);
  }
  // A piece always wraps at the view's width, even with wrapping off, so a long line shows as rows
  // instead of one very wide row.
  const bool wrapped = FWrapping || IsPiece(_segment);
  QTextOption option;
  // Wraps at word boundaries, and anywhere inside a word that is wider than the row.
  option.setWrapMode(wrapped ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  // Unwrapped rows get a width near the layout's limit, so they never break.
  const qreal width = wrapped ? TextWidth() : cUnboundedWidth;
  layout->beginLayout();
  qreal y = 0;
  // Each line gets the same width and sits right under the one before, so a line's y inside the
  // layout is the sum of the heights above it.
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  // Adds the characters just laid out to FLaidOutChars.
  FLaidOutChars += length;
  // Only unwrapped rows need widths, for the horizontal bar's range.
  if (!wrapped) {
    const qreal width = layout->maximumWidth();
    // Records the new width and takes the old one. Example: widths {100, 300} with widest 300, and
    // segment 1 measured again at 250: the old value equals the widest and is smaller now, so the
    // scan gives 250.
    const qreal before = std::exchange(FRowWidths[size_t(_segment)], width);
    if (width > FWidestRow) {
      FWidestRow = width;
      // FWidthChanged makes paintEvent queue an UpdateScrollBars.
      FWidthChanged = true;
    } else if (before == FWidestRow && width < before) {
      FWidestRow = *std::max_element(FRowWidths.begin(), FRowWidths.end());
      FWidthChanged = true;
    }
  }
  return *FLayouts.emplace(_segment, std::move(layout)).first->second;
}

void TLongTextEdit::ForgetLayouts() {
  FLayouts.clear();
}

void TLongTextEdit::ForgetRowWidths() {
  // One width per segment, 0 meaning not measured yet.
  FRowWidths.assign(FStarts.size(), 0);
  FWidestRow = 0;
}

// The text's width leaves room for the margins and for a caret at the end of a row, and is never
// below 1.
qreal TLongTextEdit::TextWidth() const {
  return std::max<qreal>(1, viewport()->width() - 2 * cMargin - CursorWidth());
}

int TLongTextEdit::TextHeight() const {
  return viewport()->height() - 2 * cMargin;
}

int TLongTextEdit::CursorWidth() const {
  return std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
}

int TLongTextEdit::HorizontalOffset() const {
  return horizontalScrollBar()->value();
}

// Any segment shows at least one row.
int TLongTextEdit::RowCount(qsizetype _segment) {
  return std::max(1, Layout(_segment).lineCount());
}

// A stored TRow may name a line its segment no longer has after a new layout, so the line is
// clamped into range.
QTextLine TLongTextEdit::RowLine(const TRow& _row) {
  const QTextLayout& layout = Layout(_row.Segment);
  return layout.lineAt(std::clamp(_row.Line, 0, layout.lineCount() - 1));
}

// Moves to the next row, into the next segment if needed. False at the text's last row, which
// leaves _row as it was.
bool TLongTextEdit::NextRow(TRow& _row) {
  if (_row.Line + 1 < RowCount(_row.Segment)) {
    ++_row.Line;
    return true;
  }
  if (_row.Segment + 1 >= SegmentCount())
    return false;
  _row = {_row.Segment + 1, 0};
  return true;
}

bool TLongTextEdit::PreviousRow(TRow& _row) {
  if (_row.Line > 0) {
    _row.Line = std::min(_row.Line, RowCount(_row.Segment)) - 1;
    return true;
  }
  if (_row.Segment == 0)
    return false;
  _row = {_row.Segment - 1, RowCount(_row.Segment - 1) - 1};
  return true;
}

// A position at a piece's start, with the caret kept at the row's end, shows at the end of the
// previous piece's last row rather than at the start of its own piece.
qsizetype TLongTextEdit::ShownSegment(qsizetype _position, bool _atRowEnd) const {
  const qsizetype segment = SegmentOf(_position);
  if (_atRowEnd && segment > 0 && FStarts[size_t(segment)] == _position &&
      SoftBreakAfter(segment - 1))
    return segment - 1;
  return segment;
}

// Finds the row a text position shows on, laying its segment out if needed.
TLongTextEdit::TRow TLongTextEdit::RowOf(qsizetype _position, bool _atRowEnd) {
  const qsizetype segment = ShownSegment(_position, _atRowEnd);
  const QTextLine line =
      Layout(segment).lineForTextPosition(int(_position - FStarts[size_t(segment)]));
  return {segment, line.isValid() ? line.lineNumber() : 0};
}

qsizetype TLongTextEdit::CaretSegment() const {
  return ShownSegment(FCaret, FCaretAtRowEnd);
}

// While composing, the caret sits inside the preedit text shown in the layout, so the preedit
// cursor is added.
int TLongTextEdit::CaretOffset(qsizetype _segment) const {
  const int offset = int(FCaret - FStarts[size_t(_segment)]);
  return Composing() && _segment == FPreeditSegment ? offset + FPreeditCursor : offset;
}

TLongTextEdit::TRow TLongTextEdit::CaretRow() {
  const qsizetype segment = CaretSegment();
  const QTextLine line = Layout(segment).lineForTextPosition(CaretOffset(segment));
  return {segment, line.isValid() ? line.lineNumber() : 0};
}

// Turns an x on a row into a text position and says whether the caret should stay at the row's
// end.
qsizetype TLongTextEdit::PositionInRow(const TRow& _row, qreal _x, bool& _atRowEnd) {
  const QTextLayout& layout = Layout(_row.Segment);
  const QTextLine line = RowLine(_row);
  const qsizetype start = FStarts[size_t(_row.Segment)];
  // xToCursor gives an offset inside the segment's layout.
  int position = line.xToCursor(_x);
  const int rowEnd = line.textStart() + line.textLength();
  const bool lastRow = line.lineNumber() + 1 >= layout.lineCount();
  _atRowEnd = false;
  // On a row that wrapped at a space, a point past its end would give the next row's first
  // position, so the caret stays before the space. Example: a row "hello " at 0..6 puts a click
  // past its end at 5.
  if (!lastRow && position >= rowEnd && rowEnd > line.textStart() &&
      FText.at(start + rowEnd - 1).isSpace())
    position = rowEnd - 1; // before the space the row wrapped at: still on this row
  else if (lastRow && position >= rowEnd && SoftBreakAfter(_row.Segment))
    _atRowEnd = true;
  return start + position;
}

// Hit testing from the top row. A point above the viewport lands on the top row, and one below the
// text on the last row.
qsizetype TLongTextEdit::PositionAt(const QPoint& _point, bool& _atRowEnd) {
  // The x is turned into the layout's coordinates, taking the margin and the horizontal scroll
  // into account.
  const qreal x = _point.x() - cMargin + HorizontalOffset();
  TRow row = FTop;
  qreal bottom = cMargin + RowLine(row).height();
  TRow next = row;
  // Walks down until a row's bottom is below the point, so the cost is the number of rows passed.
  while (bottom <= _point.y() && NextRow(next)) {
    row = next;
    bottom += RowLine(row).height();
  }
  return PositionInRow(row, x, _atRowEnd);
}

// The caret's x inside its layout, without margin or scroll. MoveCaret keeps it as the preferred
// column for moves up and down.
qreal TLongTextEdit::CaretX() {
  const TRow row = CaretRow();
  return RowLine(row).cursorToX(CaretOffset(row.Segment));
}

// The row's top in viewport coordinates. Empty when the row is above the top row or starts below
// the viewport, so the walk never goes past one screen.
std::optional<qreal> TLongTextEdit::RowTop(const TRow& _row) {
  if (Before(_row.Segment, _row.Line, FTop.Segment, FTop.Line))
    return std::nullopt;
  TRow row = FTop;
  qreal y = cMargin;
  const int height = viewport()->height();
  while (!(row == _row)) {
    y += RowLine(row).height();
    if (y > height || !NextRow(row))
      return std::nullopt;
  }
  return y;
}

// One pixel wider on each side than the caret, so repainting this rect clears the whole caret.
// Empty when the caret's row is not on screen.
QRect TLongTextEdit::CaretRect() {
  const TRow caret = CaretRow();
  const std::optional<qreal> y = RowTop(caret);
  if (!y)
    return {};
  const QTextLine line = RowLine(caret);
  const qreal x = cMargin - HorizontalOffset() + line.cursorToX(CaretOffset(caret.Segment));
  return {int(std::floor(x)) - 1, int(std::floor(*y)), CursorWidth() + 2,
          int(std::ceil(line.height()))};
}

// The rect of one character in viewport coordinates, empty when its row is not on screen.
QRect TLongTextEdit::CharacterRect(qsizetype _position) {
  const TRow row = RowOf(_position, false);
  const std::optional<qreal> y = RowTop(row);
  if (!y)
    return {};
  const QTextLine line = RowLine(row);
  const qsizetype start = FStarts[size_t(row.Segment)];
  const int offset = int(_position - start);
  const qreal left = line.cursorToX(offset);
  // At a segment's end, on its '\n' or at the text's end, there is no next character, so a space's
  // width stands for it.
  const qreal right = _position < SegmentEnd(row.Segment)
                          ? line.cursorToX(offset + 1)
                          : left + fontMetrics().horizontalAdvance(u' ');
  // min and abs keep the rect valid where right-to-left text puts the next cursor position to the
  // left.
  const qreal x = cMargin - HorizontalOffset() + std::min(left, right);
  return QRectF(x, *y, std::abs(right - left), line.height()).toAlignedRect();
}

// ---- Scrolling ----

TLongTextEdit::TRow TLongTextEdit::TopShowingAtBottom(TRow _bottom) {
  TRow row = _bottom;
  qreal used = RowLine(row).height();
  const int height = TextHeight();
  for (;;) {
    TRow previous = row;
    if (!PreviousRow(previous))
      return row;
    used += RowLine(previous).height();
    if (used > height)
      return row;
    row = previous;
  }
}

// The top row that shows the text's last row at the bottom; SetTop never scrolls past it.
TLongTextEdit::TRow TLongTextEdit::MaxTop() {
  const qsizetype last = SegmentCount() - 1;
  return TopShowingAtBottom({last, RowCount(last) - 1});
}

// Clamps the top row into the text and to MaxTop at most, then moves the vertical bar to its
// segment without going through scrollContentsBy.
void TLongTextEdit::SetTop(TRow _top) {
  _top.Segment = std::clamp<qsizetype>(_top.Segment, 0, SegmentCount() - 1);
  _top.Line = std::clamp(_top.Line, 0, RowCount(_top.Segment) - 1);
  const TRow max = MaxTop();
  if (Before(max.Segment, max.Line, _top.Segment, _top.Line))
    _top = max;
  FTop = _top;
  FSettingBars = true;
  verticalScrollBar()->setValue(int(FTop.Segment));
  FSettingBars = false;
  viewport()->update();
}

// Moves the top row by whole rows, stopping at the text's ends, then clamps through SetTop.
void TLongTextEdit::ScrollRows(int _rows) {
  TRow top = FTop;
  for (; _rows > 0 && NextRow(top); --_rows) {
  }
  for (; _rows < 0 && PreviousRow(top); ++_rows) {
  }
  SetTop(top);
}

// A row above the top becomes the top row. A row below the screen becomes the bottom row.
void TLongTextEdit::EnsureRowVisible(const TRow& _row) {
  if (Before(_row.Segment, _row.Line, FTop.Segment, FTop.Line)) {
    SetTop(_row);
    return;
  }
  const int height = TextHeight();
  TRow row = FTop;
  qreal used = 0;
  // Sums row heights from the top. The top row counts as shown even when it is taller than the
  // viewport, so a single tall row is not scrolled again and again.
  for (;;) {
    used += RowLine(row).height();
    if (used > height && !(row == FTop))
      break;
    if (row == _row)
      return;
    if (!NextRow(row))
      break;
  }
  SetTop(TopShowingAtBottom(_row));
}

void TLongTextEdit::EnsureCaretVisible() {
  EnsureRowVisible(CaretRow());
  // Wrapped pieces of a long line show from the left edge.
  const TRow row = CaretRow();
  if (IsPiece(row.Segment)) {
    horizontalScrollBar()->setValue(0);
  } else if (!FWrapping) {
    // The caret's segment may have just been measured wider, so the horizontal range is brought up
    // to date before the offset is set.
    UpdateScrollBars();
    const int x = int(std::lround(CaretX()));
    const int width = viewport()->width() - 2 * cMargin - CursorWidth();
    int offset = HorizontalOffset();
    // Scrolls only as far as needed. Example: offset 0, width 500 and caret x 620 give offset 120.
    if (x < offset)
      offset = x;
    else if (x > offset + width)
      offset = x - width;
    horizontalScrollBar()->setValue(offset);
  }
}

// Sets both bars from FTop, the segment count and the widest measured row, with FSettingBars set
// so scrollContentsBy does not treat the change as a drag.
void TLongTextEdit::UpdateScrollBars() {
  FSettingBars = true;
  QScrollBar* vertical = verticalScrollBar();
  // The vertical bar counts segments up to MaxTop's segment, not rows, because rows are known only
  // for segments that were laid out.
  vertical->setRange(0, int(MaxTop().Segment));
  // A page is estimated from the font's line spacing. Example: 400 px and 20 px spacing give 20
  // steps.
  vertical->setPageStep(std::max(1, TextHeight() / std::max(1, fontMetrics().lineSpacing())));
  vertical->setSingleStep(1);
  vertical->setValue(int(FTop.Segment));
  QScrollBar* horizontal = horizontalScrollBar();
  const int width = viewport()->width() - 2 * cMargin;
  // With wrapping there is no horizontal range. Without it, the caret's width is added so a caret
  // at the end of the widest row fits.
  const int widest = FWrapping ? 0 : int(std::ceil(FWidestRow)) + CursorWidth();
  horizontal->setRange(0, std::max(0, widest - width));
  horizontal->setPageStep(std::max(1, width));
  horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  FSettingBars = false;
  FWidthChanged = false;
}

// Moving the bar by hand changes FTop; changes made while FSettingBars is set have already set
// FTop.
void TLongTextEdit::scrollContentsBy(int /*_dx*/, int _dy) {
  // The vertical bar counts segments: dragged, it shows its segment from its first row.
  if (!FSettingBars && _dy != 0)
    FTop = {std::clamp<qsizetype>(verticalScrollBar()->value(), 0, SegmentCount() - 1), 0};
  viewport()->update();
}

// Wrapped layouts depend on the width and are dropped. Unwrapped row widths do not, and stay.
// SetTop clamps the top row again because the row counts may have changed.
void TLongTextEdit::resizeEvent(QResizeEvent* _event) {
  QAbstractScrollArea::resizeEvent(_event);
  ForgetLayouts();
  UpdateScrollBars();
  SetTop(FTop);
}

// ---- Caret and selection ----

void TLongTextEdit::SetCaretPosition(qsizetype _position, bool _keepAnchor) {
  FinishComposition();
  // Positions from outside, such as a screen reader's, may lie outside the text.
  FCaret = std::clamp<qsizetype>(_position, 0, FText.size());
  if (!_keepAnchor)
    FAnchor = FCaret;
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  FJoinTyping = false;
  CaretMoved();
}

// Copies the selection; an empty selection gives an empty string.
QString TLongTextEdit::SelectedText() const {
  const qsizetype from = std::min(FCaret, FAnchor);
  return FText.mid(from, std::max(FCaret, FAnchor) - from);
}

void TLongTextEdit::SelectAll() {
  FinishComposition();
  // As the toolkit's edit does: the view stays where it is.
  FAnchor = 0;
  FCaret = FText.size();
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  FJoinTyping = false;
  ShowCaret();
  TellCaret();
}

// The caret is scrolled into view first, so ShowCaret and TellCaret use its final place on screen.
void TLongTextEdit::CaretMoved() {
  EnsureCaretVisible();
  ShowCaret();
  TellCaret();
}

void TLongTextEdit::TellCaret() {
  // The input method's window follows the caret, and a screen reader hears where it went.
  updateMicroFocus();
  if (!QAccessible::isActive())
    return;
  if (HasSelection()) {
    // A screen reader hears the selection before the caret's new position.
    QAccessibleTextSelectionEvent selection(this, int(std::min(FCaret, FAnchor)),
                                            int(std::max(FCaret, FAnchor)));
    selection.setCursorPosition(int(FCaret));
    QAccessible::updateAccessibility(&selection);
  }
  QAccessibleTextCursorEvent caret(this, int(FCaret));
  QAccessible::updateAccessibility(&caret);
}

// Makes the caret visible now and restarts the blink, so it never disappears right after a move.
// Example: a flash time of 1000 ms toggles it every 500 ms; 0 means no blinking.
void TLongTextEdit::ShowCaret() {
  FCaretShown = true;
  const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && !FReadOnly && flashTime > 0)
    FBlinkTimer.start(flashTime / 2, this);
  else
    FBlinkTimer.stop();
  viewport()->update();
}

// The X11 selection holds what the user selected (never what the program did).
void TLongTextEdit::OfferSelection() {
  // Does nothing when the platform has no X11 selection or nothing is selected.
  if (!HasSelection() || !Clipboard()->supportsSelection())
    return;
  // The offer keeps only the range; the text is copied when another program asks for it.
  auto* offer = new TSelectionOffer(*this, std::min(FCaret, FAnchor), std::max(FCaret, FAnchor));
  Clipboard()->setMimeData(offer, QClipboard::Selection); // the clipboard owns it
  FOffer = offer;
}

// Detaches the current offer before the text changes, so it never reads text that no longer
// matches its range.
void TLongTextEdit::WithdrawSelection() {
  if (FOffer == nullptr)
    return;
  // Up to cMaxKeptSelection characters (1,048,576) are copied and stay offered. A longer selection
  // is withdrawn instead.
  if (FOffer->Length() <= cMaxKeptSelection)
    FOffer->Keep();
  else
    Clipboard()->clear(QClipboard::Selection);
  FOffer = nullptr;
}

// Computes where a move would put the caret without moving it. _atRowEnd says whether the caret
// should show at the end of the row above a soft break.
qsizetype TLongTextEdit::MovedPosition(TMove _move, bool& _atRowEnd) {
  _atRowEnd = false;
  const qsizetype length = FText.size();
  switch (_move) {
  case TMove::NextChar:
  case TMove::NextWord: {
    if (FCaret >= length)
      return length;
    const qsizetype segment = SegmentOf(FCaret);
    // Inside a segment a position can only reach its end at a '\n', because a piece's end is the
    // next segment's start and belongs to that segment.
    if (FCaret >= SegmentEnd(segment))
      return FCaret + 1; // over the line break
    const qsizetype start = FStarts[size_t(segment)];
    // The layout's cursor positions skip whole graphemes, and words by Qt's rules.
    return start + Layout(segment).nextCursorPosition(
                       int(FCaret - start), _move == TMove::NextWord ? QTextLayout::SkipWords
                                                                     : QTextLayout::SkipCharacters);
  }
  case TMove::PreviousChar:
  case TMove::PreviousWord: {
    if (FCaret <= 0)
      return 0;
    qsizetype segment = SegmentOf(FCaret);
    // At a segment's start, a '\n' before it is stepped over as one position. After a soft break,
    // the step is taken inside the previous piece, from its end.
    if (FCaret == FStarts[size_t(segment)]) {
      if (HardBreakAfter(segment - 1))
        return FCaret - 1;
      --segment;
    }
    const qsizetype start = FStarts[size_t(segment)];
    return start + Layout(segment).previousCursorPosition(int(FCaret - start),
                                                          _move == TMove::PreviousWord
                                                              ? QTextLayout::SkipWords
                                                              : QTextLayout::SkipCharacters);
  }
  case TMove::NextRow:
  case TMove::PreviousRow:
  case TMove::NextPage:
  case TMove::PreviousPage: {
    const bool down = _move == TMove::NextRow || _move == TMove::NextPage;
    const bool page = _move == TMove::NextPage || _move == TMove::PreviousPage;
    // A page moves one row less than fits, so one row stays in view. Example: 400 px high with 20
    // px spacing moves 19 rows.
    int rows = page ? std::max(1, TextHeight() / std::max(1, fontMetrics().lineSpacing()) - 1) : 1;
    TRow row = CaretRow();
    int moved = 0;
    for (; moved < rows && (down ? NextRow(row) : PreviousRow(row)); ++moved) {
    }
    // On the first or last row, moving up or down goes to the start or end of the text.
    if (moved == 0)
      return down ? length : 0;
    // FPreferredX was set by MoveCaret before this call and is kept across repeated vertical
    // moves.
    return PositionInRow(row, FPreferredX, _atRowEnd);
  }
  case TMove::RowStart: {
    const TRow row = CaretRow();
    return FStarts[size_t(row.Segment)] + RowLine(row).textStart();
  }
  // Ends a wrapped row the same way PositionInRow does: before the space a row wrapped at, or at
  // the piece's end with the caret kept on this row.
  case TMove::RowEnd: {
    const TRow row = CaretRow();
    const QTextLine line = RowLine(row);
    const qsizetype start = FStarts[size_t(row.Segment)];
    const qsizetype end = start + line.textStart() + line.textLength();
    const bool lastRow = line.lineNumber() + 1 >= RowCount(row.Segment);
    if (!lastRow && end > start + line.textStart() && FText.at(end - 1).isSpace())
      return end - 1;
    _atRowEnd = lastRow && SoftBreakAfter(row.Segment);
    return end;
  }
  case TMove::LineStart:
    return LineStart(CaretSegment());
  case TMove::LineEnd:
    return LineEnd(CaretSegment());
  case TMove::TextStart:
    return 0;
  case TMove::TextEnd:
    return length;
  }
  return FCaret;
}

// True when the caret already is at its line's end, as seen from LineEnd.
bool TLongTextEdit::AtLineEnd() {
  bool atRowEnd = false;
  return MovedPosition(TMove::LineEnd, atRowEnd) == FCaret;
}

// Moves the caret by a key. With _select the anchor stays and the new selection is offered as the
// X11 selection.
void TLongTextEdit::MoveCaret(TMove _move, bool _select) {
  const bool vertical = _move == TMove::NextRow || _move == TMove::PreviousRow ||
                        _move == TMove::NextPage || _move == TMove::PreviousPage;
  // The column is taken once at the first vertical move and kept, so passing a short row does not
  // shift it for the rows after.
  if (vertical && FPreferredX < 0)
    FPreferredX = CaretX();
  bool atRowEnd = false;
  FCaret = MovedPosition(_move, atRowEnd);
  if (!_select)
    FAnchor = FCaret;
  FCaretAtRowEnd = atRowEnd;
  if (!vertical)
    FPreferredX = -1;
  FJoinTyping = false;
  CaretMoved();
  if (_select)
    OfferSelection();
}

// Selects the run of word characters around the position, within its segment.
void TLongTextEdit::SelectWordAt(qsizetype _position) {
  const qsizetype segment = SegmentOf(_position);
  const qsizetype start = FStarts[size_t(segment)];
  const qsizetype end = SegmentEnd(segment);
  qsizetype from = _position;
  while (from > start && IsWordCharacter(FText.at(from - 1)))
    --from;
  qsizetype to = _position;
  while (to < end && IsWordCharacter(FText.at(to)))
    ++to;
  // On a non-word character between two non-word characters, that character alone is selected.
  // Example: "a, b" at 2 (the space) gives 2..3. At 1 the 'a' before it makes the result 0..1.
  if (from == to && to < end)
    ++to;
  FAnchor = from;
  FCaret = to;
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  FJoinTyping = false;
  CaretMoved();
}

// ---- Editing ----

void TLongTextEdit::Edit(qsizetype _from, qsizetype _to, const QString& _text, bool _typing) {
  // Replacing nothing with nothing records no undo entry.
  if (_from == _to && _text.isEmpty())
    return;
  // Typing right after the last typed insertion extends that undo entry. Example: "a" typed at 10
  // gives {10, "", "a"}; "b" then typed at 11 matches 10 + 1, so the entry becomes "ab" and one
  // undo removes both.
  const bool join = _typing && FJoinTyping && !FUndo.empty() && _from == _to &&
                    FUndo.back().Position + FUndo.back().Inserted.size() == _from;
  if (join)
    FUndo.back().Inserted += _text;
  else
    FUndo.push_back({_from, FText.mid(_from, _to - _from), _text, FAnchor, FCaret});
  FRedo.clear();
  ReplaceText(_from, _to, _text);
  FCaret = FAnchor = _from + _text.size();
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  // Only typing leaves the next key free to join; every caret move, undo or redo clears this.
  FJoinTyping = _typing;
  // The change may have added or removed segments, which changes the vertical range.
  UpdateScrollBars();
  CaretMoved();
}

// Replaces the selection, or inserts at the caret when nothing is selected.
void TLongTextEdit::InsertText(const QString& _text) {
  FinishComposition();
  Edit(std::min(FCaret, FAnchor), std::max(FCaret, FAnchor), _text, false);
}

// Deletes the selection or, without one, the stretch from the caret to where _move would put it,
// on whichever side that is.
void TLongTextEdit::DeleteOrSelection(TMove _move) {
  if (HasSelection()) {
    Edit(std::min(FCaret, FAnchor), std::max(FCaret, FAnchor), QString(), false);
    return;
  }
  bool atRowEnd = false;
  const qsizetype position = MovedPosition(_move, atRowEnd);
  Edit(std::min(FCaret, position), std::max(FCaret, position), QString(), false);
}

// Replaces the entry's inserted text with the removed text, then restores the caret and anchor,
// clamped in case the text is shorter.
void TLongTextEdit::Undo() {
  FinishComposition();
  if (FUndo.empty())
    return;
  TEdit edit = std::move(FUndo.back());
  FUndo.pop_back();
  ReplaceText(edit.Position, edit.Position + edit.Inserted.size(), edit.Removed);
  FAnchor = std::min(edit.AnchorBefore, FText.size());
  FCaret = std::min(edit.CaretBefore, FText.size());
  FRedo.push_back(std::move(edit));
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  FJoinTyping = false;
  UpdateScrollBars();
  CaretMoved();
}

// Applies the entry again and puts the caret after its inserted text.
void TLongTextEdit::Redo() {
  FinishComposition();
  if (FRedo.empty())
    return;
  TEdit edit = std::move(FRedo.back());
  FRedo.pop_back();
  ReplaceText(edit.Position, edit.Position + edit.Removed.size(), edit.Inserted);
  FCaret = FAnchor = edit.Position + edit.Inserted.size();
  FUndo.push_back(std::move(edit));
  FCaretAtRowEnd = false;
  FPreferredX = -1;
  FJoinTyping = false;
  UpdateScrollBars();
  CaretMoved();
}

// With a selection present, DeleteOrSelection removes the selection, so the NextChar move is never
// used.
void TLongTextEdit::Cut() {
  FinishComposition();
  if (FReadOnly || !HasSelection())
    return;
  Copy();
  DeleteOrSelection(TMove::NextChar);
}

void TLongTextEdit::Copy() const {
  if (HasSelection())
    Clipboard()->setText(SelectedText());
}

// Line breaks are normalised, so the text never holds a "\r" or a Unicode separator that FStarts
// would not cut at.
void TLongTextEdit::Paste() {
  FinishComposition();
  if (FReadOnly)
    return;
  const QString text = Clipboard()->text();
  if (!text.isEmpty())
    InsertText(PastedText(text));
}

// ---- Keys ----

namespace {

// Standard editing keys the field handles itself; IsOwnKey uses them to claim these keys before
// window shortcuts can.
constexpr std::array cEditingKeys{
    QKeySequence::Undo,
    QKeySequence::Redo,
    QKeySequence::Cut,
    QKeySequence::Copy,
    QKeySequence::Paste,
    QKeySequence::SelectAll,
    QKeySequence::Delete,
    QKeySequence::DeleteEndOfWord,
    QKeySequence::DeleteStartOfWord,
    QKeySequence::DeleteEndOfLine,
    QKeySequence::InsertParagraphSeparator,
    QKeySequence::InsertLineSeparator,
    QKeySequence::Backspace,
};

} // namespace

// Maps a key to a caret move, and says whether the move extends the selection; the first matching
// table entry wins.
bool TLongTextEdit::MovingKey(const QKeyEvent& _event, TMove& _move, bool& _select) {
  struct TMovingKey {
    QKeySequence::StandardKey Key;
    TMove Move;
    bool Select;
  };
  static constexpr std::array cKeys{
      TMovingKey{QKeySequence::MoveToNextChar, TMove::NextChar, false},
      TMovingKey{QKeySequence::MoveToPreviousChar, TMove::PreviousChar, false},
      TMovingKey{QKeySequence::MoveToNextWord, TMove::NextWord, false},
      TMovingKey{QKeySequence::MoveToPreviousWord, TMove::PreviousWord, false},
      TMovingKey{QKeySequence::MoveToNextLine, TMove::NextRow, false},
      TMovingKey{QKeySequence::MoveToPreviousLine, TMove::PreviousRow, false},
      TMovingKey{QKeySequence::MoveToNextPage, TMove::NextPage, false},
      TMovingKey{QKeySequence::MoveToPreviousPage, TMove::PreviousPage, false},
      TMovingKey{QKeySequence::MoveToStartOfLine, TMove::RowStart, false},
      TMovingKey{QKeySequence::MoveToEndOfLine, TMove::RowEnd, false},
      TMovingKey{QKeySequence::MoveToStartOfBlock, TMove::LineStart, false},
      TMovingKey{QKeySequence::MoveToEndOfBlock, TMove::LineEnd, false},
      TMovingKey{QKeySequence::MoveToStartOfDocument, TMove::TextStart, false},
      TMovingKey{QKeySequence::MoveToEndOfDocument, TMove::TextEnd, false},
      TMovingKey{QKeySequence::SelectNextChar, TMove::NextChar, true},
      TMovingKey{QKeySequence::SelectPreviousChar, TMove::PreviousChar, true},
      TMovingKey{QKeySequence::SelectNextWord, TMove::NextWord, true},
      TMovingKey{QKeySequence::SelectPreviousWord, TMove::PreviousWord, true},
      TMovingKey{QKeySequence::SelectNextLine, TMove::NextRow, true},
      TMovingKey{QKeySequence::SelectPreviousLine, TMove::PreviousRow, true},
      TMovingKey{QKeySequence::SelectNextPage, TMove::NextPage, true},
      TMovingKey{QKeySequence::SelectPreviousPage, TMove::PreviousPage, true},
      TMovingKey{QKeySequence::SelectStartOfLine, TMove::RowStart, true},
      TMovingKey{QKeySequence::SelectEndOfLine, TMove::RowEnd, true},
      TMovingKey{QKeySequence::SelectStartOfBlock, TMove::LineStart, true},
      TMovingKey{QKeySequence::SelectEndOfBlock, TMove::LineEnd, true},
      TMovingKey{QKeySequence::SelectStartOfDocument, TMove::TextStart, true},
      TMovingKey{QKeySequence::SelectEndOfDocument, TMove::TextEnd, true},
  };
  for (const TMovingKey& key : cKeys) {
    if (_event.matches(key.Key)) {
      _move = key.Move;
      _select = key.Select;
      return true;
    }
  }
  return false;
}

// Handles editing keys. Copy and Select All work in a read-only field; every other key needs a
// writable one. False leaves the key to be ignored.
bool TLongTextEdit::HandleEditingKey(QKeyEvent& _event) {
  if (_event.matches(QKeySequence::Copy)) {
    Copy();
    return true;
  }
  if (_event.matches(QKeySequence::SelectAll)) {
    SelectAll();
    OfferSelection();
    return true;
  }
  if (FReadOnly)
    return false;
  // Matches are tried in order, so each key runs at most one action.
  if (_event.matches(QKeySequence::Undo))
    Undo();
  else if (_event.matches(QKeySequence::Redo))
    Redo();
  else if (_event.matches(QKeySequence::Cut))
    Cut();
  else if (_event.matches(QKeySequence::Paste))
    Paste();
  else if (_event.matches(QKeySequence::Delete))
    DeleteOrSelection(TMove::NextChar);
  else if (_event.matches(QKeySequence::DeleteEndOfWord))
    DeleteOrSelection(TMove::NextWord);
  else if (_event.matches(QKeySequence::DeleteStartOfWord))
    DeleteOrSelection(TMove::PreviousWord);
  else if (_event.matches(QKeySequence::DeleteEndOfLine))
    DeleteOrSelection(AtLineEnd() ? TMove::NextChar : TMove::LineEnd);
  else if (_event.key() == Qt::Key_Backspace &&
           (_event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0)
    DeleteOrSelection(TMove::PreviousChar);
  else if (_event.matches(QKeySequence::InsertParagraphSeparator) ||
           _event.matches(QKeySequence::InsertLineSeparator))
    InsertText(QStringLiteral("\n"));
  else if (_event.key() != Qt::Key_Tab && _event.key() != Qt::Key_Backtab && IsTypedText(_event))
    Edit(std::min(FCaret, FAnchor), std::max(FCaret, FAnchor), _event.text(), true);
  else
    return false;
  // Reached only by the branches that handled the key.
  return true;
}

// Keys the field claims during ShortcutOverride: movement and editing keys, plus unmodified or
// shifted keys below Qt::Key_Escape, whose codes are the characters they type.
bool TLongTextEdit::IsOwnKey(const QKeyEvent& _event) {
  const Qt::KeyboardModifiers modifiers = _event.modifiers() & ~Qt::KeypadModifier;
  if ((modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) &&
      _event.key() < Qt::Key_Escape)
    return true;
  TMove move = TMove::NextChar;
  bool select = false;
  return MovingKey(_event, move, select) ||
         std::any_of(cEditingKeys.begin(), cEditingKeys.end(),
                     [&](QKeySequence::StandardKey _key) { return _event.matches(_key); });
}

// A composition in progress is committed before any key acts on the caret or the text.
void TLongTextEdit::keyPressEvent(QKeyEvent* _event) {
  // Tab and Shift+Tab never reach here while another control can take the focus; without one
  // they are not typed either.
  FinishComposition();
  TMove move = TMove::NextChar;
  bool select = false;
  if (MovingKey(*_event, move, select))
    MoveCaret(move, select);
  else if (!HandleEditingKey(*_event))
    _event->ignore();
  else
    _event->accept();
}

// The key is accepted during ShortcutOverride, so Qt sends it to keyPressEvent instead of firing a
// shortcut.
bool TLongTextEdit::event(QEvent* _event) {
  // Editing keys belong to the field, not to a shortcut of the window.
  if (_event->type() == QEvent::ShortcutOverride && IsOwnKey(*static_cast<QKeyEvent*>(_event))) {
    _event->accept();
    return true;
  }
  return QAbstractScrollArea::event(_event);
}

// Applies the input method's commits and compositions. A read-only field ignores them.
void TLongTextEdit::inputMethodEvent(QInputMethodEvent* _event) {
  if (FReadOnly) {
    _event->ignore();
    return;
  }
  // A commit may replace characters around the caret even when its string is empty.
  const bool committing = !_event->commitString().isEmpty() || _event->replacementLength() > 0;
  // As in the toolkit's fields, the selection gives way to what the input method types, a
  // composition too.
  const bool typing = committing || _event->preeditString() != FPreedit;
  // The old composition is removed from the layout first, so the edit below sees the text alone.
  SetPreedit({});
  if (committing) {
    qsizetype from = std::min(FCaret, FAnchor);
    qsizetype to = std::max(FCaret, FAnchor);
    // The replacement is relative to the caret and is used only without a selection. Example:
    // caret 10, replacementStart -2, length 2 and commit "é" replace 8..10.
    if (_event->replacementLength() > 0 && !HasSelection()) {
      from = std::clamp<qsizetype>(FCaret + _event->replacementStart(), 0, FText.size());
      to = std::clamp<qsizetype>(from + _event->replacementLength(), 0, FText.size());
    }
    // Marked as typing, so committed text joins the typed undo entry.
    Edit(from, to, _event->commitString(), true);
  } else if (typing && HasSelection() && !_event->preeditString().isEmpty()) {
    Edit(std::min(FCaret, FAnchor), std::max(FCaret, FAnchor), QString(), false);
  }
  SetPreedit(_event->preeditString(), _event->attributes());
  _event->accept();
}

// Sets the composition shown at the caret and its formats, and marks the caret's segment for a new
// layout.
void TLongTextEdit::SetPreedit(const QString& _text,
                               const QList<QInputMethodEvent::Attribute>& _attributes) {
  // Clearing a composition when there is none leaves the layouts alone.
  if (!Composing() && _text.isEmpty())
    return;
  // The old composition's segment is laid out again without it.
  if (Composing())
    FLayouts.erase(FPreeditSegment);
  FPreedit = _text;
  // By default the caret sits at the end of the composed text.
  FPreeditCursor = int(_text.size());
  FPreeditCursorShown = true;
  FPreeditFormats.clear();
  for (const QInputMethodEvent::Attribute& attribute : _attributes) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      FPreeditCursor = std::clamp(attribute.start, 0, int(_text.size()));
      // A Cursor attribute of length 0 hides the caret; paintEvent then draws none.
      FPreeditCursorShown = attribute.length != 0;
    } else if (attribute.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
      if (format.isValid())
        FPreeditFormats.append({attribute.start, attribute.length, format});
    }
  }
  // The composition belongs to the caret's segment, so that segment's layout goes and Layout adds
  // the preedit area again.
  FPreeditSegment = CaretSegment();
  FLayouts.erase(FPreeditSegment);
  CaretMoved();
}

// Asks the input method to commit, then clears any composition left, so the text and caret are in
// a settled state for the caller.
void TLongTextEdit::FinishComposition() {
  if (!Composing())
    return;
  // The input method commits what it composed (an event that ends the composition); one that
  // does not is dropped, as the toolkit's fields drop it.
  QGuiApplication::inputMethod()->commit();
  SetPreedit({});
}

// Answers the input method from the caret's segment, with positions relative to its start.
QVariant TLongTextEdit::inputMethodQuery(Qt::InputMethodQuery _query) const {
  // The input method sees the caret's segment, never the whole text.
  const qsizetype segment = SegmentOf(FCaret);
  const qsizetype start = FStarts[size_t(segment)];
  const qsizetype end = SegmentEnd(segment);
  switch (_query) {
  case Qt::ImEnabled:
    return !FReadOnly;
  case Qt::ImCursorRectangle:
    // Lays out what is shown, nothing of the text changes.
    return QRectF(const_cast<TLongTextEdit*>(this)->CaretRect().translated(viewport()->pos()));
  case Qt::ImFont:
    return font();
  case Qt::ImHints:
    return int(Qt::ImhMultiLine);
  case Qt::ImCursorPosition:
    return int(FCaret - start);
  case Qt::ImAnchorPosition:
    // The anchor may lie in another segment, so it is clamped to this one.
    return int(std::clamp(FAnchor, start, end) - start);
  case Qt::ImSurroundingText:
    return FText.mid(start, end - start);
  case Qt::ImCurrentSelection: {
    const qsizetype from = std::min(FCaret, FAnchor);
    const qsizetype to = std::max(FCaret, FAnchor);
    // A selection reaching outside the caret's segment is reported as empty.
    return from >= start && to <= end ? FText.mid(from, to - from) : QString();
  }
  default:
    return QAbstractScrollArea::inputMethodQuery(_query);
  }
}

// ---- Screen readers ----

QString TLongTextEdit::TextAround(int _offset, QAccessible::TextBoundaryType _type, TAround _where,
                                  int* _start, int* _end) {
  *_start = *_end = -1;
  const qsizetype length = FText.size();
  // -1 is the end of the text, as the toolkit's own fields take it.
  const qsizetype offset = _offset < 0 ? length : std::min<qsizetype>(_offset, length);
  switch (_type) {
  case QAccessible::NoBoundary:
    if (_where != TAround::At)
      return {};
    *_start = 0;
    *_end = int(length);
    return FText;
  // A screen reader's lines are rows; its paragraphs are the text's lines.
  case QAccessible::LineBoundary:
    return RowAround(offset, _where, _start, _end);
  case QAccessible::ParagraphBoundary:
    return LineAround(offset, _where, _start, _end);
  default:
    break;
  }
  // Characters, words and sentences by the toolkit's rules, in the segments around the offset.
  const qsizetype segment = SegmentOf(offset);
  // The stretch covers the previous, current and next segments plus the next one's '\n'. Example:
  // FStarts {0, 4, 8} in a text of 10 characters and offset 5 give the stretch 0..10 and local
  // offset 5.
  const qsizetype from = FStarts[size_t(std::max<qsizetype>(0, segment - 1))];
  const qsizetype to = std::min(length, SegmentEnd(std::min(SegmentCount() - 1, segment + 1)) + 1);
  const TTextStretch stretch(FText.mid(from, to - from));
  const int local = int(offset - from);
  QString text;
  switch (_where) {
  case TAround::Before:
    text = stretch.textBeforeOffset(local, _type, _start, _end);
    break;
  case TAround::At:
    text = stretch.textAtOffset(local, _type, _start, _end);
    break;
  case TAround::After:
    text = stretch.textAfterOffset(local, _type, _start, _end);
    break;
  }
  // Offsets the stretch found are moved back to text positions; -1 stays -1.
  if (*_start >= 0 && *_end >= 0) {
    *_start += int(from);
    *_end += int(from);
  }
  return text;
}

// The row holding the position, or the row before or after it. Empty at the text's first or last
// row.
QString TLongTextEdit::RowAround(qsizetype _position, TAround _where, int* _start, int* _end) {
  TRow row = RowOf(_position, false);
  if ((_where == TAround::Before && !PreviousRow(row)) ||
      (_where == TAround::After && !NextRow(row)))
    return {};
  const QTextLine line = RowLine(row);
  const qsizetype start = FStarts[size_t(row.Segment)] + line.textStart();
  qsizetype end = start + line.textLength();
  // A line's break belongs to its last row, as the toolkit counts it.
  if (line.lineNumber() + 1 >= RowCount(row.Segment) && HardBreakAfter(row.Segment))
    ++end;
  *_start = int(start);
  *_end = int(end);
  // The row's text, with its '\n' when it is the line's last row.
  return FText.mid(start, end - start);
}

// The line holding the position, or the line before or after it, with its '\n' when it has one.
QString TLongTextEdit::LineAround(qsizetype _position, TAround _where, int* _start, int* _end) {
  qsizetype position = _position;
  if (_where == TAround::Before) {
    // The character before the line's start is the previous line's '\n', which belongs to that
    // line.
    position = LineStart(SegmentOf(position)) - 1;
    if (position < 0)
      return {};
  } else if (_where == TAround::After) {
    position = LineEnd(SegmentOf(position)) + 1;
    if (position > FText.size())
      return {};
  }
  const qsizetype segment = SegmentOf(position);
  const qsizetype start = LineStart(segment);
  // The end includes the '\n' but is clamped to the text's end for the last line.
  const qsizetype end = std::min(FText.size(), LineEnd(segment) + 1);
  *_start = int(start);
  *_end = int(end);
  return FText.mid(start, end - start);
}

// ---- Mouse ----

void TLongTextEdit::mousePressEvent(QMouseEvent* _event) {
  FinishComposition();
  const QPoint point = _event->position().toPoint();
  if (_event->button() == Qt::LeftButton) {
    bool atRowEnd = false;
    // A left click puts the caret at the point, and Shift keeps the anchor so the selection is
    // extended.
    FCaret = PositionAt(point, atRowEnd);
    if (!(_event->modifiers() & Qt::ShiftModifier))
      FAnchor = FCaret;
    FCaretAtRowEnd = atRowEnd;
    FPreferredX = -1;
    FJoinTyping = false;
    // Mouse moves extend the selection only while this is set.
    FDragging = true;
    CaretMoved();
  } else if (_event->button() == Qt::MiddleButton && !FReadOnly &&
             Clipboard()->supportsSelection()) {
    const QString text = Clipboard()->text(QClipboard::Selection);
    if (!text.isEmpty()) {
      bool atRowEnd = false;
      const qsizetype position = PositionAt(point, atRowEnd);
      FCaret = FAnchor = position;
      InsertText(PastedText(text));
    }
  }
  _event->accept();
}

// Moves the caret to the point while the anchor stays, and keeps the timer running while the point
// is above or below the viewport.
void TLongTextEdit::DragTo(const QPoint& _point) {
  // Remembered so the timer can repeat the move while the mouse does not move.
  FDragPoint = _point;
  bool atRowEnd = false;
  FCaret = PositionAt(_point, atRowEnd);
  FCaretAtRowEnd = atRowEnd;
  CaretMoved();
  // Outside the field the selection goes on growing while the mouse stays.
  if (_point.y() < 0 || _point.y() >= viewport()->height())
    FDragTimer.start(cDragScrollMs, this);
  else
    FDragTimer.stop();
}

void TLongTextEdit::mouseMoveEvent(QMouseEvent* _event) {
  if (FDragging && (_event->buttons() & Qt::LeftButton))
    DragTo(_event->position().toPoint());
  _event->accept();
}

void TLongTextEdit::mouseReleaseEvent(QMouseEvent* _event) {
  if (_event->button() == Qt::LeftButton) {
    FDragging = false;
    FDragTimer.stop();
    // The selection made by the drag, or by a Shift+click, is offered once the button is up.
    OfferSelection();
  }
  _event->accept();
}

void TLongTextEdit::mouseDoubleClickEvent(QMouseEvent* _event) {
  if (_event->button() != Qt::LeftButton) {
    _event->ignore();
    return;
  }
  FinishComposition();
  bool atRowEnd = false;
  // The word is selected and offered as the X11 selection, as a drag's selection is.
  SelectWordAt(PositionAt(_event->position().toPoint(), atRowEnd));
  OfferSelection();
  _event->accept();
}

void TLongTextEdit::wheelEvent(QWheelEvent* _event) {
  // Rows, not the segments the vertical bar counts.
  const int delta = _event->angleDelta().y();
  // Horizontal wheels and Ctrl or Shift with the wheel are left to the base class.
  if (delta == 0 || (_event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
    QAbstractScrollArea::wheelEvent(_event);
    return;
  }
  // Small steps from high-resolution wheels add up until they make whole rows. Example: one notch
  // of 120 with 3 lines per notch gives 360 / 120 = 3 rows up; 40 with 3 lines gives 1 row.
  FWheelRemainder += delta * QApplication::wheelScrollLines();
  const int rows = FWheelRemainder / cWheelStep;
  FWheelRemainder %= cWheelStep;
  if (rows != 0)
    ScrollRows(-rows);
  _event->accept();
}

void TLongTextEdit::contextMenuEvent(QContextMenuEvent* _event) {
  FinishComposition();
  QMenu menu(this);
  // Adds one entry in Qt's words, enabled or not, that runs _action on this field when chosen.
  const auto add = [&](const char* _text, QKeySequence::StandardKey _key, bool _enabled,
                       auto _action) {
    QAction* action = menu.addAction(MenuText(_text, _key));
    action->setEnabled(_enabled);
    connect(action, &QAction::triggered, this, _action);
  };
  const bool selection = HasSelection();
  if (!FReadOnly) {
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Undo"), QKeySequence::Undo, CanUndo(),
        [this] { Undo(); });
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Redo"), QKeySequence::Redo, CanRedo(),
        [this] { Redo(); });
    menu.addSeparator();
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "Cu&t"), QKeySequence::Cut, selection,
        [this] { Cut(); });
  }
  add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Copy"), QKeySequence::Copy, selection,
      [this] { Copy(); });
  if (!FReadOnly) {
    // Paste is enabled only while the clipboard holds text.
    const QMimeData* clipboard = Clipboard()->mimeData();
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Paste"), QKeySequence::Paste,
        clipboard != nullptr && clipboard->hasText(), [this] { Paste(); });
    // Delete has no standard key, so its entry shows no shortcut.
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "Delete"), QKeySequence::UnknownKey, selection,
        [this] { DeleteOrSelection(TMove::NextChar); });
  }
  menu.addSeparator();
  add(QT_TRANSLATE_NOOP("QWidgetTextControl", "Select All"), QKeySequence::SelectAll,
      !FText.isEmpty(), [this] {
        SelectAll();
        OfferSelection();
      });
  // exec blocks until the menu closes; a chosen entry has run by then.
  menu.exec(_event->globalPos());
}

// ---- Focus, timers, painting ----

void TLongTextEdit::focusInEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusInEvent(_event);
  // Shows the caret and starts blinking when the field can be edited.
  ShowCaret();
}

void TLongTextEdit::focusOutEvent(QFocusEvent* _event) {
  QAbstractScrollArea::focusOutEvent(_event);
  // Without the focus the caret is hidden and does not blink.
  FBlinkTimer.stop();
  FCaretShown = false;
  viewport()->update();
}

void TLongTextEdit::timerEvent(QTimerEvent* _event) {
  if (_event->timerId() == FBlinkTimer.timerId()) {
    FCaretShown = !FCaretShown;
    // Only the caret's rect is repainted on each blink.
    viewport()->update(CaretRect());
  } else if (_event->timerId() == FDragTimer.timerId()) {
    // Repeats the drag move at the last point, so the caret keeps moving while the mouse stays
    // outside.
    DragTo(FDragPoint);
  } else {
    QAbstractScrollArea::timerEvent(_event);
  }
}

void TLongTextEdit::changeEvent(QEvent* _event) {
  QAbstractScrollArea::changeEvent(_event);
  // Font and style set row heights, widths and the caret's width, so layouts and widths are
  // measured again and the top row clamped.
  if (_event->type() == QEvent::FontChange || _event->type() == QEvent::StyleChange) {
    ForgetLayouts();
    ForgetRowWidths();
    UpdateScrollBars();
    SetTop(FTop);
  }
  viewport()->update();
}

void TLongTextEdit::paintEvent(QPaintEvent* _event) {
  // The cache is trimmed by dropping it whole once it holds more than cLayoutCacheSize layouts;
  // the segments on screen are laid out again below.
  if (FLayouts.size() > cLayoutCacheSize)
    ForgetLayouts();
  QPainter painter(viewport());
  // Rows of the top segment above the top row stay out of the margin.
  const QRectF clip =
      QRectF(_event->rect())
          .intersected(QRectF(0, cMargin, viewport()->width(), viewport()->height() - cMargin));
  painter.setClipRect(clip);
  // Text and selection colours follow the state: disabled, active window or inactive window.
  const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                     : isActiveWindow() ? QPalette::Active
                                                        : QPalette::Inactive;
  painter.setPen(palette().color(group, QPalette::Text));
  QTextLayout::FormatRange selection;
  selection.format.setBackground(palette().brush(group, QPalette::Highlight));
  selection.format.setForeground(palette().brush(group, QPalette::HighlightedText));
  const qsizetype selectionStart = std::min(FCaret, FAnchor);
  const qsizetype selectionEnd = std::max(FCaret, FAnchor);
  const bool caretHidden = Composing() && !FPreeditCursorShown;
  const qsizetype caretSegment =
      FCaretShown && !FReadOnly && hasFocus() && !caretHidden ? CaretSegment() : qsizetype(-1);
  const qreal x = cMargin - HorizontalOffset();
  // The top segment is drawn from its first line, moved up so the top row starts at the margin;
  // rows above it fall outside the clip.
  qreal y = cMargin - RowLine(FTop).y();
  // Stops at the viewport's bottom, so only the segments on screen are laid out.
  for (qsizetype segment = FTop.Segment; segment < SegmentCount() && y < viewport()->height();
       ++segment) {
    QTextLayout& layout = Layout(segment);
    const QTextLine lastLine = layout.lineAt(layout.lineCount() - 1);
    const qreal height = lastLine.y() + lastLine.height();
    // Segments outside the update rect are skipped, though still laid out to find their height.
    if (y + height > clip.top() && y < clip.bottom()) {
      const qsizetype start = FStarts[size_t(segment)];
      const qsizetype end = SegmentEnd(segment);
      QList<QTextLayout::FormatRange> ranges;
      // The selection is cut to this segment and given in the layout's offsets.
      const qsizetype from = std::max(selectionStart, start);
      const qsizetype to = std::min(selectionEnd, end);
      if (from < to) {
        selection.start = int(from - start);
        selection.length = int(to - from);
        ranges.append(selection);
      }
      layout.draw(&painter, QPointF(x, y), ranges, clip);
      // A selected line break shows as a space's width of selection behind the line.
      if (HardBreakAfter(segment) && selectionStart <= end && end < selectionEnd)
        painter.fillRect(QRectF(x + lastLine.naturalTextWidth(), y + lastLine.y(),
                                fontMetrics().horizontalAdvance(u' '), lastLine.height()),
                         selection.format.background());
      // The caret is drawn in the layout, so the composed text's cursor position is included.
      if (segment == caretSegment)
        layout.drawCursor(&painter, QPointF(x, y), CaretOffset(segment), CursorWidth());
    }
    y += height;
  }
  // Widths measured while painting change the horizontal range. The update is queued, so the bars
  // change after this paint event instead of during it.
  if (FWidthChanged)
    QMetaObject::invokeMethod(
        this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}
