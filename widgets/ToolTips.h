#pragma once

// Tooltip texts: a tooltip guesses whether its text is markup, so these give it markup of their
// own that shows the text as it is.

#include <QString>

class QFontMetrics;

// A tooltip that shows _text literally (tooltips otherwise read text that looks like markup as
// markup).
QString PlainToolTip(const QString& _text);
// The same for a long text that may hold paths, wrapped into lines of at most _width pixels of
// _metrics: at blanks, and within a path after its "/" only, never inside a name (at a hyphen,
// say). A piece longer than a line keeps a line of its own.
QString WrappedToolTip(const QString& _text, const QFontMetrics& _metrics, int _width);
