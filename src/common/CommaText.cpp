#include "common/CommaText.h"

void SplitCommaText(const std::string& text, std::vector<std::string>& items) {
  size_t count = 0;
  std::string scratch;
  commatext::ForEachItem(text, scratch, [&](std::string_view item) {
    // Reuses a buffer left from an earlier call where there is one.
    if (count == items.size()) items.emplace_back();
    items[count++].assign(item.data(), item.size());
  });
  items.resize(count);
}

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  items.reserve(4);  // an article status has four
  SplitCommaText(text, items);
  return items;
}
