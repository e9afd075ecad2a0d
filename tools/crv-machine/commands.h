// Sub-commands of crv-machine. Each takes the arguments after its name and returns the exit
// status: 0 on success, 1 on failure (after printing the Windows error text to stderr), 2 for
// wrong usage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using CommandArgs = std::vector<std::string>;

int CmdInit(const CommandArgs& args);
int CmdInfo(const CommandArgs& args);
int CmdSet(const CommandArgs& args);
int CmdPath(const CommandArgs& args);
int CmdSetPassword(const CommandArgs& args);
int CmdHoldFile(const CommandArgs& args);
int CmdReg(const CommandArgs& args);
int CmdServices(const CommandArgs& args);
int CmdTasks(const CommandArgs& args);
int CmdMailslot(const CommandArgs& args);
int CmdStart(const CommandArgs& args);

// Prints "crv-machine: <what>: <Windows error text> (<number>)" to stderr and returns 1.
int ReportFailure(const std::string& what, uint32_t error);
// Prints "usage: crv-machine <usage>" to stderr and returns 2.
int ReportUsage(const std::string& usage);
