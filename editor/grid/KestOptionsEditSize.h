#pragma once

// The size editor: a size option's value as a number and a unit chosen from a list, metric
// (kilobyte = 1000 bytes) or 1024-based, so the user never types the unit text. The option grid's
// edit button opens it for size options.

#include "editor/grid/NumberUnitForm.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/gui/DialogHook.h"

#include <array>

class QRadioButton;

class TfrmEditSize final : public TNumberUnitForm {
public:
  // The units of the list's five rows, per column.
  static constexpr std::array<TSizeUnit, 5> MetricUnits{suB, suKB, suMB, suGB, suTB};
  static constexpr std::array<TSizeUnit, 5> BinaryUnits{suB, suKiB, suMiB, suGiB, suTiB};

  explicit TfrmEditSize(QWidget* _owner);

  // The number and the unit of the selected row in the checked column ("5MB", "5MiB"); empty
  // when there is no number. B when no row is selected.
  QString ValueAsText() const override;
  // A valid size text fills the number and selects its unit and column; any other text leaves
  // the number and selects B, metric.
  void SetValueAsText(const QString& _text) override;

  QLineEdit* txtSize = nullptr; // the number field
  QComboBox* cmbUnit = nullptr; // the unit list
  QRadioButton* radMetric = nullptr;
  QRadioButton* radSI = nullptr;

protected:
  bool IsStorable(const QString& _value) const override;

private:
  void ShowUnitTexts();
  void SelectUnit(bool _metric, int _row);
};

// Edits the option's own value (not the inherited one) under its caption; OK stores the result.
void EditSizeOption(TInheritingSizeOption& _option);

namespace EditSizeTesting {
using TDialogHookScope = TDialogHookSeam<TfrmEditSize>::TScope;
} // namespace EditSizeTesting
