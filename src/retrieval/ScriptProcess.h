// Starting BBS scripts: hidden, in their folder, without standard input. The Windows build has
// the implementations (ScriptProcess_win32.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// How a script run ended.
struct TScriptOutcome {
  enum Kind { ended, notStarted, timedOut, stopped };
  Kind How = ended;
  std::string Why;  // notStarted: the system's reason, in words
  // ended: whether the script itself had ended shortly after its output closed, and its exit code.
  bool Exited = false;
  unsigned long ExitCode = 0;
};

// Runs `commandLine` detached and hidden in `directory` with stdout and stderr on one pipe, and
// hands each read of that pipe (at most 4095 bytes) to `onOutput` until the script and everything
// that inherited its output have closed it, or `stop` returns true (the script is then left
// running), or `timeLimitMs` (0: none) has passed: then the script and every process it started
// are ended. Processes the script leaves behind otherwise go on running. Once the output has
// closed, the script is given a moment to end, so that its exit code can be told.
TScriptOutcome RunScript(const std::string& directory, const std::string& commandLine,
                         const std::function<void(const char* data, size_t length)>& onOutput,
                         const std::function<bool()>& stop, unsigned timeLimitMs = 0);

// The words for a system error code of a start that failed ("ファイルが見つかりません", ...).
std::string StartFailureReason(unsigned long code);

// Starts `commandLine` hidden in `directory` without standard handles and waits on the calling
// thread until it has ended. 0 when it ran, -1 when it could not be started.
int RunAndWait(const std::string& directory, const std::string& commandLine);

// RunAndWait for the user-interface thread: while the program runs, the thread's messages are
// dispatched (so the host keeps painting), and after `timeoutMs` the wait ends with the program
// left running. What a caller does not want clicked meanwhile it disables itself.
enum class ScriptWait { ended, notStarted, timedOut };
ScriptWait RunAndWaitPumping(const std::string& directory, const std::string& commandLine, unsigned timeoutMs);
