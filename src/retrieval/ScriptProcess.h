// Starting BBS scripts: hidden, in their folder, without standard input. The Windows build has
// the implementations (ScriptProcess_win32.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Runs `commandLine` detached and hidden in `directory` with stdout and stderr on one pipe, and
// hands each read of that pipe (at most 4095 bytes) to `onOutput` until the script and everything
// that inherited its output have closed it, or `stop` returns true (the script is then left
// running). Returns 0 when the process was started, -1 when it could not be.
int RunScript(const std::string& directory, const std::string& commandLine,
              const std::function<void(const char* data, size_t length)>& onOutput,
              const std::function<bool()>& stop);

// Starts `commandLine` hidden in `directory` without standard handles and waits on the calling
// thread until it has ended. 0 when it ran, -1 when it could not be started.
int RunAndWait(const std::string& directory, const std::string& commandLine);

// RunAndWait for the user-interface thread: while the program runs, the thread's messages are
// dispatched (so the host keeps painting), and after `timeoutMs` the wait ends with the program
// left running. What a caller does not want clicked meanwhile it disables itself.
enum class ScriptWait { ended, notStarted, timedOut };
ScriptWait RunAndWaitPumping(const std::string& directory, const std::string& commandLine, unsigned timeoutMs);
