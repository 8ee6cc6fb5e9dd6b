// Comma text: the one rule by which several values in one text are split into items (article
// status, recipient lists, post definitions).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace commatext {

inline bool IsSeparatorBlank(unsigned char c) { return c >= 1 && c <= 32; }

// Calls `item(std::string_view)` for each item of `text` in order. An item is a view into
// `text`, except one holding a doubled double quote: that one is written into `scratch` and
// viewed there, valid until the next call.
template <class F>
void ForEachItem(std::string_view text, std::string& scratch, F&& item) {
  const char* const p = text.data();
  const size_t n = text.size();
  const auto blank = [p](size_t i) { return IsSeparatorBlank(static_cast<unsigned char>(p[i])); };
  size_t i = 0;
  while (i < n && blank(i)) ++i;
  while (i < n) {
    if (p[i] == '"') {
      const size_t start = ++i;
      bool doubled = false;
      while (i < n) {
        if (p[i] == '"') {
          if (i + 1 < n && p[i + 1] == '"') {
            doubled = true;
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      const std::string_view quoted(p + start, i - start);
      if (i < n) ++i;  // the closing quote
      if (!doubled) {
        item(quoted);
      } else {
        scratch.clear();
        for (size_t k = 0; k < quoted.size(); ++k) {
          scratch += quoted[k];
          if (quoted[k] == '"') ++k;  // the second of a doubled pair
        }
        item(std::string_view(scratch));
      }
      // Text after the closing quote up to the next separator is not part of the item.
      while (i < n && p[i] != ',' && !blank(i)) ++i;
    } else {
      const size_t start = i;
      while (i < n && p[i] != ',' && !blank(i)) ++i;
      item(std::string_view(p + start, i - start));
    }
    while (i < n && blank(i)) ++i;
    if (i < n && p[i] == ',') {
      ++i;
      while (i < n && blank(i)) ++i;
      if (i >= n) item(std::string_view());  // a comma at the very end adds an empty item
    }
  }
}

}  // namespace commatext

// Items are separated by a comma or by runs of characters with codes 1 to 32; such characters
// around an item are skipped; an item that begins with a double quote runs to the closing double
// quote, a doubled double quote inside standing for one; a comma at the very end adds an empty
// item. An empty or all-blank text has no items.
std::vector<std::string> SplitCommaText(const std::string& text);
// The same into `items` (its previous content replaced), reusing the item buffers it already
// has: for callers that split many texts in a row.
void SplitCommaText(const std::string& text, std::vector<std::string>& items);
