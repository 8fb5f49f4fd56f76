/*
 * Builds message boxes laid out by hand from the dialog font's letter sizes. ShowMessageDlg and
 * its variants pick the default button and call ShowMessageForm, which places a TMessageForm over
 * the owner window, runs its modal loop (through the test hook while one is installed) and returns
 * the modal result of the button pressed. TMessageForm::Build creates the buttons in ButtonDefs
 * order, cuts the text with DisplayText, measures it with MeasureText and sizes the fixed window
 * from these. Button and check box captions are process-wide settings read each time a form is
 * built; the test hook and the help handler share one mutex.
 */
#include "foundation/gui/KestDialogs.h"

#include "foundation/gui/KestUtilsDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Name becomes the button's object name, Result is what done() returns when it is clicked, and an
// '&' in Caption marks the accelerator.
struct TButtonDef {
  const char* Name;
  TModalResult Result;
  const char* Caption; // built-in
};

// Indexed by TMsgDlgBtn, so the rows must follow that enumeration's order; Help has mrNone and so
// never closes the dialog.
constexpr std::array<TButtonDef, MsgDlgBtnCount> ButtonDefs{{
    {"Yes", mrYes, "&Yes"},
    {"No", mrNo, "&No"},
    {"OK", mrOk, "OK"},
    {"Cancel", mrCancel, "Cancel"},
    {"Abort", mrAbort, "&Abort"},
    {"Retry", mrRetry, "&Retry"},
    {"Ignore", mrIgnore, "&Ignore"},
    {"All", mrAll, "&All"},
    {"NoToAll", mrNoToAll, "N&o to All"},
    {"YesToAll", mrYesToAll, "Yes to &All"},
    {"Help", mrNone, "&Help"},
    {"Close", mrClose, "&Close"},
}};

constexpr int IconSize = 32;
// Frames the parts of the text Ctrl+C copies.
const QString Separator = QString(27, QLatin1Char('-'));

struct TCaptions {
  std::array<QString, MsgDlgBtnCount> Buttons;
  QString CheckBox = QStringLiteral("&Don't show this message again");
  TCaptions() {
    for (int i = 0; i < MsgDlgBtnCount; ++i)
      Buttons[size_t(i)] = QString::fromLatin1(ButtonDefs[size_t(i)].Caption);
  }
};

// Made on first use; SetButtonCaption and SetCheckBoxCaption affect only forms built afterwards,
// since Build reads the captions then.
TCaptions& Captions() {
  static TCaptions captions;
  return captions;
}

// Guards both gMessageHook and gHelpHandler.
std::mutex gMessageHookMutex;
MessageDialogTesting::TDialogHook gMessageHook;
THelpHandler gHelpHandler;

THelpHandler ExchangeHelpHandler(THelpHandler _help) {
  const std::lock_guard lock(gMessageHookMutex);
  std::swap(gHelpHandler, _help);
  return _help;
}

void ShowApplicationHelp(int _helpContext) {
  // The handler is copied under the lock and called outside it, so a handler that shows a dialog
  // or installs a scope does not wait on the same mutex; context 0 calls nothing.
  THelpHandler help;
  {
    const std::lock_guard lock(gMessageHookMutex);
    help = gHelpHandler;
  }
  if (help && _helpContext != 0)
    help(_helpContext);
}

int MulDiv(int _value, int _numerator, int _denominator) {
  // Rounds half up in 64-bit arithmetic for positive values: MulDiv(10, 9, 8) is (90 + 4) / 8 =
  // 11.
  return static_cast<int>((int64_t(_value) * _numerator + _denominator / 2) / _denominator);
}

QIcon IconOf(TMsgDlgType _type, const QStyle& _style) {
  switch (_type) {
  case mtWarning:
    return _style.standardIcon(QStyle::SP_MessageBoxWarning);
  case mtError:
    return _style.standardIcon(QStyle::SP_MessageBoxCritical);
  case mtInformation:
    return _style.standardIcon(QStyle::SP_MessageBoxInformation);
  case mtConfirmation:
    return _style.standardIcon(QStyle::SP_MessageBoxQuestion);
  // No icon: Build then shows no image and starts the text at the margin.
  case mtCustom:
    break;
  }
  return {};
}

// Where the text document starts a new paragraph (QTextCursor::insertText): CR LF counts once.
bool IsParagraphBreak(QChar _char) {
  return _char == u'\n' || _char == u'\r' || _char == QChar::ParagraphSeparator;
}

// A paragraph up to this length is laid out whole; a longer one is shown in pieces of about
// cPieceChars, each starting a line: the field then lays out only the pieces it shows, and no
// line has to search a whole paragraph for where to break (a word of a million characters).
constexpr qsizetype cMaxParagraphChars = 4096;
constexpr qsizetype cPieceChars = 1024;

// Where the piece from _start ends: after the last blank of its final quarter, else at
// cPieceChars, moved on to the next character boundary (never inside a pair or a cluster).
qsizetype PieceEnd(const QString& _text, qsizetype _start, qsizetype _paragraphEnd,
                   QTextBoundaryFinder& _characters) {
  // For a piece starting at 0 in a paragraph of 5000 characters, end is 1024.
  const qsizetype end = _start + cPieceChars;
  if (end >= _paragraphEnd)
    return _paragraphEnd;
  // Searches from 1024 down to 769: a blank at index 900 ends the piece at 901, so the blank stays
  // on the first piece.
  for (qsizetype i = end; i > end - cPieceChars / 4; --i)
    if (_text.at(i - 1).isSpace())
      return i;
  _characters.setPosition(end);
  if (_characters.isAtBoundary())
    return end;
  // toNextBoundary gives -1 when no boundary follows; the piece then runs to the paragraph's end.
  const qsizetype next = _characters.toNextBoundary();
  return next < 0 ? _paragraphEnd : std::min(next, _paragraphEnd);
}

// The text as the field shows it: long paragraphs cut into pieces (above).
QString DisplayText(const QString& _text) {
  bool hasLong = false;
  // A first pass only checks whether any paragraph is longer than cMaxParagraphChars; a text
  // without one is returned unchanged. The <= lets a trailing empty paragraph be scanned too.
  for (qsizetype start = 0, end = 0; start <= _text.size() && !hasLong; start = end + 1) {
    end = start;
    while (end < _text.size() && !IsParagraphBreak(_text.at(end)))
      ++end;
    hasLong = end - start > cMaxParagraphChars;
  }
  if (!hasLong)
    return _text;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, _text);
  QString shown;
  // Room for the text and for one inserted newline per piece.
  shown.reserve(_text.size() + _text.size() / cPieceChars + 1);
  qsizetype start = 0;
  for (;;) {
    qsizetype end = start;
    while (end < _text.size() && !IsParagraphBreak(_text.at(end)))
      ++end;
    if (end - start <= cMaxParagraphChars) {
      shown += QStringView(_text).mid(start, end - start);
    } else {
      for (qsizetype piece = start; piece < end;) {
        const qsizetype pieceEnd = PieceEnd(_text, piece, end, characters);
        // Each piece after the first begins a new line: a 5000-character paragraph without blanks
        // becomes five pieces of about 1024 characters joined by four newlines.
        if (piece > start)
          shown += u'\n';
        shown += QStringView(_text).mid(piece, pieceEnd - piece);
        piece = pieceEnd;
      }
    }
    if (end >= _text.size())
      break;
    // The break character itself is copied, so CR LF stays as it was.
    shown += _text.at(end);
    start = end + 1;
  }
  return shown;
}

struct TTextExtent {
  int Width = 0; // of the widest line
  int Height = 0;
  bool Overflows = false; // higher than the room: measuring stopped there
};

// Lays _text out as the message field does (a paragraph per line break, lines as wide as _width
// at most) until it is higher than _maxHeight, so a text of any length costs only about what
// fits on the screen.
TTextExtent MeasureText(const QString& _text, const QFont& _font, const QTextOption& _option,
                        int _width, int _maxHeight) {
  TTextExtent extent;
  qreal height = 0;
  qreal widest = 0;
  qsizetype start = 0;
  for (;;) {
    qsizetype end = start;
    while (end < _text.size() && !IsParagraphBreak(_text.at(end)))
      ++end;
    // Each paragraph gets its own layout; line heights include leading, as the document's own
    // layout does.
    QTextLayout layout(_text.mid(start, end - start), _font);
    layout.setTextOption(_option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(_width);
      height += line.height();
      widest = std::max(widest, line.naturalTextWidth());
      // Width then covers only the lines measured so far.
      if (height > _maxHeight) {
        extent.Overflows = true;
        break;
      }
    }
    layout.endLayout();
    if (extent.Overflows || end >= _text.size())
      break;
    // CR LF is skipped as one break, as the document counts it; a lone CR or LF moves on by one.
    start =
        end +
        (_text.at(end) == u'\r' && end + 1 < _text.size() && _text.at(end + 1) == u'\n' ? 2 : 1);
  }
  // Rounded up so that a fractional width or height never cuts off the last pixel.
  extent.Width = static_cast<int>(std::ceil(widest));
  extent.Height = static_cast<int>(std::ceil(height));
  return extent;
}

QString WithoutAccelerators(QString _caption) {
  // Every '&' goes, so "&Yes" is measured and copied as "Yes".
  return _caption.remove(QLatin1Char('&'));
}

// The window the dialog belongs to: the active one, else the first visible main window.
QWidget* OwnerWindow() {
  if (QWidget* active = QApplication::activeWindow())
    return active;
  const auto windows = QApplication::topLevelWidgets();
  const auto found = std::find_if(windows.begin(), windows.end(), [](const QWidget* _w) {
    // Only plain windows count: dialogs and tool windows are passed over.
    return _w->isVisible() && _w->isWindow() && _w->windowType() == Qt::Window;
  });
  return found != windows.end() ? *found : nullptr;
}

} // namespace

TModalResult ModalResultOf(TMsgDlgBtn _button) {
  // The table's row for the button.
  return ButtonDefs[_button].Result;
}

QString ButtonName(TMsgDlgBtn _button) {
  return QString::fromLatin1(ButtonDefs[_button].Name);
}

QString ButtonCaption(TMsgDlgBtn _button) {
  return Captions().Buttons[_button];
}

void SetButtonCaption(TMsgDlgBtn _button, const QString& _caption) {
  Captions().Buttons[_button] = _caption;
}

QString CheckBoxCaption() {
  return Captions().CheckBox;
}

void SetCheckBoxCaption(const QString& _caption) {
  Captions().CheckBox = _caption;
}

// ---- TMessageForm ----

TMessageForm::TMessageForm(QWidget* _owner, const QString& _text, TMsgDlgType _type,
                           TMsgDlgButtons _buttons, bool _showCheckBox, TMsgDlgBtn _defaultButton,
                           const QString& _caption)
    : QDialog(_owner), FText(_text) {
  // An empty caption gives the application's display name.
  setWindowTitle(_caption.isEmpty() ? QGuiApplication::applicationDisplayName() : _caption);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                 ~Qt::WindowContextHelpButtonHint);
  // The window takes the Base colour, so it and the frameless text field share one background.
  setFont(QApplication::font("QMessageBox"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  // Made before Build, which measures it.
  if (_showCheckBox) {
    Checkbox = new QCheckBox(CheckBoxCaption(), this);
    Checkbox->setObjectName(QStringLiteral("Checkbox"));
  }
  Build(_type, _buttons, _defaultButton);
}

void TMessageForm::Build(TMsgDlgType _type, TMsgDlgButtons _buttons, TMsgDlgBtn _defaultButton) {
  const QFontMetrics metrics(font());
  // Base units of the dialog font.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // cx is the average width of the 52 letters and cy the line height, each at least 1; four units
  // per cx and eight per cy. With cx 7 and cy 16: horzMargin 21, vertMargin 20, buttonWidth 88 and
  // buttonHeight 28.
  const int cx = std::max(1, metrics.horizontalAdvance(letters) / 52);
  const int cy = std::max(1, metrics.height());
  const int horzMargin = MulDiv(12, cx, 4);
  const int vertMargin = MulDiv(10, cy, 8);
  const int horzSpacing = MulDiv(10, cx, 4);
  const int vertSpacing = MulDiv(10, cy, 8);
  const int buttonSpacing = MulDiv(4, cx, 4);
  int buttonWidth = MulDiv(50, cx, 4);
  int buttonHeight = MulDiv(14, cy, 8);

  // Buttons in set order; each at least as large as its caption and the style need.
  int count = 0;
  // Buttons are made in enumeration order whatever order the set was written in.
  for (int i = 0; i < MsgDlgBtnCount; ++i) {
    const auto button = static_cast<TMsgDlgBtn>(i);
    if (!_buttons.Contains(button))
      continue;
    auto* widget = new QPushButton(ButtonCaption(button), this);
    widget->setObjectName(ButtonName(button));
    // Not auto-default, so Enter goes only to the button chosen as default below.
    widget->setAutoDefault(false);
    FButtons[size_t(i)] = widget;
    const TModalResult result = ModalResultOf(button);
    if (result != mrNone)
      connect(widget, &QPushButton::clicked, this, [this, result] { done(result); });
    else if (button == mbHelp)
      connect(widget, &QPushButton::clicked, this, [this] { ShowApplicationHelp(HelpContext); });
    // Each button can widen the common size: all buttons end up as wide and as high as the largest
    // need.
    const int captionWidth =
        metrics.horizontalAdvance(WithoutAccelerators(ButtonCaption(button))) + 8;
    buttonWidth = std::max({buttonWidth, captionWidth, widget->sizeHint().width()});
    buttonHeight = std::max(buttonHeight, widget->sizeHint().height());
    ++count;
  }

  int checkHeight = 0;
  int checkWidth = 0;
  if (Checkbox) {
    checkHeight = Checkbox->sizeHint().height();
    checkWidth = Checkbox->sizeHint().width();
  }
  // At least two lines' height, so the check box has room below the buttons.
  const int checkArea = Checkbox ? std::max(2 * cy, checkHeight + cy) : 0;

  // The text, wrapped at half the screen's width; as high as it needs, up to what leaves the box
  // three quarters of the screen's height (room for the window frame and the desktop's panels).
  const QIcon icon = IconOf(_type, *style());
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen a fixed area stands in for its size.
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
  const int maxTextWidth = area.width() / 2;
  // With an area 1000 high, buttons 28, spacing 20, margins 20 and no check box: 750 - 88 = 662;
  // never lower than the icon.
  const int maxTextHeight = std::max(
      IconSize, area.height() * 3 / 4 - (buttonHeight + vertSpacing + 2 * vertMargin + checkArea));
  Message = new QPlainTextEdit(this);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setReadOnly(true);
  // The text cannot be selected; Ctrl+C copies the whole box instead.
  Message->setTextInteractionFlags(Qt::NoTextInteraction);
  Message->setFrameShape(QFrame::NoFrame);
  Message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Message->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QTextDocument* document = Message->document();
  document->setDocumentMargin(0);
  document->setUndoRedoEnabled(false);
  QTextOption option = document->defaultTextOption();
  option.setTextDirection(layoutDirection());
  document->setDefaultTextOption(option);
  // The same cut text is shown and measured, so the measured size matches what the field lays out.
  const QString shown = DisplayText(FText);
  Message->setPlainText(shown);
  const TTextExtent extent = MeasureText(shown, font(), option, maxTextWidth, maxTextHeight);
  int textWidth = 0;
  int textHeight = 0;
  if (extent.Overflows) {
    // A text higher than the room scrolls; its lines keep the full width beside the scroll bar.
    textWidth = maxTextWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Message);
    textHeight = maxTextHeight;
    Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A scrolling text takes focus, so it can be scrolled from the keyboard.
    Message->setFocusPolicy(Qt::StrongFocus);
  } else {
    // The field scrolls as soon as its text is a pixel higher than it.
    textWidth = std::min(maxTextWidth, extent.Width + 2);
    textHeight = extent.Height + 2;
    Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Message->setFocusPolicy(Qt::NoFocus);
  }
  int textLeft = horzMargin;
  if (!icon.isNull()) {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(icon.pixmap(IconSize, IconSize));
    image->setGeometry(horzMargin, vertMargin, IconSize, IconSize);
    textLeft += horzSpacing + IconSize;
  }
  // The text area is at least as high as the icon.
  const int textAreaHeight = std::max(textHeight, icon.isNull() ? 0 : IconSize);

  const int groupWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonSpacing : 0;
  // The check box sits 2 pixels left of the text. Three buttons 88 wide with 7 between them make a
  // group of 278.
  const int clientWidth =
      std::max({groupWidth, textLeft + textWidth, textLeft - 2 + checkWidth}) + 2 * horzMargin;
  const int clientHeight = buttonHeight + textAreaHeight + vertSpacing + 2 * vertMargin + checkArea;
  setFixedSize(clientWidth, clientHeight);

  QRect textRect(textLeft, vertMargin, textWidth, textHeight);
  // Mirrored, the text's right edge stands textLeft from the window's right edge.
  if (layoutDirection() == Qt::RightToLeft)
    textRect.moveRight(clientWidth - textLeft);
  Message->setGeometry(textRect);

  // The group is centred, the buttons in enumeration order.
  int x = (clientWidth - groupWidth) / 2;
  const int y = vertMargin + textAreaHeight + vertSpacing;
  for (QPushButton* button : FButtons) {
    if (!button)
      continue;
    button->setGeometry(x, y, buttonWidth, buttonHeight);
    x += buttonWidth + buttonSpacing;
  }
  if (Checkbox)
    Checkbox->setGeometry(textLeft - 2, clientHeight - vertMargin - checkHeight, checkWidth,
                          checkHeight);

  // A default button not in the set leaves no button default.
  if (QPushButton* button = FButtons[_defaultButton]) {
    button->setDefault(true);
    button->setFocus();
  }
  // Esc clicks the first present of Cancel, No and OK: Yes/No gives No, OK alone gives OK, and Yes
  // alone gives none.
  for (const TMsgDlgBtn cancel : {mbCancel, mbNo, mbOK}) {
    if (FButtons[cancel]) {
      FCancelButton = FButtons[cancel];
      break;
    }
  }
}

QString TMessageForm::ClipboardText() const {
  QString buttons;
  for (const QPushButton* button : FButtons)
    if (button)
      buttons += WithoutAccelerators(button->text()) + QStringLiteral("   ");
  // Holds the original text, not the cut one, and the captions without accelerators.
  const QStringList lines{Separator, windowTitle(), Separator, FText,
                          Separator, buttons,       Separator};
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TMessageForm::keyPressEvent(QKeyEvent* _event) {
  // Only Ctrl+C exactly; other modifiers go on to QDialog.
  if (_event->key() == Qt::Key_C && _event->modifiers() == Qt::ControlModifier) {
    SetClipboardText(ClipboardText(), false);
    _event->accept();
    return;
  }
  if (_event->key() == Qt::Key_Escape && _event->modifiers() == Qt::NoModifier) {
    // Without a cancelling button Esc does nothing.
    if (FCancelButton)
      FCancelButton->click();
    _event->accept();
    return;
  }
  QDialog::keyPressEvent(_event);
}

void TMessageForm::closeEvent(QCloseEvent* _event) {
  _event->accept();
  // Closing by the window's button gives mrCancel even when the box has no Cancel button.
  done(mrCancel);
}

// ---- Routines ----

TMsgDlgBtn GetDefaultButton(TMsgDlgButtons _buttons) {
  // OK comes before Yes; a set with neither gets Retry, which may not be in it.
  if (_buttons.Contains(mbOK))
    return mbOK;
  if (_buttons.Contains(mbYes))
    return mbYes;
  return mbRetry;
}

TModalResult ShowMessageForm(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                             int _helpContext, int _left, int _top, const QString& /*_helpFile*/,
                             bool _showCheckBox, bool& _checkState, TMsgDlgBtn _defaultButton,
                             const QString& _caption) {
  // No owner when no window is active or visible: the box is then centred on the primary screen.
  QWidget* owner = OwnerWindow();
  // Owned by the window so it stays above it; guarded, since the window may go meanwhile.
  QPointer<TMessageForm> form(
      new TMessageForm(owner, _text, _type, _buttons, _showCheckBox, _defaultButton, _caption));
  form->HelpContext = _helpContext;
  if (form->Checkbox)
    form->Checkbox->setChecked(_checkState);
  // -1 in either coordinate centres the box over the owner's frame, else over the primary screen's
  // available area.
  if (_left == -1 || _top == -1) {
    const QRect area = owner ? owner->frameGeometry()
                       : QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect();
    if (area.isValid()) {
      // The frame is not known before the window manager has it: estimated from the style.
      const QStyle* style = form->style();
      const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, form);
      const int titleBar = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form);
      // The estimated frame: the form's size plus the borders and title bar.
      QRect rect(QPoint(), form->size() + QSize(2 * border, titleBar + border));
      rect.moveCenter(area.center());
      // Centred over a window near a screen's edge, a large box would reach beyond it.
      if (const QScreen* screen = QGuiApplication::screenAt(area.center())) {
        const QRect room = screen->availableGeometry();
        // Clamped into the screen: with room from 0 to 1919, a box 600 wide centred at 1800 moves
        // its left edge from 1500 to 1320.
        rect.moveLeft(
            std::max(room.left(), std::min(rect.left(), room.right() + 1 - rect.width())));
        rect.moveTop(std::max(room.top(), std::min(rect.top(), room.bottom() + 1 - rect.height())));
      }
      form->move(rect.topLeft());
    }
  } else {
    form->move(_left, _top);
  }
  MessageDialogTesting::TDialogHook hook;
  {
    const std::lock_guard lock(gMessageHookMutex);
    hook = gMessageHook;
  }
  if (hook) {
    // The guarded pointer is captured because the hook may delete the form; one still visible
    // after it is cancelled.
    QTimer::singleShot(0, form, [form, hook] {
      hook(*form);
      if (form && form->isVisible())
        form->done(mrCancel);
    });
  }
  const TModalResult result = form->exec();
  // The owner was destroyed during the loop, taking the form with it: counted as cancelled.
  if (!form)
    return mrCancel;
  // Cancel, Esc and closing the window leave _checkState unchanged.
  if (form->Checkbox && result != mrCancel)
    _checkState = form->Checkbox->isChecked();
  // Deleted at once; otherwise it would stay alive as long as its owner.
  delete form.data();
  return result;
}

TModalResult ShowMessageDlg(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                            int _helpContext, const QString& _caption) {
  // There is no check box, so the check state is discarded.
  bool unused = false;
  // The form is centred, and the default follows GetDefaultButton.
  return ShowMessageForm(_text, _type, _buttons, _helpContext, -1, -1, QString(), false, unused,
                         GetDefaultButton(_buttons), _caption);
}

TModalResult ShowMessageDlgCheck(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                                 int _helpContext, bool& _checkState, const QString& _caption) {
  // The check box is shown, set from _checkState, and its state is written back unless the box was
  // cancelled.
  return ShowMessageForm(_text, _type, _buttons, _helpContext, -1, -1, QString(), true, _checkState,
                         GetDefaultButton(_buttons), _caption);
}

TModalResult ShowMessageDlgDefButton(const QString& _text, TMsgDlgType _type,
                                     TMsgDlgButtons _buttons, int _helpContext,
                                     TMsgDlgBtn _defaultButton, const QString& _caption) {
  bool unused = false;
  // As ShowMessageDlg, but the caller names the default button.
  return ShowMessageForm(_text, _type, _buttons, _helpContext, -1, -1, QString(), false, unused,
                         _defaultButton, _caption);
}

TApplicationHelpScope::TApplicationHelpScope(THelpHandler _help)
    : TSeamScope(&ExchangeHelpHandler, std::move(_help)) {}

namespace MessageDialogTesting {

namespace {

// Installs _hook and returns the hook it replaced, under the mutex it shares with the help
// handler.
TDialogHook ExchangeDialogHook(TDialogHook _hook) {
  const std::lock_guard lock(gMessageHookMutex);
  std::swap(gMessageHook, _hook);
  return _hook;
}

} // namespace

TDialogHookScope::TDialogHookScope(TDialogHook _hook)
    : TSeamScope(&ExchangeDialogHook, std::move(_hook)) {}

} // namespace MessageDialogTesting
