#pragma once

// The program's entry in the desktop's task bar or dock: run progress and a request for the
// user's attention, sent as the freedesktop launcher-entry D-Bus signal where the desktop
// listens for it. Every failure is ignored: without such a desktop the window works alone.

#include <QString>

#include <cstdint>
#include <memory>

enum TTaskbarProgressState : uint8_t { tpsNormal, tpsPaused, tpsError };

class TTaskbarButton {
public:
  virtual ~TTaskbarButton() = default;
  // _value 0..100.
  virtual void SetProgress(TTaskbarProgressState _state, int _value) = 0;
  virtual void SetUrgent(bool _urgent) = 0;
  // Removes the progress (the window goes away).
  virtual void Clear() = 0;
};

// The desktop file id names the program to the desktop (RunEntryId, the entry the file type
// registration installs).
std::unique_ptr<TTaskbarButton> CreateLauncherEntryTaskbarButton(const QString& _desktopFileId);
