// Comma text: the one rule by which several values in one text are split into items (article
// status, recipient lists, post definitions).
#pragma once

#include <string>
#include <vector>

// Items are separated by a comma or by runs of characters with codes 1 to 32; such characters
// around an item are skipped; an item that begins with a double quote runs to the closing double
// quote, a doubled double quote inside standing for one; a comma at the very end adds an empty
// item. An empty or all-blank text has no items.
std::vector<std::string> SplitCommaText(const std::string& text);
// The same into `items` (its previous content replaced), reusing the item buffers it already
// has: for callers that split many texts in a row.
void SplitCommaText(const std::string& text, std::vector<std::string>& items);
