/*
 * Checks the object first, then drains the queue, and waits only when nothing was pending, so a
 * busy queue is never held up by the wait.
 */
#include "common/MessagePump_win32.h"

PumpResult PumpMessages(DWORD waitMs, HWND window, HANDLE object) {
  if (object && WaitForSingleObject(object, 0) == WAIT_OBJECT_0) return PumpResult::signalled;
  MSG msg;
  bool any = false;
  while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      if (!object) Sleep(waitMs);
      return PumpResult::quit;
    }
    any = true;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (any) return PumpResult::pumped;
  // With no object, a count of zero and a null array make this a wait for input alone.
  const DWORD r = MsgWaitForMultipleObjects(object ? 1 : 0, object ? &object : nullptr, FALSE, waitMs, QS_ALLINPUT);
  return object && r == WAIT_OBJECT_0 ? PumpResult::signalled : PumpResult::pumped;
}
