/*
 * Small display helpers: list row heights measured from a font, the default user-interface font, a
 * timed taskbar alert and clipboard copying. Each helper checks for a widget or GUI application
 * first and falls back quietly without one.
 */
#include "foundation/gui/KestUtilsDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMimeData>
#include <QPaintDevice>
#include <QWidget>

#include <memory>

namespace {

constexpr int KFallbackLineHeight = 16;
constexpr int KFlashCount = 3;

} // namespace

int CalcLineHeight(const QFontMetrics& _metrics, int _logicalDpiY) {
  // "Ij" spans both a capital's height and a descender, so the measured height covers a full line.
  const int textHeight = _metrics.size(Qt::TextSingleLine, QStringLiteral("Ij")).height();
  if (textHeight <= 0)
    return KFallbackLineHeight;
  // For example, a text height of 15 at 144 dpi gives 15 + 5 + 1 = 21.
  return textHeight + 5 + (_logicalDpiY > 125 ? 1 : 0);
}

int CalcLineHeight(const QFont& _font, const QPaintDevice& _device) {
  // QFontMetrics wants a mutable device pointer but only reads its resolution.
  return CalcLineHeight(QFontMetrics(_font, const_cast<QPaintDevice*>(&_device)),
                        _device.logicalDpiY());
}

int CalcLineHeight(const QWidget& _widget) {
  return CalcLineHeight(_widget.fontMetrics(), _widget.logicalDpiY());
}

QFont CreateIconTitleFont() {
  // QApplication::font is read only in a widget application; otherwise the platform's general font
  // is used.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    return QApplication::font();
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

void FlashTaskbarButton(QWidget* _window) {
  if (!_window || !qobject_cast<QApplication*>(QCoreApplication::instance()))
    return;
  // With a cursor flash time of 1000 ms, the alert lasts 3000 ms.
  QApplication::alert(_window->window(), KFlashCount * QApplication::cursorFlashTime());
}

bool CopyTextToClipboard(const QString& _text, qsizetype _length, bool _hideFromViewers) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard)
    return false;
  auto data = std::make_unique<QMimeData>();
  // A negative length gives empty text, and a length past the end copies the whole text.
  data->setText(_text.left(std::max<qsizetype>(_length, 0)));
  if (_hideFromViewers)
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  clipboard->setMimeData(data.release()); // the clipboard owns the data from here
  return true;
}

bool SetClipboardText(const QString& _text, bool _hideFromViewers) {
  return CopyTextToClipboard(_text, _text.size(), _hideFromViewers);
}
