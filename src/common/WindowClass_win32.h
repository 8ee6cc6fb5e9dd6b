// The library's own window classes. The system never unregisters a library's classes when the
// library is unloaded: a class left registered points into code that is gone, and the same class
// name cannot be registered again with a new window procedure. Each class is therefore registered
// while something uses it and unregistered with its last user.
#pragma once

#include <windows.h>

class TWindowClassUse {
 public:
  // Registers `wc` (its name and instance are the key) unless it is in use already.
  explicit TWindowClassUse(const WNDCLASSA& wc);
  // Unregisters the class when this was its last user and none of its windows is left.
  ~TWindowClassUse();
  TWindowClassUse(const TWindowClassUse&) = delete;
  TWindowClassUse& operator=(const TWindowClassUse&) = delete;

 private:
  const char* name_;
  HINSTANCE instance_;
};
