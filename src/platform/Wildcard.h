// Windows-style file-name wildcards, shared by the native directory listing and tests.
#pragma once
#include <string>

namespace platform {

// True when `name` matches `pattern`: "*" any run, "?" one character, ASCII letters compared
// without regard to case, "*.*" matching every name (as on Windows, also names without a dot).
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace platform
