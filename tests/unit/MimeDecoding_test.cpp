/*
 * Tests the MIME decoding used for posting: base64 and quoted-printable, Content-Type parsing,
 * format=flowed unwrapping, encoded words in headers, and whole bodies up to nested multipart.
 * Each test runs a table of cases (input, expected output, expected reason) and prints the input
 * on any failure. An empty expected reason marks a case that must succeed. The header and body
 * decoders all get their charset table from Table().
 */
#include "posting/MimeDecoding.h"

#include <gtest/gtest.h>

#include "platform/Cp932Table.h"

namespace {

// Every header and body decode takes the table platform::Cp932Table returns, so all cases convert
// with the same table.
const charsets::TCp932Table& Table() { return platform::Cp932Table(); }

// "YWI" shows that missing padding is accepted, while a lone "Y" cannot make a whole byte and
// fails as cut short.
TEST(DecodeBase64, GroupsAcrossLinesAndEveryWayItBreaks) {
  const struct {
    std::string in, out, reason;
  } cases[] = {
      {"44GC", "\xe3\x81\x82", ""},
      {"44\r\nGC\r\n", "\xe3\x81\x82", ""},
      {"YQ==", "a", ""},
      {"YWI=", "ab", ""},
      {"YWI", "ab", ""},  // padding left off
      {"", "", ""},
      {"YQ=a", "", "base64 の終わり (=) の後にまだデータがあります"},
      {"Y", "", "base64 のデータが途中で切れています"},
      {"YQ*=", "", "base64 にない文字「*」があります"},
      {"YQ\x01=", "", "base64 にない文字「1」があります"},
  };
  for (const auto& c : cases) {
    std::string out = "untouched", reason;
    EXPECT_EQ(mime::DecodeBase64(c.in, out, reason), c.reason.empty()) << c.in;
    EXPECT_EQ(reason, c.reason) << c.in;
    EXPECT_EQ(out, c.reason.empty() ? c.out : "untouched") << c.in;
  }
}

TEST(DecodeQuotedPrintable, EscapesSoftBreaksAndBlanksAtLineEnds) {
  // Traced: "=3D" gives "=", the soft break "=\r\n" joins "b " to "c", the two blanks before the
  // hard break are dropped, and "=20" keeps its blank.
  EXPECT_EQ(mime::DecodeQuotedPrintable("a=3D b =\r\nc  \r\nd=20\r\n"), "a= b c\r\nd \r\n");
  EXPECT_EQ(mime::DecodeQuotedPrintable("=E3=81=82=e3=81=84"), "\xe3\x81\x82\xe3\x81\x84");
  // An invalid escape "=ZZ" is kept as written, and a lone "=" at the very end is dropped.
  EXPECT_EQ(mime::DecodeQuotedPrintable("1=ZZ 2="), "1=ZZ 2");
  // The second argument selects header mode, where "_" becomes a blank but "=5F" still gives an
  // underscore.
  EXPECT_EQ(mime::DecodeQuotedPrintable("a_b=5F", true), "a b_");
}

TEST(ParseContentType, TypeAndParameters) {
  // The type comes out lowercased, "Format" is found as "format", and a parameter with no blank
  // after ";" is still read.
  const auto ct = mime::ParseContentType("Text/Plain; charset=\"ISO-2022-JP\"; Format=flowed;delsp=yes");
  EXPECT_EQ(ct.Type, "text/plain");
  EXPECT_EQ(ct.Param("charset"), "ISO-2022-JP");
  EXPECT_EQ(ct.Param("format"), "flowed");
  EXPECT_EQ(ct.Param("delsp"), "yes");
  // A quoted value keeps its semicolon and blank, and a backslash escapes the quote inside it.
  EXPECT_EQ(mime::ParseContentType("multipart/mixed; boundary=\"a;b \\\"c\"").Param("boundary"), "a;b \"c");
  EXPECT_EQ(mime::ParseContentType("").Type, "");
}

// A line ending in a blank joins the next line only at the same quote depth. delsp=yes drops that
// blank, and a stuffed leading space is removed. "text " joins onto "-- ", but the "-- " line
// itself never joins "sig". A flowed last line keeps its blank.
TEST(Unflow, FlowedLinesJoinedByDepthWithStuffingAndSignature) {
  const struct {
    std::string in;
    bool delsp;
    std::string out;
  } cases[] = {
      {"Hello \r\nworld\r\n", false, "Hello world\r\n"},
      {"Hel \r\nlo\r\n", true, "Hello\r\n"},
      {"> a \r\n> b\r\nc\r\n", false, "> a b\r\nc\r\n"},
      {"> a \r\n>> b\r\n", false, "> a \r\n>> b\r\n"},
      {" From me\r\n  two\r\n", false, "From me\r\n two\r\n"},
      {"text \r\n-- \r\nsig\r\n", false, "text -- \r\nsig\r\n"},
      {"-- \r\nsig\r\n", false, "-- \r\nsig\r\n"},
      {"last \r\n", false, "last \r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime::Unflow(c.in, c.delsp), c.out) << c.in;
}

// Adjacent words with only folding white space between them are joined with nothing in between, so
// a character split over two words comes out whole. A "*ja" language suffix is ignored.
TEST(DecodeHeaderWords, WordsOfEveryCharsetAndWhatCannotBeDecoded) {
  const struct {
    std::string in, out, reason;
  } cases[] = {
      {"=?ISO-2022-JP?B?GyRCJCIkJBsoQg==?= =?UTF-8?B?8J+YgA==?=", u8"あい😀", ""},
      {"Re: =?utf-8?q?caf=C3=A9_x?= !", u8"Re: café x !", ""},
      {"=?UTF-8?B?4w==?=\r\n =?UTF-8?B?gYI=?=", u8"あ", ""},  // one character split over two words
      {"=?EUC-JP?B?pKI=?=", u8"あ", ""},
      {"=?Shift_JIS?Q?=82=A0?=", u8"あ", ""},
      {"=?utf-8*ja?B?44GC?=", u8"あ", ""},
      {"\x82\xa0 =?foo", u8"あ =?foo", ""},  // not a word: text as it stands
      {"=?GB2312?B?xOO6ww==?=", "", "ヘッダーの文字コード「GB2312」は解読できません"},
      {"=?UTF-8?X?abc?=", "", "ヘッダーの符号化「X」は解読できません"},
      {"=?UTF-8?B?4*?=", "", "ヘッダーの base64 が壊れています"},
      {"=?UTF-8?B?7aCA?=", "", "ヘッダーを UTF-8 として読めません"},  // a lone surrogate
      {"=?ISO-2022-JP?B?GyQ=?=", "", "ヘッダーを ISO-2022-JP として読めません"},  // a truncated escape
  };
  for (const auto& c : cases) {
    std::string out, reason;
    EXPECT_EQ(mime::DecodeHeaderWords(Table(), c.in, out, reason), c.reason.empty()) << c.in << ": " << reason;
    // Only the start of the reason is compared, so a decoder may add detail after it. The output
    // is checked only when success is expected.
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.in;
    if (c.reason.empty()) EXPECT_EQ(out, c.out) << c.in;
  }
}

// Unicode is true only when the text was converted. Shift_JIS, or no charset, keeps the bytes and
// undoes only the transfer encoding. others counts the parts not taken as the body: one attachment
// in the flat multipart case, and the html alternative plus the png in the nested one.
TEST(DecodeBody, TransferEncodingsCharsetsFlowedAndMultipart) {
  const std::string kAttachment = "--b\r\nContent-Type: application/octet-stream\r\n\r\nAAAA\r\n";
  const struct {
    std::vector<std::string> fields;
    std::string body;
    bool unicode;
    std::string text;
    size_t others;
    std::string reason;
  } cases[] = {
      // No MIME headers: as it stands, whatever it holds.
      {{"Subject: x"}, "\x82\xa0\r\n--b\r\n", false, "\x82\xa0\r\n--b\r\n", 0, ""},
      {{"Content-Type: text/plain; charset=ISO-2022-JP", "Content-Transfer-Encoding: 7bit"},
       "\x1b$B$3$s$K$A$O\x1b(B\r\n\x1b(I14\x1b(B\r\n", true, u8"こんにちは\r\nｱｴ\r\n", 0, ""},
      {{"MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64"},
       "8J+YgOOBgg==\r\n", true, u8"😀あ\r\n", 0, ""},
      {{"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: quoted-printable"},
       "=E3=81=82 =\r\n=E3=81=84\r\n", true, u8"あ い\r\n", 0, ""},
      {{"Content-Type: text/plain; charset=UTF-8; format=flowed; delsp=yes"}, u8"あ \r\nい\r\n", true, u8"あい\r\n", 0,
       ""},
      {{"Content-Type: text/plain; charset=EUC-JP", "Content-Transfer-Encoding: 8bit"}, "\xa4\xa2\n", true, u8"あ\r\n",
       0, ""},
      // Shift_JIS (or no charset) keeps its bytes; only the transfer encoding is undone.
      {{"Content-Type: text/plain; charset=Shift_JIS", "Content-Transfer-Encoding: base64"}, "gqA=", false,
       "\x82\xa0\r\n", 0, ""},
      {{"MIME-Version: 1.0"}, "\x82\xa0\r\n", false, "\x82\xa0\r\n", 0, ""},
      {{"Content-Type: multipart/mixed; boundary=b"},
       "preamble\r\n--b\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n44GC\r\n" +
           kAttachment + "--b--\r\nepilogue\r\n",
       true, u8"あ\r\n", 1, ""},
      // Nested: an alternative with the plain part first, and an attachment after it.
      {{"Content-Type: multipart/mixed;\r\n boundary=\"outer\""},
       "--outer\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\nContent-Type: text/plain;\r\n "
       "charset=ISO-2022-JP\r\n\r\n\x1b$B$\"\x1b(B\r\n--in\r\nContent-Type: text/html\r\n\r\n<p>a</p>\r\n--in--\r\n"
       "--outer\r\nContent-Type: image/png\r\n\r\nxx\r\n--outer--\r\n",
       true, u8"あ\r\n", 2, ""},
      // The line break before a delimiter is the delimiter's, not a line of the part.
      {{"Content-Type: multipart/mixed; boundary=b"}, "--b\r\n\r\na\r\n\r\n--b--\r\n", false, "a\r\n", 0, ""},
      {{"Content-Type: text/plain; charset=GB2312"}, "x", false, "", 0, "本文の文字コード「GB2312」は解読できません"},
      {{"Content-Type: text/plain", "Content-Transfer-Encoding: x-uuencode"}, "x", false, "", 0,
       "本文の転送エンコーディング「x-uuencode」は解読できません"},
      {{"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64"}, "44G*\r\n", false, "", 0,
       "本文の base64 が壊れています"},
      {{"Content-Type: text/plain; charset=utf-8"}, "\xe3\x81\r\n", false, "", 0, "本文を utf-8 として読めません"},
      {{"Content-Type: text/plain; charset=iso-2022-jp"}, "\x1b$B$\r\n", false, "", 0,
       "本文を iso-2022-jp として読めません: ISO-2022-JP の漢字が途中で切れています"},
      {{"Content-Type: text/html; charset=utf-8"}, "<p>a</p>", false, "", 0, "本文にする text/plain のパートがありません"},
      {{"Content-Type: multipart/mixed"}, "x", false, "", 0, "マルチパートの本文に区切り (boundary) がありません"},
  };
  for (const auto& c : cases) {
    const mime::TBody body = mime::DecodeBody(Table(), c.fields, c.body);
    EXPECT_EQ(body.Reason.substr(0, c.reason.size()), c.reason) << c.body;
    // Checked apart from the prefix, since an empty expected reason is a prefix of any reason:
    // this fails a success case that did report a reason.
    EXPECT_EQ(body.Reason.empty(), c.reason.empty()) << c.body << ": " << body.Reason;
    EXPECT_EQ(body.Unicode, c.unicode) << c.body;
    EXPECT_EQ(body.Text, c.text) << c.body;
    // OtherParts is compared only for successful decodes, since every failing case expects 0.
    if (c.reason.empty()) EXPECT_EQ(body.OtherParts, c.others) << c.body;
  }
}

}  // namespace
