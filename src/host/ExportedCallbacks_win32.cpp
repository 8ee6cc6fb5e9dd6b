// The callbacks the host calls. Every one catches everything: nothing may unwind into the host.
#include <windows.h>

#include "common/StatusLine.h"
#include "config/GlobalSettings.h"
#include "host/BbsMenus_win32.h"
#include "host/PluginCallbacks.h"
#include "host/Globals.h"
#include "host/SendRouting.h"

// extern "C" keeps each name unmangled, so the host finds every callback by its plain BKC_ name.
#define QARN_EXPORT extern "C" __declspec(dllexport)

namespace {

// Returns what body returns; a std::exception shows its text on the status line after the
// "Qarnエラー: " prefix, anything else is dropped silently, and both yield onError, which every
// caller here leaves at 0.
template <typename F>
int Guarded(F&& body, int onError = 0) {
  try {
    return body();
  } catch (const std::exception& e) {
    ShowStatus(std::string("Qarnエラー: ") + e.what());
  } catch (...) {
  }
  return onError;
}

}  // namespace

QARN_EXPORT int WINAPI BKC_OnStart() {
  return Guarded([] {
    StartPlugIn();
    return 0;
  });
}

QARN_EXPORT int WINAPI BKC_OnExit() {
  return Guarded([] {
    StopPlugIn();
    return 0;
  });
}

QARN_EXPORT int WINAPI BKC_OnMenuInit(HWND wnd, HMENU menu, int kind) {
  return Guarded([wnd, menu, kind] {
    OnMenuInit(wnd, menu, kind);
    return 0;
  });
}
// Callbacks the plug-in has no use for are still exported; each returns 0 at once.
QARN_EXPORT int WINAPI BKC_OnOpenFolder(LPCSTR) { return 0; }
QARN_EXPORT int WINAPI BKC_OnOpenCompose(HWND wnd, int) {
  return Guarded([wnd] { return OnOpenCompose(wnd); });
}
QARN_EXPORT int WINAPI BKC_OnOutgoing(HWND, int) { return 0; }
QARN_EXPORT int WINAPI BKC_OnKeyDispatch(HWND, int, int) { return 0; }
QARN_EXPORT int WINAPI BKC_OnRetrieve(LPCSTR, LPCSTR) { return 0; }
// -2: the plug-in has posted the message and the host does not send it; 0: the host sends it.
QARN_EXPORT int WINAPI BKC_OnSend(LPCSTR source) {
  // A null source yields 0, so the host sends the message itself.
  return Guarded([source] { return source ? OnSendMessage(source) : 0; });
}
QARN_EXPORT int WINAPI BKC_OnFinishRetrieve(int) { return 0; }

// Returns 1 whether or not the global settings exist and whether or not the dialog threw.
QARN_EXPORT int WINAPI BKC_OnPlugInSetup(HWND) {
  Guarded([] {
    if (Qarn) Qarn->Execute();
    return 0;
  });
  return 1;
}

// A null buffer is left untouched and still yields 0.
QARN_EXPORT int WINAPI BKC_OnPlugInInfo(LPVOID info) {
  return Guarded([info] {
    if (info) FillPlugInInfo(static_cast<char*>(info));
    return 0;
  });
}
