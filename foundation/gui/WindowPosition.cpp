#include "foundation/gui/WindowPosition.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// A window counts as reachable when this much of it (or all of a smaller one) lies on a screen:
// enough to see it and grab it.
constexpr int ReachableEdge = 32;

bool IsReachable(const QRect& _rect) {
  const int needWidth = std::min(ReachableEdge, _rect.width());
  const int needHeight = std::min(ReachableEdge, _rect.height());
  const auto screens = QGuiApplication::screens();
  return std::any_of(screens.begin(), screens.end(), [&](const QScreen* _screen) {
    const QRect visible = _screen->availableGeometry().intersected(_rect);
    return visible.width() >= needWidth && visible.height() >= needHeight && !visible.isEmpty();
  });
}

} // namespace

TFormRect ToFormRect(const QRect& _geometry) {
  return {_geometry.x(), _geometry.y(), _geometry.x() + _geometry.width(),
          _geometry.y() + _geometry.height()};
}

QRect ToGeometry(const TFormRect& _rect) {
  return {_rect.Left, _rect.Top, _rect.Width(), _rect.Height()};
}

QRect DefaultFormGeometry(const QRect& _current) {
  QRect rect = _current;
  if (rect.width() == 0)
    rect.setWidth(600);
  if (rect.height() == 0)
    rect.setHeight(400);
  return rect;
}

QRect KeepOnScreen(const QRect& _rect) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr || IsReachable(_rect))
    return _rect;
  const QRect area = primary->availableGeometry();
  QRect rect(_rect.topLeft(), _rect.size().boundedTo(area.size()));
  rect.moveLeft(std::clamp(rect.left(), area.left(), area.left() + area.width() - rect.width()));
  rect.moveTop(std::clamp(rect.top(), area.top(), area.top() + area.height() - rect.height()));
  return rect;
}

void SaveFormPosition(const TProgramOptions& _options, const QWidget* _wnd, const QString& _wndName,
                      bool _maxState) {
  if (_wnd == nullptr)
    return;
  // A window that was never shown has no stored normal geometry yet: its geometry is the one.
  QRect normal = _wnd->normalGeometry();
  if (!normal.isValid())
    normal = _wnd->geometry();
  _options.WriteFormPlacement(_wndName, {ToFormRect(normal), _wnd->isMaximized()}, _maxState);
}

void LoadFormPosition(const TProgramOptions& _options, QWidget* _wnd, const QString& _wndName,
                      const QRect& _defaultPos, bool _maxState) {
  if (_wnd == nullptr)
    return;
  const TFormPlacement placement =
      _options.ReadFormPlacement(_wndName, ToFormRect(_defaultPos), _maxState);
  // The normal state first, so the geometry below becomes the one a maximized window returns to.
  _wnd->setWindowState(_wnd->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
  QRect geometry = ToGeometry(placement.NormalPosition);
  if (geometry.isEmpty()) // damaged values: a window needs a size
    geometry = _defaultPos;
  _wnd->setGeometry(KeepOnScreen(geometry));
  if (placement.Maximized)
    _wnd->setWindowState(_wnd->windowState() | Qt::WindowMaximized);
}

void LoadFormPosition(const TProgramOptions& _options, QWidget* _wnd, const QString& _wndName,
                      bool _maxState) {
  if (_wnd == nullptr)
    return;
  LoadFormPosition(_options, _wnd, _wndName, DefaultFormGeometry(_wnd->geometry()), _maxState);
}
