/*
 * Builds the shared number-and-unit dialog. The constructor creates the digit-only field, the unit
 * list and the three buttons and connects the buttons. A derived form then calls FinishLayout once
 * its own controls exist. FinishLayout arranges everything and only then hooks the field and the
 * unit list to UpdateOkButton, which asks the derived form's ValueAsText and IsStorable whether OK
 * may be pressed. Clear empties the field and accepts, so the caller reads an empty value.
 */
#include "editor/grid/NumberUnitForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Width of the number field in digits.
constexpr int NumberFieldDigits = 16;

} // namespace

TNumberUnitForm::TNumberUnitForm(QWidget* _owner) : QDialog(_owner) {
  FNumber = new QLineEdit(this);
  // The pattern allows 0 to MaxDigits ASCII digits and nothing else, so no sign, space or
  // separator can be typed; an empty field matches too.
  FNumber->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(MaxDigits)), FNumber));
  FNumber->setMaxLength(MaxDigits);
  // The minimum width is the advance of NumberFieldDigits zeros in the dialog font, e.g. 16 zeros,
  // narrower than the 19 digits the field accepts.
  FNumber->setMinimumWidth(fontMetrics().horizontalAdvance(QString(NumberFieldDigits, u'0')));
  FUnit = new QComboBox(this);
  FUnit->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  butOK = new QPushButton(QStringLiteral("OK"), this);
  butOK->setObjectName(QStringLiteral("butOK"));
  // As the default button, OK is what Enter presses.
  butOK->setDefault(true);
  butCancel = new QPushButton(QStringLiteral("Cancel"), this);
  butCancel->setObjectName(QStringLiteral("butCancel"));
  // Cancel and Clear never take over Enter when they get focus.
  butCancel->setAutoDefault(false);
  butClear = new QPushButton(QStringLiteral("Clear"), this);
  butClear->setObjectName(QStringLiteral("butClear"));
  butClear->setAutoDefault(false);

  connect(butOK, &QPushButton::clicked, this, [this] {
    // Accepts only while OK is enabled, so a value IsStorable refused cannot close the dialog this
    // way.
    if (butOK->isEnabled())
      accept();
  });
  connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(butClear, &QPushButton::clicked, this, [this] {
    // The number is emptied before accept, so ValueAsText then gives the empty value the caller
    // treats as no value.
    FNumber->clear();
    accept();
  });
}

void TNumberUnitForm::FinishLayout(QWidget* _below) {
  auto* value = new QHBoxLayout;
  value->addWidget(FNumber, 1);
  value->addWidget(FUnit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(butOK);
  buttons->addWidget(butCancel);
  buttons->addWidget(butClear);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(value);
  if (_below != nullptr)
    layout->addWidget(_below);
  // Half a text line of space separates the value controls from the buttons.
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addLayout(buttons);
  // SetFixedSize makes the dialog take its layout's size hint and keeps the user from resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  FNumber->setFocus();
  // Connected only now: the derived form's controls exist from here on.
  connect(FNumber, &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
  connect(FUnit, &QComboBox::currentIndexChanged, this, [this] { UpdateOkButton(); });
  // Sets OK's first state, since no change signal has fired yet.
  UpdateOkButton();
}

QString TNumberUnitForm::NumberText() const {
  return FNumber->text().trimmed();
}

void TNumberUnitForm::UpdateOkButton() {
  const QString value = ValueAsText();
  // An empty value is always allowed; otherwise the derived IsStorable decides.
  butOK->setEnabled(value.isEmpty() || IsStorable(value));
}
