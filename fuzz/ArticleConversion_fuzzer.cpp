// Article files come from BBS scripts, which copy what a Web page says: any bytes may be in them.
// The conversion must be safe, every way of scanning a body must agree, every message must be
// made of CR LF lines, and the "#" values must land in the folder's settings file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"
#include "retrieval/ArticleConversion.h"
#include "retrieval/BodyScan.h"

namespace {

bool AllLinesEndInCrLf(std::string_view m) {
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '\r' && (i + 1 >= m.size() || m[i + 1] != '\n')) return false;
    if (m[i] == '\n' && (i == 0 || m[i - 1] != '\r')) return false;
  }
  return m.size() >= 2 && m.substr(m.size() - 2) == "\r\n";
}

// Every way of scanning gives the answer of the plain one, from the first few line starts (each
// scan runs to the end of the text: every start would make long inputs slow).
void CheckBodyScans(const std::string& text) {
  const TBodyScanKind kinds[] = {TBodyScanKind::Sse2};
  size_t starts = 0;
  for (size_t start = 0; start <= text.size() && starts < 16; ++starts) {
    const TBodyScan plain = ScanBody(text, start, TBodyScanKind::Bytes);
    for (TBodyScanKind kind : kinds) {
      if (!BodyScanAvailable(kind)) continue;
      const TBodyScan other = ScanBody(text, start, kind);
      FUZZ_CHECK(other.End == plain.End && other.Next == plain.Next && other.AllCrLf == plain.AllCrLf);
    }
    const size_t lf = text.find_first_of("\r\n", start);
    if (lf == std::string::npos) break;
    start = lf + 1 + (text[lf] == '\r' && lf + 1 < text.size() && text[lf + 1] == '\n');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = fuzzsupport::ScratchDir("article");
  static const std::string folder = [] {
    testsupport::MakeDir(root + "Board.mb");
    testsupport::MakeDir(root + "Board.mb\\news");
    return root + "Board.mb\\news\\";
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckBodyScans(text);

  // A settings file as the settings dialog leaves it; the mode and the options vary with the input.
  const int32_t edMaxMode = static_cast<int32_t>(size % 3);
  platform::WriteFileAtomic(folder + "zodo_BBS.ini",
                            "[BASIC]\r\nLIB=sample\r\n[Qarn]\r\nEdMaxMode=" + std::to_string(edMaxMode) + "\r\n");
  TArticleConversionOptions options;
  options.EdMax = (size / 3) % 2 == 1;
  if (size % 2) options.EncodeHeader = [](const std::string& t) { return "=?ISO-2022-JP?B?" + t + "?="; };
  platform::WriteFileAtomic(folder + "0001.cm$", text);

  const TArticleConversionResult r = ConvertArticleFile(folder + "0001.cm$", options);
  if (r.Outcome == TArticleConversionResult::acInvalidText) {
    // Marked as UTF-8 but not: nothing converted, and the file stays as it was.
    FUZZ_CHECK(text.compare(0, 3, "\xEF\xBB\xBF") == 0);
    FUZZ_CHECK(r.Messages.empty() && !r.FileDeleted && platform::FileExists(folder + "0001.cm$"));
    FUZZ_CHECK(!ConvertArticleText(text, "news", edMaxMode, options).InvalidText.empty());
    platform::RemoveFile(folder + "0001.cm$");
    return 0;
  }
  FUZZ_CHECK(r.Outcome == TArticleConversionResult::acConverted);
  FUZZ_CHECK(r.FileDeleted && !platform::FileExists(folder + "0001.cm$"));
  FUZZ_CHECK(r.SettingsSaved);
  for (std::string_view m : r.Messages) {
    FUZZ_CHECK(AllLinesEndInCrLf(m));
    FUZZ_CHECK(m.find("\r\n\r\n") != std::string_view::npos);  // a header block, then the body
  }

  // The same text converted in memory gives the same messages, and its "#" values are stored.
  const TArticleText inMemory = ConvertArticleText(text, "news", edMaxMode, options);
  FUZZ_CHECK(inMemory.Messages.ToStrings() == r.Messages.ToStrings());
  const TIniDocument settings(folder + "zodo_BBS.ini");
  std::vector<std::pair<std::string, std::string>> last;  // a later line for the same key wins
  for (const auto& [key, value] : inMemory.Headers) {
    bool seen = false;
    for (auto& kv : last)
      if (SameTextIgnoringCase(kv.first, key)) kv.second = value, seen = true;
    if (!seen) last.emplace_back(key, value);
  }
  for (const auto& [key, value] : last) {
    std::string stored = value;
    // Spaces and tabs around a value are no part of it when it is read back.
    while (!stored.empty() && (stored.back() == ' ' || stored.back() == '\t')) stored.pop_back();
    while (!stored.empty() && (stored.front() == ' ' || stored.front() == '\t')) stored.erase(0, 1);
    FUZZ_CHECK(settings.ReadString("CMT_headders", key, "\x01") == stored);
  }
  return 0;
}
