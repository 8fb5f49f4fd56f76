/*
 * Shows the launcher's questions and errors. A message box is used when there is a display, the
 * controlling terminal when there is none, and otherwise standard error. TDialogApplication
 * creates the QApplication only on first use by a box, and never when the process already has one.
 * AskStartConfirmation and ShowLaunchError choose their channel from the display and terminal
 * flags. AskOnTerminal reads a one-line answer from /dev/tty.
 */
#include "launcher/LauncherDialogs.h"

#include "foundation/Globals.h"
#include "foundation/GuiDisplay.h"
#include "foundation/KestOptions.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/WriteAll.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

QString DisplayFailedLine() {
  return DisplayFailedMessage(QStringLiteral("zentavo"));
}

TConfirmAnswer AskOnTerminal(const QString& _question) {
  // /dev/tty is used instead of standard input, so a redirected input cannot answer the question.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0)
    return TConfirmAnswer::CannotAsk;
  WriteAll(tty, LangStringFmt(S_LAUNCH_CONFIRM_PROMPT, _question).toLocal8Bit());
  QByteArray answer;
  char c = 0;
  for (;;) {
    // The answer is read one byte at a time up to the newline. A read interrupted by a signal is
    // retried, and end of input or an error ends the line with what was typed so far.
    const ssize_t got = ::read(tty, &c, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || c == '\n')
      break;
    answer.append(c);
  }
  ::close(tty);
  // An empty line or unrecognised text falls to the false default and cancels.
  return TextToBoolDef(QString::fromLocal8Bit(answer).trimmed(), false) ? TConfirmAnswer::Run
                                                                        : TConfirmAnswer::Cancel;
}

} // namespace

TDialogApplication::TDialogApplication() = default;

TDialogApplication::~TDialogApplication() = default;

void TDialogApplication::Ensure() {
  // One application object per process: a second call, or a host's existing instance, skips
  // construction.
  if (FApplication || QApplication::instance() != nullptr)
    return;
  // The scope is held while QApplication is constructed and is given the failure line and exit
  // code 3.
  const TDisplayOpenScope opening(DisplayFailedLine, LauncherFailureExitCode);
  FApplication = std::make_unique<QApplication>(FArgc, FArgv);
}

bool HasControllingTerminal() {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0)
    return false;
  ::close(tty);
  return true;
}

TConfirmAnswer AskStartConfirmation(const QString& _question, bool _hasDisplay, bool _hasTerminal,
                                    TDialogApplication& _application) {
  if (!_hasDisplay)
    return _hasTerminal ? AskOnTerminal(_question) : TConfirmAnswer::CannotAsk;
  _application.Ensure();
  QMessageBox box(QMessageBox::NoIcon, GetProgramTitle(false, false), _question,
                  QMessageBox::Ok | QMessageBox::Cancel);
  // Plain text keeps markup characters in a script's question or name shown literally.
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(LoadString(S_BTN_OK));
  box.button(QMessageBox::Cancel)->setText(LoadString(S_BTN_CANCEL));
  return box.exec() == QMessageBox::Ok ? TConfirmAnswer::Run : TConfirmAnswer::Cancel;
}

void ShowLaunchError(const QString& _message, bool _hasDisplay, TDialogApplication& _application) {
  if (!_hasDisplay) {
    ReportToStandardError(_message);
    return;
  }
  _application.Ensure();
  QMessageBox box(QMessageBox::Critical, GetProgramTitle(false, false), _message, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(LoadString(S_BTN_OK));
  box.exec();
}

void ReportToStandardError(const QString& _message) {
  // Each message is written as one line, with a newline added after it.
  WriteAll(STDERR_FILENO, _message.toLocal8Bit() + '\n');
}
