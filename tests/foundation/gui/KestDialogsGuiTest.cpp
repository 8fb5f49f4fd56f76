/*
 * Exercises the message dialog: keys, closing, default focus, the check box variant, help, layout,
 * plain text, fitting the screen with very large texts, Ctrl+C copying and button captions. Each
 * test installs a MessageDialogTesting hook scope whose callback acts as the user while the form
 * is shown. ShowMessageDlg then returns the modal result that the callback's key, click or close
 * produced.
 */
#include "foundation/gui/KestDialogs.h"

#include "foundation/gui/LangKestDialogs.h"

#include "tests/common/GuiTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class KestDialogsGuiTest : public TGuiTest {
protected:
  // Shows a dialog and lets _user play it; returns the modal result.
  static TModalResult Show(TMsgDlgButtons _buttons, std::function<void(TMessageForm&)> _user,
                           const QString& _text = QStringLiteral("Continue?"),
                           const QString& _caption = QStringLiteral("Title")) {
    // The scope lives until the function returns, so the hook serves exactly this one
    // ShowMessageDlg call.
    const MessageDialogTesting::TDialogHookScope user(std::move(_user));
    return ShowMessageDlg(_text, mtConfirmation, _buttons, 0, _caption);
  }
};

TEST_F(KestDialogsGuiTest, KeysPressTheDefaultAndTheCancellingButtons) {
  struct TCase {
    TMsgDlgButtons Buttons;
    Qt::Key Key;
    TModalResult Expected;
  };
  // Return picks the default button: Yes from Yes/No, OK from OK/Cancel, Retry from
  // Abort/Retry/Ignore. Escape gives No, Cancel, or OK when OK is the only button.
  const TCase cases[] = {
      {{mbYes, mbNo}, Qt::Key_Return, mrYes},
      {{mbYes, mbNo}, Qt::Key_Escape, mrNo},
      {{mbOK, mbCancel}, Qt::Key_Return, mrOk},
      {{mbOK, mbCancel}, Qt::Key_Escape, mrCancel},
      {{mbOK}, Qt::Key_Escape, mrOk},
      {{mbYes, mbNo, mbCancel}, Qt::Key_Escape, mrCancel},
      {{mbAbort, mbRetry, mbIgnore}, Qt::Key_Return, mrRetry},
      // No cancelling button: Esc does nothing and the dialog stays until it is closed.
      {{mbAbort, mbRetry, mbIgnore}, Qt::Key_Escape, mrCancel},
  };
  for (const TCase& c : cases) {
    bool stillOpen = false;
    const TModalResult result = Show(c.Buttons, [&](TMessageForm& _form) {
      // The key goes to the focused widget as a real key press would, or to the form when nothing
      // has focus.
      QTest::keyClick(_form.focusWidget() ? _form.focusWidget() : &_form, c.Key);
      stillOpen = _form.isVisible();
    });
    EXPECT_EQ(result, c.Expected) << int(c.Key);
    // Only this button set with Escape expects the dialog still visible after the key.
    if (c.Key == Qt::Key_Escape && c.Buttons == TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}) {
      EXPECT_TRUE(stillOpen);
    }
  }
}

TEST_F(KestDialogsGuiTest, ClosingTheWindowGivesCancel) {
  // Yes/No has no Cancel button, yet closing the window still gives mrCancel.
  EXPECT_EQ(Show({mbYes, mbNo}, [](TMessageForm& _form) { _form.close(); }), mrCancel);
}

TEST_F(KestDialogsGuiTest, TheDefaultButtonHasTheFocus) {
  bool focused = false;
  // Yes is listed last, but it is the default, takes the focus, and Space on it presses it.
  const TModalResult result = Show({mbNo, mbCancel, mbYes}, [&](TMessageForm& _form) {
    focused = _form.focusWidget() == _form.Button(mbYes) && _form.Button(mbYes)->isDefault();
    QTest::keyClick(_form.focusWidget(), Qt::Key_Space);
  });
  EXPECT_TRUE(focused);
  EXPECT_EQ(result, mrYes);
}

TEST_F(KestDialogsGuiTest, CheckBoxStateIsReturnedUnlessCancelled) {
  // Runs twice. The box starts unchecked each time and is ticked; OK hands back true, while Cancel
  // leaves checked false.
  for (const bool cancel : {false, true}) {
    bool checked = false;
    const MessageDialogTesting::TDialogHookScope user([&](TMessageForm& _form) {
      ASSERT_NE(_form.Checkbox, nullptr);
      EXPECT_FALSE(_form.Checkbox->isChecked());
      _form.Checkbox->setChecked(true);
      _form.Button(cancel ? mbCancel : mbOK)->click();
    });
    ShowMessageDlgCheck(QStringLiteral("Text"), mtInformation, {mbOK, mbCancel}, 0, checked);
    EXPECT_EQ(checked, !cancel);
  }
}

TEST_F(KestDialogsGuiTest, HelpOpensTheApplicationsHelpAndLeavesTheDialogOpen) {
  struct TCase {
    int HelpContext;
    bool Installed;
    QList<int> Opened;
  };
  // Context 5 with a handler installed opens help once per click. Context 0, or no handler at all,
  // opens nothing. In every case the dialog stays open until OK.
  const TCase cases[] = {{5, true, {5, 5}}, {0, true, {}}, {5, false, {}}};
  for (const TCase& c : cases) {
    QList<int> opened;
    // The handler scope is destroyed at the end of each iteration, so the next case starts without
    // it.
    std::unique_ptr<TApplicationHelpScope> help;
    if (c.Installed)
      help = std::make_unique<TApplicationHelpScope>([&](int _context) { opened << _context; });
    bool stayed = false;
    const MessageDialogTesting::TDialogHookScope user([&](TMessageForm& _form) {
      _form.Button(mbHelp)->click();
      _form.Button(mbHelp)->click();
      stayed = _form.isVisible();
      _form.Button(mbOK)->click();
    });
    EXPECT_EQ(ShowMessageDlg(QStringLiteral("Text"), mtInformation, {mbOK, mbHelp}, c.HelpContext),
              mrOk);
    EXPECT_TRUE(stayed) << c.HelpContext;
    EXPECT_EQ(opened, c.Opened) << c.HelpContext;
  }
}

TEST_F(KestDialogsGuiTest, LayoutFitsTextAndButtons) {
  QRect group;
  int clientWidth = 0;
  QRect label;
  Show(
      {mbYes, mbNo, mbCancel},
      [&](TMessageForm& _form) {
        // The rectangle spanning the Yes and Cancel buttons stands for the button group.
        group = _form.Button(mbYes)->geometry().united(_form.Button(mbCancel)->geometry());
        clientWidth = _form.width();
        label = _form.Message->geometry();
      },
      QStringLiteral("Hi"));
  // A one-word message still gives a dialog as wide as the buttons plus margins, the buttons
  // centred below the text.
  EXPECT_GT(group.left(), 0);
  EXPECT_LT(group.right(), clientWidth - 1);
  // The margins must match within 1 px. For example, with width 300 and the group at 50..248, the
  // right margin is 300 - 1 - 248 = 51 against 50 on the left.
  EXPECT_NEAR(group.left(), clientWidth - 1 - group.right(), 1);
  EXPECT_GE(group.top(), label.bottom());
  EXPECT_GE(label.left(), 32) << "the icon stands left of the text";
}

// Markup and entities must come back exactly as given: nothing is interpreted.
TEST_F(KestDialogsGuiTest, TextIsShownAsPlainText) {
  QString shown;
  Show(
      {mbOK}, [&](TMessageForm& _form) { shown = _form.Message->toPlainText(); },
      QStringLiteral("<b>not bold</b> & <a href='x'>no link</a>"));
  EXPECT_EQ(shown, QStringLiteral("<b>not bold</b> & <a href='x'>no link</a>"));
}

// Whatever the text, the box fits the screen with its buttons, also when it is centred over a
// window at the screen's corner; a text higher than the room scrolls, a word longer than a line
// is wrapped inside it, and the field holds the whole text.
TEST_F(KestDialogsGuiTest, TheBoxFitsTheScreenAndALongTextScrolls) {
  // The phrase is 27 characters, so 40000 copies make about 1.08 million characters with no line
  // breaks.
  const QString words = QStringLiteral("lorem ipsum dolor sit amet ").repeated(40000);
  // 37 copies make a 999-character line; 1000 such lines joined by CR LF come to about 1 MB.
  const QString line = QStringLiteral("lorem ipsum dolor sit amet ").repeated(37);
  QStringList lines;
  for (int i = 0; i < 1000; ++i)
    lines.append(line);
  struct TCase {
    const char* Name;
    QString Text;
    bool Scrolls;
  };
  const TCase cases[] = {
      {"a question", QStringLiteral("Continue?"), false},
      {"1 MB of words", words, true},
      {"1 MB in 1000 lines", lines.join(QStringLiteral("\r\n")), true},
      {"a word of 1 MB", QString(1000000, QLatin1Char('x')), true},
  };
  // A 200×100 window at the bottom-right of the available area, so a box centred over it would
  // leave the screen unless it is kept inside.
  QWidget corner;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  corner.setGeometry(QRect(screen.bottomRight() - QPoint(200, 100), QSize(200, 100)));
  corner.show();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QRect box;
    QRect client;
    QRect buttons;
    QAbstractScrollArea* field = nullptr;
    int scrollRange = -1;
    QString shown;
    Show(
        {mbYes, mbNo},
        [&](TMessageForm& _form) {
          box = _form.frameGeometry();
          client = _form.rect();
          buttons = _form.Button(mbYes)->geometry().united(_form.Button(mbNo)->geometry());
          // The text field is found by the object name "Message". If it is not a scroll area the
          // pointer stays null, and the assertion below stops the case.
          field = _form.findChild<QAbstractScrollArea*>(QStringLiteral("Message"));
          if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
            scrollRange = text->verticalScrollBar()->maximum();
            shown = text->toPlainText();
          }
        },
        c.Text);
    EXPECT_TRUE(screen.contains(box))
        << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
        << " on " << screen.width() << "x" << screen.height();
    EXPECT_TRUE(client.contains(buttons));
    ASSERT_NE(field, nullptr) << "no scrolling text";
    // The vertical scroll range is positive only when the text overflows the field; the short
    // question must not scroll.
    EXPECT_EQ(scrollRange > 0, c.Scrolls) << scrollRange;
    // Long paragraphs may be shown in pieces, each on lines of its own; no character is lost.
    const auto withoutBreaks = [](QString _text) {
      return _text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    };
    // Line breaks are stripped from both sides before comparing, so the split into lines may
    // differ as long as every other character survives.
    EXPECT_EQ(withoutBreaks(shown), withoutBreaks(c.Text));
  }
}

TEST_F(KestDialogsGuiTest, CtrlCCopiesCaptionTextAndButtons) {
  // The clipboard is cleared first, so its text can only come from the Ctrl+C press.
  QApplication::clipboard()->clear();
  Show(
      {mbYes, mbNo},
      [](TMessageForm& _form) {
        QTest::keyClick(&_form, Qt::Key_C, Qt::ControlModifier);
        _form.Button(mbNo)->click();
      },
      QStringLiteral("Line one\nline two"));
  // The copy frames the caption, the text and the buttons with lines of 27 hyphens; each button
  // caption is followed by three spaces.
  const QString hyphens(27, QLatin1Char('-'));
  EXPECT_EQ(QApplication::clipboard()->text(), hyphens + "\nTitle\n" + hyphens +
                                                   "\nLine one\nline two\n" + hyphens +
                                                   "\nYes   No   \n" + hyphens + "\n");
}

TEST_F(KestDialogsGuiTest, DefaultButtonAndLanguageCaptions) {
  EXPECT_EQ(GetDefaultButton({mbYes, mbNo, mbOK}), mbOK);
  EXPECT_EQ(GetDefaultButton({mbYes, mbNo}), mbYes);
  // The default for Abort/Ignore is expected to be mbRetry even though Retry is not in the set.
  EXPECT_EQ(GetDefaultButton({mbAbort, mbIgnore}), mbRetry);

  EXPECT_EQ(ButtonCaption(mbOK), QStringLiteral("OK"));
  // Loading the language texts changes the captions that ButtonCaption returns, so OK reads
  // differently before and after this call.
  LoadDialogTexts();
  EXPECT_EQ(ButtonCaption(mbOK), QStringLiteral("&OK"));
  EXPECT_EQ(ButtonCaption(mbYesToAll), QStringLiteral("Yes to &All")) << "no language text";
  EXPECT_EQ(CheckBoxCaption(), QStringLiteral("&Don't show this message again"));
}

} // namespace
