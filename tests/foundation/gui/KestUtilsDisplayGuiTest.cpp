/*
 * Checks the display helpers inside a GUI test application. Line height is derived from a widget,
 * or from font metrics plus a screen resolution. Clipboard text can be cut short and can carry a
 * password-manager hint. Taskbar flashing is called with a real window and with null.
 */
#include "foundation/gui/KestUtilsDisplay.h"
#include "tests/common/GuiTestApp.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QMimeData>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

using KestUtilsDisplayGuiTest = TGuiTest;

TEST_F(KestUtilsDisplayGuiTest, LineHeightFollowsFontAndResolution) {
  QWidget widget;
  // The one-argument form is checked against the form that takes the widget's font and the widget,
  // so both must agree.
  const int height = CalcLineHeight(widget);
  EXPECT_GT(height, 5);
  EXPECT_EQ(CalcLineHeight(widget.font(), widget), height);

  const QFontMetrics metrics(CreateIconTitleFont());
  // One step from 125 to 126 adds exactly one pixel, and at 96 the result is the font height plus
  // five, so the resolution changes the result beyond the font alone.
  EXPECT_EQ(CalcLineHeight(metrics, 126), CalcLineHeight(metrics, 125) + 1);
  EXPECT_EQ(CalcLineHeight(metrics, 96), metrics.height() + 5);
}

TEST_F(KestUtilsDisplayGuiTest, ClipboardTextAndViewerHint) {
  QClipboard* clipboard = QApplication::clipboard();

  ASSERT_TRUE(SetClipboardText(QStringLiteral("line 1\nline 2"), false));
  EXPECT_EQ(clipboard->text(), QStringLiteral("line 1\nline 2"));
  EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

  // The length 6 cuts "secret-and-more" to "secret". The true flag adds the hint format holding
  // those same bytes, which the false call above left out.
  ASSERT_TRUE(CopyTextToClipboard(QStringLiteral("secret-and-more"), 6, true));
  EXPECT_EQ(clipboard->text(), QStringLiteral("secret"));
  EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
            QByteArrayLiteral("secret"));

  QWidget window;
  FlashTaskbarButton(&window); // must not crash without a taskbar
  FlashTaskbarButton(nullptr);
}

} // namespace
