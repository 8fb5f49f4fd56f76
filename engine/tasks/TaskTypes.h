#pragma once

// The table of the task types this build makes: the one place that knows every task class. The
// task list calls it; a type it does not make reads as written by a newer program.

#include "engine/core/TaskList.h"

#include <memory>

// A new task of the type, not added to any list; null for a type this build does not make
// (btaUnknown, btaCopySource, a number beyond the known types).
std::unique_ptr<TGenericTask> CreateTaskOfType(TTaskType _type, const TTaskCreateParams& _params);
