#pragma once

// The folder a screenshot tool saves its pictures into, and the count of pictures saved, which
// the tool's exit code checks.

#include <QDir>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace Screenshots {

inline QString GOutput;
inline int GSaved = 0;

// Makes the folder (relative to the working folder) and saves into it from now on.
inline void SetOutput(const char* _folder) {
  GOutput = QDir(QString::fromLocal8Bit(_folder)).absolutePath();
  QDir().mkpath(GOutput);
}

inline void SavePicture(const QPixmap& _picture, const QString& _name) {
  const QString path = GOutput + "/" + _name + ".png";
  if (_picture.save(path)) {
    ++GSaved;
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  }
}

inline void Save(QWidget& _widget, const QString& _name) {
  SavePicture(_widget.grab(), _name);
}

// The screen's area around _window: for what shows in windows of its own (menus, tooltips).
inline void SaveScreenArea(QWidget& _window, const QRect& _area, const QString& _name) {
  SavePicture(_window.screen()->grabWindow(0, _area.x(), _area.y(), _area.width(), _area.height()),
              _name);
}

} // namespace Screenshots
