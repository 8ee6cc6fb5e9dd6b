// What the fuzz targets share: a scratch directory of their own and a way to cut one input into
// several parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "TestSupport.h"

namespace fuzzsupport {

// A fresh directory (Windows form, ending in a backslash) for this process: two fuzzers running
// side by side never share files. It goes when the process ends normally.
inline std::string ScratchDir(const std::string& target) {
  static std::string native;
  const std::string dir = testsupport::MakeScratchDir("fuzz-" + target + "-" + std::to_string(::getpid()));
  native = dir;
  for (char& c : native)
    if (c == '\\') c = '/';
  std::atexit([] {
    if (native.find('\'') == std::string::npos && std::system(("rm -rf '" + native + "'").c_str()) != 0) {
    }
  });
  return dir;
}

// The parts of `data` between occurrences of `separator`, in order (one part when it holds none).
inline std::vector<std::string> SplitAt(std::string_view data, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = data.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(data.substr(start));
      return parts;
    }
    parts.emplace_back(data.substr(start, at - start));
    start = at + separator.size();
  }
}

// Piece sizes taken from the input itself, so a crash replays the same way: 1 to 64 bytes.
class PieceSizes {
 public:
  explicit PieceSizes(std::string_view seed) {
    for (char c : seed) state_ = state_ * 31 + static_cast<unsigned char>(c);
  }
  size_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return 1 + static_cast<size_t>((state_ >> 33) % 64);
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace fuzzsupport

// A fault the sanitizers would not see: a plainly wrong result. Aborts, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
      abort();                                                                           \
    }                                                                                    \
  } while (0)
