#pragma once

// The editor's About box: the program's icon, name and version, who made the current
// translation, and the system information report in a read-only field with a button that copies
// it. Escape closes it.

#include "foundation/gui/DialogHook.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfrmAbout final : public QDialog {
public:
  // _sysInfoText: the report the field shows.
  TfrmAbout(QWidget* _owner, const QString& _sysInfoText);

  QLabel* lblVersion = nullptr;
  QLabel* lblTranslatedBy = nullptr;
  QPlainTextEdit* txtSysInfo = nullptr;
  QPushButton* butCopySysInfo = nullptr;

protected:
  void paintEvent(QPaintEvent* _event) override;
  void keyPressEvent(QKeyEvent* _event) override;
  void keyReleaseEvent(QKeyEvent* _event) override;
};

// Help > About: the box over the active window with the editor's system information, modal.
void ShowAboutBox();

namespace AboutBoxTesting {
using TDialogHookScope = TDialogHookSeam<TfrmAbout>::TScope;
} // namespace AboutBoxTesting
