// The launcher's message boxes on a display: the start question and the error, each as the user
// sees it (caption, plain text, buttons, icon) and answered by clicking.

#include "launcher/LauncherDialogs.h"
#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace {

class LauncherDialogsGuiTest : public TGuiTest {
protected:
  // Calls _check with the box once it is up, then clicks _button on it.
  static void WhenBoxShows(QMessageBox::StandardButton _button,
                           const std::function<void(QMessageBox&)>& _check) {
    auto* timer = new QTimer(QApplication::instance()); // deleted once the box was answered
    QObject::connect(timer, &QTimer::timeout, [timer, _button, _check] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible())
        return;
      timer->stop();
      timer->deleteLater();
      _check(*box);
      box->button(_button)->click();
    });
    timer->start(10);
  }

  // Finds the suite's application and leaves it alone.
  TDialogApplication FApplication;
};

TEST_F(LauncherDialogsGuiTest, StartQuestionIsPlainTextWithOkAndCancel) {
  const QString question = QStringLiteral("Run <b>Night</b> & day?");
  WhenBoxShows(QMessageBox::Cancel, [&](QMessageBox& _box) {
    EXPECT_EQ(_box.windowTitle(), QStringLiteral("Zentavo"));
    EXPECT_EQ(_box.text(), question);
    EXPECT_EQ(_box.textFormat(), Qt::PlainText) << "a script's text is never markup";
    EXPECT_EQ(_box.icon(), QMessageBox::NoIcon);
    EXPECT_EQ(_box.standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(_box.button(QMessageBox::Ok)->text(), QStringLiteral("&OK"));
  });
  EXPECT_EQ(AskStartConfirmation(question, true, false, FApplication), TConfirmAnswer::Cancel);

  WhenBoxShows(QMessageBox::Ok, [](QMessageBox&) {});
  EXPECT_EQ(AskStartConfirmation(question, true, false, FApplication), TConfirmAnswer::Run);
}

TEST_F(LauncherDialogsGuiTest, ErrorBoxHasTheErrorIcon) {
  bool shown = false;
  WhenBoxShows(QMessageBox::Ok, [&](QMessageBox& _box) {
    shown = true;
    EXPECT_EQ(_box.windowTitle(), QStringLiteral("Zentavo"));
    EXPECT_EQ(_box.text(), QStringLiteral("Failed to launch \"<x>\"."));
    EXPECT_EQ(_box.textFormat(), Qt::PlainText);
    EXPECT_EQ(_box.icon(), QMessageBox::Critical);
  });
  ShowLaunchError(QStringLiteral("Failed to launch \"<x>\"."), true, FApplication);
  EXPECT_TRUE(shown);
}

} // namespace
