#pragma once

// What every multi-line field of the system's dialogs shares.

class QPlainTextEdit;

// Tab and Shift+Tab move the focus on, as in any other field, and never type a tab character: a
// keyboard user who presses Tab to reach a button would otherwise save a tab inside a path or a
// list item, shown only as a gap. Every multi-line field of a dialog is made with this.
void MakeTabMoveFocus(QPlainTextEdit& _field);
