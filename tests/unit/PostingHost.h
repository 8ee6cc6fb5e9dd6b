// A host for the posting tests: BeckyLib bound to functions that do what a mail client does
// (header conversion through the stand-in's charset code, status texts recorded, host
// allocations counted), over a data folder in a scratch directory.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../hostsim/HostCharset.h"
#include "host/HostApi.h"
#include "host/Globals.h"

namespace postinghost {

// One process-wide record shared by the host functions below. The tests read it and reset it
// through Binding.
struct State {
  std::string version = "2.75.00";
  std::string dataFolder;
  std::string mailbox;
  // Guards statuses only, since SetMessageText can be called from post threads while the test
  // thread reads.
  std::mutex lock;
  std::vector<std::string> statuses;
  std::vector<std::pair<HostWnd, std::pair<std::string, std::string>>> composeHeaders;
  // Counted up by Alloc and down by Free. Tests expect zero after a send, meaning every string the
  // host handed out was freed.
  std::atomic<int> allocations{0};
};

inline State& S() {
  static State state;
  return state;
}

// Copies the string with its terminating NUL and counts the block. Free must be the call that
// releases it.
inline char* Alloc(const std::string& s) {
  ++S().allocations;
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

inline const char* QARN_STDCALL GetVersion() { return S().version.c_str(); }
inline const char* QARN_STDCALL GetDataFolder() { return S().dataFolder.c_str(); }
inline const char* QARN_STDCALL GetCurrentMailBox() { return S().mailbox.c_str(); }
// A static array gives four distinct, stable addresses to serve as window handles.
inline void QARN_STDCALL GetWindowHandles(HostWnd* main, HostWnd* tree, HostWnd* list, HostWnd* view) {
  static int windows[4];
  if (main) *main = &windows[0];
  if (tree) *tree = &windows[1];
  if (list) *list = &windows[2];
  if (view) *view = &windows[3];
}
inline void QARN_STDCALL SetMessageText(HostWnd, const char* text) {
  std::lock_guard<std::mutex> g(S().lock);
  S().statuses.push_back(text ? text : "");
}
inline void QARN_STDCALL CompSetSpecifiedHeader(HostWnd wnd, const char* header, const char* value) {
  S().composeHeaders.push_back({wnd, {header, value}});
}
inline char* QARN_STDCALL Iso2022jp(const char* text, int encode) {
  const std::string t = text ? text : "";
  // A nonzero encode converts Shift_JIS to ISO-2022-JP; zero converts back.
  return Alloc(encode ? HostSjisToIso2022jp(t) : HostIso2022jpToSjis(t));
}
// A null pointer leaves the count alone.
inline void QARN_STDCALL Free(void* p) {
  if (!p) return;
  --S().allocations;
  std::free(p);
}
inline char* QARN_STDCALL MIMEHeader(const char* text, const char*, int, int encode) {
  const std::string t = text ? text : "";
  return Alloc(encode ? HostMimeEncodeHeader(t) : HostMimeDecodeHeader(t));
}
inline void QARN_STDCALL Nothing() {}

class Module : public THostModule {
 public:
  uintptr_t Handle() override { return 0x400000; }
  // A name not in the table yields the no-op Nothing, so every lookup returns a callable pointer.
  void* Find(const char* name) override {
    static const std::map<std::string, void*> known = {
        {"BKA_GetVersion", reinterpret_cast<void*>(&GetVersion)},
        {"BKA_GetDataFolder", reinterpret_cast<void*>(&GetDataFolder)},
        {"BKA_GetCurrentMailBox", reinterpret_cast<void*>(&GetCurrentMailBox)},
        {"BKA_GetWindowHandles", reinterpret_cast<void*>(&GetWindowHandles)},
        {"BKA_SetMessageText", reinterpret_cast<void*>(&SetMessageText)},
        {"BKA_CompSetSpecifiedHeader", reinterpret_cast<void*>(&CompSetSpecifiedHeader)},
        {"BKA_ISO_2022_JP", reinterpret_cast<void*>(&Iso2022jp)},
        {"BKA_Free", reinterpret_cast<void*>(&Free)},
        {"BKA_MIMEHeader", reinterpret_cast<void*>(&MIMEHeader)},
    };
    const auto it = known.find(name);
    return it != known.end() ? it->second : reinterpret_cast<void*>(&Nothing);
  }
};

// Binds a TBeckyLib to the functions above and makes it the plug-in's BeckyLib while it lives.
class Binding {
 public:
  // The shared record is reset before binding, so each test starts with no statuses, headers or
  // allocations. The API is resolved through Module and the window handles are filled in. The
  // previous global library pointer is saved before this one replaces it, and only then is the
  // host bridge installed.
  explicit Binding(const std::string& dataFolder) {
    S().dataFolder = dataFolder;
    S().mailbox.clear();
    S().statuses.clear();
    S().composeHeaders.clear();
    S().allocations = 0;
    Module module;
    lib_.InitAPI(module);
    GetWindowHandles(&lib_.MainWnd, &lib_.TreeWnd, &lib_.ListWnd, &lib_.ViewWnd);
    previous_ = BeckyLib;
    BeckyLib = &lib_;
    InstallHostBridge();
  }
  // Undoes the constructor in reverse: the bridge goes first, then the saved library pointer is
  // put back.
  ~Binding() {
    RemoveHostBridge();
    BeckyLib = previous_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(S().lock);
    S().statuses.clear();
  }
  // Returns a copy taken under the lock, so callers can look at it while post threads keep adding.
  std::vector<std::string> Statuses() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().statuses;
  }

 private:
  TBeckyLib lib_;
  TBeckyLib* previous_ = nullptr;
};

}  // namespace postinghost
