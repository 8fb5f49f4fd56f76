#pragma once

// What the progress window asks of the desktop: showing a file or folder in the file manager
// and opening the log file in the user's viewer. Never through a shell; tests install their own.

#include "foundation/runtime/SeamScope.h"

#include <QString>

class TDesktopActions {
public:
  virtual ~TDesktopActions() = default;
  // Shows _path selected in the file manager (its folder opened), or opens the folder.
  virtual void ShowInFileManager(const QString& _path) = 0;
  // Opens _path in the program the desktop associates with it; false when none could be asked.
  virtual bool OpenDocument(const QString& _path) = 0;
};

// The desktop's: the file manager over D-Bus (org.freedesktop.FileManager1), else the folder
// through the desktop's URL handling.
TDesktopActions& DesktopActions();
// Installs other actions while it lives (tests).
class TDesktopActionsScope final : public TSeamScope<TDesktopActions*> {
public:
  explicit TDesktopActionsScope(TDesktopActions& _actions);
};
