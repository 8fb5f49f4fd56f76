#include "foundation/gui/FileDialogColumns.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using FileDialogColumnsGuiTest = TGuiTest;

// Names and sizes the toolkit's fixed column widths cut ("1,0...tes" for 1,000 bytes).
TEST_F(FileDialogColumnsGuiTest, NamesAndSizesShowWholeAtTheDefaultWidth) {
  // The system's MIME database, as on a desktop: without one (the test main's empty data
  // folders) the toolkit's file model now and then lists a folder as empty.
  qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("files"));
  TestEnv::WriteFile(dir + QStringLiteral("/Quarterly report for the board, second half.ods"),
                     QByteArray(1000, 'x'));
  QFile large(dir + QStringLiteral("/disk image.qcow2"));
  ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(1536LL << 20)); // sparse
  large.close();

  const auto dialog = std::make_unique<QFileDialog>(nullptr, QStringLiteral("Open"));
  dialog->setDirectory(dir);
  const auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(list, nullptr);
  const int defaultWidth = dialog->sizeHint().width();
  FitFileDialogColumns(*dialog);
  dialog->show();

  // The folder is read in the background, its rows first, then their sizes and types; the
  // columns follow them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; },
                              TestEnv::ScaledMs(60000)));
  const QHeaderView& header = *list->header();
  const QAbstractItemView& view = *list;
  const auto needed = [&](int _column) {
    return std::max(view.sizeHintForColumn(_column), header.sectionSizeHint(_column));
  };
  const auto fitted = [&] {
    for (int column = 0; column < header.count(); ++column)
      if (list->columnWidth(column) < needed(column))
        return false;
    return true;
  };
  EXPECT_TRUE(QTest::qWaitFor(fitted, TestEnv::ScaledMs(60000)))
      << "name " << list->columnWidth(0) << " of " << needed(0) << ", size " << list->columnWidth(1)
      << " of " << needed(1);
  // Widened to show every column, as far as the screen allows.
  int total = 0;
  for (int column = 0; column < header.count(); ++column)
    total += needed(column);
  EXPECT_GT(dialog->width(), defaultWidth);
  if (dialog->width() < dialog->screen()->availableGeometry().width() * 9 / 10) {
    EXPECT_GE(list->viewport()->width(), total);
  }
}

} // namespace
