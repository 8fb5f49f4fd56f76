#pragma once

// The common frame of the size and age editors: a field for a whole number (digits only), a list
// of units, and OK, Cancel and Clear. Clear empties the number and closes with OK, so the value
// becomes empty. OK is enabled only while the value is empty or one its option can store: a
// number too large for its unit would otherwise be stored as "no value" without a word.

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

class TNumberUnitForm : public QDialog {
public:
  // The digits of a signed 64-bit number.
  static constexpr int MaxDigits = 19;

  explicit TNumberUnitForm(QWidget* _owner);

  virtual QString ValueAsText() const = 0;
  virtual void SetValueAsText(const QString& _text) = 0;

  QPushButton* butOK = nullptr;
  QPushButton* butCancel = nullptr;
  QPushButton* butClear = nullptr;

protected:
  // Whether the option can store this non-empty value.
  virtual bool IsStorable(const QString& _value) const = 0;
  // Places the controls between the number and the buttons; call once from the constructor.
  void FinishLayout(QWidget* _below = nullptr);
  // The trimmed number, or empty.
  QString NumberText() const;
  void UpdateOkButton();

  QLineEdit* FNumber = nullptr;
  QComboBox* FUnit = nullptr;
};
