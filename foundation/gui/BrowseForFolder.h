#pragma once

// The folder-selection dialog: a tree of folders below a root, OK enabled only while the
// selection is an existing folder inside the root. Callable from any thread: off the GUI thread
// the call is handed to the GUI thread and the caller blocks until the dialog is closed (the GUI
// thread must keep running its event loop meanwhile).

#include "foundation/runtime/SeamScope.h"

#include <QDialog>
#include <QString>

#include <functional>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QSortFilterProxyModel;
class QTreeView;

class TBrowseForFolderDialog : public QDialog {
public:
  // _title is the text above the tree (none when empty); _root the top of the tree ("/" when
  // empty). Hidden folders are listed too: they are common things to back up.
  TBrowseForFolderDialog(QWidget* _owner, const QString& _title, const QString& _root);

  const QString& Root() const { return FRoot; }
  // Selects a folder as the user would; a folder the tree cannot show (missing, or outside the
  // root) is still the selection, with OK disabled.
  void SelectPath(const QString& _path);
  // The selection as an absolute path without trailing delimiter; empty when nothing is selected.
  const QString& SelectedPath() const { return FSelected; }
  bool IsOkEnabled() const;
  // Presses OK: closes the dialog only while OK is enabled.
  void ClickOk();

  // Refuses to close with OK unless the selection is acceptable (it may have gone meanwhile).
  void accept() override;

private:
  bool IsAcceptable(const QString& _path) const;
  void OnCurrentChanged();
  void UpdateOk();

  QString FRoot;
  QString FSelected;
  QLabel* FTitle = nullptr;
  QFileSystemModel* FModel = nullptr;
  QSortFilterProxyModel* FProxy = nullptr;
  QTreeView* FTree = nullptr;
  QDialogButtonBox* FButtons = nullptr;
};

// Shows the dialog owned by _owner with the whole tree, preselecting _path. A chosen folder:
// _path := that folder; no choice: _path := empty. The result is whether _path is not empty.
// Without a QApplication nothing is shown and the result is false.
bool BrowseForFolder(QWidget* _owner, QString& _path, const QString& _title);
// The same with the tree limited to _rootPath (an empty root: the whole tree).
bool BrowseForFolderFromPath(QWidget* _owner, QString& _path, const QString& _title,
                             const QString& _rootPath);

namespace BrowseForFolderTesting {
using TDialogHook = std::function<void(TBrowseForFolderDialog&)>;
// While it lives, _hook is called on the GUI thread with the running dialog in place of the
// user; a dialog the hook leaves open is cancelled.
class TDialogHookScope final : public TSeamScope<TDialogHook> {
public:
  explicit TDialogHookScope(TDialogHook _hook);
};
} // namespace BrowseForFolderTesting
