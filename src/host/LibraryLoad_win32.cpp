// Library load and unload: bind the host API (a host that fails the binding never gets to call
// the plug-in), compute the settings file path, and hand the layers below what they take from the
// host (status line, post settings, dialogs, services); at unload take it all back and free the
// host API object.
#include <windows.h>

#include "host/DialogFactories_win32.h"
#include "host/Globals.h"
#include "host/PluginCallbacks.h"
#include "host/RunningServices.h"
#include "platform/Platform.h"

namespace {

void RemoveEverything() {
  PlugInServices = {};
  RemoveDialogFactories();
  RemoveHostBridge();
  delete BeckyLib;
  BeckyLib = nullptr;
}

}  // namespace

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
        InstallHostBridge();
        InstallDialogFactories();
        PlugInServices = {StartServices, StopServices};
      } catch (...) {
        RemoveEverything();
        return FALSE;
      }
      return TRUE;
    case DLL_PROCESS_DETACH:
      try {
        RemoveEverything();
      } catch (...) {
      }
      return TRUE;
    default:
      return TRUE;
  }
}
