/*
 * Starts external programs. ProcessStarter() returns the starter installed through a
 * TProcessStarterScope when there is one, else a QProcess-based one. StartDetached launches a
 * program without waiting and reports why a launch failed. Start runs a program, discards its
 * output, and calls back once with the exit code and its trimmed error output.
 */
#include "editor/window/ProcessStarter.h"

#include <QCoreApplication>
#include <QProcess>

#include <utility>

namespace {

// What a failed program said is shown in a message box: enough to read, never a flood.
constexpr qsizetype cMaxErrorOutput = 4096;

// Error output is decoded in the local 8-bit encoding. Past 4096 characters it is cut and marked,
// so 5000 characters become 4099.
QString ErrorOutputOf(QProcess& _process) {
  QString text = QString::fromLocal8Bit(_process.readAllStandardError()).trimmed();
  if (text.size() > cMaxErrorOutput)
    text = text.left(cMaxErrorOutput) + QStringLiteral("...");
  return text;
}

class TQtProcessStarter final : public IProcessStarter {
public:
  bool StartDetached(const QString& _program, const QStringList& _arguments,
                     QString& _error) override {
    QProcess process;
    process.setProgram(_program);
    process.setArguments(_arguments);
    // The child reads an empty input rather than the editor's own.
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
      return true;
    _error = process.errorString();
    return false;
  }

  void Start(const QString& _program, const QStringList& _arguments, TFinished _finished) override {
    // Owned by the application until it has ended, so a closed window cannot lose its report.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(_program);
    process->setArguments(_arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // The process is the context of both connections, so they end when it is deleted. A crash
    // reports -1 with its error output, or with the error string when that output is empty.
    QObject::connect(process, &QProcess::finished, process,
                     [process, _finished](int _exitCode, QProcess::ExitStatus _status) {
                       QString errors = ErrorOutputOf(*process);
                       if (_status != QProcess::NormalExit)
                         _finished(-1, errors.isEmpty() ? process->errorString() : errors);
                       else
                         _finished(_exitCode, errors);
                       process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, _finished](QProcess::ProcessError _error) {
                       // Only a failed start is reported here, because in that case QProcess emits
                       // no finished signal; other errors are followed by finished.
                       if (_error != QProcess::FailedToStart)
                         return;
                       _finished(-1, process->errorString());
                       process->deleteLater();
                     });
    process->start();
  }
};

IProcessStarter* GStarter = nullptr;

IProcessStarter* ExchangeStarter(IProcessStarter* _starter) {
  return std::exchange(GStarter, _starter);
}

} // namespace

IProcessStarter& ProcessStarter() {
  static TQtProcessStarter qtStarter;
  // The QProcess-based starter is created on the first call.
  return GStarter != nullptr ? *GStarter : qtStarter;
}

TProcessStarterScope::TProcessStarterScope(IProcessStarter& _starter)
    : TSeamScope(ExchangeStarter, &_starter) {}
