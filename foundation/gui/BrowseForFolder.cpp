/*
 * Builds the folder dialog on a QFileSystemModel that lists only directories, seen through
 * TRootFilter so the tree shows the root, everything below it and the chain of folders above it.
 * The tree's current item feeds FSelected through OnCurrentChanged, and each change of FSelected
 * goes through UpdateOk, which enables OK only for an existing folder inside the root; accept
 * checks again before closing. RunDialog preselects the path, copies the test hook under its mutex
 * and runs the modal loop. BrowseForFolderFromPath runs that on the GUI thread, handing calls from
 * other threads over and blocking until they end.
 */
#include "foundation/gui/BrowseForFolder.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <mutex>

namespace {

// Guards gHook, which RunDialog reads and ExchangeDialogHook swaps from any thread.
std::mutex gHookMutex;
BrowseForFolderTesting::TDialogHook gHook;

// An empty path stays empty; any other is made absolute against the working directory and loses
// "." and ".." parts and doubled or trailing delimiters.
QString CleanAbsolute(const QString& _path) {
  return _path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(_path).absoluteFilePath());
}

// Compares whole components: with root /home/a, both /home/a and /home/a/b are inside but /home/ab
// is not, since the prefix must end at a delimiter. The root "/" is handled apart because root +
// '/' would be "//".
bool IsInside(const QString& _path, const QString& _root) {
  if (_root == QStringLiteral("/"))
    return _path.startsWith(QLatin1Char('/'));
  return _path == _root || _path.startsWith(_root + QLatin1Char('/'));
}

// Shows the root, the folders below it, and the folders above it that lead there.
class TRootFilter : public QSortFilterProxyModel {
public:
  TRootFilter(QString _root, QObject* _parent)
      : QSortFilterProxyModel(_parent), FRoot(std::move(_root)) {}

protected:
  // With root /home/a the rows /, /home, /home/a and /home/a/x pass, while /home/b and /usr are
  // hidden. The cast holds because the dialog sets only its QFileSystemModel as source.
  bool filterAcceptsRow(int _row, const QModelIndex& _parent) const override {
    const auto* model = static_cast<const QFileSystemModel*>(sourceModel());
    const QString path = QDir::cleanPath(model->filePath(model->index(_row, 0, _parent)));
    return IsInside(path, FRoot) || IsInside(FRoot, path);
  }

private:
  QString FRoot;
};

} // namespace

TBrowseForFolderDialog::TBrowseForFolderDialog(QWidget* _owner, const QString& _title,
                                               const QString& _root)
    : QDialog(_owner) {
  FRoot = CleanAbsolute(_root);
  if (FRoot.isEmpty())
    FRoot = QStringLiteral("/");
  setWindowTitle(_title.isEmpty() ? tr("Select Folder") : _title);

  FTitle = new QLabel(_title, this);
  FTitle->setWordWrap(true);
  FTitle->setVisible(!_title.isEmpty());

  FModel = new QFileSystemModel(this);
  FModel->setReadOnly(true);
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  // The model is rooted at the root's parent so that the root itself shows as an item; "/" has no
  // parent and is the model's root itself.
  const QString parentOfRoot =
      FRoot == QStringLiteral("/") ? QString() : QFileInfo(FRoot).absolutePath();
  FModel->setRootPath(parentOfRoot.isEmpty() ? FRoot : parentOfRoot);

  FProxy = new TRootFilter(FRoot, this);
  FProxy->setSourceModel(FModel);
  // Dynamic so that rows the model loads later are filtered and sorted as they arrive.
  FProxy->setDynamicSortFilter(true);
  FProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
  FProxy->sort(0);

  FTree = new QTreeView(this);
  FTree->setModel(FProxy);
  FTree->setHeaderHidden(true);
  // Only the name column stays; size, type and date are hidden.
  for (int column = 1; column < FModel->columnCount(); ++column)
    FTree->hideColumn(column);
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // The root is the tree's one top item; its parent (if any) is the invisible top.
  if (!parentOfRoot.isEmpty())
    FTree->setRootIndex(FProxy->mapFromSource(FModel->index(parentOfRoot)));
  const QModelIndex rootIndex = FProxy->mapFromSource(FModel->index(FRoot));
  if (rootIndex.isValid())
    FTree->expand(rootIndex);

  FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(FButtons, &QDialogButtonBox::accepted, this, &TBrowseForFolderDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &TBrowseForFolderDialog::reject);
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { OnCurrentChanged(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FTitle);
  layout->addWidget(FTree);
  layout->addWidget(FButtons);
  resize(420, 480);
  // FSelected is still empty here, so OK starts disabled.
  UpdateOk();
}

bool TBrowseForFolderDialog::IsAcceptable(const QString& _path) const {
  // The folder must exist now, so a path SelectPath kept that is missing or outside the root
  // leaves OK off.
  return !_path.isEmpty() && IsInside(_path, FRoot) && QFileInfo(_path).isDir();
}

bool TBrowseForFolderDialog::IsOkEnabled() const {
  return FButtons->button(QDialogButtonBox::Ok)->isEnabled();
}

void TBrowseForFolderDialog::UpdateOk() {
  FButtons->button(QDialogButtonBox::Ok)->setEnabled(IsAcceptable(FSelected));
}

void TBrowseForFolderDialog::OnCurrentChanged() {
  const QModelIndex current = FProxy->mapToSource(FTree->currentIndex());
  FSelected = current.isValid() ? CleanAbsolute(FModel->filePath(current)) : QString();
  UpdateOk();
}

void TBrowseForFolderDialog::SelectPath(const QString& _path) {
  const QString path = CleanAbsolute(_path);
  // A path the tree can show becomes the current item and goes through OnCurrentChanged.
  const QModelIndex source = path.isEmpty() ? QModelIndex() : FModel->index(path);
  const QModelIndex index = source.isValid() ? FProxy->mapFromSource(source) : QModelIndex();
  if (index.isValid()) {
    FTree->setCurrentIndex(index);
    FTree->scrollTo(index);
    OnCurrentChanged();
    return;
  }
  // Clearing can report a change of the current item, which empties FSelected through
  // OnCurrentChanged; the assignment after it is what keeps the path as the selection.
  FTree->selectionModel()->clear();
  FSelected = path;
  UpdateOk();
}

void TBrowseForFolderDialog::ClickOk() {
  FButtons->button(QDialogButtonBox::Ok)->click();
}

void TBrowseForFolderDialog::accept() {
  // OK is refreshed first, so a folder removed while the dialog was open leaves OK disabled and
  // the dialog open.
  UpdateOk();
  if (IsAcceptable(FSelected))
    QDialog::accept();
}

namespace {

bool RunDialog(QWidget* _owner, QString& _path, const QString& _title, const QString& _root) {
  TBrowseForFolderDialog dialog(_owner, _title, _root);
  dialog.SelectPath(_path);
  // The hook is copied under the lock and used outside it. The zero-delay timer fires only once
  // exec's loop runs, so the hook sees the shown dialog; a dialog it leaves visible is rejected so
  // that exec returns.
  BrowseForFolderTesting::TDialogHook hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gHook;
  }
  if (hook) {
    QTimer::singleShot(0, &dialog, [&dialog, hook] {
      hook(dialog);
      if (dialog.isVisible())
        dialog.reject();
    });
  }
  const bool chosen = dialog.exec() == QDialog::Accepted;
  // A dialog closed without OK empties _path; an accepted one always has a non-empty selection.
  _path = chosen ? dialog.SelectedPath() : QString();
  return !_path.isEmpty();
}

} // namespace

bool BrowseForFolderFromPath(QWidget* _owner, QString& _path, const QString& _title,
                             const QString& _rootPath) {
  // A QCoreApplication that is not a QApplication, or no application at all, cannot show widgets.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    _path.clear();
    return false;
  }
  // No exception leaves here on either thread path; any failure counts as no choice.
  const auto run = [&]() noexcept {
    try {
      return RunDialog(_owner, _path, _title, _rootPath);
    } catch (...) {
      _path.clear();
      return false;
    }
  };
  if (QThread::currentThread() == app->thread())
    return run();
  // Dialogs live on the GUI thread: hand the call over and wait for its end.
  bool result = false;
  // The caller waits until the lambda has run, so the references it captures to _path and result
  // stay valid.
  QMetaObject::invokeMethod(
      app, [&] { result = run(); }, Qt::BlockingQueuedConnection);
  return result;
}

bool BrowseForFolder(QWidget* _owner, QString& _path, const QString& _title) {
  return BrowseForFolderFromPath(_owner, _path, _title, QString());
}

namespace BrowseForFolderTesting {

namespace {

// Installs _hook and returns the hook it replaced.
TDialogHook ExchangeDialogHook(TDialogHook _hook) {
  std::lock_guard lock(gHookMutex);
  std::swap(gHook, _hook);
  return _hook;
}

} // namespace

TDialogHookScope::TDialogHookScope(TDialogHook _hook)
    : TSeamScope(&ExchangeDialogHook, std::move(_hook)) {}

} // namespace BrowseForFolderTesting
