#include "common/ThisModule_win32.h"

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  // Found from an address inside this module; the library's reference count stays as it is.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}
