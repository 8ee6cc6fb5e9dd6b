// The host exports its API from its own executable, not from a library of its own.
#include <windows.h>

#include "host/HostApi.h"

namespace {

class TMainExecutable : public THostModule {
 public:
  uintptr_t Handle() override { return reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)); }
  void* Find(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), name));
  }
};

}  // namespace

bool TBeckyAPI::InitAPI() {
  TMainExecutable host;
  return InitAPI(host);
}
