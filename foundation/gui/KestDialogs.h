#pragma once

// The programs' own message dialog: built at run time and sized to its text, with translated
// button captions, an optional "don't show again" check box, and Ctrl+C copying its whole
// content. Texts from scripts and logs are shown as plain text, never as markup. A text too
// large for the screen scrolls, so the box and its buttons always fit the screen.

#include "foundation/runtime/SeamScope.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

// Dialog types, each with its icon (custom: none).
enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons, in the order the dialog shows them.
enum TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
inline constexpr int MsgDlgBtnCount = mbClose + 1;

// A set of buttons.
class TMsgDlgButtons {
public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> _buttons) {
    for (const TMsgDlgBtn button : _buttons)
      FBits |= Bit(button);
  }
  constexpr bool Contains(TMsgDlgBtn _button) const { return (FBits & Bit(_button)) != 0; }
  constexpr void Include(TMsgDlgBtn _button) { FBits |= Bit(_button); }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr bool operator==(const TMsgDlgButtons&) const = default;

private:
  static constexpr uint16_t Bit(TMsgDlgBtn _button) { return uint16_t(1u << _button); }
  uint16_t FBits = 0;
};

// The result of a modal dialog: the pressed button's modal result.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrClose = 8;
inline constexpr TModalResult mrAll = 12;
inline constexpr TModalResult mrNoToAll = 13;
inline constexpr TModalResult mrYesToAll = 14;

// The modal result and the component name of a button.
TModalResult ModalResultOf(TMsgDlgBtn _button);
QString ButtonName(TMsgDlgBtn _button);

// The captions of the buttons and of the check box, process-wide: the built-in English ones
// until LoadDialogTexts (LangKestDialogs) replaces them. Call on the GUI thread.
QString ButtonCaption(TMsgDlgBtn _button);
void SetButtonCaption(TMsgDlgBtn _button, const QString& _caption);
QString CheckBoxCaption();
void SetCheckBoxCaption(const QString& _caption);

// The dialog. Esc presses Cancel, else No, else OK (when one of them is shown); closing the
// window gives mrCancel. Ctrl+C puts the caption, the text and the button captions on the
// clipboard.
class TMessageForm final : public QDialog {
public:
  TMessageForm(QWidget* _owner, const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
               bool _showCheckBox, TMsgDlgBtn _defaultButton, const QString& _caption);

  // The help context the Help button opens (0: none).
  int HelpContext = 0;

  // The text, read-only and wrapped at words (or anywhere in a word longer than a line); its
  // scroll bar shows only when the text is higher than the screen leaves room for.
  QPlainTextEdit* Message = nullptr;
  QCheckBox* Checkbox = nullptr; // only when requested
  // The text as it was given.
  const QString& Text() const { return FText; }
  // The button, or null when it is not shown.
  QPushButton* Button(TMsgDlgBtn _button) const { return FButtons[_button]; }
  // What Ctrl+C copies.
  QString ClipboardText() const;

protected:
  void keyPressEvent(QKeyEvent* _event) override;
  void closeEvent(QCloseEvent* _event) override;

private:
  void Build(TMsgDlgType _type, TMsgDlgButtons _buttons, TMsgDlgBtn _defaultButton);

  QString FText;
  std::array<QPushButton*, MsgDlgBtnCount> FButtons{};
  QPushButton* FCancelButton = nullptr;
};

// Shows the dialog modally and returns the modal result of the button pressed. With _left or
// _top -1 the dialog is centred over the active window (or the screen), else placed at
// (_left, _top). With _showCheckBox the check box starts as _checkState says, and _checkState
// takes its final state unless the result is mrCancel. An empty caption gives the application's
// title. The Help button leaves the dialog open and opens the application's help (below) on the
// help context; the help file is not used, as the application has one help of its own.
TModalResult ShowMessageForm(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                             int _helpContext, int _left, int _top, const QString& _helpFile,
                             bool _showCheckBox, bool& _checkState, TMsgDlgBtn _defaultButton,
                             const QString& _caption);
TModalResult ShowMessageDlg(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                            int _helpContext, const QString& _caption = QString());
TModalResult ShowMessageDlgCheck(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                                 int _helpContext, bool& _checkState,
                                 const QString& _caption = QString());
TModalResult ShowMessageDlgDefButton(const QString& _text, TMsgDlgType _type,
                                     TMsgDlgButtons _buttons, int _helpContext,
                                     TMsgDlgBtn _defaultButton,
                                     const QString& _caption = QString());
// mbOK when in the set, else mbYes when in the set, else mbRetry.
TMsgDlgBtn GetDefaultButton(TMsgDlgButtons _buttons);

// The application's help: while it lives, the Help button of every message dialog with a help
// context other than 0 calls _help with that context. Without one, or with context 0, the button
// does nothing. A program installs it for its lifetime; tests install their own.
using THelpHandler = std::function<void(int _helpContext)>;
class TApplicationHelpScope final : public TSeamScope<THelpHandler> {
public:
  explicit TApplicationHelpScope(THelpHandler _help);
};

namespace MessageDialogTesting {
using TDialogHook = std::function<void(TMessageForm&)>;
// While it lives, _hook is called on the GUI thread with every running dialog in place of the
// user; a dialog the hook leaves open is closed (mrCancel).
class TDialogHookScope final : public TSeamScope<TDialogHook> {
public:
  explicit TDialogHookScope(TDialogHook _hook);
};
} // namespace MessageDialogTesting
