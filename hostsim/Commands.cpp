/*
 * Keeps a table of commands, ordered by name, that registrar objects fill in during static
 * initialization. RunCommandLine splits a line into words and answers "help" itself by listing
 * every usage in name order. Otherwise it looks up the first word and runs that handler on the
 * remaining words. It emits each output line and then "ok", or "err" with a reason if the handler
 * throws. A handler that throws CommandAnswered has already emitted its own closing line, so
 * nothing more is added.
 */
#include "Commands.h"

#include <map>

#include "HostState.h"

namespace {

struct Entry {
  std::string usage;
  CommandHandler handler;
};

// A function-local static, so registrars in other files can insert into it before main without
// depending on the order in which files are initialized.
std::map<std::string, Entry>& Registry() {
  static std::map<std::string, Entry> registry;
  return registry;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandHandler handler) {
  // Registering the same name again replaces the earlier entry.
  Registry()[name] = {usage, std::move(handler)};
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
        ++i;
      } else if (c == '\\' && i + 3 < line.size() + 0 && line[i + 1] == 'x' && HexDigit(line[i + 2]) >= 0 &&
                 HexDigit(line[i + 3]) >= 0) {
        word += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
        i += 4;
      } else {
        word += c;
        ++i;
      }
    }
    out.push_back(word);
  }
  return out;
}

const std::string& Arg(const CommandArgs& args, size_t i, const char* what) {
  if (i >= args.size()) throw CommandError(std::string("missing argument: ") + what);
  return args[i];
}

int ArgInt(const CommandArgs& args, size_t i, const char* what) {
  const std::string& s = Arg(args, i, what);
  try {
    return std::stoi(s);
  } catch (...) {
    throw CommandError(std::string("not a number: ") + what);
  }
}

void RunCommandLine(const std::string& line) {
  const auto words = SplitCommandLine(line);
  if (words.empty()) return;
  if (words[0] == "help") {
    for (const auto& [name, entry] : Registry()) Emit(name + " " + entry.usage);
    Emit("ok");
    return;
  }
  const auto it = Registry().find(words[0]);
  if (it == Registry().end()) {
    Emit("err unknown command " + words[0]);
    return;
  }
  try {
    const CommandArgs args(words.begin() + 1, words.end());
    for (const auto& out : it->second.handler(args)) Emit(out);
    Emit("ok");
  } catch (const CommandAnswered&) {
  } catch (const std::exception& e) {
    Emit(std::string("err ") + e.what());
  } catch (...) {
    Emit("err unexpected failure");
  }
}
