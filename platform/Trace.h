#pragma once

// Developer traces of the platform layer (qCDebug), off unless a logging rule turns them on:
// QT_LOGGING_RULES="zt.platform.*.debug=true", as the test main does. They never reach a
// script's log, which is the user's.

#include <QLoggingCategory>

// Faults that the file-operations seam makes happen.
Q_DECLARE_LOGGING_CATEGORY(lcFileOps)
