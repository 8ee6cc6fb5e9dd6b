#include "retrieval/ArticleConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Marks what went through the header encoder.
TArticleConversionOptions MarkingEncoder(bool edMax = false) {
  TArticleConversionOptions o;
  o.EncodeHeader = [](const std::string& s) { return "=?X?" + s + "?="; };
  o.EdMax = edMax;
  return o;
}

std::string Header(std::string_view message) { return std::string(message.substr(0, message.find("\r\n\r\n") + 2)); }
std::string Body(std::string_view message) { return std::string(message.substr(message.find("\r\n\r\n") + 4)); }

TEST(FormatArticleDate, TableOfDatesAndTimes) {
  struct Case {
    const char* date;
    const char* time;
    const char* expected;
  } cases[] = {
      {"02/03/04", "12:34", "Mon, 4 Mar 2002 12:34:00 +0900"},
      {"79/01/01", "00:00", "Sun, 1 Jan 2079 00:00:00 +0900"},
      {"80/01/01", "23:59", "Tue, 1 Jan 1980 23:59:00 +0900"},
      {"99/12/31", "09:05", "Fri, 31 Dec 1999 09:05:00 +0900"},
      {"02/03/04", "9:5", "Mon, 4 Mar 2002 00:00:00 +0900"},  // "9:" and "" are not numbers
      {"04/02/29", "", "Sun, 29 Feb 2004 00:00:00 +0900"},
      {"00/02/29", "", "Tue, 29 Feb 2000 00:00:00 +0900"},
      // A day past the end of its month is out of range like the other parts: day 1.
      {"01/02/29", "", "Thu, 1 Feb 2001 00:00:00 +0900"},
      {"02/02/30", "12:00", "Fri, 1 Feb 2002 12:00:00 +0900"},
      {"24/02/30", "10:00", "Thu, 1 Feb 2024 10:00:00 +0900"},
      {"24/04/31", "", "Mon, 1 Apr 2024 00:00:00 +0900"},
      {"24/02/29", "", "Thu, 29 Feb 2024 00:00:00 +0900"},
      {"", "", "Sat, 1 Jan 2000 00:00:00 +0900"},
      {"ab/cd/ef", "gh:ij", "Sat, 1 Jan 2000 00:00:00 +0900"},
      {"2/3/4", "", "Sat, 1 Jan 2000 00:00:00 +0900"},        // characters 4-5 are "/4"
      {" 2/ 3/ 4", " 9: 5", "Mon, 4 Mar 2002 09:05:00 +0900"},  // leading blanks are allowed
      {"02/03/04/extra", "12:34:56", "Mon, 4 Mar 2002 12:34:00 +0900"},
      // Out of range: the defaults, so the header stays well-formed.
      {"02/13/04", "", "Fri, 4 Jan 2002 00:00:00 +0900"},
      {"02/00/04", "", "Fri, 4 Jan 2002 00:00:00 +0900"},
      {"02/99/04", "", "Fri, 4 Jan 2002 00:00:00 +0900"},
      {"02/02/00", "", "Fri, 1 Feb 2002 00:00:00 +0900"},
      {"02/02/32", "", "Fri, 1 Feb 2002 00:00:00 +0900"},
      {"02/03/04", "24:60", "Mon, 4 Mar 2002 00:00:00 +0900"},
      {"02/03/04", "99:99", "Mon, 4 Mar 2002 00:00:00 +0900"},
      {"-1/-1/-1", "-1:-1", "Sat, 1 Jan 2000 00:00:00 +0900"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatArticleDate(c.date, c.time), c.expected) << c.date << " " << c.time;
}

TEST(ConvertArticleText, TwoArticlesInReverseOrderWithEveryHeaderLine) {
  const std::string text =
      "#Pxpost-def\r\n#Fxreply-def\r\n"
      "T Hello\r\nN 名無し\r\nE a@example.jp\r\nS 12,*,02/03/04,12:34\r\nM\r\nline1\r\n.x\r\n\r\n..\r\n.\r\n"
      "T Second\r\nN Taro\r\nE\r\nS *,12,02/03/05,01:02\r\nM\r\nbody2\r\n.\r\n";
  const TArticleText r = ConvertArticleText(text, "board", 0, MarkingEncoder(true));
  ASSERT_EQ(r.Messages.size(), 2u);
  EXPECT_EQ(r.Messages[0],
            "Date: Tue, 5 Mar 2002 01:02:00 +0900\r\n"
            "Subject: =?X?Second?=\r\n"
            "To: <board>\r\n"
            "From: =?X?Taro?=<>\r\n"
            "Reply-To: board\r\n"
            "References: <12@board>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: Text/Plain; charset=x-sjis\r\n"
            "\r\n"
            "body2\r\n");
  EXPECT_EQ(r.Messages[1],
            "Date: Mon, 4 Mar 2002 12:34:00 +0900\r\n"
            "Subject: [12] =?X?Hello?=\r\n"
            "To: <board>\r\n"
            "From: =?X?名無し?=<a@example.jp>\r\n"
            "Reply-To: board\r\n"
            "Message-Id: <12@board>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: Text/Plain; charset=x-sjis\r\n"
            "\r\n"
            "line1\r\n.x\r\n\r\n..\r\n");
  using H = std::pair<std::string, std::string>;
  EXPECT_EQ(r.Headers, (std::vector<H>{{"P", "post-def"}, {"F", "reply-def"}}));
  EXPECT_EQ(r.SkippedArticles, 0);
}

TEST(ConvertArticleText, IdentifiersReferencesAndNumberingByStatusAndMode) {
  struct Case {
    const char* status;
    int32_t mode;
    bool edMax;
    const char* subject;
    const char* messageId;   // "" when there is none
    const char* references;  // "" when there is none
  } cases[] = {
      {"123,*,02/03/04,12:34", 0, true, "Subject: [123] T", "Message-Id: <123@bd>", ""},
      {"123,*,02/03/04,12:34", 0, false, "Subject: T", "Message-Id: <123@bd>", ""},
      {"123,*,02/03/04,12:34", 1, false, "Subject: [123] T", "Message-Id: <123@bd>", ""},
      {"123,*,02/03/04,12:34", 2, true, "Subject: T", "Message-Id: <123@bd>", ""},
      {"*,45,02/03/04,12:34", 1, true, "Subject: T", "", "References: <45@bd>"},
      {"*,*,02/03/04,12:34", 1, true, "Subject: T", "Message-Id: <02/03/0412:34@bd>", ""},
      {"7,5,02/03/04,12:34", 0, true, "Subject: [7] T", "Message-Id: <7@bd>", "References: <5@bd>"},
      {"12, 3, 02/03/04, 12:34", 0, true, "Subject: [12] T", "Message-Id: <12@bd>", "References: <3@bd>"},
      {"12 3 02/03/04 12:34 extra", 0, true, "Subject: [12] T", "Message-Id: <12@bd>", "References: <3@bd>"},
      {"\"1 2\",*,02/03/04,12:34", 0, true, "Subject: [1 2] T", "Message-Id: <1 2@bd>", ""},
  };
  TArticleConversionOptions plain;
  for (const Case& c : cases) {
    plain.EdMax = c.edMax;
    const std::string text = std::string("T T\nS ") + c.status + "\nM\nbody\n.\n";
    const TArticleText r = ConvertArticleText(text, "bd", c.mode, plain);
    ASSERT_EQ(r.Messages.size(), 1u) << c.status;
    const std::string h = Header(r.Messages[0]);
    const std::string where = std::string(c.status) + " mode " + std::to_string(c.mode);
    EXPECT_NE(h.find(std::string("\r\n") + c.subject + "\r\n"), std::string::npos) << where << "\n" << h;
    if (*c.messageId)
      EXPECT_NE(h.find(std::string("\r\n") + c.messageId + "\r\n"), std::string::npos) << where;
    else
      EXPECT_EQ(h.find("Message-Id:"), std::string::npos) << where;
    if (*c.references)
      EXPECT_NE(h.find(std::string("\r\n") + c.references + "\r\n"), std::string::npos) << where;
    else
      EXPECT_EQ(h.find("References:"), std::string::npos) << where;
  }
}

TEST(ConvertArticleText, HeaderLinesOfTheLeadingBlock) {
  const std::string text =
      "#Pxabc\n#F\n#\n#Q?\n#=xbroken\n#;xcomment\n#[xsection\n#R-value with = and spaces \n"
      "T t\n#Zxnot a header\nS 1,*,02/03/04,12:34\nM\n#body line\n.\n";
  const TArticleText r = ConvertArticleText(text, "bd", 0, {});
  using H = std::pair<std::string, std::string>;
  // "#F" has no value; "#" has no key and "=", ";", "[" cannot be keys of the settings file.
  EXPECT_EQ(r.Headers, (std::vector<H>{{"P", "abc"}, {"F", ""}, {"Q", ""}, {"R", "value with = and spaces "}}));
  ASSERT_EQ(r.Messages.size(), 1u);
  EXPECT_EQ(Body(r.Messages[0]), "#body line\r\n");

  // An empty first line ends the block at once.
  EXPECT_TRUE(ConvertArticleText("\n#Pxabc\n", "bd", 0, {}).Headers.empty());
  // Only "#" lines: values, no messages.
  const TArticleText only = ConvertArticleText("#Pxa\r\n#Fxb", "bd", 0, {});
  EXPECT_EQ(only.Headers.size(), 2u);
  EXPECT_TRUE(only.Messages.empty());
  EXPECT_EQ(only.SkippedArticles, 0);
}

TEST(ConvertArticleText, FieldLinesBodiesAndLineEnds) {
  // Later values win, fields start empty per article, other tags and empty lines are skipped,
  // any line starting with "M" ends the fields; CR, LF and CR LF all end lines.
  const std::string text =
      "T first\rT second\r\n\r\nX ignored\nN name\nE e@x\nS 1,*,02/03/04,12:34\nMore text ignored\r"
      "a\rb\nc\r\n.\n"
      "S 2,*,02/03/04,12:34\nM\n.\n"
      "T last\nS 3,*,02/03/04,12:34\nE z@x";  // no "M" before the end: empty body
  const TArticleText r = ConvertArticleText(text, "bd", 0, MarkingEncoder());
  ASSERT_EQ(r.Messages.size(), 3u);
  EXPECT_NE(r.Messages[2].find("Subject: =?X?second?=\r\n"), std::string::npos);
  EXPECT_NE(r.Messages[2].find("From: =?X?name?=<e@x>\r\n"), std::string::npos);
  EXPECT_EQ(Body(r.Messages[2]), "a\r\nb\r\nc\r\n");
  // Nothing carried over; empty texts are not handed to the encoder.
  EXPECT_NE(r.Messages[1].find("\r\nSubject: \r\n"), std::string::npos);
  EXPECT_NE(r.Messages[1].find("\r\nFrom: <>\r\n"), std::string::npos);
  EXPECT_EQ(Body(r.Messages[1]), "");
  EXPECT_NE(r.Messages[0].find("Subject: =?X?last?=\r\n"), std::string::npos);
  EXPECT_NE(r.Messages[0].find("From: <z@x>\r\n"), std::string::npos);
  EXPECT_EQ(Body(r.Messages[0]), "");
  for (std::string_view m : r.Messages) {
    EXPECT_EQ(m.substr(m.size() - 2), "\r\n");
    EXPECT_EQ(m.find("\r\n.\r\n"), std::string::npos);
  }
}

TEST(ConvertArticleText, ArticlesWithoutFourStatusItemsAreSkippedAndTheOthersKept) {
  const std::string text =
      "T a\nS 1,*,02/03/04\nM\nbody a\n.\n"      // three items
      "T b\nS 2,*,02/03/04,12:34\nM\nbody b\n.\n"
      "T c\nM\nbody c\n.\n"                      // no status
      "\ntrailing stray line\n";                // after the last "."
  const TArticleText r = ConvertArticleText(text, "bd", 0, {});
  ASSERT_EQ(r.Messages.size(), 1u);
  EXPECT_EQ(Body(r.Messages[0]), "body b\r\n");
  EXPECT_EQ(r.SkippedArticles, 3);
  EXPECT_EQ(r.FirstSkippedTitle, "a");
  EXPECT_EQ(r.FirstSkippedItems, 3u);
  EXPECT_TRUE(ConvertArticleText("", "bd", 0, {}).Messages.empty());
  // Empty lines after the last article are no article.
  const TArticleText tail = ConvertArticleText("T b\nS 2,*,02/03/04,12:34\nM\nbody b\n.\n\r\n\n", "bd", 0, {});
  EXPECT_EQ(tail.Messages.size(), 1u);
  EXPECT_EQ(tail.SkippedArticles, 0);
}

// The host's header encoder reads a C string: a NUL in a title or a name would cut it there.
// NULs become blanks before encoding (also without an encoder); the body keeps its bytes.
TEST(ConvertArticleText, NulInTitleAndNameBecomesABlankAndTheBodyKeepsIt) {
  const char raw[] = "T ab\0cd\0\nN \0名無し\nE a\0b@x\nS 1,*,02/03/04,12:34\nM\nx\0y\n.\n";
  const std::string text(raw, sizeof raw - 1);
  std::vector<std::string> seen;
  TArticleConversionOptions o;
  o.EncodeHeader = [&seen](const std::string& t) {
    seen.push_back(t);
    return "=?X?" + std::string(t.c_str()) + "?=";  // as far as a C string reaches
  };
  const TArticleText r = ConvertArticleText(text, "bd", 0, o);
  ASSERT_EQ(r.Messages.size(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"ab cd ", " 名無し"}));
  EXPECT_NE(r.Messages[0].find("\r\nSubject: =?X?ab cd ?=\r\n"), std::string::npos);
  EXPECT_NE(r.Messages[0].find("\r\nFrom: =?X? 名無し?=<"), std::string::npos);
  EXPECT_EQ(Body(r.Messages[0]), std::string("x\0y\r\n", 5));
  // The address is no header text for the encoder: it stands as it is.
  EXPECT_NE(r.Messages[0].find(std::string("<a\0b@x>", 7)), std::string::npos);

  const TArticleText plain = ConvertArticleText(text, "bd", 0, {});
  ASSERT_EQ(plain.Messages.size(), 1u);
  EXPECT_NE(plain.Messages[0].find("\r\nSubject: ab cd \r\nTo: <bd>\r\nFrom:  名無し<"), std::string::npos);
}

TEST(SkippedArticlesNotice, NamesTheTitleTheReasonAndHowManyMore) {
  EXPECT_EQ(SkippedArticlesNotice(0, "x", 2), "");
  EXPECT_EQ(SkippedArticlesNotice(1, "題", 2),
            "記事「題」を読み飛ばしました: S 行 (状態) の項目が 2 個です (番号, 返信先, 日付, 時刻 の 4 個が要ります)");
  EXPECT_EQ(SkippedArticlesNotice(3, "", 0),
            "記事「(題名なし)」を読み飛ばしました: S 行 (状態) の項目が 0 個です (番号, 返信先, 日付, 時刻 の 4 "
            "個が要ります)。同じ理由でほかに 2 件を読み飛ばしました");
  // A title cut after a lead byte would pair that byte with the first byte of 」: it ends on a
  // whole character, the bytes that are none shown as "?".
  EXPECT_EQ(SkippedArticlesNotice(1, "end\x81", 3).substr(0, 24), "記事「end?」を読み飛ばし");
  EXPECT_EQ(SkippedArticlesNotice(1, std::string("a\0b\x80", 4), 3).substr(0, 18), "記事「a?b?」を読み");
}

// The body scan works on blocks of several bytes: compare it with plain line splitting on bodies
// of every length with line ends, dots and double-byte characters in every position. Half the
// bodies are mostly CR LF lines (the usual case, copied whole), now and then broken by a lone CR
// or LF, so that both ways of copying meet every block boundary.
TEST(ConvertArticleText, BodiesMatchPlainLineSplitting) {
  const char alphabet[] = {'a', '.', '\r', '\n', '\x83', '\x5C', ' '};
  const char* const pieces[] = {"a", "b", ".", "\r\n", "\r\n", "\r\n.", "\x83\x5C", " ", "abcdefg", "\r", "\n"};
  uint32_t seed = 12345;
  const auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 8000; ++round) {
    std::string body;
    const size_t length = round % 2 ? next() % 48 : next() % 200;
    if (round % 2) {
      for (size_t i = 0; i < length; ++i) body += alphabet[next() % sizeof alphabet];
    } else {
      // A lone CR or LF only in one body out of four.
      const size_t choices = round % 8 == 0 ? sizeof pieces / sizeof pieces[0] : sizeof pieces / sizeof pieces[0] - 2;
      while (body.size() < length) body += pieces[next() % choices];
    }
    if (round % 3 == 0) body += "\r\n.\r\n";
    const std::string text = "S 1,*,02/03/04,12:34\r\nM\r\n" + body;

    // The expected body: lines after "M" up to a line "." alone, each ended by CR LF.
    std::string expected;
    size_t i = 0;
    while (i < body.size()) {
      size_t end = i;
      while (end < body.size() && body[end] != '\r' && body[end] != '\n') ++end;
      const std::string line = body.substr(i, end - i);
      if (end < body.size()) end += (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') ? 2 : 1;
      i = end;
      if (line == ".") break;
      expected += line + "\r\n";
    }
    const TArticleText r = ConvertArticleText(text, "bd", 0, {});
    ASSERT_FALSE(r.Messages.empty());
    // Articles after the first have no status and are skipped; the first is the last message.
    ASSERT_EQ(Body(r.Messages.back()), expected) << "round " << round;
  }
}

class ArticleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeScratchDir(std::string("cmt-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_ = root_ + "board\\";
    testsupport::MakeDir(folder_);
  }
  std::string root_, folder_;
};

TEST_F(ArticleFileTest, WritesHeadersReadsModeDeletesTheFile) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[BASIC]\r\nLIB=test\r\n[Qarn]\r\nEdMaxMode=1\r\n[CMT_headders]\r\nP=old\r\nX=kept\r\n");
  testsupport::WriteFile(folder_ + "0001.cm$", "#Pxnew-p\r\n#Fxnew-f\r\nT title\r\nS 5,*,02/03/04,12:34\r\nM\r\nbody\r\n.\r\n");
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "0001.cm$", MarkingEncoder(false));
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acConverted);
  ASSERT_EQ(r.Messages.size(), 1u);
  EXPECT_NE(r.Messages[0].find("\r\nSubject: [5] =?X?title?=\r\n"), std::string::npos);  // mode 1 numbers
  EXPECT_NE(r.Messages[0].find("\r\nTo: <board>\r\n"), std::string::npos);
  EXPECT_NE(r.Messages[0].find("\r\nMessage-Id: <5@board>\r\n"), std::string::npos);
  EXPECT_TRUE(r.FileDeleted);
  EXPECT_TRUE(r.SettingsSaved);
  EXPECT_FALSE(platform::FileExists(folder_ + "0001.cm$"));
  TIniDocument ini(folder_ + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("CMT_headders", "P", "?"), "new-p");
  EXPECT_EQ(ini.ReadString("CMT_headders", "F", "?"), "new-f");
  EXPECT_EQ(ini.ReadString("CMT_headders", "X", "?"), "kept");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", "?"), "test");
}

TEST_F(ArticleFileTest, ModeTwoNeverNumbersAndEmptyFilesLeaveNoSettings) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[Qarn]\r\nEdMaxMode=2\r\n");
  testsupport::WriteFile(folder_ + "a.cm$", "T t\nS 5,*,02/03/04,12:34\nM\n.\n");
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", MarkingEncoder(true));
  ASSERT_EQ(r.Messages.size(), 1u);
  EXPECT_NE(r.Messages[0].find("\r\nSubject: =?X?t?=\r\n"), std::string::npos);

  const std::string other = root_ + "other\\";
  testsupport::MakeDir(other);
  testsupport::WriteFile(other + "empty.cm$", "");
  const TArticleConversionResult e = ConvertArticleFile(other + "empty.cm$", {});
  EXPECT_EQ(e.Outcome, TArticleConversionResult::acConverted);
  EXPECT_TRUE(e.Messages.empty());
  EXPECT_TRUE(e.FileDeleted);
  EXPECT_FALSE(platform::FileExists(other + "empty.cm$"));
  EXPECT_FALSE(platform::FileExists(other + "zodo_BBS.ini"));
}

TEST_F(ArticleFileTest, UnchangedHeaderValuesDoNotRewriteTheSettings) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[BASIC]\r\nLIB=test\r\n[CMT_headders]\r\nP=same\r\nF=same too\r\n");
  // Any write would fail: the temporary file of the atomic write cannot be made.
  testsupport::MakeDir(folder_ + "zodo_BBS.ini.tmp~");
  testsupport::WriteFile(folder_ + "a.cm$", "#Pxsame\r\n#Fxsame too\r\nS 1,*,02/03/04,12:34\r\nM\r\n.\r\n");
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", {});
  EXPECT_TRUE(r.SettingsSaved);
  EXPECT_EQ(r.Messages.size(), 1u);
  testsupport::WriteFile(folder_ + "b.cm$", "#Pxsame\r\n#Fxchanged\r\n");
  EXPECT_FALSE(ConvertArticleFile(folder_ + "b.cm$", {}).SettingsSaved);
}

TEST_F(ArticleFileTest, FilesThatCannotBeReadAreLeftForTheNextRun) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[CMT_headders]\r\nP=old\r\n");
  const TArticleConversionResult missing = ConvertArticleFile(folder_ + "gone.cm$", {});
  EXPECT_EQ(missing.Outcome, TArticleConversionResult::acFileUnreadable);
  EXPECT_FALSE(missing.Error.empty());
  EXPECT_FALSE(missing.Lasting);  // a file that vanished is no file to set aside

  testsupport::MakeDir(folder_ + "dir.cm$");  // exists but cannot be read as a file
  const TArticleConversionResult dir = ConvertArticleFile(folder_ + "dir.cm$", {});
  EXPECT_EQ(dir.Outcome, TArticleConversionResult::acFileUnreadable);
  EXPECT_TRUE(dir.Messages.empty());
  EXPECT_TRUE(platform::DirectoryExists(folder_ + "dir.cm$"));

  // The next file of the same folder converts as usual.
  testsupport::WriteFile(folder_ + "next.cm$", "#Pxnew\nS 1,*,02/03/04,12:34\nM\n.\n");
  EXPECT_EQ(ConvertArticleFile(folder_ + "next.cm$", {}).Messages.size(), 1u);
  EXPECT_EQ(TIniDocument(folder_ + "zodo_BBS.ini").ReadString("CMT_headders", "P", "?"), "new");
}

#if defined(_WIN32)
TEST_F(ArticleFileTest, FileHeldByAnotherProcessIsLeftUntouched) {
  const std::string path = folder_ + "held.cm$";
  testsupport::WriteFile(path, "#Pxheld\nS 1,*,02/03/04,12:34\nM\n.\n");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const TArticleConversionResult r = ConvertArticleFile(path, {});
  CloseHandle(h);
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acFileUnreadable);
  EXPECT_FALSE(r.Lasting) << "held by another process: that passes";
  EXPECT_TRUE(platform::FileExists(path));
  EXPECT_FALSE(platform::FileExists(folder_ + "zodo_BBS.ini"));
  EXPECT_EQ(ConvertArticleFile(path, {}).Messages.size(), 1u);
  EXPECT_FALSE(platform::FileExists(path));
}
#endif

TEST_F(ArticleFileTest, SettingsThatCannotBeReadKeepTheFileAndUnwritableOnesKeepTheMessages) {
  testsupport::MakeDir(folder_ + "zodo_BBS.ini");
  testsupport::WriteFile(folder_ + "a.cm$", "#Pxv\nS 1,*,02/03/04,12:34\nM\n.\n");
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", {});
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acSettingsUnreadable);
  EXPECT_FALSE(r.Lasting) << "the settings' fault, not the file's";
  EXPECT_TRUE(r.Messages.empty());
  EXPECT_TRUE(platform::FileExists(folder_ + "a.cm$"));

  // The temporary file of the atomic write cannot be made: the write fails.
  const std::string other = root_ + "other\\";
  testsupport::MakeDir(other);
  testsupport::WriteFile(other + "zodo_BBS.ini", "[CMT_headders]\r\nP=old\r\n");
  testsupport::MakeDir(other + "zodo_BBS.ini.tmp~");
  testsupport::WriteFile(other + "b.cm$", "#Pxnew\nS 1,*,02/03/04,12:34\nM\n.\n");
  const TArticleConversionResult w = ConvertArticleFile(other + "b.cm$", {});
  EXPECT_EQ(w.Outcome, TArticleConversionResult::acConverted);
  EXPECT_EQ(w.Messages.size(), 1u);
  EXPECT_FALSE(w.SettingsSaved);
  EXPECT_FALSE(w.Error.empty());
  EXPECT_TRUE(w.FileDeleted);
  EXPECT_EQ(testsupport::ReadFile(other + "zodo_BBS.ini"), "[CMT_headders]\r\nP=old\r\n");
}

TEST_F(ArticleFileTest, FolderNameIsTheLastComponentEvenWithBackslashBytes) {
#if defined(_WIN32)
  if (!testsupport::FileNamesAreShiftJis()) GTEST_SKIP() << "file names are not Shift_JIS in this code page";
#endif
  const std::string folder = root_ + "ソフト\\";
  testsupport::MakeDir(folder);
  testsupport::WriteFile(folder + "1.cm$", "S 9,*,02/03/04,12:34\nM\n.\n");
  const TMessageList m = ConvertArticleFile(folder + "1.cm$", {}).Messages;
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("\r\nTo: <ソフト>\r\nFrom: <>\r\nReply-To: ソフト\r\nMessage-Id: <9@ソフト>\r\n"),
            std::string::npos)
      << m[0];
}

TEST_F(ArticleFileTest, WithoutHostOrSettingsTextsStayAsTheyAre) {
  testsupport::WriteFile(folder_ + "a.cm$", "T 題名\nN 名前\nS 1,*,02/03/04,12:34\nM\n本文\n.\n");
  const TMessageList m = ConvertArticleFile(folder_ + "a.cm$", {}).Messages;
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("\r\nSubject: 題名\r\n"), std::string::npos);
  EXPECT_NE(m[0].find("\r\nFrom: 名前<>\r\n"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(folder_ + "a.cm$"));
}

// A "#" value with a control character (a script copying a page's bytes, or JIS escapes) is stored
// and reads back from the settings file as it came: once such a value was written but never read
// back, so it was lost there, and with it the value it replaced (found by fuzzing).
TEST_F(ArticleFileTest, ValuesWithControlCharactersAreStoredAndReadBack) {
  testsupport::WriteFile(folder_ + "zodo_BBS.ini", "[CMT_headders]\r\nF=old reply definition\r\n");
  testsupport::WriteFile(folder_ + "a.cm$", std::string("#Pxnew\r\n#Fxbad\x01value\r\n#Qxtab\tkept\r\n"
                                                        "#Ex\x1b$B$\"\x1b(B\r\nS 1,*,02/03/04,12:34\r\nM\r\n.\r\n"));
  const TArticleConversionResult r = ConvertArticleFile(folder_ + "a.cm$", {});
  EXPECT_EQ(r.Outcome, TArticleConversionResult::acConverted);
  EXPECT_TRUE(r.SettingsSaved);
  EXPECT_EQ(r.Messages.size(), 1u);
  const TIniDocument ini(folder_ + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("CMT_headders", "P", "?"), "new");
  EXPECT_EQ(ini.ReadString("CMT_headders", "F", "?"), "bad\x01value");
  EXPECT_EQ(ini.ReadString("CMT_headders", "Q", "?"), "tab\tkept");
  EXPECT_EQ(ini.ReadString("CMT_headders", "E", "?"), "\x1b$B$\"\x1b(B");
  EXPECT_FALSE(ini.HasUnreadableLines());
}

}  // namespace
