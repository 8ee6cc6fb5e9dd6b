// The stand-in's commands: one line each ("name arg arg ..."), answered by output lines and then
// "ok" or "err <reason>". Each feature registers its commands from its own file.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using CommandArgs = std::vector<std::string>;
using CommandOutput = std::vector<std::string>;
using CommandHandler = std::function<CommandOutput(const CommandArgs& args)>;

struct CommandRegistrar {
  CommandRegistrar(const char* name, const char* usage, CommandHandler handler);
};

// Thrown by a handler that has emitted its own "ok" already (a command that answers before it ends).
struct CommandAnswered {};

// Thrown by a handler: the command answers "err <what>".
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Splits a command line at blanks; "double quotes" group, \xHH gives a raw byte inside quotes or out.
std::vector<std::string> SplitCommandLine(const std::string& line);
// Runs one command line and emits its output and its closing "ok"/"err" line.
void RunCommandLine(const std::string& line);
// Argument helpers.
int ArgInt(const CommandArgs& args, size_t i, const char* what);
const std::string& Arg(const CommandArgs& args, size_t i, const char* what);
