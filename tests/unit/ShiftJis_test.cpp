#include "common/ShiftJis.h"

#include <gtest/gtest.h>

#include <string>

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


// Text from outside as it may stand in a status text: whole characters stay, everything else
// becomes "?", one for each byte that begins no character.
TEST(ShiftJisWholeCharacters, BytesThatAreNoWholeCharacterBecomeAQuestionMark) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"plain ASCII, 1-2-3 ~!", "plain ASCII, 1-2-3 ~!"},
      {"表示ソフト", "表示ソフト"},                       // second bytes 0x5C stay
      {"\xB1\xB2\xDF\xA1", "\xB1\xB2\xDF\xA1"},           // half-width katakana
      {"\x81\x40\xFC\xFC\xE0\x80", "\x81\x40\xFC\xFC\xE0\x80"},  // the ends of both byte ranges
      // A lead byte at the end: its second byte never came.
      {"end\x81", "end?"},
      {"\x95", "?"},
      {std::string("表示").substr(0, 3), "表?"},
      // A lead byte before a byte that cannot be a second byte: the lead byte goes, the next
      // byte is read afresh.
      {"\x81" "1", "?1"},
      {"\x81 a", "? a"},
      {"\x81\x7F", "?\x7F"},
      {"\x81\xFD", "??"},
      {"\x9F\x3F", "??"},
      {"\xE0\x0A", "?\n"},
      // Bytes no character begins with.
      {"a\x80" "b\xA0" "c\xFD\xFE\xFF", "a?b?c???"},
      // A NUL would end the status text: Qarn's own words after it would be lost.
      {std::string("a\0b", 3), "a?b"},
      {std::string("\x81\0", 2), "??"},
      // Pairs are found from the start: "\x81\x81" is one character, the "v" after it another.
      {"end\x81\x81v", "end\x81\x81v"},
  };
  for (const Case& c : cases) EXPECT_EQ(sjis::WholeCharacters(c.text), c.shown) << c.text;
  // The case that garbled a status text: a title ending in a lead byte, then Qarn's 」.
  EXPECT_EQ("「" + sjis::WholeCharacters("end\x81") + "」", "「end?」");
}

// Text that arrives in pieces (a program's output): a lead byte at the end of a piece waits for
// the next one, and pieces fed this way show what the whole text shows, wherever it was cut.
TEST(ShiftJisWholeCharacters, PiecesKeepBackALeadByteAtTheirEnd) {
  struct Case {
    std::string piece;
    std::string shown;
    size_t used;
  } cases[] = {
      {"", "", 0},
      {"abc", "abc", 3},
      {"abc\x95", "abc", 3},
      {"\x95", "", 0},
      {"\x95\x5C", "表", 2},
      {"\x81" "1\x81", "?1", 2},
      {"a\x80", "a?", 2},
      {"\x95\x5C\x8E", "表", 2},
  };
  for (const Case& c : cases) {
    size_t used = 99;
    EXPECT_EQ(sjis::WholeCharacters(c.piece, used), c.shown) << c.piece;
    EXPECT_EQ(used, c.used) << c.piece;
  }

  const char raw[] = "表示\x81" "1ｱ\x80ソ\0end\x95";
  const std::string text(raw, sizeof raw - 1);
  const std::string whole = sjis::WholeCharacters(text);
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
      std::string shown, rest;
      for (const std::string& piece : {text.substr(0, cut1), text.substr(cut1, cut2 - cut1), text.substr(cut2)}) {
        const std::string pending = rest + piece;
        size_t used = 0;
        shown += sjis::WholeCharacters(pending, used);
        rest = pending.substr(used);
      }
      shown += sjis::WholeCharacters(rest);
      EXPECT_EQ(shown, whole) << cut1 << " " << cut2;
    }
  }
}

}  // namespace
