#include "foundation/gui/FileDialogColumns.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The widths the list's columns need; with _widen, also the dialog's width that shows them all,
// up to nine tenths of the width its screen has.
void FitColumns(const QFileDialog& _dialog, QTreeView& _list, bool _widen) {
  const QHeaderView& header = *_list.header();
  int total = 0; // the last column stretches over whatever is left: its own width is not a size
  for (int column = 0; column < header.count(); ++column) {
    if (header.isSectionHidden(column))
      continue;
    _list.resizeColumnToContents(column);
    // Public in the base class only.
    const QAbstractItemView& view = _list;
    total += std::max(view.sizeHintForColumn(column), header.sectionSizeHint(column));
  }
  if (!_widen)
    return;
  const QScrollBar& bar = *_list.verticalScrollBar();
  const int needed =
      total + (bar.isVisible() ? 0 : bar.sizeHint().width()) - _list.viewport()->width();
  if (needed <= 0)
    return;
  // The window: a dialog placed inside another one grows with it.
  QWidget& window = *_dialog.window();
  int width = window.width() + needed;
  if (const QScreen* screen = window.screen())
    width = std::min(width, screen->availableGeometry().width() * 9 / 10);
  if (width > window.width())
    window.resize(width, window.height());
}

} // namespace

void FitFileDialogColumns(QFileDialog& _dialog) {
  auto* list = _dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (list == nullptr || list->model() == nullptr)
    return;
  // The folder is read in the background and its rows and their sizes and types come in
  // batches: the columns are fitted once the batches that came at once are in.
  auto* fit = new QTimer(list);
  fit->setSingleShot(true);
  fit->setInterval(0);
  const QDir first = _dialog.directory();
  QObject::connect(fit, &QTimer::timeout, list,
                   [dialog = QPointer<QFileDialog>(&_dialog), list, first] {
                     // Only the folder the dialog opened on widens it: later it keeps the size the
                     // user sees.
                     if (dialog != nullptr)
                       FitColumns(*dialog, *list, dialog->directory() == first);
                   });
  const auto fitIfShown = [list, fit](const QModelIndex& _parent) {
    if (_parent == list->rootIndex())
      fit->start();
  };
  const QAbstractItemModel* model = list->model();
  QObject::connect(model, &QAbstractItemModel::rowsInserted, fit,
                   [fitIfShown](const QModelIndex& _parent) { fitIfShown(_parent); });
  QObject::connect(model, &QAbstractItemModel::dataChanged, fit,
                   [fitIfShown](const QModelIndex& _topLeft) { fitIfShown(_topLeft.parent()); });
  QObject::connect(model, &QAbstractItemModel::layoutChanged, fit, qOverload<>(&QTimer::start));
  QObject::connect(model, &QAbstractItemModel::modelReset, fit, qOverload<>(&QTimer::start));
  // A folder read before has its rows at once.
  QObject::connect(&_dialog, &QFileDialog::directoryEntered, fit, qOverload<>(&QTimer::start));
}
