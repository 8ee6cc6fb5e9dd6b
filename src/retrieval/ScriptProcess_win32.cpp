#include <windows.h>

#include <mutex>
#include <string>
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

// How long a script that has closed its output may take to end before its exit code is given up.
constexpr DWORD kExitGraceMs = 2000;

}  // namespace

std::string StartFailureReason(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "ファイルが見つかりません";
    case ERROR_PATH_NOT_FOUND:
      return "フォルダが見つかりません";
    case ERROR_ACCESS_DENIED:
      return "アクセスが拒否されました";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return "実行できるプログラムではありません";
    case ERROR_DIRECTORY:
      return "作業フォルダがありません";
    default:
      return "エラー " + std::to_string(code);
  }
}

TScriptOutcome RunScript(const std::string& directory, const std::string& commandLine,
                         const std::function<void(const char* data, size_t length)>& onOutput,
                         const std::function<bool()>& stop, unsigned timeLimitMs) {
  TScriptOutcome outcome;
  const auto notStarted = [&outcome](DWORD code) {
    outcome.How = TScriptOutcome::notStarted;
    outcome.Why = StartFailureReason(code);
    return outcome;
  };
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  std::unique_lock<std::mutex> inheriting(g_inheritableHandles);
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return notStarted(GetLastError());
  // Only the write end may pass to the script.
  HANDLE ownRead = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), readEnd, GetCurrentProcess(), &ownRead, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    const DWORD code = GetLastError();
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return notStarted(code);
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
  // Started suspended, so that whatever the script starts is in its job from the first moment:
  // a script past its time limit is ended with everything it started.
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS | CREATE_SUSPENDED, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &si, &pi)) {
    const DWORD code = GetLastError();
    CloseHandle(ownRead);
    CloseHandle(writeEnd);
    return notStarted(code);
  }
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);  // the script alone is ended then
    job = nullptr;
  }
  ResumeThread(pi.hThread);
  // Reading ends when the script (and whatever inherited its output) has closed the pipe.
  CloseHandle(writeEnd);
  inheriting.unlock();

  const DWORD start = GetTickCount();
  // Whether the reading ends here: a stop request, or the time limit (noted in the outcome).
  const auto mustEnd = [&] {
    if (stop && stop())
      outcome.How = TScriptOutcome::stopped;
    else if (timeLimitMs != 0 && GetTickCount() - start >= timeLimitMs)
      outcome.How = TScriptOutcome::timedOut;
    else
      return false;
    return true;
  };
  // The pipe is polled rather than read blindly, so that a stop request and the time limit are
  // seen even while a script is silent.
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(ownRead, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      if (mustEnd()) break;
      WaitForSingleObject(pi.hProcess, 10);
      continue;
    }
    DWORD got = 0;
    const DWORD want = available < 4095 ? available : 4095;
    if (!ReadFile(ownRead, buffer, want, &got, nullptr) || got == 0) break;
    buffer[got] = '\0';
    if (onOutput) onOutput(buffer, got);
    if (mustEnd()) break;
  }
  if (outcome.How == TScriptOutcome::timedOut) {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  if (outcome.How == TScriptOutcome::ended && WaitForSingleObject(pi.hProcess, kExitGraceMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) {
      outcome.Exited = true;
      outcome.ExitCode = code;
    }
  }
  if (job) CloseHandle(job);  // closing it ends nothing: what the script left behind runs on
  CloseHandle(ownRead);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return outcome;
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
