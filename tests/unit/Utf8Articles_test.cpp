// Article files that begin with the UTF-8 byte-order mark: every character of the title, the
// name and the body reaches the message (read back with the MIME decoder a reply goes through),
// the "#" values are stored in Shift_JIS, and a file that is not UTF-8 after its mark is left
// whole with a reason. UTF-8 texts are u8 literals; plain literals are Shift_JIS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/MimeEncoding.h"
#include "config/IniDocument.h"
#include "platform/Cp932Table.h"
#include "platform/Platform.h"
#include "posting/MimeDecoding.h"
#include "retrieval/ArticleConversion.h"

namespace {

// The UTF-8 byte-order mark; only at the very start of a file does it make the converter read the
// text as UTF-8.
const std::string kMark = "\xEF\xBB\xBF";

// Takes u8 literals as std::string so they join and compare with plain Shift_JIS literals.
std::string U8(const char* s) { return s; }
template <size_t N>
std::string Bytes(const char (&s)[N]) { return std::string(s, N - 1); }  // NULs included

// The value of header field `name` (unfolded), or "?" when the message has none.
std::string Field(std::string_view message, const std::string& name) {
  // The + 2 keeps the CR LF that ends the last header line, so each line's end can be found the
  // same way.
  const std::string header(message.substr(0, message.find("\r\n\r\n") + 2));
  // A match after CR LF finds the field only at the start of a line, so "X-Subject:" or a value
  // containing "Subject: " is not taken; failing that, the header's first line is tried.
  const size_t at = header.find("\r\n" + name + ": ") != std::string::npos ? header.find("\r\n" + name + ": ") + 2
                    : header.compare(0, name.size() + 2, name + ": ") == 0 ? 0
                                                                            : std::string::npos;
  if (at == std::string::npos) return "?";
  std::string value;
  size_t i = at + name.size() + 2;
  for (;;) {
    const size_t end = header.find("\r\n", i);
    value += header.substr(i, end - i);
    // The loop stops at the header's end or at a line that does not begin with a blank; "Subject:
    // a\r\n b\r\n" gives "a b".
    if (end + 2 >= header.size() || (header[end + 2] != ' ' && header[end + 2] != '\t')) break;
    i = end + 2;  // a folded line: its blank stays, as unfolding keeps it
  }
  return value;
}

std::string DecodedField(std::string_view message, const std::string& name) {
  std::string utf8, reason;
  // The CP932 table lets Shift_JIS encoded words decode too; a decoding failure is reported but
  // the test goes on with what was decoded.
  EXPECT_TRUE(mime::DecodeHeaderWords(platform::Cp932Table(), Field(message, name), utf8, reason)) << reason;
  return utf8;
}

std::string DecodedBody(std::string_view message) {
  std::string out, reason;
  // The body starts after the blank line and is base64, as the expected Content-Transfer-Encoding
  // says.
  EXPECT_TRUE(mime::DecodeBase64(message.substr(message.find("\r\n\r\n") + 4), out, reason)) << reason;
  return out;
}

// "board" is the target whose name appears as "To: <board>"; the default mode 2 leaves subjects
// unnumbered.
TArticleText Convert(const std::string& text, int32_t edMaxMode = 2) {
  TArticleConversionOptions o;
  // A UTF-8 file never goes through the host's encoder.
  o.EncodeHeader = [](const std::string& s) -> std::string {
    // Any call records a failure, so every case also checks that the converter encodes UTF-8
    // headers itself.
    ADD_FAILURE() << "host encoder called with " << s;
    return s;
  };
  return ConvertArticleText(text, "board", edMaxMode, o);
}

TEST(Utf8Articles, EveryCharacterOfTitleNameAndBodyComesBack) {
  struct Case {
    const char* name;
    std::string file;  // after the mark
    std::string subject, from, body;  // UTF-8, as Python's email package would read them
    // In mode 1 the subject gets the article number in brackets ("[5] 題😀"); without an E line the
    // address is the empty "<>".
    int32_t edMaxMode;
  } cases[] = {
      {"emoji and characters outside Shift_JIS",
       U8(u8"T 絵文字😀と𠮷野家\r\nN 𠮷田🍣\r\nE a@example.jp\r\nS 12,*,24/05/06,07:08\r\nM\r\n"
          u8"一行目😀\r\n二行目 𠮷\r\n.\r\n"),
       U8(u8"絵文字😀と𠮷野家"), U8(u8"𠮷田🍣 <a@example.jp>"), U8(u8"一行目😀\r\n二行目 𠮷\r\n"), 2},
      {"numbered subject", U8(u8"T 題😀\nS 5,*,24/05/06,07:08\nM\nx\n.\n"), U8(u8"[5] 題😀"), "<>", "x\r\n", 1},
      {"plain ASCII stays plain", U8(u8"T hello world\nN Taro Yamada\nS 1,*,24/05/06,07:08\nM\n.\n"), "hello world",
       "Taro Yamada <>", "", 2},
      {"ASCII that would change the address is encoded",
       U8(u8"T a =?x?= b\nN Yamada, Taro <x@y>\nE t@example.jp\nS 1,*,24/05/06,07:08\nM\n.\n"), "a =?x?= b",
       "Yamada, Taro <x@y> <t@example.jp>", "", 2},
      {"line ends of every kind and dot lines", U8(u8"S 1,*,24/05/06,07:08\nM\nα\r.x\r\n..\nβ\n.\nT next\n"), "",
       "<>", U8(u8"α\r\n.x\r\n..\r\nβ\r\n"), 2},
      {"separator is a whole character", U8(u8"T　全角の区切り\nN\t名\nS 1,*,24/05/06,07:08\nM\n.\n"),
       U8(u8"全角の区切り"), U8(u8"名 <>"), "", 2},
      {"NUL becomes a blank", Bytes(u8"T a\0b😀\nS 1,*,24/05/06,07:08\nM\nc\0d\n.\n"), U8(u8"a b😀"), "<>",
       std::string("c\0d\r\n", 5), 2},
  };
  for (const Case& c : cases) {
    const TArticleText t = Convert(kMark + c.file, c.edMaxMode);
    EXPECT_TRUE(t.Utf8) << c.name;
    // An ASCII subject and name are expected unencoded, so they are also looked up raw in the
    // first message.
    if (c.subject == "hello world") {  // ASCII needs no words
      EXPECT_NE(t.Messages[0].find("\r\nSubject: hello world\r\n"), std::string::npos);
      EXPECT_NE(t.Messages[0].find("\r\nFrom: Taro Yamada <>\r\n"), std::string::npos);
    }
    EXPECT_TRUE(t.InvalidText.empty()) << c.name;
    ASSERT_GE(t.Messages.size(), 1u) << c.name;
    // The last message is checked; the first case has one article, and the others are checked the
    // same way.
    const std::string_view m = t.Messages.back();
    EXPECT_EQ(DecodedField(m, "Subject"), c.subject) << c.name << "\n" << m;
    EXPECT_EQ(DecodedField(m, "From"), c.from) << c.name << "\n" << m;
    EXPECT_EQ(DecodedBody(m), c.body) << c.name << "\n" << m;
    EXPECT_EQ(Field(m, "Content-Type"), "Text/Plain; charset=UTF-8") << c.name;
    EXPECT_EQ(Field(m, "Content-Transfer-Encoding"), "base64") << c.name;
    EXPECT_EQ(Field(m, "To"), "<board>") << c.name;
    // Nothing but 7-bit text reaches the host, in lines a mail store takes.
    for (const char ch : m) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << c.name;
    const std::string text(m);
    // Each line, the last one included, must end in CR LF and hold at most 80 bytes before it.
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << c.name;
      EXPECT_LE(end - at, 80u) << c.name << ": " << text.substr(at, end - at);
      at = end + 2;
    }
  }
}

TEST(Utf8Articles, LongTitlesFoldIntoWordsOfWholeCharacters) {
  std::string title;
  // Each of the 60 pieces is four bytes: 40 times 𠮷 (i not a multiple of 3), 10 times 😀 (odd
  // multiples) and 10 times "あa" (even multiples), 240 bytes in all.
  for (int i = 0; i < 60; ++i) title += i % 3 ? U8(u8"𠮷") : i % 2 ? U8(u8"😀") : U8(u8"あa");
  const TArticleText t = Convert(kMark + "T " + title + "\nS 123456,*,24/05/06,07:08\nM\n.\n", 1);
  ASSERT_EQ(t.Messages.size(), 1u);
  const std::string_view m = t.Messages[0];
  EXPECT_EQ(DecodedField(m, "Subject"), "[123456] " + title);
  const std::string subject = Field(m, "Subject");
  size_t words = 0;
  // Each encoded word starts with the 10 characters of "=?UTF-8?B?"; the word is limited to 75
  // characters, and its bytes must decode as UTF-8 alone, so no character is split between two
  // words.
  for (size_t at = subject.find("=?UTF-8?B?"); at != std::string::npos; at = subject.find("=?UTF-8?B?", at + 2)) {
    const size_t end = subject.find("?=", at + 10);
    EXPECT_LE(end + 2 - at, 75u);
    std::string bytes, reason;
    ASSERT_TRUE(mime::DecodeBase64(subject.substr(at + 10, end - at - 10), bytes, reason));
    std::string check;
    EXPECT_TRUE(charsets::DecodeUtf8(bytes, check, reason)) << "a word ends mid-character: " << reason;
    ++words;
  }
  // 240 bytes of title cannot fit into three words of at most 75 characters, so more are required.
  EXPECT_GT(words, 3u);
}

TEST(Utf8Articles, InvalidTextAfterTheMarkConvertsNothingAndSaysWhere) {
  struct Case {
    std::string file;
    const char* where;
  } cases[] = {
      {"T ok\nS 1,*,24/05/06,07:08\nM\nbad \x80 byte\n.\n", "4 行目"},                  // lone continuation byte
      {"#Pxvalue\r\nT \xC0\xAF\r\n", "2 行目"},                                         // overlong "/"
      {"T x\rN \xED\xA0\x80\r", "2 行目"},                                              // a surrogate
      {"T \x82\xA0 is Shift_JIS\n", "1 行目"},                                          // not UTF-8 at all
      {"S 1,*,24/05/06,07:08\nM\ncut \xF0\x9F\x98", "3 行目"},                          // ends mid-character
      {"\n\n\n\xF4\x90\x80\x80", "4 行目"},                                             // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    const TArticleText t = Convert(kMark + c.file);
    EXPECT_TRUE(t.Utf8);
    // Nothing is converted when any line is invalid, not even the articles before it, and no
    // header values are kept.
    EXPECT_TRUE(t.Messages.empty()) << c.where;
    EXPECT_TRUE(t.Headers.empty()) << c.where;
    EXPECT_NE(t.InvalidText.find(c.where), std::string::npos) << t.InvalidText;
    EXPECT_NE(t.InvalidText.find("UTF-8"), std::string::npos) << t.InvalidText;
  }
}

// "S 1,*" has no date and time, so the article is skipped; its title is reported in Shift_JIS,
// with 😀, which Shift_JIS lacks, written as the reference &#128512;.
TEST(Utf8Articles, SkippedTitlesAreToldInShiftJis) {
  const TArticleText t = Convert(kMark + U8(u8"T 題名😀\nS 1,*\nM\n.\n"));
  EXPECT_EQ(t.SkippedArticles, 1);
  EXPECT_EQ(t.FirstSkippedTitle, "題名&#128512;");
}

TEST(Utf8Articles, WithoutTheMarkAFileIsShiftJisAsBefore) {
  // The mark further down is no mark: the file is Shift_JIS bytes and carried as they stand.
  const std::string file = "T 題\nS 1,*,24/05/06,07:08\nM\n" + kMark + "本文\n.\n";
  // Empty options are enough here: a Shift_JIS file never calls the host encoder.
  const TArticleText t = ConvertArticleText(file, "board", 2, {});
  EXPECT_FALSE(t.Utf8);
  ASSERT_EQ(t.Messages.size(), 1u);
  EXPECT_EQ(Field(t.Messages[0], "Content-Type"), "Text/Plain; charset=x-sjis");
  // No Content-Transfer-Encoding field is written for Shift_JIS, so Field returns "?".
  EXPECT_EQ(Field(t.Messages[0], "Content-Transfer-Encoding"), "?");
  EXPECT_NE(t.Messages[0].find("\r\n\r\n" + kMark + "本文\r\n"), std::string::npos);
}

class Utf8ArticleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory named after each test keeps the tests' files apart and starts each one empty.
    root_ = testsupport::MakeScratchDir(std::string("utf8-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_ = root_ + "board\\";
    testsupport::MakeDir(folder_);
  }
  std::string root_, folder_;
};

// The "#P" and "#F" values go to the CMT_headders section of zodo_BBS.ini in Shift_JIS: characters
// it lacks become references such as &#128512;, a literal "&" stays, the full-width space after
// "#F" is dropped as a separator, and the existing BASIC section is kept.
TEST_F(Utf8ArticleFile, HeaderValuesAreStoredInShiftJisWithReferences) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[BASIC]\r\nLIB=test\r\n");
  testsupport::WriteFile(folder_ + "a.cm$", kMark + U8(u8"#Px題名=$TITLE&😀𠮷\r\n#F　全角区切り\r\n"
                                                      u8"T t\r\nS 1,*,24/05/06,07:08\r\nM\r\n.\r\n"));
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", {});
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acConverted);
  EXPECT_EQ(r.Messages.size(), 1u);
  EXPECT_TRUE(r.FileDeleted);
  const TIniDocument ini(folder_ + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("CMT_headders", "P", "?"), "題名=$TITLE&&#128512;&#134071;");
  EXPECT_EQ(ini.ReadString("CMT_headders", "F", "?"), "全角区切り");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", "?"), "test");
}

// The mark alone counts as a converted empty file: the file is deleted and no zodo_BBS.ini is
// created.
TEST_F(Utf8ArticleFile, MarkAloneIsAnEmptyFile) {
  testsupport::WriteFile(folder_ + "a.cm$", kMark);
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", {});
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acConverted);
  EXPECT_TRUE(r.Messages.empty());
  EXPECT_TRUE(r.FileDeleted);
  EXPECT_FALSE(platform::FileExists(folder_ + "zodo_BBS.ini"));
}

TEST_F(Utf8ArticleFile, InvalidFileIsLeftWholeAndItsValuesAreNotStored) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[CMT_headders]\r\nP=old\r\n");
  const std::string file = kMark + "#Pxnew\r\nT ok\r\nS 1,*,24/05/06,07:08\r\nM\r\nbad \xFF\r\n.\r\n";
  testsupport::WriteFile(folder_ + "a.cm$", file);
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", {});
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acInvalidText);
  EXPECT_FALSE(r.Lasting) << "it keeps its name, to be mended where it is";
  EXPECT_TRUE(r.Messages.empty());
  EXPECT_FALSE(r.FileDeleted);
  EXPECT_NE(r.Error.find("5 行目"), std::string::npos) << r.Error;
  EXPECT_NE(r.Error.find("0xFF"), std::string::npos) << r.Error;
  EXPECT_EQ(testsupport::ReadFile(folder_ + "a.cm$"), file);
  EXPECT_EQ(testsupport::ReadFile(folder_ + "zodo_BBS.ini"), "[CMT_headders]\r\nP=old\r\n");
}

// 57 bytes make one line of 76 base64 characters; 115 bytes give two full lines and "eA==" for the
// last byte, so 76 + 2 + 76 + 2 = 156 is where that last line starts.
TEST(MimeEncoding, Base64BodyLinesAreSeventySixCharacters) {
  EXPECT_EQ(Base64BodyLines(""), "");
  EXPECT_EQ(Base64BodyLines("foo"), "Zm9v\r\n");
  const std::string lines = Base64BodyLines(std::string(57 * 2 + 1, 'x'));
  ASSERT_EQ(lines.size(), 76u + 2 + 76 + 2 + 4 + 2);
  EXPECT_EQ(lines.substr(76, 2), "\r\n");
  EXPECT_EQ(lines.substr(156), "eA==\r\n");
}

// When phrase is true a comma or a double quote needs encoded words, while an apostrophe or a
// hyphen does not; "=?", a tab and non-ASCII bytes need them in either case.
TEST(MimeEncoding, WhatNeedsEncodedWords) {
  struct Case {
    const char* text;
    bool phrase;
    bool needs;
  } cases[] = {
      {"plain text, with comma", false, false}, {"plain text, with comma", true, true},
      {"Taro Yamada", true, false},            {"a=?b", false, true},
      {"tab\there", false, true},               {"\xE3\x81\x82", false, true},
      {"o'neil-san", true, false},              {"\"quoted\"", true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsEncodedWords(c.text, c.phrase), c.needs) << c.text;
}

}  // namespace
