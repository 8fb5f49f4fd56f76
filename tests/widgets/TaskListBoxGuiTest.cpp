#include "widgets/TaskListBox.h"
#include "widgets/TaskManager.h"

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/KestUtilsText.h"
#include "tests/common/TestCopyTask.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

class TaskListBoxGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    FList.resize(400, 300);
    FList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FList, TestEnv::ScaledMs(5000)));
  }

  void Show() {
    FManager.Rebuild();
    FList.SetTaskManager(&FManager);
  }

  QPoint Middle(int _row) const { return FList.ItemRect(_row).center() + QPoint(40, 0); }

  // The tooltip the row shows where the pointer rests on it; empty for none.
  QString ToolTipAt(int _row) {
    const QPoint point = Middle(_row);
    QHelpEvent help(QEvent::ToolTip, point, FList.viewport()->mapToGlobal(point));
    QApplication::sendEvent(FList.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

  // Press on one row, move in steps to another, release: the drag the user makes.
  void Drag(int _from, int _to) {
    QWidget* viewport = FList.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, Middle(_from));
    QTest::mouseMove(viewport, Middle(_from) + QPoint(0, 4));
    QTest::mouseMove(viewport, Middle(_to));
    FDropLineSeen = FList.DropLineIndex();
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, Middle(_to));
  }

  TTaskTypeRegistration FCopyType{btaCopyFiles, &TTestCopyTask::Create};
  TBackupSet FScript;
  TTaskManager FManager{FScript};
  TkTaskListBox FList;
  int FDropLineSeen = -2;
};

TEST_F(TaskListBoxGuiTest, DraggingARowMovesTheTask) {
  TWaitTask* first = FScript.NewWaitTask();
  FScript.NewWaitTask();
  TWaitTask* third = FScript.NewWaitTask();
  Show();
  int dropped = 0;
  FList.SetOnDragDrop([&](int _id) { dropped = _id; });

  Drag(3, 0);
  EXPECT_EQ(FDropLineSeen, 0);
  EXPECT_EQ(FScript.Tasks(0), third);
  EXPECT_EQ(dropped, third->ID());
  EXPECT_EQ(FList.ItemIndex(), 1) << "the moved row is selected";
  EXPECT_FALSE(FList.Dragging());

  // Onto the row just above: no drop line, nothing moves, the source stays current.
  dropped = 0;
  Drag(2, 1);
  EXPECT_EQ(FDropLineSeen, -1);
  EXPECT_EQ(FScript.Tasks(1), first);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(FList.ItemIndex(), 2);
}

TEST_F(TaskListBoxGuiTest, ATaskDroppedOnACopyTaskWithSourcesIsRefused) {
  TWaitTask* wait = FScript.NewWaitTask();
  FScript.NewTask(btaCopyFiles, -1); // rows: 1 wait, 2 copy, 3 source
  Show();
  Drag(1, 2);
  EXPECT_EQ(FScript.Tasks(0), wait);
  Drag(1, 3);
  EXPECT_EQ(FScript.Tasks(1), wait) << "after the whole copy task";
}

TEST_F(TaskListBoxGuiTest, CheckBoxesFollowEnabledAndTheirParent) {
  TWaitTask* wait = FScript.NewWaitTask();
  auto* copy = static_cast<TTestCopyTask*>(FScript.NewTask(btaCopyFiles, -1));
  Show();
  QWidget* viewport = FList.viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, FList.CheckBoxRect(1).center());
  EXPECT_FALSE(wait->Enabled());
  FList.SetItemIndex(1);
  QTest::keyClick(&FList, Qt::Key_Space);
  EXPECT_TRUE(wait->Enabled());

  copy->UserOptions().SetEnabled(false);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, FList.CheckBoxRect(3).center());
  EXPECT_TRUE(copy->Source(0)->Enabled()) << "the copy task is disabled";
  QTest::mouseClick(viewport, Qt::LeftButton, {}, FList.CheckBoxRect(0).center());
  FList.ToggleEnabled(0);
  EXPECT_TRUE(FScript.UserOptions().Enabled()) << "the script row has no check box";
  // Drawing every kind of row (script, task, copy task, disabled source) must not fail.
  EXPECT_FALSE(FList.grab().isNull());
}

TEST_F(TaskListBoxGuiTest, ATitleCutByTheRowIsItsToolTipOnOneBoundedLine) {
  TWaitTask* wait = FScript.NewWaitTask();
  wait->Options().SetDrive(QStringLiteral("BACKUP"));
  Show();
  EXPECT_EQ(ToolTipAt(1), QString()) << "the title fits";
  FList.resize(100, 300);
  EXPECT_TRUE(ToolTipAt(1).contains(QStringLiteral("BACKUP")));

  // A title that holds a long text with line breaks: one line, as long as a row can show.
  wait->Options().SetDrive(QStringLiteral("first\nsecond ") + QString(1 << 20, u'x'));
  const QString tip = ToolTipAt(1);
  EXPECT_TRUE(
      QString(tip).remove(QStringLiteral("<br>")).contains(QStringLiteral("first second x")));
  EXPECT_FALSE(tip.contains(u'\n'));
  EXPECT_LT(tip.size(), 2 * cOneLineMaxChars);
  EXPECT_FALSE(FList.grab().isNull());
}

// A long title's tooltip is wrapped to a readable width, a path only after its "/", never at a
// hyphen inside a name.
TEST_F(TaskListBoxGuiTest, ATitlesToolTipWrapsAPathAtItsSlashes) {
  TWaitTask* wait = FScript.NewWaitTask();
  QString path = QStringLiteral("/media/ann");
  for (int i = 0; i < 12; ++i)
    path += QStringLiteral("/Meyer-Schulz-%1/2024-05-0%2").arg(i).arg(i % 9 + 1);
  wait->Options().SetDrive(path);
  Show();
  FList.resize(100, 300);
  const QString title = OneLineText(FManager.GetTask(1)->Title());
  ASSERT_TRUE(title.contains(path));

  const QString tip = ToolTipAt(1);
  const QString start = QStringLiteral("<p style='white-space:pre'>");
  ASSERT_TRUE(tip.startsWith(start) && tip.endsWith(QStringLiteral("</p>"))) << tip.toStdString();
  const QStringList lines = tip.mid(start.size()).chopped(4).split(QStringLiteral("<br>"));
  ASSERT_GT(lines.size(), 2) << tip.toStdString();
  EXPECT_EQ(lines.join(QString()), title.toHtmlEscaped());
  const QFontMetrics metrics(QToolTip::font());
  for (qsizetype i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    EXPECT_LE(metrics.horizontalAdvance(lines[i].trimmed()), metrics.averageCharWidth() * 80);
    if (i + 1 < lines.size()) {
      EXPECT_TRUE(lines[i].endsWith(u'/') || lines[i].endsWith(u' '));
      // Full, as far as the next piece allowed.
      EXPECT_GT(metrics.horizontalAdvance(lines[i] + lines[i + 1].section(u'/', 0, 0) + u'/'),
                metrics.averageCharWidth() * 80);
    }
  }
}

} // namespace
