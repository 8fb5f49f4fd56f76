#include "foundation/gui/KestDialogs.h"

#include "foundation/gui/KestUtilsDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

struct TButtonDef {
  const char* Name;
  TModalResult Result;
  const char* Caption; // built-in
};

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
const QString Separator = QString(27, QLatin1Char('-'));

struct TCaptions {
  std::array<QString, MsgDlgBtnCount> Buttons;
  QString CheckBox = QStringLiteral("&Don't show this message again");
  TCaptions() {
    for (int i = 0; i < MsgDlgBtnCount; ++i)
      Buttons[size_t(i)] = QString::fromLatin1(ButtonDefs[size_t(i)].Caption);
  }
};

TCaptions& Captions() {
  static TCaptions captions;
  return captions;
}

std::mutex gMessageHookMutex;
MessageDialogTesting::TDialogHook gMessageHook;
THelpHandler gHelpHandler;

THelpHandler ExchangeHelpHandler(THelpHandler _help) {
  const std::lock_guard lock(gMessageHookMutex);
  std::swap(gHelpHandler, _help);
  return _help;
}

void ShowApplicationHelp(int _helpContext) {
  THelpHandler help;
  {
    const std::lock_guard lock(gMessageHookMutex);
    help = gHelpHandler;
  }
  if (help && _helpContext != 0)
    help(_helpContext);
}

int MulDiv(int _value, int _numerator, int _denominator) {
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
  case mtCustom:
    break;
  }
  return {};
}

QString WithoutAccelerators(QString _caption) {
  return _caption.remove(QLatin1Char('&'));
}

// The window the dialog belongs to: the active one, else the first visible main window.
QWidget* OwnerWindow() {
  if (QWidget* active = QApplication::activeWindow())
    return active;
  const auto windows = QApplication::topLevelWidgets();
  const auto found = std::find_if(windows.begin(), windows.end(), [](const QWidget* _w) {
    return _w->isVisible() && _w->isWindow() && _w->windowType() == Qt::Window;
  });
  return found != windows.end() ? *found : nullptr;
}

} // namespace

TModalResult ModalResultOf(TMsgDlgBtn _button) {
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
    : QDialog(_owner) {
  setWindowTitle(_caption.isEmpty() ? QGuiApplication::applicationDisplayName() : _caption);
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                 ~Qt::WindowContextHelpButtonHint);
  setFont(QApplication::font("QMessageBox"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  if (_showCheckBox) {
    Checkbox = new QCheckBox(CheckBoxCaption(), this);
    Checkbox->setObjectName(QStringLiteral("Checkbox"));
  }
  Build(_text, _type, _buttons, _defaultButton);
}

void TMessageForm::Build(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                         TMsgDlgBtn _defaultButton) {
  const QFontMetrics metrics(font());
  // Base units of the dialog font.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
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
  for (int i = 0; i < MsgDlgBtnCount; ++i) {
    const auto button = static_cast<TMsgDlgBtn>(i);
    if (!_buttons.Contains(button))
      continue;
    auto* widget = new QPushButton(ButtonCaption(button), this);
    widget->setObjectName(ButtonName(button));
    widget->setAutoDefault(false);
    FButtons[size_t(i)] = widget;
    const TModalResult result = ModalResultOf(button);
    if (result != mrNone)
      connect(widget, &QPushButton::clicked, this, [this, result] { done(result); });
    else if (button == mbHelp)
      connect(widget, &QPushButton::clicked, this, [this] { ShowApplicationHelp(HelpContext); });
    const int captionWidth =
        metrics.horizontalAdvance(WithoutAccelerators(ButtonCaption(button))) + 8;
    buttonWidth = std::max({buttonWidth, captionWidth, widget->sizeHint().width()});
    buttonHeight = std::max(buttonHeight, widget->sizeHint().height());
    ++count;
  }

  // The text, word-wrapped at half the screen width.
  const QIcon icon = IconOf(_type, *style());
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int maxTextWidth = screen ? screen->availableGeometry().width() / 2 : 640;
  const QRect measured = metrics.boundingRect(QRect(0, 0, maxTextWidth, 0),
                                              Qt::TextWordWrap | Qt::TextExpandTabs, _text);
  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setTextFormat(Qt::PlainText);
  Message->setWordWrap(true);
  Message->setTextInteractionFlags(Qt::NoTextInteraction);
  Message->setText(_text);
  const int textWidth = std::min(maxTextWidth, measured.width() + 2);
  int textHeight = std::max(measured.height(), Message->heightForWidth(textWidth));
  int textLeft = horzMargin;
  if (!icon.isNull()) {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(icon.pixmap(IconSize, IconSize));
    image->setGeometry(horzMargin, vertMargin, IconSize, IconSize);
    textLeft += horzSpacing + IconSize;
    textHeight = std::max(textHeight, IconSize);
  }

  const int groupWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonSpacing : 0;
  int checkHeight = 0;
  int checkWidth = 0;
  if (Checkbox) {
    checkHeight = Checkbox->sizeHint().height();
    checkWidth = Checkbox->sizeHint().width();
  }
  const int clientWidth =
      std::max({groupWidth, textLeft + textWidth, textLeft - 2 + checkWidth}) + 2 * horzMargin;
  const int checkArea = Checkbox ? std::max(2 * cy, checkHeight + cy) : 0;
  const int clientHeight = buttonHeight + textHeight + vertSpacing + 2 * vertMargin + checkArea;
  setFixedSize(clientWidth, clientHeight);

  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  QRect textRect(textLeft, vertMargin, textWidth, textHeight);
  if (rightToLeft)
    textRect.moveRight(clientWidth - textLeft);
  Message->setGeometry(textRect);
  Message->setAlignment(rightToLeft ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);

  int x = (clientWidth - groupWidth) / 2;
  const int y = vertMargin + textHeight + vertSpacing;
  for (QPushButton* button : FButtons) {
    if (!button)
      continue;
    button->setGeometry(x, y, buttonWidth, buttonHeight);
    x += buttonWidth + buttonSpacing;
  }
  if (Checkbox)
    Checkbox->setGeometry(textLeft - 2, clientHeight - vertMargin - checkHeight, checkWidth,
                          checkHeight);

  if (QPushButton* button = FButtons[_defaultButton]) {
    button->setDefault(true);
    button->setFocus();
  }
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
  const QStringList lines{Separator, windowTitle(), Separator, Message->text(),
                          Separator, buttons,       Separator};
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TMessageForm::keyPressEvent(QKeyEvent* _event) {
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
  done(mrCancel);
}

// ---- Routines ----

TMsgDlgBtn GetDefaultButton(TMsgDlgButtons _buttons) {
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
  QWidget* owner = OwnerWindow();
  // Owned by the window so it stays above it; guarded, since the window may go meanwhile.
  QPointer<TMessageForm> form(
      new TMessageForm(owner, _text, _type, _buttons, _showCheckBox, _defaultButton, _caption));
  form->HelpContext = _helpContext;
  if (form->Checkbox)
    form->Checkbox->setChecked(_checkState);
  if (_left == -1 || _top == -1) {
    const QRect area = owner ? owner->frameGeometry()
                       : QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect();
    if (area.isValid()) {
      QRect rect(QPoint(), form->size());
      rect.moveCenter(area.center());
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
    QTimer::singleShot(0, form, [form, hook] {
      hook(*form);
      if (form && form->isVisible())
        form->done(mrCancel);
    });
  }
  const TModalResult result = form->exec();
  if (!form)
    return mrCancel;
  if (form->Checkbox && result != mrCancel)
    _checkState = form->Checkbox->isChecked();
  delete form.data();
  return result;
}

TModalResult ShowMessageDlg(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                            int _helpContext, const QString& _caption) {
  bool unused = false;
  return ShowMessageForm(_text, _type, _buttons, _helpContext, -1, -1, QString(), false, unused,
                         GetDefaultButton(_buttons), _caption);
}

TModalResult ShowMessageDlgCheck(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                                 int _helpContext, bool& _checkState, const QString& _caption) {
  return ShowMessageForm(_text, _type, _buttons, _helpContext, -1, -1, QString(), true, _checkState,
                         GetDefaultButton(_buttons), _caption);
}

TModalResult ShowMessageDlgDefButton(const QString& _text, TMsgDlgType _type,
                                     TMsgDlgButtons _buttons, int _helpContext,
                                     TMsgDlgBtn _defaultButton, const QString& _caption) {
  bool unused = false;
  return ShowMessageForm(_text, _type, _buttons, _helpContext, -1, -1, QString(), false, unused,
                         _defaultButton, _caption);
}

TApplicationHelpScope::TApplicationHelpScope(THelpHandler _help)
    : TSeamScope(&ExchangeHelpHandler, std::move(_help)) {}

namespace MessageDialogTesting {

namespace {

TDialogHook ExchangeDialogHook(TDialogHook _hook) {
  const std::lock_guard lock(gMessageHookMutex);
  std::swap(gMessageHook, _hook);
  return _hook;
}

} // namespace

TDialogHookScope::TDialogHookScope(TDialogHook _hook)
    : TSeamScope(&ExchangeDialogHook, std::move(_hook)) {}

} // namespace MessageDialogTesting
