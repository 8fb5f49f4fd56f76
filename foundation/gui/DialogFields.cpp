/*
 * Sets the Tab behaviour shared by the dialogs' multi-line fields.
 */
#include "foundation/gui/DialogFields.h"

#include <QPlainTextEdit>

void MakeTabMoveFocus(QPlainTextEdit& _field) {
  _field.setTabChangesFocus(true);
}
