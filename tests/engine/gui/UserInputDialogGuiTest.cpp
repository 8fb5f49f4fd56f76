/*
 * Tests the user-input dialog directly and through variable expansion. Each test installs a
 * recording front end, so message boxes become list entries instead of windows. A zero-delay timer
 * plays the user once the modal dialog opens inside the blocking ExpandVariables call. The front
 * end is declared before its scope member, so the scope is destroyed first.
 */
#include "engine/gui/UserInputDialog.h"

#include "engine/gui/GuiFrontEnd.h"
#include "engine/variables/UserVariables.h"
#include "engine/variables/Variables.h"
#include "tests/common/GuiTestApp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The real dialogs, with the message box replaced by a recorder.
class TRecordingFrontEnd : public TGuiFrontEnd {
public:
  // Texts of the messages the dialogs asked to show, in order; tests compare the whole list.
  QStringList Messages;

protected:
  TMessageButton DoShowMessage(const TMessageRequest& _request) override {
    Messages.append(_request.Text);
    return TMessageButton::OK;
  }
};

class UserInputDialogGuiTest : public TGuiTest {
protected:
  static TUserInputDialog* OpenDialog() {
    // Only visible top-level dialogs count, so a closed or hidden one is skipped; null when none
    // is up.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TUserInputDialog*>(widget); dialog && dialog->isVisible())
        return dialog;
    return nullptr;
  }

  static void PressOk(TUserInputDialog& _dialog) {
    // Clicks the real Ok button so the dialog's own checks run; assumes the button box and its Ok
    // button exist.
    _dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  }

  // Plays the user once the dialog is up; a dialog still open afterwards is cancelled, so a
  // failing test never blocks.
  static void WhenShown(std::function<void(TUserInputDialog&)> _user) {
    // A zero timeout fires on the next event-loop pass, which is the dialog's modal loop started
    // by the caller.
    QTimer::singleShot(0, [_user = std::move(_user)] {
      TUserInputDialog* dialog = OpenDialog();
      ASSERT_NE(dialog, nullptr);
      _user(*dialog);
      if (TUserInputDialog* left = OpenDialog())
        left->reject();
    });
  }

  TRecordingFrontEnd FFrontEnd;
  const TFrontEndScope FFrontEndInstalled{FFrontEnd};
};

TEST_F(UserInputDialogGuiTest, FieldsFollowPrompts) {
  const QChar mask = InputPromptMask;
  TUserInputDialog dialog(nullptr, "Zentavo", {mask + QStringLiteral("Password:"), "<b>Name</b>"},
                          {"", "Bob"});
  EXPECT_EQ(dialog.windowTitle(), "Zentavo");
  ASSERT_EQ(dialog.FieldCount(), 2);
  EXPECT_EQ(dialog.Field(0)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.Field(1)->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(dialog.Field(1)->text(), "Bob");
  QStringList labels;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    labels.append(label->text());
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "a prompt from a script is never markup";
  }
  EXPECT_EQ(labels, QStringList({"Password:", "<b>Name</b>"}));
}

TEST_F(UserInputDialogGuiTest, MismatchedPasswordsKeepTheDialogOpen) {
  bool stayedOpen = false;
  WhenShown([&](TUserInputDialog& _dialog) {
    _dialog.Field(0)->setText("one");
    _dialog.Field(1)->setText("two");
    PressOk(_dialog);
    // A mismatch must leave the dialog visible and not accepted, with one message recorded.
    stayedOpen = _dialog.isVisible() && _dialog.result() != QDialog::Accepted;
    _dialog.Field(1)->setText("one");
    PressOk(_dialog);
  });
  QString result;
  QString error;
  // With confirm there are two password fields, Field(0) and Field(1), which must match before Ok
  // closes the dialog.
  ASSERT_TRUE(ExpandVariables("<UserInput password confirm>", AllVariableSet, result, error))
      << error.toStdString();
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(result, "one");
  EXPECT_EQ(FFrontEnd.Messages, QStringList{"Passwords don't match or are empty."});
}

TEST_F(UserInputDialogGuiTest, CancelFailsTheExpansion) {
  WhenShown([](TUserInputDialog& _dialog) {
    EXPECT_EQ(_dialog.Field(0)->text(), "preset");
    _dialog.reject();
  });
  QString result;
  QString error;
  EXPECT_FALSE(
      ExpandVariables("<UserInput prompt=Name default=preset>", AllVariableSet, result, error));
  // A rejected dialog makes the expansion fail with exactly this error text.
  EXPECT_EQ(error, "user canceled input window for <UserInput>");
}

} // namespace
