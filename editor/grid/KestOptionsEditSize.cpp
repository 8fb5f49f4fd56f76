/*
 * Builds the size form on TNumberUnitForm. The unit list has five rows whose texts come from
 * MetricUnits or BinaryUnits, whichever radio button is checked. A row index therefore means the
 * same step, from B up to T, in both columns, and only its text and unit change. SetValueAsText
 * picks the column and the row from a parsed text. ValueAsText reads the unit from the selected
 * row of the checked column, and IsStorable accepts what SizeTextToBytes converts.
 */
#include "editor/grid/KestOptionsEditSize.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

int RowOf(const std::array<TSizeUnit, 5>& _units, TSizeUnit _unit) {
  const auto found = std::find(_units.begin(), _units.end(), _unit);
  return found == _units.end() ? -1 : int(found - _units.begin());
}

} // namespace

TfrmEditSize::TfrmEditSize(QWidget* _owner) : TNumberUnitForm(_owner) {
  setObjectName(QStringLiteral("frmEditSize"));
  txtSize = FNumber;
  cmbUnit = FUnit;
  txtSize->setObjectName(QStringLiteral("txtSize"));
  cmbUnit->setObjectName(QStringLiteral("cmbUnit"));
  // Empty items only make the five rows; ShowUnitTexts gives them their texts, here and after
  // every toggle.
  for (size_t row = 0; row < MetricUnits.size(); ++row)
    cmbUnit->addItem(QString());
  radMetric = new QRadioButton(QStringLiteral("Metric (kilobyte = 1000 bytes)"), this);
  radMetric->setObjectName(QStringLiteral("radMetric"));
  radMetric->setChecked(true);
  radSI = new QRadioButton(QStringLiteral("ISU (kibibyte = 1024 bytes)"), this);
  radSI->setObjectName(QStringLiteral("radSI"));
  // Only radMetric is connected. The two radios are exclusive, so checking either one toggles
  // radMetric and runs this. The texts are rewritten and the OK button is checked again, because
  // the same row now stands for another unit.
  connect(radMetric, &QRadioButton::toggled, this, [this] {
    ShowUnitTexts();
    UpdateOkButton();
  });

  auto* radios = new QWidget(this);
  auto* radiosLayout = new QVBoxLayout(radios);
  radiosLayout->setContentsMargins(0, 0, 0, 0);
  radiosLayout->addWidget(radMetric);
  radiosLayout->addWidget(radSI);
  ShowUnitTexts();
  cmbUnit->setCurrentIndex(0);
  FinishLayout(radios);
}

void TfrmEditSize::ShowUnitTexts() {
  const auto& units = radMetric->isChecked() ? MetricUnits : BinaryUnits;
  for (size_t row = 0; row < units.size(); ++row)
    cmbUnit->setItemText(int(row), SizeUnitToText(units[row]));
}

void TfrmEditSize::SelectUnit(bool _metric, int _row) {
  (_metric ? radMetric : radSI)->setChecked(true);
  cmbUnit->setCurrentIndex(_row);
}

QString TfrmEditSize::ValueAsText() const {
  const QString number = NumberText();
  if (number.isEmpty())
    return {};
  const int row = cmbUnit->currentIndex();
  const auto& units = radMetric->isChecked() ? MetricUnits : BinaryUnits;
  // For example, number 5 with row 2 selected gives suMB and "5MB" when Metric is checked, and
  // suMiB and "5MiB" under ISU.
  return number + SizeUnitToText(row >= 0 && row < int(units.size()) ? units[size_t(row)] : suB);
}

void TfrmEditSize::SetValueAsText(const QString& _text) {
  int64_t number = 0;
  TSizeUnit unit = suNone;
  if (!ParseSizeText(_text, number, unit)) {
    SelectUnit(true, 0);
    return;
  }
  txtSize->setText(QString::number(number));
  // The unit's own table decides the column. RowOf gives -1 when the unit is not among that
  // table's five, and then no row is selected.
  if (IsMetricSizeUnit(unit))
    SelectUnit(true, RowOf(MetricUnits, unit));
  else
    SelectUnit(false, RowOf(BinaryUnits, unit));
}

bool TfrmEditSize::IsStorable(const QString& _value) const {
  return SizeTextToBytes(_value) != -1;
}

void EditSizeOption(TInheritingSizeOption& _option) {
  TfrmEditSize dialog(QApplication::activeWindow());
  dialog.setWindowTitle(_option.Caption());
  dialog.SetValueAsText(_option.OwnValue());
  if (TDialogHookSeam<TfrmEditSize>::Exec(dialog) == QDialog::Accepted)
    _option.SetValue(dialog.ValueAsText());
}
