// What a task manager would show of the host, for the soak and the benchmarks: the process's
// handles, GDI and USER objects (Wine counts neither and says 0; the windows of the process stand
// in for the USER objects), windows, private memory and threads ("resources"), and how long
// the main thread's message loop is kept from its messages ("loop-delay").
//
// The loop delay is measured by a thread of its own that posts a stamped message to the main
// window every few milliseconds, one at a time: the main window notes how long each took to be
// dispatched. A posted message waits behind whatever the loop is doing (a plug-in callback, a
// socket notice, a modal dialog's own loop dispatches it too), so the largest wait is the longest
// the host could not answer its user. Beside it, the processor time of the longest single
// dispatch of the main thread's loops (DispatchNoted), and the longest any one took from start to
// end: together they tell a handler's own work from a handler that waits (a lock, a disk) and from
// time the thread only waited for a core. The processor time comes from GetThreadTimes, which Wine
// counts in whole clock ticks; a benchmark under Wine can name a file that holds the thread's
// count in nanoseconds (Linux's schedstat of the main thread) as the argument of "loop-delay start".
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Commands.h"
#include "HostState.h"

namespace {

constexpr DWORD kPingIntervalMs = 5;

std::atomic<bool> g_pinging{false};
std::atomic<bool> g_pingOutstanding{false};
std::thread* g_pinger = nullptr;  // never destroyed with a thread still joinable
// Main thread only.
double g_largestMs = 0;
double g_totalMs = 0;
unsigned long g_samples = 0;
uint64_t g_longestHandlerUs = 0;
uint32_t g_longestHandlerElapsedUs = 0;
int g_dispatchDepth = 0;
HANDLE g_schedstat = INVALID_HANDLE_VALUE;  // the file named at start, or none

uint32_t Microseconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint32_t>(static_cast<unsigned long long>(now.QuadPart) * 1000000ULL /
                               static_cast<unsigned long long>(frequency.QuadPart));
}

uint64_t FileTimeUs(const FILETIME& t) {
  return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10;
}

// The main thread's processor time so far, in microseconds (called on the main thread only).
uint64_t MainThreadCpuUs() {
  if (g_schedstat != INVALID_HANDLE_VALUE) {
    char text[96];
    DWORD got = 0;
    OVERLAPPED from = {};  // from the start each time: the file is made anew at each read
    if (ReadFile(g_schedstat, text, sizeof text - 1, &got, &from) && got > 0) {
      text[got] = 0;
      return strtoull(text, nullptr, 10) / 1000;
    }
  }
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return FileTimeUs(kernel) + FileTimeUs(user);
}

void CloseSchedstat() {
  if (g_schedstat != INVALID_HANDLE_VALUE) CloseHandle(g_schedstat);
  g_schedstat = INVALID_HANDLE_VALUE;
}

void Pinger(HWND target) {
  while (g_pinging) {
    Sleep(kPingIntervalMs);
    if (g_pingOutstanding.exchange(true)) continue;  // the last one still waits: it measures the stall
    if (!PostMessageA(target, WM_HOSTSIM_PING, 0, static_cast<LPARAM>(Microseconds()))) g_pingOutstanding = false;
  }
}

void StopPinger() {
  g_pinging = false;
  if (g_pinger) {
    g_pinger->join();
    delete g_pinger;
    g_pinger = nullptr;
  }
  g_pingOutstanding = false;
}

CommandOutput LoopDelay(const CommandArgs& args) {
  const std::string what = args.empty() ? "report" : args[0];
  if (what == "start") {
    StopPinger();
    CloseSchedstat();
    if (args.size() > 1) {
      g_schedstat = CreateFileA(args[1].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      if (g_schedstat == INVALID_HANDLE_VALUE) throw CommandError("cannot open " + args[1]);
    }
    g_largestMs = g_totalMs = 0;
    g_samples = 0;
    g_longestHandlerUs = g_longestHandlerElapsedUs = 0;
    g_pinging = true;
    g_pinger = new std::thread(Pinger, Host().mainWnd);
    return {};
  }
  if (what == "stop") StopPinger();
  else if (what != "report") throw CommandError("loop-delay start [schedstat file]|report|stop");
  char line[240];
  snprintf(line, sizeof line,
           "loop-delay: largest %.1f ms, mean %.2f ms, %lu samples, longest handler %.2f ms processor time, "
           "%.2f ms elapsed",
           g_largestMs, g_samples ? g_totalMs / static_cast<double>(g_samples) : 0.0, g_samples,
           static_cast<double>(g_longestHandlerUs) / 1000.0, static_cast<double>(g_longestHandlerElapsedUs) / 1000.0);
  return {line};
}

int CountThreads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 t = {};
  t.dwSize = sizeof t;
  int n = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == self) ++n;
  CloseHandle(snap);
  return n;
}

BOOL CALLBACK CountOwnWindow(HWND wnd, LPARAM counter) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == GetCurrentProcessId()) {
    ++*reinterpret_cast<int*>(counter);
    EnumChildWindows(wnd, CountOwnWindow, counter);
  }
  return TRUE;
}

// Top-level windows with their children, and message-only windows (sockets keep theirs there).
int CountWindows() {
  int n = 0;
  EnumWindows(CountOwnWindow, reinterpret_cast<LPARAM>(&n));
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
       w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr))
    CountOwnWindow(w, reinterpret_cast<LPARAM>(&n));
  return n;
}

// Wine answers GetProcessHandleCount with 0; asking about each small handle value counts them
// there (handles are multiples of 4, handed out lowest first).
DWORD CountHandles() {
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) return handles;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
  }
  return handles;
}

CommandOutput Resources(const CommandArgs&) {
  PROCESS_MEMORY_COUNTERS_EX memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
  // Wine leaves PrivateUsage at 0; its PagefileUsage is the same figure (committed private memory).
  const SIZE_T priv = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
  return {"handles: " + std::to_string(CountHandles()),
          "gdi: " + std::to_string(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)),
          "user: " + std::to_string(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)),
          "windows: " + std::to_string(CountWindows()),
          "private: " + std::to_string(priv),
          "threads: " + std::to_string(CountThreads())};
}

CommandRegistrar loopDelay("loop-delay",
                           "start [schedstat file]|report|stop: the largest delay of the main message loop since start, "
                           "and the processor time of its longest handler",
                           LoopDelay);
CommandRegistrar resources("resources", ": handles, GDI and USER objects, windows, private memory, threads",
                           Resources);

}  // namespace

void NoteLoopPing(LPARAM sentAt) {
  const double ms = static_cast<uint32_t>(Microseconds() - static_cast<uint32_t>(sentAt)) / 1000.0;
  g_pingOutstanding = false;
  if (!g_pinging) return;
  if (ms > g_largestMs) g_largestMs = ms;
  g_totalMs += ms;
  ++g_samples;
}

void DispatchNoted(const MSG& msg) {
  // The stand-in's own commands (a "pump" runs a loop of its own, whose dispatches count) and the
  // probe's messages are not handlers of the host's; a dispatch inside another counts in it.
  if (!g_pinging || g_dispatchDepth > 0 || msg.message == WM_HOSTSIM_PING || msg.message == WM_HOSTSIM_COMMAND ||
      msg.message == WM_HOSTSIM_EOF) {
    DispatchMessageA(&msg);
    return;
  }
  ++g_dispatchDepth;
  const uint32_t started = Microseconds();
  const uint64_t before = MainThreadCpuUs();
  DispatchMessageA(&msg);
  const uint64_t spent = MainThreadCpuUs() - before;
  const uint32_t elapsed = Microseconds() - started;
  --g_dispatchDepth;
  if (spent > g_longestHandlerUs) g_longestHandlerUs = spent;
  if (elapsed > g_longestHandlerElapsedUs) g_longestHandlerElapsedUs = elapsed;
}
