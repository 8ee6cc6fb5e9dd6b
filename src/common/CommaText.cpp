#include "common/CommaText.h"

namespace {

bool IsSeparatorBlank(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  items.reserve(4);  // an article status has four
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;  // closing quote
          break;
        }
        item += text[i++];
      }
      // Text after the closing quote up to the next separator is not part of the item.
      while (i < n && text[i] != ',' && !IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      const size_t start = i;
      while (i < n && text[i] != ',' && !IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
      item.assign(text, start, i - start);
    }
    items.push_back(std::move(item));
    while (i < n && IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      while (i < n && IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
      if (i >= n) items.emplace_back();  // a comma at the very end adds an empty item
    }
  }
  return items;
}
