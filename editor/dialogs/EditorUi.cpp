/*
 * Supplies the editor's questions and dialogs: a desktop implementation forwards message boxes to
 * the shared dialog functions, file dialogs to the language editor's dialogs and folders to the
 * folder browser. A global pointer overrides it, so EditorUi() answers with the installed
 * interface when one is set and otherwise with one static desktop instance. TEditorUiScope swaps
 * that pointer through ExchangeEditorUi.
 */
#include "editor/dialogs/EditorUi.h"

#include "editor/dialogs/TranslexDialogs.h"
#include "foundation/gui/BrowseForFolder.h"

#include <utility>

namespace {

class TDesktopEditorUi final : public IEditorUi {
public:
  TModalResult MessageDlg(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                          int _helpContext, TMsgDlgBtn _defaultButton) override {
    return ShowMessageDlgDefButton(_text, _type, _buttons, _helpContext, _defaultButton);
  }

  TModalResult MessageDlgCheck(const QString& _text, TMsgDlgType _type, TMsgDlgButtons _buttons,
                               int _helpContext, bool& _checked) override {
    // The box always starts unticked, whatever the caller passed in.
    _checked = false;
    return ShowMessageDlgCheck(_text, _type, _buttons, _helpContext, _checked);
  }

  // The file dialogs are the language editor's: one piece asks for files in the whole editor.
  QString OpenFileName(QWidget* _owner, const QString& _folder, const QString& _filter) override {
    TTranslexFileRequest request;
    request.Filter = _filter;
    request.Folder = _folder;
    QString fileName;
    // A cancelled dialog returns false, so the caller gets an empty name rather than a partial
    // one.
    return TranslexDialogs().OpenFile(_owner, request, fileName) ? fileName : QString();
  }

  QString SaveFileName(QWidget* _owner, const QString& _fileName, const QString& _folder,
                       const QString& _filter, const QString& _defaultSuffix) override {
    TTranslexFileRequest request;
    request.Filter = _filter;
    request.DefaultExtension = _defaultSuffix;
    request.Folder = _folder;
    request.FileName = _fileName;
    QString fileName;
    return TranslexDialogs().SaveFile(_owner, request, fileName) ? fileName : QString();
  }

  QString FolderName(QWidget* _owner, const QString& _title) override {
    QString folder;
    return BrowseForFolder(_owner, folder, _title) ? folder : QString();
  }
};

// Null while no interface is installed, which selects the desktop dialogs.
IEditorUi* GEditorUi = nullptr;

IEditorUi* ExchangeEditorUi(IEditorUi* _ui) {
  // Returns the previous pointer so that it can be put back later.
  return std::exchange(GEditorUi, _ui);
}

} // namespace

IEditorUi& EditorUi() {
  // Built on the first call and kept for the program's life.
  static TDesktopEditorUi desktop;
  return GEditorUi != nullptr ? *GEditorUi : desktop;
}

TEditorUiScope::TEditorUiScope(IEditorUi& _ui) : TSeamScope(ExchangeEditorUi, &_ui) {}
