/*
 * Shows a modal open dialog for one existing file, preset to the folder and name of the current
 * path, and writes the choice back only on OK.
 */
#include "engine/gui/BrowseDialogs.h"

#include "foundation/gui/FileDialogColumns.h"

#include <QFileDialog>
#include <QFileInfo>

bool BrowseForFile(QWidget* _owner, QString& _fileName, const QString& _title) {
  QFileDialog dialog(_owner, _title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (!_fileName.isEmpty()) {
    const QFileInfo info(_fileName);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  FitFileDialogColumns(dialog);
  // An accepted dialog with nothing selected also counts as Cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  _fileName = dialog.selectedFiles().first();
  return true;
}
