#include <windows.h>

#include <mutex>
#include <vector>

#include "common/MessagePump_win32.h"
#include "retrieval/ScriptProcess.h"

namespace {

std::vector<char> Writable(const std::string& s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back('\0');
  return v;
}

// Inheritable handles exist from the pipe's creation until the parent's copy of the write end is
// closed. Processes started meanwhile on other threads would inherit that write end too and keep
// the pipe open after the script has ended, so every process start waits for that window to close.
std::mutex g_inheritableHandles;

}  // namespace

int RunScript(const std::string& directory, const std::string& commandLine,
              const std::function<void(const char* data, size_t length)>& onOutput,
              const std::function<bool()>& stop) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  std::unique_lock<std::mutex> inheriting(g_inheritableHandles);
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  // Only the write end may pass to the script.
  HANDLE ownRead = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), readEnd, GetCurrentProcess(), &ownRead, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return -1;
  }
  CloseHandle(readEnd);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi = {};
  std::vector<char> cmd = Writable(commandLine);
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &si, &pi)) {
    CloseHandle(ownRead);
    CloseHandle(writeEnd);
    return -1;
  }
  // Reading ends when the script (and whatever inherited its output) has closed the pipe.
  CloseHandle(writeEnd);
  inheriting.unlock();

  // The pipe is polled rather than read blindly, so that a stop request is seen even while a
  // script is silent.
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(ownRead, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      if (stop && stop()) break;
      WaitForSingleObject(pi.hProcess, 10);
      continue;
    }
    DWORD got = 0;
    const DWORD want = available < 4095 ? available : 4095;
    if (!ReadFile(ownRead, buffer, want, &got, nullptr) || got == 0) break;
    buffer[got] = '\0';
    if (onOutput) onOutput(buffer, got);
    if (stop && stop()) break;
  }
  CloseHandle(ownRead);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return 0;
}

// Starts `commandLine` hidden in `directory` with no console handles of its own; false when it
// cannot start. Only the process handle is left open in `pi`.
static bool StartHidden(const std::string& directory, const std::string& commandLine, PROCESS_INFORMATION& pi) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  pi = {};
  std::vector<char> cmd = Writable(commandLine);
  {
    std::lock_guard<std::mutex> inheriting(g_inheritableHandles);
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &si, &pi))
      return false;
  }
  CloseHandle(pi.hThread);
  return true;
}

int RunAndWait(const std::string& directory, const std::string& commandLine) {
  PROCESS_INFORMATION pi;
  if (!StartHidden(directory, commandLine, pi)) return -1;
  // Waiting on the process itself, not on an exit code other than 259: a program that exits
  // with 259 (the "still active" value) must not keep the caller waiting for ever.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  return 0;
}

ScriptWait RunAndWaitPumping(const std::string& directory, const std::string& commandLine, unsigned timeoutMs) {
  PROCESS_INFORMATION pi;
  if (!StartHidden(directory, commandLine, pi)) return ScriptWait::notStarted;
  const DWORD start = GetTickCount();
  ScriptWait result = ScriptWait::timedOut;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) break;
    const PumpResult r = PumpMessages(timeoutMs - spent, nullptr, pi.hProcess);
    if (r == PumpResult::signalled) {
      result = ScriptWait::ended;
      break;
    }
    if (r == PumpResult::quit) break;  // the host is ending: so does the wait
  }
  CloseHandle(pi.hProcess);
  return result;
}
