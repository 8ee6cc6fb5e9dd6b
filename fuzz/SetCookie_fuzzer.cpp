// Boards set cookies with whatever "Set-Cookie" values they like, and the cookie file is read back
// whatever it holds. The jar must take or ignore each value without fault, never send a control
// character or a Secure cookie over http, and read back every file it writes as it wrote it.
//
// Input: Set-Cookie values separated by NUL NUL; the whole input is also read as a cookie date
// and as a cookie file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "posting/CookieJar.h"

namespace {

bool Clean(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const int64_t now = 1800000000;
  (void)ParseCookieDate(std::string(input));
  (void)TCookieJar::ParseFileText(std::string(input));

  const THttpUrl urls[] = {ParseURL("https://bbs.example.com/test/bbs.cgi?x=1"), ParseURL("http://example.com/"),
                           ParseURL("http://1.2.3.4/a/b"), ParseURL("https://localhost:8443/")};
  TCookieJar jar("");
  fuzzsupport::PieceSizes choice(input);
  const auto values = fuzzsupport::SplitAt(input, std::string_view("\0\0", 2));
  if (values.size() > 64) return 0;
  for (const std::string& value : values) jar.SetCookie(urls[choice.Next() % 4], value, now);

  for (const TCookie& c : jar.Cookies()) {
    FUZZ_CHECK(!c.Name.empty() && Clean(c.Name) && Clean(c.Value) && Clean(c.Path) && Clean(c.Domain));
    FUZZ_CHECK(!c.Path.empty() && c.Path[0] == '/');
    FUZZ_CHECK(c.Expiry > now);
  }
  // Each address gets exactly the cookies that match it, and a Secure one only over https.
  for (const THttpUrl& url : urls) {
    const std::string header = jar.CookieHeader(url, now);
    FUZZ_CHECK(Clean(header));
    const bool https = url.Proto == "https";
    const std::string path = url.Path.empty() ? "/" : url.Path.substr(0, url.Path.find('?'));
    size_t expected = 0;
    for (const TCookie& c : jar.Cookies())
      expected += (c.HostOnly ? url.Host == c.Domain : CookieDomainMatches(url.Host, c.Domain)) &&
                  CookiePathMatches(path, c.Path) && (!c.Secure || https);
    size_t entries = header.empty() ? 0 : 1;
    for (size_t at = header.find("; "); at != std::string::npos; at = header.find("; ", at + 2)) ++entries;
    FUZZ_CHECK(entries == expected);
  }

  // What the jar writes it reads back as it was.
  const auto cookies = jar.Cookies();
  const std::string file = TCookieJar::FileText(cookies, now);
  const auto back = TCookieJar::ParseFileText(file);
  FUZZ_CHECK(back.has_value());
  size_t persistent = 0;
  for (const TCookie& c : cookies) persistent += c.Persistent;
  FUZZ_CHECK(back->size() == persistent);
  for (const TCookie& c : cookies) {
    if (!c.Persistent) continue;
    bool found = false;
    for (const TCookie& b : *back)
      found = found || (b.Name == c.Name && b.Value == c.Value && b.Domain == c.Domain && b.Path == c.Path &&
                        b.Secure == c.Secure && b.HostOnly == c.HostOnly && b.Expiry == c.Expiry);
    FUZZ_CHECK(found);
  }
  return 0;
}
