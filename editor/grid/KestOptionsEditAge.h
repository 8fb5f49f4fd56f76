#pragma once

// The age editor: an age option's value as a number and a unit chosen from a list of seven, from
// seconds to years, so the user never types the unit text. The option grid's edit button opens it
// for age options.

#include "editor/grid/NumberUnitForm.h"
#include "foundation/KestOptionsSizeAge.h"
#include "foundation/gui/DialogHook.h"

class TfrmEditAge final : public TNumberUnitForm {
public:
  explicit TfrmEditAge(QWidget* _owner);

  // The number and the selected row's unit text ("7wk"); empty when there is no number; the
  // number alone when no row is selected.
  QString ValueAsText() const override;
  // A valid age text fills the number and selects its unit; any other text leaves the number and
  // selects days.
  void SetValueAsText(const QString& _text) override;

  QLineEdit* txtAge = nullptr;  // the number field
  QComboBox* cmbUnit = nullptr; // the unit list

protected:
  bool IsStorable(const QString& _value) const override;
};

// Edits the option's own value (not the inherited one) under its caption; OK stores the result.
void EditAgeOption(TInheritingAgeOption& _option);

namespace EditAgeTesting {
using TDialogHookScope = TDialogHookSeam<TfrmEditAge>::TScope;
} // namespace EditAgeTesting
