/*
 * Answers the language editor's questions with Qt's own dialogs, and chooses which set of answers
 * the editor gets. TDesktopTranslexDialogs sends file requests to RunFileDialog in open or save
 * mode and folder requests to RunFolderDialog, and builds its QInputDialog itself. TranslexDialogs
 * returns the dialogs held in GDialogs when a scope has installed some, and otherwise one desktop
 * instance made on the first call. TTranslexDialogsScope installs through ExchangeDialogs, which
 * sets GDialogs and returns the pointer it replaced.
 */
#include "editor/dialogs/TranslexDialogs.h"

#include "foundation/gui/FileDialogColumns.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace {

// A file to open (an existing one) or to save (asking before one is overwritten).
bool RunFileDialog(QWidget* _owner, QFileDialog::AcceptMode _mode,
                   const TTranslexFileRequest& _request, QString& _fileName) {
  QFileDialog dialog(_owner);
  dialog.setAcceptMode(_mode);
  // Open mode accepts only a file that exists; save mode accepts any name, and a QFileDialog in
  // save mode asks before it overwrites an existing file.
  dialog.setFileMode(_mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  dialog.setNameFilter(_request.Filter);
  // Added when the user types a name with no extension.
  dialog.setDefaultSuffix(_request.DefaultExtension);
  if (!_request.Folder.isEmpty())
    dialog.setDirectory(_request.Folder);
  if (!_request.FileName.isEmpty())
    dialog.selectFile(_request.FileName);
  FitFileDialogColumns(dialog);
  // An accepted dialog with no selected file counts as a cancel, so every false return leaves
  // _fileName as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  _fileName = dialog.selectedFiles().constFirst();
  return true;
}

// A folder tree with the explanation above it and a button that makes new folders.
bool RunFolderDialog(QWidget* _owner, const QString& _text, QString& _folder) {
  QDialog dialog(_owner);
  dialog.setWindowTitle(QStringLiteral("Select directory"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(_text, &dialog);
  // The explanation is shown as given, never read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* browser = new QFileDialog(&dialog);
  // The Widget flag puts the file dialog inside this dialog instead of in a window of its own. A
  // native dialog cannot be embedded, so Qt's own is forced.
  browser->setWindowFlags(Qt::Widget);
  browser->setOption(QFileDialog::DontUseNativeDialog);
  browser->setOption(QFileDialog::ShowDirsOnly);
  browser->setFileMode(QFileDialog::Directory);
  if (!_folder.isEmpty())
    browser->setDirectory(_folder);
  FitFileDialogColumns(*browser);
  layout->addWidget(browser);
  // The outer dialog has no buttons: the browser's own accept and cancel close it.
  QObject::connect(browser, &QFileDialog::accepted, &dialog, &QDialog::accept);
  QObject::connect(browser, &QFileDialog::rejected, &dialog, &QDialog::reject);
  dialog.resize(640, 480);
  // As with files, an accept with nothing selected leaves _folder unchanged.
  if (dialog.exec() != QDialog::Accepted || browser->selectedFiles().isEmpty())
    return false;
  _folder = browser->selectedFiles().constFirst();
  return true;
}

class TDesktopTranslexDialogs final : public TTranslexDialogs {
public:
  bool OpenFile(QWidget* _owner, const TTranslexFileRequest& _request,
                QString& _fileName) override {
    return RunFileDialog(_owner, QFileDialog::AcceptOpen, _request, _fileName);
  }

  bool SaveFile(QWidget* _owner, const TTranslexFileRequest& _request,
                QString& _fileName) override {
    return RunFileDialog(_owner, QFileDialog::AcceptSave, _request, _fileName);
  }

  bool SelectFolder(QWidget* _owner, const QString& _text, QString& _folder) override {
    return RunFolderDialog(_owner, _text, _folder);
  }

  bool InputQuery(QWidget* _owner, const QString& _caption, const QString& _prompt,
                  QString& _value) override {
    QInputDialog dialog(_owner);
    dialog.setWindowTitle(_caption);
    dialog.setLabelText(_prompt);
    dialog.setTextValue(_value);
    if (dialog.exec() != QDialog::Accepted)
      return false;
    _value = dialog.textValue();
    return true;
  }
};

// Null until a scope installs other dialogs.
TTranslexDialogs* GDialogs = nullptr;

TTranslexDialogs* ExchangeDialogs(TTranslexDialogs* _dialogs) {
  return std::exchange(GDialogs, _dialogs);
}

} // namespace

TTranslexDialogs& TranslexDialogs() {
  // Made on the first call and used whenever nothing is installed.
  static TDesktopTranslexDialogs desktop;
  return GDialogs != nullptr ? *GDialogs : desktop;
}

TTranslexDialogsScope::TTranslexDialogsScope(TTranslexDialogs& _dialogs)
    : TSeamScope(ExchangeDialogs, &_dialogs) {}
