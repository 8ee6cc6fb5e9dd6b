// Converting a large article file in pieces holds about one article and a read buffer, plus a few
// bytes per article, whatever the file's size. This program writes an article file of about 128 MB
// in a temporary folder, converts it with ConvertArticleFileInPieces, and fails when the heap the
// conversion held at its peak passes a bound far below the file's size. It counts every operator
// new of the program, so it is built without the sanitizers, whose allocator would hide the count.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "retrieval/ArticleConversion.h"

namespace {

size_t gHeld = 0;  // bytes held through operator new now
size_t gPeak = 0;  // and at most since the last reset

// Each block carries its size in front of it, so that delete knows what it gives back.
constexpr size_t kFront = 16;

void* Take(size_t n) {
  void* block = std::malloc(n + kFront);
  if (!block) return nullptr;
  *static_cast<size_t*>(block) = n;
  gHeld += n;
  if (gHeld > gPeak) gPeak = gHeld;
  return static_cast<char*>(block) + kFront;
}

void Give(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kFront;
  gHeld -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace {

constexpr size_t kFileBytes = 128u << 20;
// The conversion's own buffers (a piece of 1 MB, one article, its message) and a few bytes per
// article where each begins; the whole file read at once would be eight times this.
constexpr size_t kBound = 16u << 20;

struct TExpected {
  size_t Messages = 0;
  int Skipped = 0;
  std::string LastNumber;  // the number of the file's last article, which comes out first
};

// Articles of about a kilobyte: most with CR LF lines, every tenth with LF lines, every hundredth
// without a time in its status (skipped), and one large article of 2 MB in the middle.
TExpected WriteArticleFile(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    std::exit(2);
  }
  TExpected expected;
  std::fputs("#Pxpost\r\n#Fxreply\r\n", out);
  std::string article;
  size_t written = 0;
  for (size_t n = 1; written < kFileBytes; ++n) {
    const char* end = n % 10 == 0 ? "\n" : "\r\n";
    const bool skipped = n % 100 == 0;
    article = "T title " + std::to_string(n) + end + "N name" + end + "E a@example.jp" + end + "S " + std::to_string(n) +
              ",*,24/05/06" + (skipped ? "" : ",07:08") + end + "M" + end;
    const size_t lines = n == 60000 ? 30000 : 14;
    for (size_t i = 0; i < lines; ++i) article += "a line of the body, " + std::to_string(i) + ", of about seventy bytes......" + end;
    article += std::string(".") + end;
    if (std::fwrite(article.data(), 1, article.size(), out) != article.size()) {
      std::perror(path.c_str());
      std::exit(2);
    }
    written += article.size();
    if (skipped) {
      ++expected.Skipped;
    } else {
      ++expected.Messages;
      expected.LastNumber = std::to_string(n);
    }
  }
  std::fclose(out);
  return expected;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qarn-conversion-memory-XXXXXX";
  if (!mkdtemp(&dir[0])) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string board = dir + "/board";
  const std::string file = board + "/big.cm$";
  if (::mkdir(board.c_str(), 0755) != 0) {
    std::perror("mkdir");
    return 2;
  }
  const TExpected expected = WriteArticleFile(file);
  std::string windowsPath = file;  // the conversion takes paths in Windows form
  for (char& c : windowsPath)
    if (c == '/') c = '\\';

  size_t messages = 0;
  bool firstRight = false;
  const size_t before = gHeld;
  gPeak = gHeld;
  const TArticleConversionResult r =
      ConvertArticleFileInPieces(windowsPath, {}, [&](std::string_view m) {
        if (messages++ == 0) firstRight = m.find("Message-Id: <" + expected.LastNumber + "@board>") != std::string_view::npos;
      });
  const size_t peak = gPeak - before;

  const std::optional<std::string> settings = platform::ReadFileIfExists(board + "/zodo_BBS.ini");
  std::remove((board + "/zodo_BBS.ini").c_str());
  std::remove(file.c_str());
  ::rmdir(board.c_str());
  ::rmdir(dir.c_str());

  std::printf("article file of %zu bytes: %zu messages, %d skipped; the conversion held at most %zu bytes (bound %zu)\n",
              kFileBytes, messages, r.SkippedArticles, peak, kBound);
  bool ok = true;
  if (r.Outcome != TArticleConversionResult::acConverted) {
    std::printf("FAILED: not converted: %s\n", r.Error.c_str());
    ok = false;
  }
  if (!settings || settings->find("P=post") == std::string::npos) {
    std::printf("FAILED: the \"#\" values were not stored\n");
    ok = false;
  }
  if (messages != expected.Messages || r.SkippedArticles != expected.Skipped || !firstRight) {
    std::printf("FAILED: expected %zu messages and %d skipped, the last article first\n", expected.Messages,
                expected.Skipped);
    ok = false;
  }
  if (peak > kBound) {
    std::printf("FAILED: the conversion held more than %zu bytes\n", kBound);
    ok = false;
  }
  return ok ? 0 : 1;
}
