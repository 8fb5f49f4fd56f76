#pragma once

#include "foundation/KestProgramOptions.h"

#include <QRect>
#include <QString>

class QWidget;

// Window positions of a program's settings (TProgramOptions), stored under its RegistryKey as
// _wndName + "Left", "Top", "Right", "Bottom" (REG_DWORD; Right and Bottom exclusive) and
// _wndName + "Maximized". The rectangle is the window's normal geometry (the client area in
// desktop coordinates, as QWidget::geometry gives it), saved and restored in the same form so a
// window never drifts from one start to the next.

// The settings' rectangle of a widget geometry, and back.
TFormRect ToFormRect(const QRect& _geometry);
QRect ToGeometry(const TFormRect& _rect);

// Saves the normal geometry of _wnd and, with _maxState, whether it is maximized. Nothing for a
// null window or a key that cannot be created; registry write errors raise ERegistryException.
void SaveFormPosition(const TProgramOptions& _options, const QWidget* _wnd, const QString& _wndName,
                      bool _maxState);

// Gives _wnd the stored normal geometry (each side that is not stored from _defaultPos) and,
// with _maxState, the stored maximized state; without _maxState the window is left neither
// maximized nor minimized. A rectangle that lies off every screen (a display was removed) is
// moved onto the primary screen. Call it while the window is still hidden.
void LoadFormPosition(const TProgramOptions& _options, QWidget* _wnd, const QString& _wndName,
                      const QRect& _defaultPos, bool _maxState);
// The default is the window's current geometry, 600 wide when its width is 0 and 400 high when
// its height is 0.
void LoadFormPosition(const TProgramOptions& _options, QWidget* _wnd, const QString& _wndName,
                      bool _maxState);

// The default geometry of the overload above for a window geometry.
QRect DefaultFormGeometry(const QRect& _current);

// _rect, moved onto the primary screen's available area (and shrunk to fit it) when no screen
// shows a usable part of it; unchanged when it is visible or there is no screen.
QRect KeepOnScreen(const QRect& _rect);
