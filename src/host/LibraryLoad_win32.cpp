// Library load and unload: bind the host API (a host that fails the binding never gets to call
// the plug-in), compute the settings file path, and free the host API object at unload.
#include <windows.h>

#include "host/Globals.h"
#include "platform/Platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      try {
        auto* lib = new TBeckyLib();
        if (!lib->InitAPI()) {
          delete lib;
          return FALSE;
        }
        BeckyLib = lib;
        SettingsFilePath = SettingsPathFor(platform::ModulePath());
      } catch (...) {
        delete BeckyLib;
        BeckyLib = nullptr;
        return FALSE;
      }
      return TRUE;
    case DLL_PROCESS_DETACH:
      delete BeckyLib;
      BeckyLib = nullptr;
      return TRUE;
    default:
      return TRUE;
  }
}
