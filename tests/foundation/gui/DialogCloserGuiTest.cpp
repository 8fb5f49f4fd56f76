#include "foundation/gui/DialogCloser.h"

#include "foundation/gui/KestDialogs.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/TestEnv.h"

#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using DialogCloserGuiTest = TGuiTest;

// Once the program must end, the dialog open then closes, and so does each one shown later: a
// message box answers as closed. (For the rest of the process: each test runs in one of its own.)
TEST_F(DialogCloserGuiTest, TheOpenDialogAndEveryLaterOneClose) {
  QDialog open;
  QTimer::singleShot(0, &open, [] { CloseAllDialogs(); });
  QTimer::singleShot(TestEnv::ScaledMs(20000), &open, &QDialog::accept); // never hang the suite
  EXPECT_EQ(open.exec(), QDialog::Rejected);

  QDialog later;
  QTimer::singleShot(TestEnv::ScaledMs(20000), &later, &QDialog::accept);
  EXPECT_EQ(later.exec(), QDialog::Rejected);
  EXPECT_EQ(ShowMessageDlg(QStringLiteral("Go on?"), mtConfirmation, {mbYes, mbNo}, 0), mrCancel);
}

} // namespace
