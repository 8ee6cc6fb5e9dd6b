#include <gtest/gtest.h>

#include <string>

#include "../../hostsim/HostCharset.h"

namespace {

const std::string kToKanji = "\x1b$B";
const std::string kToAscii = "\x1b(B";

std::string Jis(const std::string& codes) { return kToKanji + codes + kToAscii; }

// Every character of JIS X 0208 rows 1 to 84, in Shift_JIS, survives the round trip, and the
// arithmetic agrees with the row and cell it came from.
TEST(HostCharset, EveryJisX0208CodeRoundTrips) {
  for (int row = 1; row <= 84; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      const int j1 = row + 0x20, j2 = cell + 0x20;
      const int s1 = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
      const int s2 = (j1 % 2) ? j2 + (j2 <= 0x5F ? 0x1F : 0x20) : j2 + 0x7E;
      const std::string sjis{static_cast<char>(s1), static_cast<char>(s2)};
      const std::string jis = HostSjisToIso2022jp(sjis);
      ASSERT_EQ(jis, Jis(std::string{static_cast<char>(j1), static_cast<char>(j2)})) << row << "-" << cell;
      ASSERT_EQ(HostIso2022jpToSjis(jis), sjis) << row << "-" << cell;
    }
  }
}

TEST(HostCharset, KnownTextsAndSpecialCases) {
  struct Case {
    std::string sjis;
    std::string jis;
  } cases[] = {
      {"abc", "abc"},
      {"日本語", Jis("F|K\\8l")},
      {"A日本B", "A" + Jis("F|K\\") + "B"},
      // Half-width kana become full width; voiced marks join where a letter exists.
      {"ｶﾞｷﾞｸﾞｹﾞｺﾞﾊﾟｳﾞｱﾞﾞ", Jis("%,%.%0%2%4%Q%t%\"!+!+")},
      {"｡｢｣､･ｦｧｰﾝ", Jis("!#!V!W!\"!&%r%!!<%s")},
      {"ﾊﾞﾋﾟﾌﾍﾎﾟ", Jis("%P%T%U%X%]")},
      {"①", Jis("-!")},                            // NEC row 13 as Japanese mail clients send it
      {"\xFA\x40\xF0\x40", Jis("\".\".")},          // IBM extension, user-defined: geta
      {"a\x80" "b\xFD", "a?b?"},                    // not Shift_JIS
      {"x\x88", "x?"},                             // lead byte at the end
      {"\x88\x0a", "?\n"},                         // lead byte without a trail byte
      {"あ\r\nい\n", Jis("$\"") + "\r\n" + Jis("$$") + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostSjisToIso2022jp(c.sjis), c.jis) << c.sjis;
}

TEST(HostCharset, DecodesOtherDesignationsAndBrokenInput) {
  EXPECT_EQ(HostIso2022jpToSjis("\x1b$@F|K\\\x1b(J!"), "日本!");        // JIS C 6226, JIS Roman
  EXPECT_EQ(HostIso2022jpToSjis("\x1b(I12\x1b(B"), "\xB1\xB2");          // half-width kana set
  EXPECT_EQ(HostIso2022jpToSjis("\x1b$BF|\nabc"), "日\nabc");            // a line starts in ASCII
  EXPECT_EQ(HostIso2022jpToSjis("\x1b$BF"), "?");                         // half a character
  EXPECT_EQ(HostIso2022jpToSjis("\x1b$(BF|\x1b(B"), "日");
}

TEST(HostMimeHeader, AsciiStaysOtherTextsBecomeWords) {
  EXPECT_EQ(HostMimeEncodeHeader(""), "");
  EXPECT_EQ(HostMimeEncodeHeader("Re: hello, world\t!"), "Re: hello, world\t!");
  EXPECT_EQ(HostMimeEncodeHeader("テスト"), "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=");
  // Texts that would be read as words, or hold control characters, are encoded too.
  EXPECT_EQ(HostMimeDecodeHeader(HostMimeEncodeHeader("a =?x?= b")), "a =?x?= b");
  EXPECT_NE(HostMimeEncodeHeader("a =?x?= b"), "a =?x?= b");
  EXPECT_NE(HostMimeEncodeHeader("a\x1b" "b"), "a\x1b" "b");
}

TEST(HostMimeHeader, LongTextsFoldIntoCompleteWords) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "掲示板のテスト記事 " + std::to_string(i) + " です。";
  const std::string encoded = HostMimeEncodeHeader(text);
  EXPECT_EQ(HostMimeDecodeHeader(encoded), text);
  size_t start = 0, words = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n ", start);
    if (end == std::string::npos) end = encoded.size();
    const std::string word = encoded.substr(start, end - start);
    ++words;
    EXPECT_LE(word.size(), 75u) << word;
    ASSERT_EQ(word.compare(0, 16, "=?ISO-2022-JP?B?"), 0) << word;
    ASSERT_EQ(word.substr(word.size() - 2), "?=");
    // Each word decodes on its own to whole characters and ends in ASCII.
    const std::string alone = HostMimeDecodeHeader(word);
    EXPECT_NE(text.find(alone), std::string::npos) << word;
    start = end + 3;
  }
  EXPECT_GT(words, 5u);

  // The worst case for the length of the result: every character switches the character set.
  std::string alternating;
  for (int i = 0; i < 300; ++i) alternating += i % 2 ? "a" : "日";
  EXPECT_EQ(HostMimeDecodeHeader(HostMimeEncodeHeader(alternating)), alternating);
  EXPECT_EQ(HostMimeDecodeHeader(HostMimeEncodeHeader("日")), "日");
  EXPECT_EQ(HostMimeDecodeHeader(HostMimeEncodeHeader("ｱ")), "ア");
}

TEST(HostMimeHeader, DecodesWordsOfKnownCharsetsAndLeavesTheRest) {
  struct Case {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト"},
      {"=?iso-2022-jp?b?GyRCJUYlOSVIGyhC?=", "テスト"},
      {"=?ISO-2022-JP*ja?B?GyRCJUYlOSVIGyhC?=", "テスト"},
      {"Re: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= now", "Re: テスト now"},
      {"=?ISO-2022-JP?B?GyRCJUYbKEI=?= \t =?ISO-2022-JP?B?GyRCJTklSBsoQg==?=", "テスト"},
      {"=?ISO-2022-JP?B?GyRCJUYbKEI=?=\r\n =?ISO-2022-JP?B?GyRCJTklSBsoQg==?=", "テスト"},
      {"=?US-ASCII?Q?a_b=3Dc?= x", "a b=c x"},
      {"=?ISO-2022-JP?Q?=1B$BF|=1B(B?=", "日"},
      {"=?Shift_JIS?B?g2WDWINn?=", "テスト"},
      {"=?UTF-8?B?44OG44K544OI?= x", "=?UTF-8?B?44OG44K544OI?= x"},   // unknown charset
      {"=?ISO-2022-JP?B?***?=", "=?ISO-2022-JP?B?***?="},             // not Base64
      {"=?ISO-2022-JP?X?abc?=", "=?ISO-2022-JP?X?abc?="},
      {"=?ISO-2022-JP?B?GyRC", "=?ISO-2022-JP?B?GyRC"},               // not closed
      {"plain \x1b$BF|K\\\x1b(B text", "plain 日本 text"},             // raw ISO-2022-JP
      {"名前 <a@b>", "名前 <a@b>"},                                    // raw Shift_JIS
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostMimeDecodeHeader(c.text), c.decoded) << c.text;
}

}  // namespace
