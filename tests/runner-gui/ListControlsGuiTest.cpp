#include "runner-gui/LogListBox.h"
#include "runner-gui/TaskListBox.h"
#include "runner-gui/TaskManager.h"

#include "engine/core/BackupSet.h"
#include "engine/tasks/WaitTask.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LogBuffer.h"
#include "tests/common/TestCopyTask.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <memory>

namespace {

// ---- Task list ----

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

// ---- Log view ----

class LogListBoxGuiTest : public TGuiTest {
protected:
  void SetUp() override {
    FView.resize(400, FView.ItemHeight() * 10 + 4);
    FView.SetLog(&FBuffer);
    FView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView, TestEnv::ScaledMs(5000)));
  }

  void Add(int _count, TLogEventType _type = ltInfo, const QString& _text = "line") {
    for (int i = 0; i < _count; ++i) {
      auto event = std::make_shared<TLogEvent>();
      event->SetEventType(_type);
      event->SetText(_text + QString::number(FBuffer.Count()));
      FBuffer.Add(std::move(event));
    }
  }

  bool LastRowInView() const { return FView.TopIndex() + FView.VisibleRows() >= FView.Count(); }

  TLogBuffer FBuffer;
  TLogListBox FView;
};

TEST_F(LogListBoxGuiTest, FollowsTheEndOnlyWhileScrolledToIt) {
  Add(50);
  FView.UpdateView();
  EXPECT_EQ(FView.Count(), 50);
  EXPECT_TRUE(LastRowInView());

  Add(10);
  FView.UpdateView();
  EXPECT_TRUE(LastRowInView());

  // The user scrolls up to read: new events leave the view and the selection alone.
  FView.SetTopIndex(5);
  FView.SetItemIndex(7);
  FView.SetTopIndex(5);
  Add(10);
  FView.UpdateView();
  EXPECT_EQ(FView.TopIndex(), 5);
  EXPECT_EQ(FView.ItemIndex(), 7);
  EXPECT_TRUE(FView.Selected(7));

  // Back at the end it follows again; with AutoScroll off it never does.
  FView.MakeLastItemVisible();
  Add(3);
  FView.UpdateView();
  EXPECT_TRUE(LastRowInView());
  FView.SetAutoScroll(false);
  const int top = FView.TopIndex();
  Add(20);
  FView.UpdateView();
  EXPECT_EQ(FView.TopIndex(), top);
}

// Fewer rows fit while the view follows the end: a wide line brings a horizontal scroll bar, or
// the view, hidden while rows came, is shown lower. The last row stays in view.
TEST_F(LogListBoxGuiTest, KeepsFollowingTheEndWhenFewerRowsFit) {
  Add(50);
  FView.UpdateView();
  Add(1, ltInfo, QString(300, 'x'));
  Add(2);
  FView.UpdateView();
  FView.grab(); // draws the wide row, which widens the scroll range
  QTest::qWait(50);
  ASSERT_TRUE(FView.horizontalScrollBar()->isVisible());
  EXPECT_TRUE(LastRowInView());
  Add(5);
  FView.UpdateView();
  EXPECT_TRUE(LastRowInView());

  FView.hide();
  Add(30);
  FView.UpdateView();
  FView.resize(FView.width(), FView.ItemHeight() * 5);
  FView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView, TestEnv::ScaledMs(5000)));
  EXPECT_TRUE(LastRowInView()) << FView.TopIndex() << " " << FView.VisibleRows();
}

TEST_F(LogListBoxGuiTest, CopiesTheSelectedLinesAsTheLogFileShowsThem) {
  Add(2);
  Add(1, ltWarning, "careful");
  FView.UpdateView();
  QApplication::clipboard()->setText("old");
  FView.CopyToClipboard(true);
  EXPECT_EQ(QApplication::clipboard()->text(), "") << "nothing selected";

  FView.SetItemIndex(0);
  QTest::keyClick(&FView, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&FView, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(FView.SelCount(), 3);
  FView.SetSelected(1, false);
  FView.CopyToClipboard(true);
  EXPECT_EQ(QApplication::clipboard()->text(),
            FBuffer.GetEvent(0)->AsText() + "\n" + FBuffer.GetEvent(2)->AsText() + "\n");
  EXPECT_TRUE(QApplication::clipboard()->text().contains("careful2"));
  FView.CopyToClipboard(false);
  EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 3);
}

TEST_F(LogListBoxGuiTest, NextWarningOrErrorWrapsToTheFirst) {
  Add(2);
  Add(1, ltWarning);
  Add(3);
  Add(1, ltError);
  Add(2);
  FView.UpdateView();
  std::vector<int> visited;
  for (int i = 0; i < 3; ++i) {
    FView.SelectNextWarningOrError();
    visited.push_back(FView.ItemIndex());
  }
  EXPECT_EQ(visited, (std::vector<int>{2, 6, 2}));
  EXPECT_EQ(FView.SelCount(), 1);
}

TEST_F(LogListBoxGuiTest, HorizontalExtentGrowsAndNeverShrinks) {
  Add(1, ltInfo, QString(300, 'x'));
  FView.UpdateView();
  FView.grab(); // draws the rows
  const int extent = FView.HorizontalExtent();
  EXPECT_GT(extent, FView.viewport()->width());
  EXPECT_GT(FView.horizontalScrollBar()->maximum(), 0);
  FBuffer.Clear();
  Add(1);
  FView.SetLog(&FBuffer);
  FView.grab();
  EXPECT_EQ(FView.HorizontalExtent(), extent);
}

} // namespace
