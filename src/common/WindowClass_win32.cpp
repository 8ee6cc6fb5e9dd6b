#include "common/WindowClass_win32.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex& UsesLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Users per class name.
std::map<std::string, int>& Uses() {
  static auto* uses = new std::map<std::string, int>();
  return *uses;
}

}  // namespace

TWindowClassUse::TWindowClassUse(const WNDCLASSA& wc) : name_(wc.lpszClassName), instance_(wc.hInstance) {
  std::lock_guard<std::mutex> g(UsesLock());
  // Should the class be registered still (its windows outlived their last user), registering
  // fails and the class stays as it is: the same name and instance mean the same library image,
  // so its window procedure is this one.
  if (Uses()[name_]++ == 0) RegisterClassA(&wc);
}

TWindowClassUse::~TWindowClassUse() {
  std::lock_guard<std::mutex> g(UsesLock());
  if (--Uses()[name_] == 0) UnregisterClassA(name_, instance_);
}
