#pragma once

// The columns of the system's file dialogs.

class QFileDialog;

// Fits the detail list's columns (name, size, type, date) to what the folder shown holds, as its
// rows come in, so that names and sizes are shown whole rather than cut to the toolkit's fixed
// widths; the folder the dialog opens on also widens it to show them, as far as its screen
// allows. A dialog of the desktop's own (no list of the toolkit's) is left as it is. Called once
// the dialog's folder is set, before it is shown.
void FitFileDialogColumns(QFileDialog& _dialog);
