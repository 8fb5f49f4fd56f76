#pragma once

#include <QFont>
#include <QString>

class QFontMetrics;
class QPaintDevice;
class QWidget;

// Row height of the log and task lists: the height of "Ij" plus 5, plus 1 more on screens with
// more than 125 logical dots per inch; 16 when the text cannot be measured.
int CalcLineHeight(const QFontMetrics& _metrics, int _logicalDpiY);
int CalcLineHeight(const QFont& _font, const QPaintDevice& _device);
int CalcLineHeight(const QWidget& _widget);

// The desktop's general user-interface font, the programs' default font.
QFont CreateIconTitleFont();

// Draws the user's attention to the window's taskbar entry for about three flashes.
void FlashTaskbarButton(QWidget* _window);

// Puts the first _length characters of _text on the clipboard. With _hideFromViewers the data
// carries the hint that tells clipboard managers to keep it out of their history. False when
// there is no clipboard.
bool CopyTextToClipboard(const QString& _text, qsizetype _length, bool _hideFromViewers);
bool SetClipboardText(const QString& _text, bool _hideFromViewers);
