#pragma once

// Developer traces of the foundation (qCDebug), off unless a logging rule turns them on:
// QT_LOGGING_RULES="zt.foundation.*.debug=true", as the test main does. They never reach a
// script's log, which is the user's.

#include <QLoggingCategory>

// The log file: opened, trimmed, failed.
Q_DECLARE_LOGGING_CATEGORY(lcLogFile)
