// Comma text splits texts that come from BBS scripts and from the user's "To" lines. Both ways of
// splitting must agree, and no item may hold a separator that was not quoted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/CommaText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = SplitCommaText(text);

  std::vector<std::string> reused{"left", "over", "from", "before"};
  SplitCommaText(text, reused);
  FUZZ_CHECK(reused == items);

  std::string scratch;
  std::vector<std::string> viewed;
  commatext::ForEachItem(text, scratch, [&](std::string_view item) { viewed.emplace_back(item); });
  FUZZ_CHECK(viewed == items);

  // A text with no double quote splits into the runs between separators.
  if (text.find('"') == std::string::npos) {
    size_t bytes = 0;
    for (const std::string& item : items) {
      FUZZ_CHECK(item.find(',') == std::string::npos);
      for (char c : item) FUZZ_CHECK(!commatext::IsSeparatorBlank(static_cast<unsigned char>(c)));
      bytes += item.size();
    }
    FUZZ_CHECK(bytes <= text.size());
  }
  return 0;
}
