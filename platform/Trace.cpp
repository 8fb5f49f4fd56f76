/*
 * Defines the logging category that the file-operations traces are written to.
 */
#include "platform/Trace.h"

// QtWarningMsg hides debug and info messages until a logging rule enables them.
Q_LOGGING_CATEGORY(lcFileOps, "zt.platform.fileops", QtWarningMsg)
