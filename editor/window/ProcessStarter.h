#pragma once

// How the editor starts other programs (the launcher, itself for a restart, the updater): from
// a program file and an argument vector, never through a shell. Tests install a recorder.

#include "foundation/runtime/SeamScope.h"

#include <QString>
#include <QStringList>

#include <functional>

class IProcessStarter {
public:
  // The program's exit code and what it wrote to its error output; -1 and the reason when it
  // could not be started or did not exit normally.
  using TFinished = std::function<void(int _exitCode, const QString& _errorOutput)>;

  virtual ~IProcessStarter() = default;
  // Starts the program and lets it run on its own; false with the reason in _error when it could
  // not be started.
  virtual bool StartDetached(const QString& _program, const QStringList& _arguments,
                             QString& _error) = 0;
  // Starts the program and calls _finished on the GUI thread once it has ended.
  virtual void Start(const QString& _program, const QStringList& _arguments,
                     TFinished _finished) = 0;
};

IProcessStarter& ProcessStarter();

// Installs another starter while it lives (tests).
class TProcessStarterScope final : public TSeamScope<IProcessStarter*> {
public:
  explicit TProcessStarterScope(IProcessStarter& _starter);
};
