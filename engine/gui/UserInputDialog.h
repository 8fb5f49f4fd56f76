#pragma once

#include "engine/core/FrontEnd.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QLineEdit;

// The multi-field input dialog: one labelled edit field per prompt, OK and Cancel. A prompt that
// begins with InputPromptMask gets a masked field. OK closes the dialog only when the close
// query (if any) agrees.
class TUserInputDialog : public QDialog {
  Q_OBJECT

public:
  TUserInputDialog(QWidget* _owner, const QString& _caption, const QStringList& _prompts,
                   const QStringList& _values);

  void SetCloseQuery(TInputCloseQuery _closeQuery) { FCloseQuery = std::move(_closeQuery); }
  QStringList Values() const;
  QLineEdit* Field(int _index) const { return FFields.value(_index); }
  int FieldCount() const { return static_cast<int>(FFields.size()); }

  void accept() override;

private:
  QList<QLineEdit*> FFields;
  TInputCloseQuery FCloseQuery;
};

// Shows the dialog modally; true with the fields' contents on OK.
bool ExecuteUserInputDialog(QWidget* _owner, const TInputQueryRequest& _request,
                            QStringList& _values);
