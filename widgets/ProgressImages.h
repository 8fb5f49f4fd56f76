#pragma once

// The pictures of the progress window: the toolbar and log images (from the style, or simple
// drawings of our own), the program icon, and the program icon with a state badge.

#include <QIcon>
#include <QList>

#include <cstdint>
#include <functional>

class QPainter;
class QStyle;

// Icons by index, as the tool bar and the log view take them.
using TImageList = QList<QIcon>;

// Indexes of ProgressImages.
enum TProgressImage : uint8_t {
  piResume,
  piPause,
  piTerminate,
  piOptions,
  piLogCollapsed,
  piLogExpanded,
  piWarning,
  piError
};

// The state shown over the program icon.
enum TTaskbarIconOverlay : uint8_t { ovNone, ovWarning, ovError, ovOK };

TImageList ProgressImages(const QStyle& _style);
// An icon drawn at each of its sizes (16 to 64 pixels) by _draw, on a transparent square of
// _size pixels with antialiasing on.
QIcon DrawnIcon(const std::function<void(QPainter& _painter, int _size)>& _draw);
QIcon ProgramIcon();
// The program icon with a badge in its lower right corner; ovNone: the plain icon.
QIcon BadgedProgramIcon(TTaskbarIconOverlay _overlay, const QStyle& _style);
