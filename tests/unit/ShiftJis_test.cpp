#include "common/ShiftJis.h"

#include <gtest/gtest.h>

namespace {

// "表" is 0x95 0x5C and "ソ" 0x83 0x5C: their second byte is a backslash.
TEST(ShiftJisPaths, SeparatorsInsideDoubleByteCharactersAreNotSeparators) {
  struct Case {
    const char* path;
    const char* last;
    const char* directory;
  } cases[] = {
      {"a.mb\\news\\", "news", "a.mb\\news\\"},
      {"a.mb\\news", "news", "a.mb\\"},
      {"a.mb\\ソ\\", "ソ", "a.mb\\ソ\\"},
      {"a.mb\\表\\1.cm$", "1.cm$", "a.mb\\表\\"},
      {"表示.mb\\", "表示.mb", "表示.mb\\"},
      {"C:\\data\\ソフト\\表", "表", "C:\\data\\ソフト\\"},
      {"表", "表", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sjis::LastComponent(c.path), c.last) << c.path;
    EXPECT_EQ(sjis::DirectoryPart(c.path), c.directory) << c.path;
  }
  EXPECT_EQ(sjis::FindFirstSeparator("表示.mb\\x\\"), 7u);
  EXPECT_EQ(sjis::FindFirstSeparator("ソ"), std::string::npos);
}

TEST(ShiftJisCompare, FoldsOnlySingleByteLetters) {
  EXPECT_TRUE(sjis::SameIgnoringCase("Taro@Example.JP", "taro@example.jp"));
  // "ア" 0x83 0x41 and "ヂ" 0x83 0x61 differ only in the case of an ASCII-looking second byte.
  EXPECT_FALSE(sjis::SameIgnoringCase("ア", "ヂ"));
  EXPECT_FALSE(sjis::SameIgnoringCase("アカ", "ヂニ"));
  EXPECT_LT(sjis::CompareIgnoringCase("abc", "ABD"), 0);
  EXPECT_GT(sjis::CompareIgnoringCase("abcd", "ABC"), 0);
  EXPECT_LT(sjis::CompareIgnoringCase("ア", "ヂ"), 0);
}

}  // namespace
