#pragma once

// Developer traces of the engine (qCDebug), one category per component, off unless a logging
// rule turns them on: QT_LOGGING_RULES="zt.engine.*.debug=true", as the test main does. They
// never reach a script's log, which is the user's.

#include <QLoggingCategory>

// A run and its tasks: start, end, state changes.
Q_DECLARE_LOGGING_CATEGORY(lcRun)
// The copy pipeline.
Q_DECLARE_LOGGING_CATEGORY(lcCopy)
// The zip layer.
Q_DECLARE_LOGGING_CATEGORY(lcZip)
