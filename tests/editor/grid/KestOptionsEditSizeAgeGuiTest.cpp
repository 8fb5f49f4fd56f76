/*
 * Tests the size and age editor dialogs: how a stored text opens as a number, a unit row and, for
 * sizes, a metric or SI column; how the value text is rebuilt from those controls; when OK is
 * enabled; and what EditSizeOption and EditAgeOption write back. Each case builds a fresh dialog,
 * so no state carries over. The option tests put a dialog hook scope in place before the call, and
 * its handler plays the user by clicking one button.
 */
#include "editor/grid/KestOptionsEditAge.h"
#include "editor/grid/KestOptionsEditSize.h"

#include "tests/common/GuiTestApp.h"
#include "tests/common/PrintQString.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <optional>

namespace {

class SizeAgeEditorsGuiTest : public TGuiTest {};

TEST_F(SizeAgeEditorsGuiTest, SizeTextOpensAsNumberUnitAndColumn) {
  // Row is the unit combo's index: 0 B, 1 KiB or KB, 2 MB, 3 GB or GiB, 4 TB or TiB.
  struct TCase {
    QString Text;
    QString Number;
    bool Metric;
    int Row;
    QString RowText;
  };
  // "0010gb" opens as "10" on metric row 3, so leading zeros and letter case are dropped. An empty
  // text, "12 MB" with its space and the unknown "XB" all open with an empty number on metric row
  // 0.
  const TCase cases[] = {
      {QStringLiteral("100KiB"), QStringLiteral("100"), false, 1, QStringLiteral("KiB")},
      {QStringLiteral("3B"), QStringLiteral("3"), true, 0, QStringLiteral("B")},
      {QStringLiteral("0010gb"), QStringLiteral("10"), true, 3, QStringLiteral("GB")},
      {QStringLiteral("7TiB"), QStringLiteral("7"), false, 4, QStringLiteral("TiB")},
      {QString(), QString(), true, 0, QStringLiteral("B")},
      {QStringLiteral("12 MB"), QString(), true, 0, QStringLiteral("B")},
      {QStringLiteral("5XB"), QString(), true, 0, QStringLiteral("B")},
  };
  for (const TCase& c : cases) {
    TfrmEditSize dialog(nullptr);
    dialog.SetValueAsText(c.Text);
    EXPECT_EQ(dialog.txtSize->text(), c.Number) << c.Text.toStdString();
    EXPECT_EQ(dialog.radMetric->isChecked(), c.Metric) << c.Text.toStdString();
    EXPECT_EQ(dialog.radSI->isChecked(), !c.Metric) << c.Text.toStdString();
    EXPECT_EQ(dialog.cmbUnit->currentIndex(), c.Row) << c.Text.toStdString();
    EXPECT_EQ(dialog.cmbUnit->currentText(), c.RowText) << c.Text.toStdString();
  }
}

// The value trims the number (" 5 " on row 2 gives "5MB"). Switching the column keeps the number
// and the row and only renames the unit, so "2GB" becomes "2GiB". No row at all falls back to "B".
TEST_F(SizeAgeEditorsGuiTest, SizeValueFollowsTheCheckedColumn) {
  TfrmEditSize dialog(nullptr);
  EXPECT_EQ(dialog.ValueAsText(), QString());
  dialog.txtSize->setText(QStringLiteral(" 5 "));
  dialog.cmbUnit->setCurrentIndex(2);
  EXPECT_EQ(dialog.ValueAsText(), QStringLiteral("5MB"));
  dialog.SetValueAsText(QStringLiteral("2GB"));
  dialog.radSI->setChecked(true);
  EXPECT_EQ(dialog.cmbUnit->itemText(3), QStringLiteral("GiB"));
  EXPECT_EQ(dialog.ValueAsText(), QStringLiteral("2GiB"));
  dialog.radMetric->setChecked(true);
  EXPECT_EQ(dialog.ValueAsText(), QStringLiteral("2GB"));
  dialog.cmbUnit->setCurrentIndex(-1);
  EXPECT_EQ(dialog.ValueAsText(), QStringLiteral("2B"));

  // Digits only, at most 19 of them.
  dialog.txtSize->clear();
  // The whole insert is refused, not just the letter, so the field stays empty.
  dialog.txtSize->insert(QStringLiteral("12a"));
  EXPECT_EQ(dialog.txtSize->text(), QString());
  // 25 nines are cut down to the digit limit.
  dialog.txtSize->insert(QString(25, u'9'));
  EXPECT_LE(dialog.txtSize->text().size(), TNumberUnitForm::MaxDigits);
}

// OK follows whether the number times the unit fits. 9000000 TB is 9×10^18 bytes and passes, while
// 9000000 TiB is about 9.9×10^18 and fails.
TEST_F(SizeAgeEditorsGuiTest, OkOnlyForValuesTheOptionCanStore) {
  TfrmEditSize size(nullptr);
  EXPECT_TRUE(size.butOK->isEnabled()); // empty: no limit
  size.SetValueAsText(QStringLiteral("9000000TB"));
  EXPECT_TRUE(size.butOK->isEnabled());
  size.txtSize->setText(QStringLiteral("9999999999999999999")); // beyond 64 bits
  EXPECT_FALSE(size.butOK->isEnabled());
  size.txtSize->setText(QStringLiteral("9000000"));
  EXPECT_TRUE(size.butOK->isEnabled());
  size.cmbUnit->setCurrentIndex(4);
  size.radSI->setChecked(true); // 9000000 TiB does not fit 64 bits
  EXPECT_FALSE(size.butOK->isEnabled());

  TfrmEditAge age(nullptr);
  // An empty text opens on days, so the unit row is set before the number is typed.
  age.SetValueAsText(QString()); // days
  age.txtAge->setText(QStringLiteral("5"));
  EXPECT_TRUE(age.butOK->isEnabled());
  age.cmbUnit->setCurrentIndex(-1); // a number without unit is no age
  EXPECT_FALSE(age.butOK->isEnabled());
}

// There are seven unit rows, with weeks at 4 and years at 6. "2WK" shows that case is ignored. "3
// days" cannot be read, so it opens with an empty number on days.
TEST_F(SizeAgeEditorsGuiTest, AgeTextOpensAsNumberAndUnit) {
  struct TCase {
    QString Text;
    QString Number;
    QString Unit;
  };
  const TCase cases[] = {
      {QStringLiteral("30d"), QStringLiteral("30"), QStringLiteral("days (d)")},
      {QStringLiteral("2WK"), QStringLiteral("2"), QStringLiteral("weeks (wk)")},
      {QStringLiteral("90s"), QStringLiteral("90"), QStringLiteral("seconds (s)")},
      {QString(), QString(), QStringLiteral("days (d)")},
      {QStringLiteral("3 days"), QString(), QStringLiteral("days (d)")},
  };
  for (const TCase& c : cases) {
    TfrmEditAge dialog(nullptr);
    ASSERT_EQ(dialog.cmbUnit->count(), 7);
    dialog.SetValueAsText(c.Text);
    EXPECT_EQ(dialog.txtAge->text(), c.Number) << c.Text.toStdString();
    EXPECT_EQ(dialog.cmbUnit->currentText(), c.Unit) << c.Text.toStdString();
  }
  TfrmEditAge dialog(nullptr);
  dialog.txtAge->setText(QStringLiteral("7"));
  dialog.cmbUnit->setCurrentIndex(4);
  EXPECT_EQ(dialog.ValueAsText(), QStringLiteral("7wk"));
  dialog.cmbUnit->setCurrentIndex(-1);
  EXPECT_EQ(dialog.ValueAsText(), QStringLiteral("7"));
}

// Each emplace destroys the previous hook scope before building the next, so one handler answers
// each Edit call. The handlers show that Cancel keeps the value, OK with the metric column turns
// "100KiB" into "100KB", and Clear empties the option's own value.
TEST_F(SizeAgeEditorsGuiTest, OptionsGetTheResultOfOkAndClearButNotOfCancel) {
  TSizeOption parent(QStringLiteral("1GB"), QStringLiteral("Parent"), QStringLiteral("Parent"), 0);
  TInheritingSizeOption size(&parent, false, QString(), QStringLiteral("MaxSize"),
                             QStringLiteral("Maximum size"), 0);
  size.SetValue(QStringLiteral("100KiB"));
  QString caption;
  QString shown;
  std::optional<EditSizeTesting::TDialogHookScope> user;

  user.emplace([&](TfrmEditSize& _dialog) { _dialog.butCancel->click(); });
  EditSizeOption(size);
  EXPECT_EQ(size.Value(), QStringLiteral("100KiB"));

  user.emplace([&](TfrmEditSize& _dialog) {
    caption = _dialog.windowTitle();
    shown = _dialog.ValueAsText();
    _dialog.radMetric->setChecked(true);
    _dialog.butOK->click();
  });
  EditSizeOption(size);
  EXPECT_EQ(caption, QStringLiteral("Maximum size"));
  EXPECT_EQ(shown, QStringLiteral("100KiB"));
  EXPECT_EQ(size.Value(), QStringLiteral("100KB"));

  user.emplace([&](TfrmEditSize& _dialog) { _dialog.butClear->click(); });
  EditSizeOption(size);
  EXPECT_EQ(size.OwnValue(), QString());

  TInheritingAgeOption age(nullptr, false, QString(), QStringLiteral("MaxAge"),
                           QStringLiteral("Maximum age"), 0);
  age.SetValue(QStringLiteral("30d"));
  std::optional<EditAgeTesting::TDialogHookScope> ageUser;
  ageUser.emplace([&](TfrmEditAge& _dialog) {
    shown = _dialog.ValueAsText();
    _dialog.txtAge->setText(QStringLiteral("2"));
    _dialog.cmbUnit->setCurrentIndex(6);
    _dialog.butOK->click();
  });
  EditAgeOption(age);
  EXPECT_EQ(shown, QStringLiteral("30d"));
  EXPECT_EQ(age.Value(), QStringLiteral("2yr"));
  ageUser.emplace([&](TfrmEditAge& _dialog) { _dialog.butClear->click(); });
  EditAgeOption(age);
  EXPECT_EQ(age.OwnValue(), QString());
}

} // namespace
