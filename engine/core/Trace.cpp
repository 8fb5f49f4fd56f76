/*
 * Defines the three trace categories, each silent below warning level unless a rule enables more.
 */
#include "engine/core/Trace.h"

Q_LOGGING_CATEGORY(lcRun, "zt.engine.run", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCopy, "zt.engine.copy", QtWarningMsg)
Q_LOGGING_CATEGORY(lcZip, "zt.engine.zip", QtWarningMsg)
