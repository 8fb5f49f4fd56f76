/*
 * Defines the log-file category; by default only warnings and above pass.
 */
#include "foundation/Trace.h"

Q_LOGGING_CATEGORY(lcLogFile, "zt.foundation.logfile", QtWarningMsg)
