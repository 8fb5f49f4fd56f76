#pragma once

// A plain-text field that stays quick with texts of millions of characters (the variables dialog
// edits a whole option value in it). The text is one string kept exactly as given; an index of
// where each display segment starts finds lines, and only the segments on the screen are laid
// out, so opening, typing, moving and selecting cost what is shown, not the length of the text.
// A segment is a line, or a piece of a line longer than cMaxSegmentChars: such a line is shown
// in pieces wrapped at the field's width, which changes nothing in the text. Caret, selection,
// typing, undo and redo, the clipboard and the X11 selection, the mouse and a context menu work
// as in the toolkit's own plain-text edit; the selection stays shown without the focus. Tab and
// Shift+Tab move the focus: the field never types a tab. An input method composes at the caret
// (the composition shown there until it is committed), and screen readers read and edit the text
// through the toolkit's accessibility interfaces. A piece ends where a grapheme ends, so a letter
// and its marks are never drawn apart.

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBasicTimer>
#include <QInputMethodEvent>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QAccessibleInterface;
class QTextLine;

// Lines up to this length are one segment; a longer one is cut into pieces of cPieceChars.
inline constexpr qsizetype cMaxSegmentChars = 4096;
inline constexpr qsizetype cPieceChars = 1024;

class TLongTextEdit final : public QAbstractScrollArea {
public:
  explicit TLongTextEdit(QWidget* _parent = nullptr);
  ~TLongTextEdit() override;

  // The text, lines separated by "\n"; every other character (a "\r" too) is kept as it is.
  const QString& Text() const { return FText; }
  qsizetype TextLength() const { return FText.size(); }
  // Replaces the text: the caret goes to its start and undo starts afresh. A text given to it
  // (moved) costs least: one still shared is copied here, not at the first key.
  void SetText(QString _text);

  // A read-only field takes no typing, pasting or deleting from the user and shows no caret.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool _readOnly);
  // Lines wrapped at the field's width, or each line on a row of its own (then only a line longer
  // than cMaxSegmentChars wraps, piece by piece).
  bool Wrapping() const { return FWrapping; }
  void SetWrapping(bool _wrapping);
  // Space between the frame and the text, in pixels.
  static int DocumentMargin();

  qsizetype CaretPosition() const { return FCaret; }
  // Moves the caret (clamped to the text); with _keepAnchor the selection runs from the anchor to
  // it, else there is none. The caret is scrolled into view.
  void SetCaretPosition(qsizetype _position, bool _keepAnchor = false);
  bool HasSelection() const { return FCaret != FAnchor; }
  QString SelectedText() const;
  void SelectAll();
  // Replaces the selection with _text as one step of undo, the caret behind it.
  void InsertText(const QString& _text);

  bool CanUndo() const { return !FUndo.empty(); }
  bool CanRedo() const { return !FRedo.empty(); }
  void Undo();
  void Redo();
  void Cut();
  void Copy() const;
  void Paste();

  // The characters laid out to be shown since the field was made: it grows with what was shown,
  // never with the length of the text (tests check this).
  qsizetype LaidOutCharacters() const { return FLaidOutChars; }
  // Where each segment starts, ascending from 0 (tests check what holds of them).
  const std::vector<qsizetype>& SegmentStarts() const { return FStarts; }

protected:
  bool event(QEvent* _event) override;
  void paintEvent(QPaintEvent* _event) override;
  void resizeEvent(QResizeEvent* _event) override;
  void changeEvent(QEvent* _event) override;
  void scrollContentsBy(int _dx, int _dy) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void inputMethodEvent(QInputMethodEvent* _event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery _query) const override;
  void mousePressEvent(QMouseEvent* _event) override;
  void mouseMoveEvent(QMouseEvent* _event) override;
  void mouseReleaseEvent(QMouseEvent* _event) override;
  void mouseDoubleClickEvent(QMouseEvent* _event) override;
  void wheelEvent(QWheelEvent* _event) override;
  void contextMenuEvent(QContextMenuEvent* _event) override;
  void focusInEvent(QFocusEvent* _event) override;
  void focusOutEvent(QFocusEvent* _event) override;
  void timerEvent(QTimerEvent* _event) override;

private:
  class TSelectionOffer;
  class TAccessible;
  // Which text a screen reader asks for, around a position.
  enum class TAround : uint8_t { Before, At, After };
  // A row on the screen: a line of a segment's layout.
  struct TRow {
    qsizetype Segment = 0;
    int Line = 0;
    bool operator==(const TRow&) const = default;
  };
  // One step of undo: at Position, Removed was replaced by Inserted.
  struct TEdit {
    qsizetype Position = 0;
    QString Removed;
    QString Inserted;
    qsizetype AnchorBefore = 0;
    qsizetype CaretBefore = 0;
  };
  enum class TMove : uint8_t {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    NextRow,
    PreviousRow,
    NextPage,
    PreviousPage,
    RowStart,
    RowEnd,
    LineStart,
    LineEnd,
    TextStart,
    TextEnd
  };

  // Segments.
  qsizetype SegmentCount() const { return qsizetype(FStarts.size()); }
  qsizetype SegmentOf(qsizetype _position) const;
  qsizetype SegmentEnd(qsizetype _segment) const;
  bool HardBreakAfter(qsizetype _segment) const;
  bool SoftBreakAfter(qsizetype _segment) const;
  bool IsPiece(qsizetype _segment) const;
  void AppendSegments(qsizetype _from, qsizetype _to, bool _toEnd,
                      std::vector<qsizetype>& _starts) const;
  void AppendPieces(qsizetype _from, qsizetype _to, std::vector<qsizetype>& _starts) const;
  // A piece starts at _position, inside a grapheme of the text as it is now.
  bool PieceBoundaryBroken(qsizetype _position) const;
  // Where the line that _segment is a piece of starts and ends (before its line break).
  qsizetype LineStart(qsizetype _segment) const;
  qsizetype LineEnd(qsizetype _segment) const;
  // Replaces [_from, _to) of the text with _text and mends the segments and layouts it touched.
  void ReplaceText(qsizetype _from, qsizetype _to, const QString& _text);

  // Layouts and rows.
  QTextLayout& Layout(qsizetype _segment);
  void ForgetLayouts();
  void ForgetRowWidths();
  qreal TextWidth() const;
  int TextHeight() const;
  int RowCount(qsizetype _segment);
  QTextLine RowLine(const TRow& _row);
  bool NextRow(TRow& _row);
  bool PreviousRow(TRow& _row);
  // The segment _position is shown in: with _atRowEnd, a piece's end is shown at the end of its
  // row, not at the start of the next piece.
  qsizetype ShownSegment(qsizetype _position, bool _atRowEnd) const;
  TRow RowOf(qsizetype _position, bool _atRowEnd);
  qsizetype CaretSegment() const;
  // The caret's place in _segment's layout, which shows a composition before the text behind it.
  int CaretOffset(qsizetype _segment) const;
  TRow CaretRow();
  // The position on _row nearest to _x (text coordinates); _atRowEnd tells whether it is the
  // end of a piece, shown at the end of that row.
  qsizetype PositionInRow(const TRow& _row, qreal _x, bool& _atRowEnd);
  qsizetype PositionAt(const QPoint& _point, bool& _atRowEnd);
  qreal CaretX();
  // The top of _row in the viewport, when it is on the screen.
  std::optional<qreal> RowTop(const TRow& _row);
  QRect CaretRect();
  // Where the character at _position is in the viewport; empty when it is not on the screen.
  QRect CharacterRect(qsizetype _position);

  // Scrolling.
  // The top row that shows _bottom at the bottom of the field.
  TRow TopShowingAtBottom(TRow _bottom);
  // The top row that shows the last row at the bottom of the field.
  TRow MaxTop();
  void SetTop(TRow _top);
  void ScrollRows(int _rows);
  void EnsureRowVisible(const TRow& _row);
  void EnsureCaretVisible();
  void UpdateScrollBars();
  int HorizontalOffset() const;
  int CursorWidth() const;

  // Caret, selection and editing.
  qsizetype MovedPosition(TMove _move, bool& _atRowEnd);
  void MoveCaret(TMove _move, bool _select);
  bool AtLineEnd();
  void Edit(qsizetype _from, qsizetype _to, const QString& _text, bool _typing);
  void DeleteOrSelection(TMove _move);
  void CaretMoved();
  void ShowCaret();
  // Tells the input method and screen readers where the caret and the selection are.
  void TellCaret();
  void OfferSelection();
  void WithdrawSelection();
  static bool MovingKey(const QKeyEvent& _event, TMove& _move, bool& _select);
  bool HandleEditingKey(QKeyEvent& _event);
  static bool IsOwnKey(const QKeyEvent& _event);
  void SelectWordAt(qsizetype _position);
  void DragTo(const QPoint& _point);

  // Input methods.
  bool Composing() const { return !FPreedit.isEmpty(); }
  // Shows _text composed at the caret (nothing: no composition), formatted as _attributes say.
  void SetPreedit(const QString& _text,
                  const QList<QInputMethodEvent::Attribute>& _attributes = {});
  // Ends a composition before anything else changes the text or moves the caret.
  void FinishComposition();

  // Screen readers.
  static QAccessibleInterface* AccessibleFor(const QString& _className, QObject* _object);
  QString TextAround(int _offset, QAccessible::TextBoundaryType _type, TAround _where, int* _start,
                     int* _end);
  // The row on the screen, and the line, before, at or after _position.
  QString RowAround(qsizetype _position, TAround _where, int* _start, int* _end);
  QString LineAround(qsizetype _position, TAround _where, int* _start, int* _end);

  QString FText;
  // Where each segment starts, ascending; the first is 0, and there is always one.
  std::vector<qsizetype> FStarts{0};
  std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> FLayouts;
  qsizetype FCaret = 0;
  qsizetype FAnchor = 0;
  // The caret is at the end of a piece, shown at the end of its row rather than at the start of
  // the next piece's.
  bool FCaretAtRowEnd = false;
  // The x Up and Down keep; negative: take the caret's.
  qreal FPreferredX = -1;
  bool FReadOnly = false;
  bool FWrapping = true;
  TRow FTop;
  bool FSettingBars = false;
  // The width of each segment laid out without wrapping (0 where it was not), beside FStarts; the
  // horizontal scroll bar spans the widest.
  std::vector<qreal> FRowWidths{0};
  qreal FWidestRow = 0;
  // The widest row changed while painting: the horizontal scroll bar is to follow.
  bool FWidthChanged = false;
  std::vector<TEdit> FUndo;
  std::vector<TEdit> FRedo;
  // Typed characters join the last step of undo while the caret stays behind them.
  bool FJoinTyping = false;
  QBasicTimer FBlinkTimer;
  bool FCaretShown = false;
  // What the X11 selection holds of this field, until the text changes.
  QPointer<TSelectionOffer> FOffer;
  QBasicTimer FDragTimer;
  bool FDragging = false;
  QPoint FDragPoint;
  int FWheelRemainder = 0;
  qsizetype FLaidOutChars = 0;
  // What the input method composes at the caret, shown in the caret's segment (FPreeditSegment)
  // and not part of the text; its caret at FPreeditCursor in it, unless hidden.
  QString FPreedit;
  int FPreeditCursor = 0;
  bool FPreeditCursorShown = true;
  QList<QTextLayout::FormatRange> FPreeditFormats;
  qsizetype FPreeditSegment = -1;
};
