#pragma once

// What the editor's main window asks of the user: message boxes with their answers, and the
// file and folder dialogs. The desktop's dialogs by default; tests install their own answers,
// so every question and every dialog of the window can be driven without a display.

#include "foundation/gui/KestDialogs.h"
#include "foundation/runtime/SeamScope.h"

#include <QString>

class QWidget;

class IEditorUi {
public:
  virtual ~IEditorUi() = default;

  // The message dialog (foundation/gui/KestDialogs.h) under the application's title; the modal
  // result of the button pressed.
  virtual TModalResult MessageDlg(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                                  int _helpContext, TMsgDlgBtn _defaultButton) = 0;
  // The same with the "don't show again" box, which starts unticked; _checked takes its state
  // unless the result is mrCancel.
  virtual TModalResult MessageDlgCheck(const QString& _text, TMsgDlgType _type,
                                       TMsgDlgButtons _buttons, int _helpContext,
                                       bool& _checked) = 0;
  // An existing file, the dialog starting in _folder (its own choice when empty); empty when the
  // user cancels.
  virtual QString OpenFileName(QWidget* _owner, const QString& _folder, const QString& _filter) = 0;
  // A file to save under (asking before one is overwritten), offering _fileName in _folder;
  // _defaultSuffix (without the full stop) is added to a name typed without one. Empty when the
  // user cancels.
  virtual QString SaveFileName(QWidget* _owner, const QString& _fileName, const QString& _folder,
                               const QString& _filter, const QString& _defaultSuffix) = 0;
  // An existing folder under the title _title; empty when the user cancels.
  virtual QString FolderName(QWidget* _owner, const QString& _title) = 0;

  // MessageDlg with the dialog's usual default button.
  TModalResult Ask(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                   int _helpContext = 0) {
    return MessageDlg(_text, _type, _buttons, _helpContext, GetDefaultButton(_buttons));
  }
};

IEditorUi& EditorUi();

// Installs other answers while it lives (tests).
class TEditorUiScope final : public TSeamScope<IEditorUi*> {
public:
  explicit TEditorUiScope(IEditorUi& _ui);
};
