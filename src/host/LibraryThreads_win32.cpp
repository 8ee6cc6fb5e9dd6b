// Threads that outlive the call that started them (fetches, spool jobs, posts) hold a reference on
// this library for as long as they run: a host may unload the library while one is still under
// way, and the thread would then run code that is gone. The reference goes back as the thread's very last act
// (FreeLibraryAndExitThread), when nothing of the library runs on it any more.
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "host/Globals.h"
#include "host/LibraryThreads_win32.h"
#include "platform/Threads.h"

namespace {

struct TThreadStart {
  std::function<void()> body;
  HMODULE module = nullptr;
};

// A post's last step ran on the host's thread, inside this library (the job is released there).
// Before the library may go, that thread must have come back out of it: a message answered by the
// host's own main window proves it is back in the host's message loop.
void WaitUntilHostThreadLeftLibrary() {
  const HWND main = BeckyLib ? static_cast<HWND>(BeckyLib->MainWnd) : nullptr;
  if (main && IsWindow(main) && GetWindowThreadProcessId(main, nullptr) != GetCurrentThreadId()) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 10000, &result)) return;
  }
  Sleep(200);  // no window to ask: a pause far longer than the few instructions left to run
}

DWORD WINAPI LibraryThreadMain(LPVOID parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<TThreadStart> start(static_cast<TThreadStart*>(parameter));
    module = start->module;
    try {
      start->body();
    } catch (...) {
    }
  }
  // For tests: a thread that stays in the library's code a while after its work, as a long spool
  // job or conversion would.
  char linger[16];
  const DWORD n = GetEnvironmentVariableA("QARN_TEST_THREAD_END_DELAY_MS", linger, sizeof linger);
  if (n > 0 && n < sizeof linger) Sleep(static_cast<DWORD>(std::strtoul(linger, nullptr, 10)));
  try {
    WaitUntilHostThreadLeftLibrary();
  } catch (...) {
  }
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

void StartLibraryThread(std::function<void()> body) {
  auto start = std::make_unique<TThreadStart>();
  start->body = std::move(body);
  // A reference of the thread's own, taken before it exists, so it can never run unreferenced.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&LibraryThreadMain),
                          &start->module))
    throw std::runtime_error("cannot hold the library");
  const HMODULE module = start->module;
  HANDLE thread = CreateThread(nullptr, 0, LibraryThreadMain, start.get(), 0, nullptr);
  if (!thread) {
    FreeLibrary(module);
    throw std::runtime_error("cannot start a thread");
  }
  start.release();  // the thread owns it
  CloseHandle(thread);
}

}  // namespace

void InstallLibraryThreads() { SetThreadStarter(StartLibraryThread); }
