/*
 * Checks SplitCommaText against a single table of texts. Commas, spaces or tabs separate items,
 * and blanks around them fold away. Empty items between or after commas stay. Double quotes group
 * text, with a doubled quote standing for one quote, and an unterminated quote runs to the end.
 * Text after a closing quote is dropped up to the next separator. Both the returning form and the
 * form that fills a given vector must give the same items.
 */
#include "common/CommaText.h"

#include <gtest/gtest.h>

namespace {

using Items = std::vector<std::string>;

TEST(CommaText, SplitsByTheOneRule) {
  struct Case {
    const char* text;
    Items items;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a,b,c", {"a", "b", "c"}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a ,  b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a, ", {"a", ""}},
      {",a", {"", "a"}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"unterminated, rest", {"unterminated, rest"}},
      {"1,2002/01/31,23:59:58,0", {"1", "2002/01/31", "23:59:58", "0"}},
      {"1 2002/01/31 23:59:58 0", {"1", "2002/01/31", "23:59:58", "0"}},
      {"\"\",x", {"", "x"}},
      {"\"a\"\"b\",\"c\"\"d\"", {"a\"b", "c\"d"}},
      {"\"q\"tail, next", {"q", "next"}},
      {"掲示板,テスト", {"掲示板", "テスト"}},
  };
  // The filling form gives the same items whatever the vector held before (longer or shorter
  // lists, quoted items left from the previous text).
  std::vector<std::string> reused{"left", "over", "from", "before", "and", "more"};
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommaText(c.text), c.items) << "text: " << c.text;
    SplitCommaText(c.text, reused);
    EXPECT_EQ(reused, c.items) << "reused, text: " << c.text;
  }
}

}  // namespace
