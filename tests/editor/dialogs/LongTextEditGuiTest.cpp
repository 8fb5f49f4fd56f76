#include "editor/dialogs/LongTextEdit.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

class LongTextEditGuiTest : public TGuiTest {
protected:
  // A shown field of a few rows, as the variables dialog has.
  void Show(TLongTextEdit& _edit) {
    _edit.resize(360, 160);
    _edit.show();
    QApplication::processEvents();
  }
};

// Lines of words, _chars characters in all, every twelfth word ending a line when _lines.
QString Words(qsizetype _chars, bool _lines) {
  static const std::array<QLatin1String, 6> cWords{
      QLatin1String("copy"), QLatin1String("the"),    QLatin1String("folders"),
      QLatin1String("to"),   QLatin1String("backup"), QLatin1String("drive")};
  QString text;
  for (size_t i = 0; text.size() < _chars; ++i)
    text += cWords[i % cWords.size()] + (_lines && i % 12 == 11 ? u'\n' : u' ');
  text.truncate(_chars);
  return text;
}

// Whether a grapheme (a letter with its marks, a surrogate pair, joined emoji) ends at _position,
// judged from the characters around it.
bool GraphemeEndsAt(const QString& _text, qsizetype _position) {
  const qsizetype from = std::max<qsizetype>(0, _position - 256);
  const qsizetype to = std::min(_text.size(), _position + 256);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                             QStringView(_text).sliced(from, to - from));
  finder.setPosition(_position - from);
  return finder.isAtBoundary();
}

// What must hold of the segments whatever was edited: each starts a line or continues one where a
// grapheme ends, none holds a line break or is longer than a segment may be, and no piece of a
// line is empty.
QString SegmentFault(const TLongTextEdit& _edit) {
  const QString& text = _edit.Text();
  const std::vector<qsizetype>& starts = _edit.SegmentStarts();
  if (starts.empty() || starts.front() != 0)
    return QStringLiteral("no segment at 0");
  qsizetype lineBreaks = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const qsizetype start = starts[i];
    const qsizetype next = i + 1 < starts.size() ? starts[i + 1] : text.size();
    if (next < start || start > text.size())
      return QStringLiteral("segment %1 out of order").arg(i);
    const bool hardAfter = i + 1 < starts.size() && text.at(next - 1) == u'\n';
    const qsizetype end = hardAfter ? next - 1 : next;
    if (QStringView(text).sliced(start, end - start).contains(u'\n'))
      return QStringLiteral("segment %1 holds a line break").arg(i);
    if (end - start > cMaxSegmentChars)
      return QStringLiteral("segment %1 is %2 long").arg(i).arg(end - start);
    if (start > 0 && text.at(start - 1) != u'\n' && end == start)
      return QStringLiteral("segment %1 is an empty piece").arg(i);
    if (start > 0 && text.at(start - 1) != u'\n' && !GraphemeEndsAt(text, start))
      return QStringLiteral("segment %1 starts inside a grapheme").arg(i);
    lineBreaks += hardAfter ? 1 : 0;
  }
  if (lineBreaks != text.count(u'\n'))
    return QStringLiteral("%1 line breaks start segments, the text has %2")
        .arg(lineBreaks)
        .arg(text.count(u'\n'));
  return {};
}

TEST_F(LongTextEditGuiTest, EditsChangeTheTextAsAPlainStringAndUndoRedoEveryStep) {
  TLongTextEdit edit;
  Show(edit);
  // A long line in pieces among short lines, and characters a text document would take for line
  // breaks or split (a carriage return, a paragraph separator, a surrogate pair).
  QString model = Words(3 * cMaxSegmentChars + 100, false) + QStringLiteral("\nshort\r line\n") +
                  QChar(QChar::ParagraphSeparator) + QStringLiteral("x\xD83D\xDE00y\n\n") +
                  Words(5000, true) + Words(2 * cMaxSegmentChars, false);
  edit.SetText(model);
  ASSERT_EQ(edit.Text(), model);
  ASSERT_EQ(SegmentFault(edit), QString());

  const std::array<QString, 7> insertions{QString(),
                                          QStringLiteral("x"),
                                          QStringLiteral("\n"),
                                          QStringLiteral("ab\ncd"),
                                          QStringLiteral("\n\n"),
                                          Words(2 * cMaxSegmentChars, false),
                                          Words(3000, true)};
  std::mt19937 random(43);
  const auto below = [&](qsizetype _limit) {
    return std::uniform_int_distribution<qsizetype>(0, _limit)(random);
  };
  std::vector<QString> states{model};
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    const qsizetype from = below(model.size());
    const std::array<qsizetype, 4> spans{0, 1, below(40), below(6000)};
    const qsizetype to = std::min(model.size(), from + spans[size_t(below(3))]);
    const QString& text = insertions[size_t(below(qsizetype(insertions.size()) - 1))];
    edit.SetCaretPosition(from);
    edit.SetCaretPosition(to, true);
    edit.InsertText(text);
    if (from == to && text.isEmpty())
      continue;
    model.replace(from, to - from, text);
    ASSERT_TRUE(edit.Text() == model) << "size " << edit.Text().size() << " vs " << model.size();
    ASSERT_EQ(SegmentFault(edit), QString());
    states.push_back(model);
    edit.viewport()->repaint();
  }
  for (size_t i = states.size() - 1; i > 0; --i) {
    edit.Undo();
    ASSERT_TRUE(edit.Text() == states[i - 1]) << "undo to state " << i - 1;
    ASSERT_EQ(SegmentFault(edit), QString());
  }
  EXPECT_FALSE(edit.CanUndo());
  for (size_t i = 1; i < states.size(); ++i) {
    edit.Redo();
    ASSERT_TRUE(edit.Text() == states[i]) << "redo to state " << i;
  }
  EXPECT_FALSE(edit.CanRedo());
}

// A piece of a long line ends where a grapheme ends: a letter and its marks, a surrogate pair,
// joined emoji or a flag are never drawn apart, and what is typed at a row's start goes before or
// behind the whole of one, never into it.
TEST_F(LongTextEditGuiTest, PiecesEndWhereGraphemesEnd) {
  struct TCase {
    const char* Name;
    QString Cluster;
  };
  const TCase cases[] = {
      {"a letter and two marks", QString::fromUtf16(u"e\u0301\u0323")},
      {"a surrogate pair", QString::fromUtf16(u"\U0001F600")},
      {"joined emoji", QString::fromUtf16(u"\U0001F469\u200D\U0001F4BB")},
      {"a flag", QString::fromUtf16(u"\U0001F1E9\U0001F1EA")},
  };
  TLongTextEdit edit;
  Show(edit);
  edit.setFocus();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cluster's second character is where the first piece would end.
    const QString line =
        QString(cPieceChars - 1, u'a') + c.Cluster + QString(2 * cMaxSegmentChars, u'b');
    edit.SetText(line);
    EXPECT_EQ(SegmentFault(edit), QString());
    ASSERT_GT(edit.SegmentStarts().size(), size_t(1));
    const qsizetype second = edit.SegmentStarts()[1];
    EXPECT_EQ(second, cPieceChars - 1 + c.Cluster.size());
    edit.SetCaretPosition(second + 1);
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClicks(&edit, "x");
    EXPECT_TRUE(edit.Text() == line.left(second) + u'x' + line.mid(second))
        << edit.Text().mid(cPieceChars - 2, 8).toStdString();
  }

  // A mark typed at a piece's start joins the letter before it, in that letter's piece.
  const QString line(3 * cMaxSegmentChars, u'a');
  edit.SetText(line);
  const qsizetype boundary = edit.SegmentStarts()[1];
  edit.SetCaretPosition(boundary);
  edit.InsertText(QString::fromUtf16(u"\u0301"));
  EXPECT_EQ(SegmentFault(edit), QString());
  edit.Undo();
  EXPECT_TRUE(edit.Text() == line);
  EXPECT_EQ(SegmentFault(edit), QString());
}

// The pieces of a long line are only shown apart: keys at their boundary act on characters.
TEST_F(LongTextEditGuiTest, KeysAtTheBoundaryOfTwoPiecesActOnTheCharactersBesideIt) {
  QString line;
  for (int i = 0; i < 3 * cMaxSegmentChars; ++i)
    line += QChar(u'a' + i % 26);
  TLongTextEdit edit;
  Show(edit);
  edit.setFocus();

  edit.SetText(line);
  ASSERT_GT(edit.SegmentStarts().size(), size_t(1));
  const qsizetype boundary = edit.SegmentStarts()[1];
  edit.SetCaretPosition(boundary);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_TRUE(edit.Text() == line.left(boundary - 1) + line.mid(boundary));
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_TRUE(edit.Text() == line.left(boundary - 1) + line.mid(boundary + 1));

  edit.SetText(line);
  edit.SetCaretPosition(boundary);
  QTest::keyClick(&edit, Qt::Key_Left);
  EXPECT_EQ(edit.CaretPosition(), boundary - 1);
  QTest::keyClick(&edit, Qt::Key_Right);
  QTest::keyClick(&edit, Qt::Key_Right);
  EXPECT_EQ(edit.CaretPosition(), boundary + 1);

  // End on the last row of a piece stays on that row: typing goes to the end of the piece.
  edit.SetCaretPosition(boundary - 1);
  QTest::keyClick(&edit, Qt::Key_End);
  EXPECT_EQ(edit.CaretPosition(), boundary);
  QTest::keyClicks(&edit, "#");
  EXPECT_TRUE(edit.Text() == line.left(boundary) + u'#' + line.mid(boundary));

  // The last piece deleted whole: the piece before it ends the text.
  edit.SetText(line);
  const qsizetype lastPiece = edit.SegmentStarts().back();
  edit.SetCaretPosition(lastPiece);
  QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_TRUE(edit.Text() == line.left(lastPiece));
  EXPECT_EQ(SegmentFault(edit), QString());
  edit.SetText(line);

  // Copied across pieces, the text has no line break of its own.
  edit.SetCaretPosition(boundary - 10);
  edit.SetCaretPosition(boundary + 10, true);
  QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), edit.Text().mid(boundary - 10, 20));
  QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(edit.Text().endsWith(edit.Text().mid(boundary - 10, 20)));
}

TEST_F(LongTextEditGuiTest, KeysMoveOverTheShownRowsAndTheLines) {
  TLongTextEdit edit;
  Show(edit);
  edit.setFocus();
  const QString text =
      QStringLiteral("first line\n") + Words(3000, false) + QStringLiteral("\nlast");
  edit.SetText(text);
  EXPECT_EQ(edit.CaretPosition(), 0);

  QTest::keyClick(&edit, Qt::Key_End);
  EXPECT_EQ(edit.CaretPosition(), 10);
  QTest::keyClick(&edit, Qt::Key_Down); // the first row of the long line, wrapped
  const qsizetype secondRow = edit.CaretPosition();
  EXPECT_GT(secondRow, 11);
  EXPECT_LT(secondRow, 11 + 100);
  QTest::keyClick(&edit, Qt::Key_Down);
  EXPECT_GT(edit.CaretPosition(), secondRow + 10);
  QTest::keyClick(&edit, Qt::Key_Up);
  EXPECT_EQ(edit.CaretPosition(), secondRow);
  QTest::keyClick(&edit, Qt::Key_Home);
  EXPECT_EQ(edit.CaretPosition(), 11);

  QTest::keyClick(&edit, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(edit.CaretPosition(), 11 + 5); // "copy "
  QTest::keyClick(&edit, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(edit.SelectedText(), QStringLiteral("the "));

  QTest::keyClick(&edit, Qt::Key_PageDown);
  EXPECT_GT(edit.CaretPosition(), secondRow + 100);
  QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(edit.CaretPosition(), text.size());
  QTest::keyClick(&edit, Qt::Key_Down); // nothing below: the end stays
  EXPECT_EQ(edit.CaretPosition(), text.size());
  QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(edit.SelectedText(), text);
  QTest::keyClick(&edit, Qt::Key_Up); // nothing above: the start
  EXPECT_EQ(edit.CaretPosition(), 0);
  EXPECT_FALSE(edit.HasSelection());
}

TEST_F(LongTextEditGuiTest, TypingIsOneStepOfUndoAndAReadOnlyFieldTakesNone) {
  TLongTextEdit edit;
  Show(edit);
  edit.setFocus();
  edit.SetText(QStringLiteral("abc"));
  QTest::keyClick(&edit, Qt::Key_End);
  QTest::keyClicks(&edit, "def");
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_EQ(edit.Text(), QStringLiteral("abcdef\n"));
  QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(edit.Text(), QStringLiteral("abcdef"));
  QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(edit.Text(), QStringLiteral("abc"));
  QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(edit.Text(), QStringLiteral("abcdef"));

  QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(edit.Text(), QString());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abcdef"));

  edit.SetText(QStringLiteral("fixed"));
  edit.SetReadOnly(true);
  QTest::keyClicks(&edit, "typed");
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_EQ(edit.Text(), QStringLiteral("fixed"));
  QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("fixed"));
}

TEST_F(LongTextEditGuiTest, TabAndShiftTabMoveTheFocusAndTypeNothing) {
  QWidget window;
  auto* edit = new TLongTextEdit(&window);
  auto* other = new QLineEdit(&window);
  auto* layout = new QHBoxLayout(&window);
  layout->addWidget(edit);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, TestEnv::ScaledMs(5000)));
  edit->SetText(QStringLiteral("value"));
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), other);
  QTest::keyClick(other, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_EQ(edit->Text(), QStringLiteral("value"));
}

TEST_F(LongTextEditGuiTest, AClickPlacesTheCaretAndADoubleClickSelectsAWord) {
  TLongTextEdit edit;
  Show(edit);
  edit.SetText(QStringLiteral("first line\nsecond word here"));
  const QFontMetrics metrics = edit.fontMetrics();
  const int margin = TLongTextEdit::DocumentMargin();
  const int secondRow = margin + metrics.lineSpacing() * 3 / 2;
  QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(margin + 1, secondRow));
  EXPECT_EQ(edit.CaretPosition(), 11);
  const int inWord = margin + metrics.horizontalAdvance(QStringLiteral("second w"));
  QTest::mouseDClick(edit.viewport(), Qt::LeftButton, {}, QPoint(inWord, secondRow));
  EXPECT_EQ(edit.SelectedText(), QStringLiteral("word"));
  QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(margin + 1, margin + 2));
  EXPECT_EQ(edit.SelectedText(), QStringLiteral("first line\nsecond "));
}

// The X11 selection (on a real X server only) holds what the user selected; once the text
// changes it keeps a selection of a sensible size and withdraws a longer one.
TEST_F(LongTextEditGuiTest, TheX11SelectionHoldsWhatTheUserSelected) {
  QClipboard& clipboard = *QApplication::clipboard();
  if (!clipboard.supportsSelection())
    GTEST_SKIP() << "no X11 selection on this platform";
  TLongTextEdit edit;
  Show(edit);
  edit.setFocus();
  edit.SetText(QStringLiteral("first line\nsecond"));
  edit.SelectAll(); // by the program: not offered
  EXPECT_NE(clipboard.text(QClipboard::Selection), edit.Text());
  edit.SetCaretPosition(0);
  QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(clipboard.text(QClipboard::Selection), QStringLiteral("first line"));
  QTest::keyClicks(&edit, "new");
  EXPECT_EQ(clipboard.text(QClipboard::Selection), QStringLiteral("first line"));

  edit.SetText(Words(3'000'000, true));
  QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(clipboard.text(QClipboard::Selection).size(), 3'000'000);
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(clipboard.text(QClipboard::Selection), QString());
}

// What the field does for a key must not grow with the text: it lays out what it shows.
TEST_F(LongTextEditGuiTest, ShowingMovingTypingAndSelectingLayOutOnlyWhatIsShown) {
  constexpr qsizetype cChars = 4'000'000;
  for (const bool lines : {false, true}) {
    SCOPED_TRACE(lines);
    TLongTextEdit edit;
    Show(edit);
    edit.setFocus();
    edit.SetText(Words(cChars, lines));
    edit.SelectAll();
    edit.viewport()->repaint();
    for (const auto& [key, modifiers] :
         std::initializer_list<std::pair<int, Qt::KeyboardModifiers>>{
             {Qt::Key_End, Qt::ControlModifier},
             {Qt::Key_X, Qt::NoModifier},
             {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier},
             {Qt::Key_PageDown, Qt::NoModifier},
             {Qt::Key_Down, Qt::ShiftModifier},
             {Qt::Key_End, Qt::NoModifier},
             {Qt::Key_Backspace, Qt::NoModifier},
             {Qt::Key_A, Qt::ControlModifier}}) {
      QTest::keyClick(&edit, Qt::Key(key), modifiers);
      edit.viewport()->repaint();
    }
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum() / 2);
    edit.viewport()->repaint();
    EXPECT_EQ(edit.TextLength(), cChars);
    EXPECT_LT(edit.LaidOutCharacters(), 64 * cMaxSegmentChars);
  }
}

// A key types into the text where it is: the first one too copies nothing of a long text, not
// even of one the caller still holds (which would take as long as the text is long).
TEST_F(LongTextEditGuiTest, TheFirstKeyTypesIntoTheTextWhereItIs) {
  for (const bool lines : {false, true}) {
    SCOPED_TRACE(lines);
    const QString value = Words(4'000'000, lines);
    TLongTextEdit edit;
    Show(edit);
    edit.setFocus();
    edit.SetText(value);
    edit.SetCaretPosition(value.size() / 2);
    const QChar* const block = edit.Text().constData();
    QTest::keyClicks(&edit, "xyz");
    EXPECT_EQ(edit.Text().constData(), block);
    EXPECT_EQ(edit.TextLength(), value.size() + 3);
  }
}

// The horizontal scroll bar spans the widest row there is: a long line deleted, it shrinks.
TEST_F(LongTextEditGuiTest, TheHorizontalRangeFollowsTheWidestRowThere) {
  TLongTextEdit edit;
  edit.SetWrapping(false);
  Show(edit);
  edit.setFocus();
  const QString longLine(2000, u'w');
  edit.SetText(QStringLiteral("short\n") + longLine + QStringLiteral("\nshort"));
  const auto range = [&] {
    edit.viewport()->repaint();
    QApplication::processEvents();
    return edit.horizontalScrollBar()->maximum();
  };
  EXPECT_GT(range(), edit.viewport()->width());
  edit.SetCaretPosition(6);
  edit.SetCaretPosition(6 + longLine.size() + 1, true);
  QTest::keyClick(&edit, Qt::Key_Delete);
  ASSERT_EQ(edit.Text(), QStringLiteral("short\nshort"));
  EXPECT_EQ(range(), 0);
  QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_GT(range(), edit.viewport()->width());
}

// An input method composes at the caret: the composition is shown there, in place of the
// selection, with the input method's window at its caret, until it is committed into the text.
TEST_F(LongTextEditGuiTest, AnInputMethodComposesAtTheCaretAndCommits) {
  QWidget window;
  auto* edit = new TLongTextEdit(&window);
  auto* typed = new TLongTextEdit(&window); // the same text with the composition typed
  auto* layout = new QHBoxLayout(&window);
  for (TLongTextEdit* field : {edit, typed}) {
    field->setFixedSize(360, 160);
    layout->addWidget(field);
  }
  window.show();
  QApplication::processEvents();
  // Neither shows a caret.
  if (QApplication::focusWidget() != nullptr)
    QApplication::focusWidget()->clearFocus();
  const auto shownAlike = [&] {
    return edit->viewport()->grab().toImage() == typed->viewport()->grab().toImage();
  };

  edit->SetText(QStringLiteral("ab cd"));
  edit->SetCaretPosition(1);
  edit->SetCaretPosition(3, true);
  QInputMethodEvent composing(QStringLiteral("ni"), {{QInputMethodEvent::Cursor, 1, 1, {}}});
  QApplication::sendEvent(edit, &composing);
  EXPECT_EQ(edit->Text(), QStringLiteral("acd"));
  typed->SetText(QStringLiteral("anicd"));
  EXPECT_TRUE(shownAlike());
  typed->SetCaretPosition(2);
  // The input method's window goes where the caret is in the composition.
  const auto caretRect = [](QWidget* _field) {
    return _field->inputMethodQuery(Qt::ImCursorRectangle);
  };
  EXPECT_EQ(caretRect(edit), caretRect(typed));

  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf16(u"\u4F60"));
  QApplication::sendEvent(edit, &commit);
  EXPECT_EQ(edit->Text(), QString::fromUtf16(u"a\u4F60cd"));
  EXPECT_EQ(edit->CaretPosition(), 2);
  typed->SetText(edit->Text());
  EXPECT_TRUE(shownAlike());
}

// Screen readers read and edit the field through the toolkit's interfaces, as they read its
// plain-text field: the text, words whole across the pieces of a long line, rows and lines, the
// caret and the selection, where a character is on the screen.
TEST_F(LongTextEditGuiTest, AScreenReaderReadsAndEditsTheText) {
  TLongTextEdit edit;
  Show(edit);
  const QString text = Words(cPieceChars - 5, false) + QStringLiteral(" backup ") +
                       Words(2 * cMaxSegmentChars, false) + QStringLiteral("\nsecond line\ntail");
  edit.SetText(text);
  ASSERT_EQ(edit.SegmentStarts()[1], cPieceChars);
  QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(&edit);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().multiLine);
  EXPECT_TRUE(accessible->state().editable);
  EXPECT_TRUE(accessible->text(QAccessible::Value) == text);
  QAccessibleTextInterface* const reader = accessible->textInterface();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->characterCount(), text.size());
  EXPECT_TRUE(reader->text(0, reader->characterCount()) == text);

  int start = -1;
  int end = -1;
  EXPECT_EQ(reader->textAtOffset(cPieceChars - 2, QAccessible::WordBoundary, &start, &end),
            QStringLiteral("backup"));
  EXPECT_EQ(start, cPieceChars - 4);
  const int second = int(text.indexOf(QStringLiteral("second")));
  EXPECT_EQ(reader->textAtOffset(second + 2, QAccessible::WordBoundary, &start, &end),
            QStringLiteral("second"));
  EXPECT_EQ(reader->textAtOffset(second + 2, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("second line\n"));
  EXPECT_EQ(reader->textAfterOffset(second + 2, QAccessible::ParagraphBoundary, &start, &end),
            QStringLiteral("tail"));
  EXPECT_EQ(start, second + 12);

  const QRect character = reader->characterRect(1);
  ASSERT_FALSE(character.isEmpty());
  EXPECT_EQ(reader->offsetAtPoint(character.center()), 1);
  reader->setSelection(0, cPieceChars - 4, cPieceChars + 2);
  EXPECT_EQ(edit.SelectedText(), QStringLiteral("backup"));
  EXPECT_EQ(reader->cursorPosition(), cPieceChars + 2);

  accessible->editableTextInterface()->replaceText(cPieceChars - 4, cPieceChars + 2,
                                                   QStringLiteral("copy"));
  EXPECT_TRUE(edit.Text() ==
              text.left(cPieceChars - 4) + QStringLiteral("copy") + text.mid(cPieceChars + 2));
  EXPECT_EQ(SegmentFault(edit), QString());
}

} // namespace
