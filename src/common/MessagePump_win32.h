// The library's nested message pumps: where it waits on the host's thread (a socket's close, a
// request, a script in a settings dialog, a fetch from the menu), that thread's messages are
// handled meanwhile, so the host keeps painting and the library's own sockets keep running. All of
// them pump by the one rule below.
#pragma once

#include <windows.h>

enum class PumpResult {
  pumped,     // messages were handled, or the wait ended (its time ran out, or a message came)
  signalled,  // the object waited for is signalled
  quit,       // a WM_QUIT came; it is in the queue again for the thread's own loop
};

// Handles the messages waiting for `window` (for the whole thread when null); when none was
// waiting, waits up to `waitMs` for a message to arrive or for `object` (if given) to be
// signalled. A signalled object is reported before any message is handled.
//
// A WM_QUIT ends the pumping and is posted again, so that the loop that owns the thread sees it
// and ends too (a window filter does not hold it back: the quit belongs to the whole thread). A
// wait for `object` then ends at once. Without an object the call sleeps `waitMs` instead of
// waiting for messages, which the quit posted again would end at once: a caller that pumps in a
// loop goes on at its pace instead of spinning.
PumpResult PumpMessages(DWORD waitMs, HWND window = nullptr, HANDLE object = nullptr);
