// The cookie jar: RFC 6265's date, domain and path rules and the Set-Cookie parser, what is sent
// where, lifetimes, the folder's file and a damaged one.
#include "posting/CookieJar.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Platform.h"

namespace {

using testsupport::MakeScratchDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Every call gets this fixed time, so expiries are exact sums: Max-Age=60 gives kNow + 60.
const int64_t kNow = 1800000000;  // 2027-01-15

THttpUrl Url(const std::string& text) { return ParseURL(text); }

// ParseCookieDate returns seconds or nothing. The three header date forms all give 784111777, and
// an impossible day, hour, month or year gives nothing.
TEST(ParseCookieDate, TheFormsServersSendAndWhatIsNoDate) {
  struct Case {
    const char* text;
    int64_t expected;  // -1: no date
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"6 nov 1994 8:49:37", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"1 Jan 70 00:00:00", 0},
      {"1 Jan 69 00:00:00", 3124224000},  // two-digit years below 70 are 20xx
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      {"Wed, 09 Jun 2021 10:18:14 GMT; extra", 1623233894},
      {"", -1},
      {"Sun, 06 Nov 1994", -1},             // no time
      {"06 Nov 1994 25:00:00", -1},         // no such hour
      {"Thu, 30 Feb 2021 10:00:00 GMT", -1},
      {"Thu, 29 Feb 2021 10:00:00 GMT", -1},  // not a leap year
      {"Mon, 01 Jan 1600 00:00:00 GMT", -1},
      {"Nov 1994 08:49:37", -1},            // no day of month
      {"06 Xyz 1994 08:49:37", -1},
  };
  for (const Case& c : cases) {
    const auto got = ParseCookieDate(c.text);
    if (c.expected < 0) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

TEST(CookieMatching, DomainPathAndDefaultPathAsTheRfcHasThem) {
  EXPECT_TRUE(CookieDomainMatches("example.com", "example.com"));
  EXPECT_TRUE(CookieDomainMatches("bbs.example.com", "example.com"));
  EXPECT_FALSE(CookieDomainMatches("badexample.com", "example.com"));
  EXPECT_FALSE(CookieDomainMatches("example.com", "bbs.example.com"));
  EXPECT_FALSE(CookieDomainMatches("1.2.3.4", "2.3.4"));  // addresses match only themselves
  EXPECT_TRUE(CookieDomainMatches("1.2.3.4", "1.2.3.4"));

  EXPECT_TRUE(CookiePathMatches("/", "/"));
  // A cookie path matches the same path, or a longer one whose rest follows a slash. So /bbs
  // covers /bbs/post.cgi but not /bbsx/post.cgi or /bb.
  EXPECT_TRUE(CookiePathMatches("/bbs/post.cgi", "/bbs"));
  EXPECT_TRUE(CookiePathMatches("/bbs/post.cgi", "/bbs/"));
  EXPECT_FALSE(CookiePathMatches("/bbsx/post.cgi", "/bbs"));
  EXPECT_FALSE(CookiePathMatches("/bb", "/bbs"));
  EXPECT_TRUE(CookiePathMatches("/anything", "/"));

  // The default path is the request path up to its last slash, with slashes in the query ignored:
  // /test/bbs.cgi?x=/a/b gives /test. An empty path, one with a single slash or one not starting
  // with a slash gives /.
  EXPECT_EQ(DefaultCookiePath(""), "/");
  EXPECT_EQ(DefaultCookiePath("/post.cgi"), "/");
  EXPECT_EQ(DefaultCookiePath("/test/bbs.cgi?x=/a/b"), "/test");
  EXPECT_EQ(DefaultCookiePath("/a/b/"), "/a/b");
  EXPECT_EQ(DefaultCookiePath("rel/x"), "/");
}

TEST(ParseSetCookie, NameValueAndAttributes) {
  // Cookies without Domain or Path take the host-only domain bbs.example.com and the default path
  // /test from this URL.
  const THttpUrl url = Url("http://bbs.example.com/test/bbs.cgi?x=1");
  struct Case {
    const char* header;
    bool taken;
    const char *name = "", *value = "", *domain = "", *path = "";
    bool hostOnly = false, secure = false, persistent = false;
    int64_t expiry = 0;
  } cases[] = {
      {"sid=abc", true, "sid", "abc", "bbs.example.com", "/test", true, false, false, 253402300799},
      {"  sid = a b c ; Path=/; secure ; HttpOnly", true, "sid", "a b c", "bbs.example.com", "/", true, true, false,
       253402300799},
      {"e=; Max-Age=60", true, "e", "", "bbs.example.com", "/test", true, false, true, kNow + 60},
      // Max-Age wins over Expires, wherever it stands; the last of each counts.
      {"m=1; Max-Age=100; Expires=Sun, 06 Nov 1994 08:49:37 GMT", true, "m", "1", "bbs.example.com", "/test", true,
       false, true, kNow + 100},
      {"m=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=100; Max-Age=5", true, "m", "1", "bbs.example.com",
       "/test", true, false, true, kNow + 5},
      {"x=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", true, "x", "1", "bbs.example.com", "/test", true, false, true,
       784111777},
      {"x=1; Max-Age=0", true, "x", "1", "bbs.example.com", "/test", true, false, true, INT64_MIN},
      {"x=1; Max-Age=-5", true, "x", "1", "bbs.example.com", "/test", true, false, true, INT64_MIN},
      {"x=1; Max-Age=1.5; Expires=bogus", true, "x", "1", "bbs.example.com", "/test", true, false, false,
       253402300799},  // neither is one: a cookie for this session
      {"d=1; Domain=.Example.COM", true, "d", "1", "example.com", "/test", false, false, false, 253402300799},
      {"d=1; Domain=bbs.example.com; Path=relative", true, "d", "1", "bbs.example.com", "/test", false, false, false,
       253402300799},
      {"d=1; Domain=", true, "d", "1", "bbs.example.com", "/test", true, false, false, 253402300799},
      {"d=1; Domain=other.example", false},
      {"d=1; Domain=com", false},  // a domain without a dot is taken for a public suffix
      {"noequals", false},
      {"=value", false},
      {"a\tb=1", false},
      {"a=1\x01", false},
  };
  for (const Case& c : cases) {
    // The last argument becomes Created on every accepted cookie. Max-Age=0 or a negative Max-Age
    // gives INT64_MIN as the expiry, and a cookie with no usable Max-Age or Expires is not
    // persistent.
    const auto cookie = ParseSetCookie(c.header, url, kNow, 7);
    ASSERT_EQ(static_cast<bool>(cookie), c.taken) << c.header;
    if (!cookie) continue;
    EXPECT_EQ(cookie->Name, c.name) << c.header;
    EXPECT_EQ(cookie->Value, c.value) << c.header;
    EXPECT_EQ(cookie->Domain, c.domain) << c.header;
    EXPECT_EQ(cookie->Path, c.path) << c.header;
    EXPECT_EQ(cookie->HostOnly, c.hostOnly) << c.header;
    EXPECT_EQ(cookie->Secure, c.secure) << c.header;
    EXPECT_EQ(cookie->Persistent, c.persistent) << c.header;
    EXPECT_EQ(cookie->Expiry, c.expiry) << c.header;
    EXPECT_EQ(cookie->Created, 7u);
  }
  // A host without dots may name itself as the domain (a host-only cookie then).
  const auto local = ParseSetCookie("a=1; Domain=localhost", Url("https://localhost:8443/"), kNow, 1);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->HostOnly);
  // A 5000-byte value makes the whole header rejected.
  EXPECT_FALSE(ParseSetCookie(std::string("a=") + std::string(5000, 'x'), url, kNow, 1));
}

TEST(CookieJar, WhatGoesWhere) {
  // No Load or Save is called in this test, so the empty file name is never used.
  TCookieJar jar("");
  const THttpUrl from = Url("https://bbs.example.com/test/post.cgi");
  jar.SetCookie(from, "host=1; Path=/", kNow);
  jar.SetCookie(from, "dom=2; Domain=example.com; Path=/", kNow);
  jar.SetCookie(from, "deep=3; Path=/test/read", kNow);
  jar.SetCookie(from, "sec=4; Secure; Path=/", kNow);
  jar.SetCookie(from, "short=5; Max-Age=10; Path=/", kNow);
  // Longer paths first, then by creation; Secure only over https.
  EXPECT_EQ(jar.CookieHeader(Url("https://bbs.example.com/test/read/x.cgi"), kNow),
            "deep=3; host=1; dom=2; sec=4; short=5");
  // Over plain http the Secure cookie is left out, and the others keep their order.
  EXPECT_EQ(jar.CookieHeader(Url("http://bbs.example.com/test/read/x.cgi"), kNow), "deep=3; host=1; dom=2; short=5");
  // Scheme and host match without regard to case, and the root path drops deep, whose path is
  // /test/read.
  EXPECT_EQ(jar.CookieHeader(Url("HTTP://BBS.Example.com/"), kNow), "host=1; dom=2; short=5");
  // A domain cookie reaches the other hosts of the domain; a host-only one does not.
  EXPECT_EQ(jar.CookieHeader(Url("http://www.example.com/"), kNow), "dom=2");
  EXPECT_EQ(jar.CookieHeader(Url("http://example.org/"), kNow), "");
  // Expired cookies go.
  EXPECT_EQ(jar.CookieHeader(Url("http://bbs.example.com/"), kNow + 11), "host=1; dom=2");
  // A replacement keeps its place; Max-Age=0 deletes.
  jar.SetCookie(from, "host=new; Path=/", kNow);
  // Max-Age=0 puts the expiry in the past, so this removes dom rather than storing gone.
  jar.SetCookie(from, "dom=gone; Domain=example.com; Path=/; Max-Age=0", kNow);
  EXPECT_EQ(jar.CookieHeader(Url("http://bbs.example.com/"), kNow), "host=new");
}

TEST(CookieJar, ADomainWithTooManyCookiesLosesItsOldest) {
  TCookieJar jar("");
  // Sixty cookies are set for one host. The survivors c10 to c59 show that the earliest ones set
  // are the ones dropped once kMaxPerDomain is reached.
  for (int i = 0; i < 60; ++i) jar.SetCookie(Url("http://a.example/"), "c" + std::to_string(i) + "=1", kNow);
  const auto cookies = jar.Cookies();
  ASSERT_EQ(cookies.size(), TCookieJar::kMaxPerDomain);
  EXPECT_EQ(cookies.front().Name, "c10");
  EXPECT_EQ(cookies.back().Name, "c59");
}

class CookieFileTest : public ::testing::Test {
 protected:
  // dir is declared before file, so it is initialised first and file can be built from it.
  CookieFileTest() : dir(MakeScratchDir("cookies")), file(dir + kCookieFileName) {}
  std::string dir, file;
};

TEST_F(CookieFileTest, CookiesWithALifetimeOutliveTheJarAndTheOthersDoNot) {
  {
    TCookieJar jar(file);
    EXPECT_EQ(jar.Load(kNow), "");
    jar.SetCookie(Url("https://bbs.example.com/"), "keep=1; Max-Age=3600", kNow);
    jar.SetCookie(Url("https://bbs.example.com/"), "sec=s; Secure; Domain=example.com; Max-Age=3600", kNow);
    jar.SetCookie(Url("https://bbs.example.com/"), "session=2", kNow);
    // soon expires at kNow + 5, so it is missing from the header of the jar loaded at kNow + 10.
    jar.SetCookie(Url("https://bbs.example.com/"), "soon=3; Max-Age=5", kNow);
    // Set again, it keeps its first place, in the file too.
    jar.SetCookie(Url("https://bbs.example.com/"), "keep=1; Max-Age=3600", kNow);
    std::string error;
    EXPECT_TRUE(jar.Save(kNow, error)) << error;
  }
  const std::string text = ReadFile(file);
  // Each saved line ends in CR LF and holds, separated by tabs, the domain, TRUE or FALSE for a
  // domain cookie, the path, the Secure flag, the expiry, the name and the value. A domain cookie
  // is written with a leading dot.
  EXPECT_NE(text.find("# Netscape HTTP Cookie File\r\n"), std::string::npos);
  EXPECT_NE(text.find("bbs.example.com\tFALSE\t/\tFALSE\t" + std::to_string(kNow + 3600) + "\tkeep\t1\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(".example.com\tTRUE\t/\tTRUE\t" + std::to_string(kNow + 3600) + "\tsec\ts\r\n"),
            std::string::npos);
  // The cookie without a lifetime is not written.
  EXPECT_EQ(text.find("session"), std::string::npos);
  TCookieJar later(file);
  EXPECT_EQ(later.Load(kNow + 10), "");
  EXPECT_EQ(later.CookieHeader(Url("https://bbs.example.com/"), kNow + 10), "keep=1; sec=s");
  // Over http the Secure domain cookie is withheld, and keep is host-only for bbs.example.com, so
  // nothing is sent.
  EXPECT_EQ(later.CookieHeader(Url("http://www.example.com/"), kNow + 10), "");
  // Nothing changed: nothing is written.
  platform::RemoveFile(file);
  std::string error;
  EXPECT_TRUE(later.Save(kNow + 10, error));
  EXPECT_FALSE(platform::FileExists(file));
}

TEST_F(CookieFileTest, ADamagedFileIsSetAsideAndPostingGoesOnWithout) {
  // Three damaged files are tried in turn: trailing control bytes, a line that is not split by
  // tabs, and a flag that is neither TRUE nor FALSE.
  const std::string damaged[] = {
      "bbs.example.com\tFALSE\t/\tFALSE\t99999999999\tkeep\t1\r\n" + std::string("\x00\x01\x02garbage", 10),
      "not a cookie line\r\n",
      "bbs.example.com\tMAYBE\t/\tFALSE\t1\tx\t1\r\n",
  };
  std::string aside = file + ".bak";
  int n = 1;
  for (const std::string& bytes : damaged) {
    WriteFile(file, bytes);
    TCookieJar jar(file);
    const std::string note = jar.Load(kNow);
    // The note names where the damaged file went: .bak the first time, then .bak2 and .bak3,
    // because each earlier copy is still there.
    EXPECT_EQ(note, std::string("クッキーファイル qarn_cookies.txt が壊れていたので ") + kCookieFileName + ".bak" +
                        (n > 1 ? std::to_string(n) : "") + " に移しました。クッキーなしで送信します");
    EXPECT_EQ(ReadFile(file + ".bak" + (n > 1 ? std::to_string(n) : "")), bytes) << "kept whole, an older one too";
    EXPECT_FALSE(platform::FileExists(file));
    // After the move the jar starts empty, and a new cookie is saved into a fresh file under the
    // original name.
    EXPECT_EQ(jar.CookieHeader(Url("http://bbs.example.com/"), kNow), "");
    jar.SetCookie(Url("http://bbs.example.com/"), "fresh=1; Max-Age=60", kNow);
    std::string error;
    EXPECT_TRUE(jar.Save(kNow, error));
    EXPECT_NE(ReadFile(file).find("\tfresh\t1\r\n"), std::string::npos);
    ++n;
  }
  // What curl writes reads as well: comments, "#HttpOnly_" lines, blank lines.
  WriteFile(file, "# Netscape HTTP Cookie File\n\n#HttpOnly_.example.com\tTRUE\t/\tFALSE\t" + std::to_string(kNow + 60) +
                      "\tho\t1\nexample.com\tFALSE\t/x\tTRUE\t" + std::to_string(kNow + 60) + "\tpath\t\n");
  TCookieJar curl(file);
  EXPECT_EQ(curl.Load(kNow), "");
  // ho comes from a #HttpOnly_ line as a domain cookie, and path has an empty value. path is sent
  // first because /x is longer than /.
  EXPECT_EQ(curl.CookieHeader(Url("https://example.com/x/y"), kNow), "path=; ho=1");
}

}  // namespace
