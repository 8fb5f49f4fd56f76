/*
 * Ties TNumberUnitForm's number field and unit list to an age option's text. The list rows are
 * filled from AgeUnitRecs in order, so row n and record n name the same unit, and RowOfAgeUnit
 * maps a unit back to its row. SetValueAsText splits a text into the two controls and ValueAsText
 * joins them again. IsStorable accepts a text only when AgeTextToSeconds converts it, and
 * EditAgeOption stores the joined text when the hook-run dialog returns OK.
 */
#include "editor/grid/KestOptionsEditAge.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

namespace {

int RowOfAgeUnit(TAgeUnit _unit) {
  const auto& recs = AgeUnitRecs();
  for (size_t row = 0; row < recs.size(); ++row)
    if (recs[row].AgeUnit == _unit)
      return int(row);
  // -1 when no record has the unit; setCurrentIndex(-1) then leaves no row selected.
  return -1;
}

} // namespace

TfrmEditAge::TfrmEditAge(QWidget* _owner) : TNumberUnitForm(_owner) {
  setObjectName(QStringLiteral("frmEditAge"));
  txtAge = FNumber;
  cmbUnit = FUnit;
  txtAge->setObjectName(QStringLiteral("txtAge"));
  cmbUnit->setObjectName(QStringLiteral("cmbUnit"));
  for (const TAgeUnitRec& rec : AgeUnitRecs())
    cmbUnit->addItem(rec.Caption);
  // No unit is selected until SetValueAsText picks one.
  cmbUnit->setCurrentIndex(-1);
  FinishLayout();
}

QString TfrmEditAge::ValueAsText() const {
  const QString number = NumberText();
  if (number.isEmpty())
    return {};
  const int row = cmbUnit->currentIndex();
  const auto& recs = AgeUnitRecs();
  return number +
         AgeUnitToText(row >= 0 && row < int(recs.size()) ? recs[size_t(row)].AgeUnit : auNone);
}

void TfrmEditAge::SetValueAsText(const QString& _text) {
  int64_t number = 0;
  TAgeUnit unit = auNone;
  if (!ParseAgeText(_text, number, unit)) {
    // Text that does not parse keeps whatever is in the number field.
    cmbUnit->setCurrentIndex(RowOfAgeUnit(auDay));
    return;
  }
  txtAge->setText(QString::number(number));
  cmbUnit->setCurrentIndex(RowOfAgeUnit(unit));
}

bool TfrmEditAge::IsStorable(const QString& _value) const {
  return AgeTextToSeconds(_value) != -1;
}

void EditAgeOption(TInheritingAgeOption& _option) {
  TfrmEditAge dialog(QApplication::activeWindow());
  dialog.setWindowTitle(_option.Caption());
  dialog.SetValueAsText(_option.OwnValue());
  if (TDialogHookSeam<TfrmEditAge>::Exec(dialog) == QDialog::Accepted)
    _option.SetValue(dialog.ValueAsText());
}
