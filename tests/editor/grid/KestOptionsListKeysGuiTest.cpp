/*
 * Checks in a shown, active window that shortcuts set on the window's actions still fire while the
 * option grid's value field has focus, and that the field keeps its own Ctrl+A. The test selects a
 * row so the value editor takes focus, types into it, then sends key chords to the field or the
 * grid and counts which action lambdas ran.
 */
#include "editor/grid/KestOptionsList.h"
#include "editor/grid/KestOptionsListEditor.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/grid/OptionGridFixture.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Also run under a virtual X server (tests/CMakeLists.txt): on xcb a line edit claims Ctrl+E.
class OptionGridShortcutGuiTest : public TGuiTest {};

TEST_F(OptionGridShortcutGuiTest, WindowShortcutsReachTheWindowThroughTheValueField) {
  TGridParentStore parent;
  TGridStore store(parent);
  QWidget window;
  auto* grid = new TkOptionList(&window); // owned by the window
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(grid);
  int runs = 0;
  int expands = 0;
  // Each action is parented to the window and added to it, so its shortcut matches from any
  // focused child of that window.
  const auto addAction = [&](const QKeySequence& _keys, const std::function<void()>& _do) {
    auto* action = new QAction(&window); // owned by the window
    action->setShortcut(_keys);
    QObject::connect(action, &QAction::triggered, _do);
    window.addAction(action);
  };
  addAction(QKeySequence(Qt::CTRL | Qt::Key_E), [&] {
    ++expands;
    grid->ExpandGroups(true);
  });
  addAction(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), [&] { grid->ExpandGroups(false); });
  addAction(QKeySequence(Qt::CTRL | Qt::Key_R), [&] { ++runs; });
  window.resize(400, 500);
  window.show();
  window.activateWindow();
  // Shortcuts are matched against the active window, so the test stops here if activation never
  // arrives.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, TestEnv::ScaledMs(5000)));
  grid->setFocus();
  grid->SetOptionStore(&store.Store);
  // Selecting a row moves focus into the value editor, which the next assertion relies on.
  grid->Select(grid->DisplayList().FindByName(QStringLiteral("Masks")), true);
  TValueEditor& field = *grid->RowEditor()->ValueEditBox();
  ASSERT_TRUE(field.hasFocus());
  QTest::keyClicks(&field, "*.doc");

  // Ctrl+Shift+E is sent to the field, not the grid, so the collapse proves the window took the
  // chord from inside the editor.
  QTest::keyClick(&field, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(store.Copy->Collapsed());
  EXPECT_EQ(store.Masks->Value(), "*.doc"); // the typing was stored as the row went
  QTest::keyClick(grid, Qt::Key_E, Qt::ControlModifier);
  EXPECT_FALSE(store.Copy->Collapsed());
  EXPECT_EQ(expands, 1);

  grid->Select(grid->DisplayList().FindByName(QStringLiteral("Note")), true);
  ASSERT_TRUE(field.hasFocus());
  QTest::keyClicks(&field, "abc");
  // With the caret at the start, a field-handled Ctrl+E would only move the caret, so the expands
  // counter alone shows which handler ran.
  QTest::keyClick(&field, Qt::Key_Home);
  QTest::keyClick(&field, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(runs, 1);
  QTest::keyClick(&field, Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(expands, 2); // the window took it, not the field's end-of-line
  // The field keeps its own editing keys.
  QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field.selectedText(), "abc");
  grid->SetOptionStore(nullptr);
}

} // namespace
