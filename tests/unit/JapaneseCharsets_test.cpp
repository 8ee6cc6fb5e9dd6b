/*
 * Checks the Japanese character-set layer against the code page 932 table from
 * platform::Cp932Table(): the table's forward array and its reverse map, JIS row and cell
 * arithmetic, strict decoding of each supported charset with its error reasons, charset lookup by
 * MIME name, encoding UTF-8 for a board's charset with numeric references, and a lenient CP932
 * decoder. Each conversion is handed the table as its first argument, so every test here reads the
 * same table.
 */
#include "common/JapaneseCharsets.h"

#include <gtest/gtest.h>

#include "platform/Cp932Table.h"

namespace {

using charsets::kNoCharacter;
using charsets::TBoardCharset;
using charsets::TCharset;

const charsets::TCp932Table& Table() { return platform::Cp932Table(); }

// The system's code page 932 (iconv natively, the Windows conversions under Wine) must be the
// same table: the extensions, the duplicates and which code each character goes back to.
TEST(Cp932Table, SystemsAgreeOnTheExtensionsAndTheirWayBack) {
  // A code below 0x100 is a single byte; a larger one is the lead byte times 256 plus the trail
  // byte. Two codes giving the same code point are duplicates, whose way back the next list pins
  // down.
  const struct {
    uint16_t code;
    char32_t cp;
  } forward[] = {
      {0x5C, 0x5C},       {0x7E, 0x7E},       {0xA6, 0xFF66},     {0x82A0, 0x3042},   {0x8160, 0xFF5E},
      {0x815F, 0xFF3C},   {0x8740, 0x2460},   {0x8754, 0x2160},   {0x8790, 0x2252},   {0x81E0, 0x2252},
      {0xED40, 0x7E8A},   {0xFA5C, 0x7E8A},   {0xFA40, 0x2170},   {0xEEEF, 0x2170},   {0xEEF9, 0xFFE2},
      {0xF040, 0xE000},   {0x80, kNoCharacter}, {0xA0, kNoCharacter}, {0xFD, kNoCharacter},
      {0x8240, kNoCharacter}, {0x81AD, kNoCharacter},
  };
  for (const auto& f : forward) EXPECT_EQ(Table().ToUnicode[f.code], f.cp) << std::hex << f.code;
  const struct {
    char32_t cp;
    // For example, 0x2252 is reached from both 0x8790 and 0x81E0 above, but must go back only to
    // 0x81E0.
    int code;  // -1: none
  } back[] = {
      {0x2252, 0x81E0}, {0xFFE2, 0x81CA}, {0x2160, 0x8754}, {0x2170, 0xFA40}, {0x7E8A, 0xFA5C},
      {0x2235, 0x81E6}, {0xFF5E, 0x8160}, {0x1F600, -1},    {0xA5, -1},       {0x20AC, -1},
  };
  for (const auto& b : back) {
    // A code point that find does not locate becomes -1, so one EXPECT_EQ covers both a present
    // code and an absent one.
    const auto it = Table().FromUnicode.find(b.cp);
    EXPECT_EQ(it == Table().FromUnicode.end() ? -1 : it->second, b.code) << std::hex << b.cp;
  }
  // The whole table, summed up: both systems must give these same numbers.
  size_t codes = 0;
  uint64_t sum = 0;
  // Multiplying by 31 before each addition makes the sum depend on the order of the entries; code
  // * 0x10001 puts the code into both 16-bit halves. Unsigned overflow wraps modulo 2^64, so every
  // system gets the same figure.
  for (unsigned code = 0; code < 0x10000; ++code) {
    if (Table().ToUnicode[code] == kNoCharacter) continue;
    ++codes;
    sum = sum * 31 + code * 0x10001ULL + Table().ToUnicode[code];
  }
  uint64_t backSum = 0;
  // at() throws for a character that has no code back, so this loop also requires every character
  // reachable forward to have some way back.
  for (unsigned code = 0; code < 0x10000; ++code)
    if (Table().ToUnicode[code] != kNoCharacter) backSum += Table().FromUnicode.at(Table().ToUnicode[code]) * 7ULL + code;
  EXPECT_EQ(codes, 9795u);
  EXPECT_EQ(sum, 15520577020193712940ULL) << "the characters differ";
  EXPECT_EQ(backSum, 3753903111ULL) << "the way back differs";
  EXPECT_EQ(Table().NecSelected.size(), 374u);
}

// Covers all 94 x 94 = 8836 grid positions; ASSERT stops at the first failure rather than
// reporting thousands.
TEST(JisArithmetic, EveryRowAndCellGoesToShiftJisAndBack) {
  for (int row = 1; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      int r = 0, c = 0;
      ASSERT_TRUE(charsets::ShiftJisToJis(charsets::JisToShiftJis(row, cell), r, c)) << row << "," << cell;
      ASSERT_EQ(r, row);
      ASSERT_EQ(c, cell);
    }
  }
  EXPECT_EQ(charsets::JisToShiftJis(4, 2), 0x82A0);   // あ
  EXPECT_EQ(charsets::JisToShiftJis(13, 1), 0x8740);  // ①
  EXPECT_EQ(charsets::JisToShiftJis(89, 1), 0xED40);
  // r and c are left unset because only the return value is checked; each of these codes lies
  // outside the grid.
  int r, c;
  EXPECT_FALSE(charsets::ShiftJisToJis(0xFA40, r, c));
  EXPECT_FALSE(charsets::ShiftJisToJis(0x8220, r, c));
  EXPECT_FALSE(charsets::ShiftJisToJis(0x41, r, c));
}

TEST(Decode, EveryCharsetAndItsMalformedInput) {
  const struct {
    TCharset set;
    std::string in;
    std::string out;     // UTF-8
    // Only the first c.reason.size() bytes of the reason are compared, so a message may carry
    // further detail after the expected start.
    std::string reason;  // "" : decodes to `out`; else the start of the reason
  } cases[] = {
      {TCharset::kIso2022Jp, "\x1b$B$3$s$K$A$O\x1b(B!", u8"こんにちは!", ""},
      {TCharset::kIso2022Jp, "a\x1b(I14\x1b(Bb", u8"aｱｴb", ""},
      {TCharset::kIso2022Jp, "\x1b$B-!-5\x1b(B", u8"①Ⅰ", ""},           // NEC row 13
      {TCharset::kIso2022Jp, "\x1b$@y!\x1b(J", u8"纊", ""},             // NEC-selected IBM row 89
      {TCharset::kIso2022Jp, "\x1b$B$\"\r\n$$\x1b(B", u8"あ\r\nい", ""},  // line ends in kanji mode
      {TCharset::kIso2022Jp, "ab\x1b$", "", "ISO-2022-JP のエスケープが途中で切れています"},
      {TCharset::kIso2022Jp, "\x1b", "", "ISO-2022-JP のエスケープが途中で切れています"},
      {TCharset::kIso2022Jp, "\x1b$Zab", "", "ISO-2022-JP にないエスケープ"},
      {TCharset::kIso2022Jp, "\x1b$B$", "", "ISO-2022-JP の漢字が途中で切れています"},
      {TCharset::kIso2022Jp, "\x1b$B\xa4\xa2", "", "ISO-2022-JP にない 8 ビットのバイト 0xA4"},
      {TCharset::kIso2022Jp, "\x1b$(D0!", "", "ISO-2022-JP の補助漢字"},
      {TCharset::kIso2022Jp, "\x1b$B)!\x1b(B", "", "ISO-2022-JP にない文字コード 0x29 0x21"},
      {TCharset::kIso2022Jp, "\x1b(I`", "", "ISO-2022-JP の半角カナにない"},
      {TCharset::kEucJp, "\xa4\xb3\xa4\xf3 \x8e\xb1\xad\xa1\xf9\xa1", u8"こん ｱ①纊", ""},
      {TCharset::kEucJp, "a\xa4", "", "EUC-JP の文字が途中で切れています (2 バイト目)"},
      {TCharset::kEucJp, "\x8f\xb0\xa1", "", "EUC-JP の補助漢字"},
      {TCharset::kEucJp, "\xa9\xa1", "", "EUC-JP にない文字コード 0xA9 0xA1"},
      {TCharset::kEucJp, "\x8e\x41", "", "EUC-JP にない文字コード 0x8E 0x41"},
      {TCharset::kShiftJis, "\x82\xa0\x87\x40\xb1\xfa\x40\\~", u8"あ①ｱⅰ\\~", ""},
      {TCharset::kShiftJis, "\x82", "", "Shift_JIS の文字が途中で切れています"},
      {TCharset::kShiftJis, "ab\x80", "", "Shift_JIS にない文字コード 0x80 があります (3 バイト目)"},
      {TCharset::kShiftJis, "\x82\x20", "", "Shift_JIS にない文字コード 0x82 0x20"},
      {TCharset::kUtf8, u8"あ😀𠮷", u8"あ😀𠮷", ""},
      {TCharset::kUtf8, "a\xed\xa0\x80", "", "UTF-8 として正しくないバイト 0xED があります (2 バイト目)"},  // lone surrogate
      {TCharset::kUtf8, "\xed\xb0\x80", "", "UTF-8 として正しくないバイト 0xED"},
      {TCharset::kUtf8, "\xc0\xaf", "", "UTF-8 として正しくないバイト 0xC0"},  // overlong
      {TCharset::kUtf8, "\xf4\x90\x80\x80", "", "UTF-8 として正しくないバイト 0xF4"},
      {TCharset::kUtf8, "\xe3\x81", "", "UTF-8 として正しくないバイト 0xE3"},
      {TCharset::kUtf8, "\xff", "", "UTF-8 として正しくないバイト 0xFF"},
      {TCharset::kAscii, "plain text\r\n", "plain text\r\n", ""},
      {TCharset::kAscii, "caf\xe9", "", "US-ASCII にないバイト 0xE9"},
      {TCharset::kUnknown, "x", "", "解読できない文字コード"},
  };
  for (const auto& c : cases) {
    // out starts as "untouched" so that a failed decode is shown to leave the output exactly as it
    // was.
    std::string out = "untouched", reason;
    const bool ok = charsets::Decode(Table(), c.set, c.in, out, reason);
    if (c.reason.empty()) {
      EXPECT_TRUE(ok) << c.in << ": " << reason;
      EXPECT_EQ(out, c.out) << c.in;
    } else {
      EXPECT_FALSE(ok) << c.in;
      EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.in;
      EXPECT_EQ(out, "untouched") << "nothing half-decoded is handed out";
    }
  }
}

// Matching ignores case, two names lead to kShiftJis, and a name that is not listed, or an empty
// one, gives kUnknown.
TEST(CharsetByName, MimeNamesInAnyCase) {
  EXPECT_EQ(charsets::CharsetByName("ISO-2022-JP"), TCharset::kIso2022Jp);
  EXPECT_EQ(charsets::CharsetByName("shift_jis"), TCharset::kShiftJis);
  EXPECT_EQ(charsets::CharsetByName("Windows-31J"), TCharset::kShiftJis);
  EXPECT_EQ(charsets::CharsetByName("EUC-JP"), TCharset::kEucJp);
  EXPECT_EQ(charsets::CharsetByName("utf-8"), TCharset::kUtf8);
  EXPECT_EQ(charsets::CharsetByName("US-ASCII"), TCharset::kAscii);
  EXPECT_EQ(charsets::CharsetByName("GB2312"), TCharset::kUnknown);
  EXPECT_EQ(charsets::CharsetByName(""), TCharset::kUnknown);
}

TEST(EncodeUtf8As, EachBoardSetWithReferencesForWhatItLacks) {
  const std::string text = u8"あ😀①ｱ纊¥\\~𠮷";
  const struct {
    TBoardCharset set;
    std::string out;
    // references counts the characters the target set lacks, each written as a decimal &#...;
    // reference; for UTF-8 the text passes unchanged with none.
    size_t references;
  } cases[] = {
      {TBoardCharset::kShiftJis, "\x82\xa0&#128512;\x87\x40\xb1\xfa\x5c&#165;\\~&#134071;", 3},
      {TBoardCharset::kEucJp, "\xa4\xa2&#128512;\xad\xa1\x8e\xb1\xf9\xa1&#165;\\~&#134071;", 3},
      {TBoardCharset::kUtf8, text, 0},
  };
  for (const auto& c : cases) {
    size_t references = 0;
    EXPECT_EQ(charsets::EncodeUtf8As(Table(), c.set, text, references), c.out);
    EXPECT_EQ(references, c.references);
  }
  // Malformed UTF-8 never comes out of a decoder; should it come, it is a replacement, told.
  size_t references = 0;
  // Each of the three bytes of the lone surrogate becomes one &#65533; and each one is counted, so
  // references reaches 3.
  EXPECT_EQ(charsets::EncodeUtf8As(Table(), TBoardCharset::kShiftJis, "a\xed\xa0\x80", references),
            "a&#65533;&#65533;&#65533;");
  EXPECT_EQ(references, 3u);
}

TEST(Cp932ToUtf8Lenient, BrokenBytesBecomeReplacementsAndAreCounted) {
  size_t broken = 0;
  // The lone 0x80 and the final lead byte with nothing after it each become one U+FFFD, so broken
  // is 2 while the valid characters around them still decode.
  EXPECT_EQ(charsets::Cp932ToUtf8Lenient(Table(), "a\x82\xa0\x80\xb1\x82", broken), u8"aあ\uFFFDｱ\uFFFD");
  EXPECT_EQ(broken, 2u);
}

}  // namespace
