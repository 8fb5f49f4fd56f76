#pragma once

// The task types and their command-line ids: plain constants with no code behind them, so that
// the launcher can read a command line as the runners do without linking the engine.

#include <array>
#include <cstdint>

// The kind of a task. Script files store the ordinal, so the order is fixed.
enum TTaskType : uint8_t {
  btaUnknown,
  btaCopyFiles,
  btaWait,
  btaShowMessage,
  btaProcess,
  btaIfStatement,
  btaElseStatement,
  btaEndIfStatement,
  btaCopySource,
  btaSetVariable,
  btaSetOption,
  btaEmail,
  btaRegistry
};

// One row of the command-line id table.
struct TTaskTypeRec {
  TTaskType TaskType;
  const char* ID;
};

// The command-line ids, in lookup order. E-mail and registry tasks have no id.
inline constexpr std::array<TTaskTypeRec, 10> TaskTypeIDs{{{btaCopyFiles, "DEST"},
                                                           {btaCopySource, "SRC"},
                                                           {btaWait, "WAIT"},
                                                           {btaShowMessage, "MSG"},
                                                           {btaProcess, "PROC"},
                                                           {btaIfStatement, "IF"},
                                                           {btaElseStatement, "ELSE"},
                                                           {btaEndIfStatement, "ENDIF"},
                                                           {btaSetVariable, "VAR"},
                                                           {btaSetOption, "OPT"}}};
