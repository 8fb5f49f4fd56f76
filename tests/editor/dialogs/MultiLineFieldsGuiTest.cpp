// Tab and Shift+Tab in every multi-line field of the system's dialogs move the focus on and
// never type a tab character: a keyboard user who tabs to OK must not save a tab inside a path.
// The fields (the toolkit's plain-text edits and the long-text field) are found in each dialog by
// their type, so a field added later is checked too.

#include "editor/dialogs/EditorFormVars.h"
#include "editor/dialogs/FormAbout.h"
#include "editor/dialogs/LongTextEdit.h"
#include "editor/grid/KestOptionsEditAge.h"
#include "editor/grid/KestOptionsEditSize.h"
#include "editor/translex/Translex.h"
#include "editor/translex/TranslexForm.h"
#include "engine/gui/UserInputDialog.h"
#include "foundation/gui/BrowseForFolder.h"
#include "foundation/gui/KestDialogs.h"
#include "runner-gui/SelectTasksForm.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"
#include "tests/editor/translex/TranslexWindowFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using MultiLineFieldsGuiTest = TTranslexWindowTest;

// The multi-line fields of a dialog, with their texts (the long-text field has no meta-object of
// its own, so it is told by its C++ type).
std::vector<QWidget*> MultiLineFields(QWidget& _dialog) {
  std::vector<QWidget*> fields;
  for (QWidget* widget : _dialog.findChildren<QWidget*>())
    if (dynamic_cast<QPlainTextEdit*>(widget) != nullptr ||
        dynamic_cast<TLongTextEdit*>(widget) != nullptr)
      fields.push_back(widget);
  return fields;
}

QString FieldText(const QWidget& _field) {
  if (const auto* plain = dynamic_cast<const QPlainTextEdit*>(&_field))
    return plain->toPlainText();
  return dynamic_cast<const TLongTextEdit&>(_field).Text();
}

// Shows the window active, as a user sees it.
void ShowActive(QWidget& _window) {
  _window.show();
  _window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&_window, TestEnv::ScaledMs(5000)));
}

QString ProjectFile(const QString& _dir) {
  TTranslexProject project(false, QString(), QStringLiteral("ZT2"));
  QString file = _dir + QStringLiteral("/Fields.tlx");
  project.New(file, QStringLiteral("ZT2"));
  TLangString& string = project.NewString(-1);
  string.SetName(QStringLiteral("S_ONE"));
  string.SetText(QStringLiteral("Text"));
  project.SaveToFile(false);
  return file;
}

TEST_F(MultiLineFieldsGuiTest, TabAndShiftTabMoveTheFocusOutOfEveryMultiLineField) {
  struct TDialog {
    const char* Name;
    std::function<std::unique_ptr<QWidget>()> Make;
    int MinFields; // so that the table cannot pass by finding nothing
  };
  const auto variables = [](TVariableMode _mode) {
    return [_mode]() -> std::unique_ptr<QWidget> {
      auto dialog =
          std::make_unique<TfrmEditVariables>(nullptr, _mode, QStringLiteral("Option"), nullptr);
      dialog->SetValue(QStringLiteral("/d1/"));
      dialog->SetInheritedValue(QStringLiteral("/inherited"));
      return dialog;
    };
  };
  const QString project = ProjectFile(FDir);
  const TDialog dialogs[] = {
      {"variables, one line", variables(vmDestDir), 2},
      {"variables, a list", variables(vmSourceDirs), 2},
      {"variables, a text", variables(vmShowMsgText), 2},
      {"about box",
       [] { return std::make_unique<TfrmAbout>(nullptr, QStringLiteral("System\ninformation")); },
       1},
      {"language editor",
       [&project]() -> std::unique_ptr<QWidget> {
         return std::make_unique<TfrmTranslex>(nullptr, project);
       },
       3},
      {"size editor", [] { return std::make_unique<TfrmEditSize>(nullptr); }, 0},
      {"age editor", [] { return std::make_unique<TfrmEditAge>(nullptr); }, 0},
      {"user input",
       []() -> std::unique_ptr<QWidget> {
         return std::make_unique<TUserInputDialog>(nullptr, QStringLiteral("Input"),
                                                   QStringList{QStringLiteral("Name")},
                                                   QStringList{QString()});
       },
       0},
      {"task selection", [] { return std::make_unique<TfrmSelectTasks>(); }, 0},
      {"message",
       []() -> std::unique_ptr<QWidget> {
         return std::make_unique<TMessageForm>(nullptr, QStringLiteral("Text"), mtWarning,
                                               TMsgDlgButtons{mbYes, mbNo}, true, mbNo,
                                               QStringLiteral("Caption"));
       },
       0},
      {"folder browser",
       []() -> std::unique_ptr<QWidget> {
         return std::make_unique<TBrowseForFolderDialog>(nullptr, QStringLiteral("Folder"),
                                                         QString());
       },
       0},
  };
  for (const TDialog& d : dialogs) {
    SCOPED_TRACE(d.Name);
    const std::unique_ptr<QWidget> dialog = d.Make();
    ShowActive(*dialog);
    int checked = 0;
    for (QWidget* field : MultiLineFields(*dialog)) {
      if (!field->isVisible() || !field->isEnabled())
        continue;
      SCOPED_TRACE(field->objectName().toStdString());
      ++checked;
      const QString text = FieldText(*field);
      for (const bool back : {false, true}) {
        field->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
        if (back)
          QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
        else
          QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), field) << (back ? "Shift+Tab" : "Tab");
        EXPECT_EQ(FieldText(*field), text);
      }
    }
    EXPECT_GE(checked, d.MinFields);
    dialog->hide();
  }
}

// Once with real key strokes on an X server (the keys go through the server's keyboard, the window
// system's focus and Qt's key mapping): Tab from the value field of the variables dialog goes on
// to the next control and Shift+Tab comes back, the value as it was.
TEST_F(MultiLineFieldsGuiTest, TabTypedOnTheXServerLeavesTheValueAsItWas) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "needs an X server";
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xdotool.isEmpty())
    GTEST_SKIP() << "needs xdotool";
  const auto press = [&xdotool](const char* _keys) {
    ASSERT_EQ(QProcess::execute(xdotool, {QStringLiteral("key"), QString::fromLatin1(_keys)}), 0);
  };
  const int waitMs = TestEnv::ScaledMs(60000);

  TfrmEditVariables dialog(nullptr, vmDestDir, QStringLiteral("Destination"), nullptr);
  dialog.SetValue(QStringLiteral("/d1/"));
  ShowActive(dialog);
  dialog.SetCaret(4);
  dialog.txtValue->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.txtValue->hasFocus(); }, waitMs));

  press("Tab");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.txtValue->hasFocus(); }, waitMs));
  QWidget* next = QApplication::focusWidget();
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(dialog.Value(), QStringLiteral("/d1/"));

  press("shift+Tab");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.txtValue->hasFocus(); }, waitMs));
  EXPECT_EQ(dialog.Value(), QStringLiteral("/d1/"));
  // A character typed now lands in the value, so the keys did reach it.
  press("x");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Value() != QStringLiteral("/d1/"); }, waitMs));
  EXPECT_EQ(dialog.Value(), QStringLiteral("/d1/x"));
}

} // namespace
