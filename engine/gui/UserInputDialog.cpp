/*
 * Builds a modal dialog with one plain-text label and one edit field per prompt, preset from the
 * given values. When OK is accepted, it returns the fields' texts in prompt order.
 */
#include "engine/gui/UserInputDialog.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TUserInputDialog::TUserInputDialog(QWidget* _owner, const QString& _caption,
                                   const QStringList& _prompts, const QStringList& _values)
    : QDialog(_owner) {
  setWindowTitle(_caption);
  auto* layout = new QVBoxLayout(this);
  for (qsizetype i = 0; i < _prompts.size(); ++i) {
    QString prompt = _prompts[i];
    // The mask prefix is removed from the label text; its only effect is to turn on password echo.
    const bool masked = prompt.startsWith(InputPromptMask);
    if (masked)
      prompt.remove(0, 1);
    // Prompts come from scripts: never read as markup.
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(prompt);
    // A prompt without a matching value gets an empty field.
    auto* field = new QLineEdit(_values.value(i), this);
    field->setObjectName(QStringLiteral("Field%1").arg(i));
    if (masked)
      field->setEchoMode(QLineEdit::Password);
    // The buddy lets the label's mnemonic move focus to its field.
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    FFields.append(field);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(LoadString(S_BTN_OK));
  buttons->button(QDialogButtonBox::Cancel)->setText(LoadString(S_BTN_CANCEL));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // The dialog is at least 50 average characters of its font wide.
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  if (!FFields.isEmpty())
    FFields.first()->setFocus();
}

QStringList TUserInputDialog::Values() const {
  QStringList values;
  for (const QLineEdit* field : FFields)
    values.append(field->text());
  return values;
}

void TUserInputDialog::accept() {
  // The close query sees the current field texts. When it refuses, OK leaves the dialog open.
  if (FCloseQuery && !FCloseQuery(Values()))
    return;
  QDialog::accept();
}

bool ExecuteUserInputDialog(QWidget* _owner, const TInputQueryRequest& _request,
                            QStringList& _values) {
  TUserInputDialog dialog(_owner, _request.Caption, _request.Prompts, _values);
  dialog.SetCloseQuery(_request.CloseQuery);
  // On Cancel, _values keeps its value. On OK it holds one text per prompt, which may differ in
  // count from the values passed in.
  if (dialog.exec() != QDialog::Accepted)
    return false;
  _values = dialog.Values();
  return true;
}
