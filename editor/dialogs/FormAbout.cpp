/*
 * Shows the About box: the program title, the translator credit, a read-only system information
 * field sized in characters, and a button that copies that text. The layout reserves a left strip
 * in which paintEvent draws the program icon. Escape is ignored on press and closes the box on
 * release. ShowAboutBox gathers the system text under a busy cursor and then runs the box modally
 * through the dialog hook seam.
 */
#include "editor/dialogs/FormAbout.h"

#include "editor/dialogs/KestSysInfo.h"
#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/DialogFields.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "widgets/ProgressImages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The icon's side in pixels, which also sets the reserved left strip and the extra top margin.
constexpr int IconSize = 64;
// The field's size in average characters and lines.
constexpr int SysInfoColumns = 76;
constexpr int SysInfoRows = 18;

} // namespace

TfrmAbout::TfrmAbout(QWidget* _owner, const QString& _sysInfoText) : QDialog(_owner) {
  setObjectName(QStringLiteral("frmAbout"));
  // A window-coloured face, as a sheet of paper.
  QPalette colors = palette();
  // The Window role takes the Base colour, and autofill makes the dialog paint that colour behind
  // every control.
  colors.setColor(QPalette::Window, colors.color(QPalette::Base));
  setPalette(colors);
  setAutoFillBackground(true);

  lblVersion = new QLabel(GetProgramTitle(true, false).trimmed(), this);
  lblVersion->setTextFormat(Qt::PlainText);
  QFont title = font();
  title.setBold(true);
  // For example, a 10 pt font gives a 15 pt title.
  title.setPointSizeF(title.pointSizeF() * 1.5);
  lblVersion->setFont(title);
  lblTranslatedBy =
      new QLabel(LangStringFmt(S_CURRENT_TRANSLATION_BY, LangManager().TranslationCredits()), this);
  lblTranslatedBy->setTextFormat(Qt::PlainText);
  txtSysInfo = new QPlainTextEdit(this);
  txtSysInfo->setReadOnly(true);
  MakeTabMoveFocus(*txtSysInfo);
  txtSysInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtSysInfo->setPlainText(_sysInfoText);
  const QFontMetrics metrics = txtSysInfo->fontMetrics();
  // For example, a 7 px average character and 16 px line spacing give a field of 532 by 288
  // pixels.
  txtSysInfo->setFixedSize(metrics.averageCharWidth() * SysInfoColumns,
                           metrics.lineSpacing() * SysInfoRows);
  butCopySysInfo = new QPushButton(LoadString(S_ACT_HELP_COPY_SYS_INFO), this);
  // Otherwise the button would become the default when focused, and Enter would copy instead of
  // acting on the dialog.
  butCopySysInfo->setAutoDefault(false);
  connect(butCopySysInfo, &QPushButton::clicked, this,
          [this] { SetClipboardText(txtSysInfo->toPlainText(), false); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(butCopySysInfo);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  const QMargins margins = layout->contentsMargins();
  // The icon stands left of the texts, as far from them as from the window's edge.
  layout->setContentsMargins(IconSize + 2 * margins.left(), margins.top() + IconSize / 8,
                             margins.right(), margins.bottom());
  layout->addWidget(lblVersion);
  layout->addWidget(lblTranslatedBy);
  layout->addSpacing(metrics.lineSpacing());
  layout->addWidget(txtSysInfo);
  layout->addLayout(buttons);
  // Fixes the dialog at its layout's size hint, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setWindowTitle(LoadString(S_ACT_HELP_ABOUT));
}

void TfrmAbout::paintEvent(QPaintEvent* _event) {
  QDialog::paintEvent(_event);
  // With the label at x = 86, x = (86 - 64) / 2 = 11. The icon therefore sits 11 px from both the
  // left and top edges.
  const int x = (lblVersion->x() - IconSize) / 2;
  QPainter painter(this);
  ProgramIcon().paint(&painter, QRect(x, x, IconSize, IconSize));
}

void TfrmAbout::keyPressEvent(QKeyEvent* _event) {
  // Escape closes on its release, as the box always has.
  if (_event->key() == Qt::Key_Escape) {
    // This swallows the press so that QDialog does not reject on it.
    _event->accept();
    return;
  }
  QDialog::keyPressEvent(_event);
}

void TfrmAbout::keyReleaseEvent(QKeyEvent* _event) {
  // Auto-repeated releases arrive while the key is held, so only the real release closes the box.
  if (_event->key() == Qt::Key_Escape && !_event->isAutoRepeat()) {
    reject();
    return;
  }
  QDialog::keyReleaseEvent(_event);
}

void ShowAboutBox() {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  const QString sysInfo = GetSystemInfoText();
  TfrmAbout box(QApplication::activeWindow(), sysInfo);
  // The normal cursor is restored before the modal loop, so it does not stay busy while the box is
  // open.
  QApplication::restoreOverrideCursor();
  TDialogHookSeam<TfrmAbout>::Exec(box);
}
