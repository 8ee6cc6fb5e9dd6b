#include "host/BusyCursor_win32.h"

#include <windows.h>

#include <atomic>

#include "pop/Sha1.h"

// A cursor belongs to the thread that sets it: the user sees only the window thread's. A thread
// with no window of its own that sets one changes nothing the user sees, and under Wine each such
// change is carried to the window thread as a message of its own: a fetch hashing 200,000
// messages would queue 400,000 of them ahead of the user's input.
namespace {

std::atomic<DWORD> g_windowThread{0};
char g_leftAlone;  // what begin returns when it changed nothing, so end changes nothing either

void* BusyCursorOn() {
  if (GetCurrentThreadId() != g_windowThread.load()) return &g_leftAlone;
  return SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void BusyCursorOff(void* previous) {
  if (previous == &g_leftAlone) return;
  SetCursor(static_cast<HCURSOR>(previous));
}

}  // namespace

void InstallBusyCursor() {
  g_windowThread = GetCurrentThreadId();
  SecHashBusyCursor = {BusyCursorOn, BusyCursorOff};
}

void RemoveBusyCursor() {
  SecHashBusyCursor = {};
  g_windowThread = 0;
}
