#pragma once

// Modal dialogs that tests drive: while a test's hook for a dialog class is installed, every
// dialog of that class runs the hook on the GUI thread once its modal loop has started, in place
// of the user; a dialog the hook leaves open is cancelled. One seam per dialog class.

#include "foundation/runtime/SeamScope.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <mutex>
#include <utility>

template <typename TDialog> class TDialogHookSeam {
public:
  using THook = std::function<void(TDialog&)>;

  // Installs _hook while it lives.
  class TScope final : public TSeamScope<THook> {
  public:
    explicit TScope(THook _hook) : TSeamScope<THook>(&Exchange, std::move(_hook)) {}
  };

  // Shows _dialog modally (through the hook while one is installed); the result of exec().
  static int Exec(TDialog& _dialog) {
    THook hook;
    {
      const std::lock_guard lock(FLock);
      hook = FHook;
    }
    if (hook) {
      QTimer::singleShot(0, &_dialog, [&_dialog, hook] {
        hook(_dialog);
        if (_dialog.isVisible())
          _dialog.reject();
      });
    }
    return _dialog.exec();
  }

private:
  static THook Exchange(THook _hook) {
    const std::lock_guard lock(FLock);
    std::swap(FHook, _hook);
    return _hook;
  }

  static inline std::mutex FLock;
  static inline THook FHook; // guarded by FLock
};
