#include "common/CommaText.h"

namespace {

bool IsSeparatorBlank(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

void SplitCommaText(const std::string& text, std::vector<std::string>& items) {
  size_t count = 0;
  // The next item, reusing a buffer left from an earlier call where there is one.
  const auto nextItem = [&]() -> std::string& {
    if (count == items.size()) items.emplace_back();
    std::string& item = items[count++];
    item.clear();
    return item;
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
  while (i < n) {
    std::string& item = nextItem();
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
    while (i < n && IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      while (i < n && IsSeparatorBlank(static_cast<unsigned char>(text[i]))) ++i;
      if (i >= n) nextItem();  // a comma at the very end adds an empty item
    }
  }
  items.resize(count);
}

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  items.reserve(4);  // an article status has four
  SplitCommaText(text, items);
  return items;
}
